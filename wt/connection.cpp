#include "wt/connection.hpp"

#include <sys/stat.h>
#include <wiredtiger.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/process_stamp.hpp"
#include "wt/cstring.hpp"
#include "wt/messages.hpp"

namespace orvandel::wt {
namespace {

// WiredTiger 3.2 sessions default to read-committed isolation.
constexpr const char* kSessionConfig = "isolation=snapshot";

// A home directory as the file system knows it, whatever its spelling.
struct HomeId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const HomeId&) const = default;
};

std::optional<HomeId> home_id(const std::string& home) {
  struct stat info {};
  if (::stat(home.c_str(), &info) != 0) return std::nullopt;  // WiredTiger reports it
  return HomeId{info.st_dev, info.st_ino};
}

// The homes of the process's open connections, with the process that opened
// each: fork copies the table, and WiredTiger's own list of open homes, into
// the child. Never destroyed: a connection left open after a panic keeps its
// entry to the very end.
struct OpenHomes {
  std::mutex mutex;
  std::map<HomeId, ProcessStamp> ids;
};

OpenHomes& open_homes() {
  static auto* homes = new OpenHomes;
  return *homes;
}

// False when the home is open already.
bool claim_home(const HomeId& id) {
  const ProcessStamp opener = ProcessStamp::current();
  OpenHomes& homes = open_homes();
  std::scoped_lock guard(homes.mutex);
  return homes.ids.try_emplace(id, opener).second;
}

void release_home(const std::optional<HomeId>& id) {
  if (!id) return;
  OpenHomes& homes = open_homes();
  std::scoped_lock guard(homes.mutex);
  homes.ids.erase(*id);
}

// WiredTiger hands the handler's address back to it; a standard-layout
// struct with the handler first leads from there to its owner.
struct HandlerSlot {
  WT_EVENT_HANDLER handler;
  WtConnection::Events* owner;
};

}  // namespace

struct WtConnection::Events {
  HandlerSlot slot;  // first: WiredTiger keeps a pointer to it
  PanicLatch latch;
  std::optional<HomeId> home;
  std::atomic<std::int64_t> bulk_transactions{0};
};

namespace {

// The message is printed or captured (messages.hpp); then the latch hears of it.
int on_error(WT_EVENT_HANDLER* handler, WT_SESSION*, int error, const char* message) {
  const char* text = message == nullptr ? "" : message;
  report_message(text);
  reinterpret_cast<HandlerSlot*>(handler)->owner->latch.note_failure(error, text);
  return 0;
}

}  // namespace

WtResult<WtConnection> WtConnection::open(std::string_view home, std::string_view config) {
  auto home_c = detail::c_string(home);
  if (!home_c) return std::unexpected(std::move(home_c.error()));
  auto config_c = detail::c_string(config);
  if (!config_c) return std::unexpected(std::move(config_c.error()));
  auto events = std::make_unique<Events>();
  events->slot.handler.handle_error = on_error;
  events->slot.owner = events.get();
  events->home = home_id(*home_c);
  if (events->home && !claim_home(*events->home)) {
    return std::unexpected(WtError::from_code(EBUSY));
  }
  WT_CONNECTION* conn = nullptr;
  const int rc = wiredtiger_open(home_c->c_str(), &events->slot.handler, config_c->c_str(), &conn);
  if (rc != 0) {
    release_home(events->home);
    return std::unexpected(WtError::from_code(rc));
  }
  return WtConnection(conn, events.release());
}

std::optional<pid_t> WtConnection::inherited_owner(std::string_view home) {
  auto home_c = detail::c_string(home);
  if (!home_c) return std::nullopt;
  auto id = home_id(*home_c);
  if (!id) return std::nullopt;
  OpenHomes& homes = open_homes();
  std::scoped_lock guard(homes.mutex);
  auto found = homes.ids.find(*id);
  if (found == homes.ids.end() || found->second.is_current()) return std::nullopt;
  return found->second.pid();
}

WtConnection::WtConnection(WtConnection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      events_(std::exchange(other.events_, nullptr)),
      writes_need_transaction_(other.writes_need_transaction_) {}

WtConnection& WtConnection::operator=(WtConnection&& other) noexcept {
  if (this != &other) {
    close();
    conn_ = std::exchange(other.conn_, nullptr);
    events_ = std::exchange(other.events_, nullptr);
    writes_need_transaction_ = other.writes_need_transaction_;
  }
  return *this;
}

WtConnection::~WtConnection() { close(); }

void WtConnection::close() noexcept {
  if (conn_ == nullptr) return;
  if (!panicked()) {
    (void)conn_->close(conn_, nullptr);
    release_home(events_->home);
    delete events_;
  }
  conn_ = nullptr;
  events_ = nullptr;
}

bool WtConnection::bulk_transactions_running() const noexcept {
  return events_ != nullptr && events_->bulk_transactions.load(std::memory_order_relaxed) > 0;
}

bool WtConnection::panicked() const noexcept {
  return events_ != nullptr && events_->latch.tripped();
}

std::optional<WtError> WtConnection::panic_error() const {
  if (events_ == nullptr) return std::nullopt;
  return events_->latch.error();
}

WtResult<WtSession> WtConnection::open_session() const {
  WT_SESSION* session = nullptr;
  const int rc = conn_->open_session(conn_, nullptr, kSessionConfig, &session);
  if (rc != 0) return std::unexpected(WtError::from_code(rc));
  return WtSession(session, writes_need_transaction_, &events_->bulk_transactions);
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
