#include "wt/connection.hpp"

#include <wiredtiger.h>

#include <utility>

#include "wt/cstring.hpp"
#include "wt/messages.hpp"

namespace orvandel::wt {
namespace {

// WiredTiger 3.2 sessions default to read-committed isolation.
constexpr const char* kSessionConfig = "isolation=snapshot";

}  // namespace

WtResult<WtConnection> WtConnection::open(std::string_view home, std::string_view config) {
  auto home_c = detail::c_string(home);
  if (!home_c) return std::unexpected(std::move(home_c.error()));
  auto config_c = detail::c_string(config);
  if (!config_c) return std::unexpected(std::move(config_c.error()));
  WT_CONNECTION* conn = nullptr;
  const int rc = wiredtiger_open(home_c->c_str(), event_handler(), config_c->c_str(), &conn);
  if (rc != 0) return std::unexpected(WtError::from_code(rc));
  return WtConnection(conn);
}

WtConnection::WtConnection(WtConnection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

WtConnection& WtConnection::operator=(WtConnection&& other) noexcept {
  if (this != &other) {
    close();
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

WtConnection::~WtConnection() { close(); }

void WtConnection::close() noexcept {
  if (conn_ == nullptr) return;
  (void)conn_->close(conn_, nullptr);
  conn_ = nullptr;
}

WtResult<WtSession> WtConnection::open_session() const {
  WT_SESSION* session = nullptr;
  const int rc = conn_->open_session(conn_, nullptr, kSessionConfig, &session);
  if (rc != 0) return std::unexpected(WtError::from_code(rc));
  return WtSession(session);
}

}  // namespace orvandel::wt
