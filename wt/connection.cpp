#include "wt/connection.hpp"

#include <wiredtiger.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "wt/cstring.hpp"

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
  const int rc = wiredtiger_open(home_c->c_str(), nullptr, config_c->c_str(), &conn);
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

WtResult<void> WtConnection::set_stable_timestamp(std::uint64_t timestamp) const {
  return check(conn_->set_timestamp(conn_, detail::timestamp_setting("stable_timestamp", timestamp).c_str()));
}

WtResult<void> WtConnection::set_oldest_timestamp(std::uint64_t timestamp) const {
  return check(conn_->set_timestamp(conn_, detail::timestamp_setting("oldest_timestamp", timestamp).c_str()));
}

WtResult<std::optional<std::uint64_t>> WtConnection::recovery_timestamp() const {
  char hex[2 * sizeof(std::uint64_t) + 1] = {};
  const int rc = conn_->query_timestamp(conn_, hex, "get=recovery");
  if (rc == WT_NOTFOUND) return std::optional<std::uint64_t>();
  if (rc != 0) return std::unexpected(WtError::from_code(rc));
  std::uint64_t timestamp = 0;
  const std::string_view text(hex);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), timestamp, 16);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(WtError::from_code(EINVAL));
  }
  // A checkpoint taken without a stable timestamp records 0.
  if (timestamp == 0) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(timestamp);
}

}  // namespace orvandel::wt
