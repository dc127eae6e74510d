// Users and roles (see auth.hpp).
#include "storage/ddl/auth.hpp"

#include <mutex>
#include <utility>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Runs `body(session)` under the DDL mutex on a session of its own; the
// session (and every cursor the body opened on it) closes before the mutex
// is released.
template <class Body>
auto under_ddl_mutex(Storage& storage, Body&& body)
    -> decltype(body(std::declval<wt::WtSession&>())) {
  std::scoped_lock ddl(storage.ddl_mutex);
  auto session = open_session(storage);
  if (!session) return std::unexpected(std::move(session.error()));
  return body(*session);
}

// A cursor on the table with the key (db, name) set.
Result<wt::WtCursor> keyed_cursor(wt::WtSession& session, std::string_view table,
                                  std::string_view db, std::string_view name) {
  auto cursor = from_wt_result(session.open_cursor(table));
  if (!cursor) return cursor;
  if (auto set = cursor->set_key_ss(db, name); !set) {
    return std::unexpected(StorageError::from_wt(set.error()));
  }
  return cursor;
}

// The effective page size of a listing.
std::uint64_t effective_limit(std::uint64_t limit) {
  return limit >= 1 && limit <= kMaxAuthListing ? limit : kMaxAuthListing;
}

}  // namespace

Result<bool> put_auth_record(Storage& storage, std::string_view table, std::string_view db,
                             std::string_view name, std::string_view record, bool replace) {
  return under_ddl_mutex(storage, [&](wt::WtSession& session) -> Result<bool> {
    auto probe = keyed_cursor(session, table, db, name);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto exists = search_key_found(*probe);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists && !replace) return false;
    // A second cursor, opened with the defaults, so that insert overwrites.
    auto writer = keyed_cursor(session, table, db, name);
    if (!writer) return std::unexpected(std::move(writer.error()));
    writer->set_value_u(record);
    if (auto inserted = writer->insert(); !inserted) {
      return std::unexpected(StorageError::from_wt(inserted.error()));
    }
    return true;
  });
}

Result<std::optional<core::Bytes>> get_auth_record(Storage& storage, std::string_view table,
                                                   std::string_view db, std::string_view name) {
  using Answer = std::optional<core::Bytes>;
  return under_ddl_mutex(storage, [&](wt::WtSession& session) -> Result<Answer> {
    auto cursor = keyed_cursor(session, table, db, name);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    auto found = search_key_found(*cursor);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return Answer();
    auto value = from_wt_result(cursor->get_value_u());
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->empty()) return Answer();
    return Answer(std::move(*value));
  });
}

Result<bool> drop_auth_record(Storage& storage, std::string_view table, std::string_view db,
                              std::string_view name) {
  return under_ddl_mutex(storage, [&](wt::WtSession& session) -> Result<bool> {
    auto cursor = keyed_cursor(session, table, db, name);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    auto found = search_key_found(*cursor);
    if (!found || !*found) return found;
    if (auto removed = cursor->remove(); !removed) {
      return std::unexpected(StorageError::from_wt(removed.error()));
    }
    return true;
  });
}

Result<std::vector<core::Bytes>> list_auth_records(Storage& storage, std::string_view table,
                                                   std::optional<std::string_view> db,
                                                   std::uint64_t skip, std::uint64_t limit) {
  const std::uint64_t page = effective_limit(limit);
  return under_ddl_mutex(storage, [&](wt::WtSession& session) -> Result<std::vector<core::Bytes>> {
    auto cursor = from_wt_result(session.open_cursor(table));
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    std::vector<core::Bytes> records;
    std::uint64_t seen = 0;  // matching rows, empty ones included
    auto walked = for_each_row(*cursor, [&](wt::WtCursor& row) -> Result<bool> {
      if (db) {
        auto key = from_wt_result(row.get_key_ss());
        if (!key) return std::unexpected(std::move(key.error()));
        if (std::get<0>(*key) != *db) return true;
      }
      const bool skipped = seen < skip;
      ++seen;
      if (skipped) return true;
      auto value = from_wt_result(row.get_value_u());
      if (!value) return std::unexpected(std::move(value.error()));
      if (value->empty()) return true;
      records.push_back(std::move(*value));
      return records.size() < page;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return records;
  });
}

Result<bool> add_user(Storage& storage, std::string_view db, std::string_view username,
                      std::string_view record, bool replace) {
  return put_auth_record(storage, kUsersTable, db, username, record, replace);
}

Result<std::optional<core::Bytes>> get_user(Storage& storage, std::string_view db,
                                            std::string_view username) {
  return get_auth_record(storage, kUsersTable, db, username);
}

Result<bool> drop_user(Storage& storage, std::string_view db, std::string_view username) {
  return drop_auth_record(storage, kUsersTable, db, username);
}

Result<std::vector<core::Bytes>> list_users(Storage& storage, std::optional<std::string_view> db,
                                            std::uint64_t skip, std::uint64_t limit) {
  return list_auth_records(storage, kUsersTable, db, skip, limit);
}

Result<bool> add_role(Storage& storage, std::string_view db, std::string_view name,
                      std::string_view record, bool replace) {
  return put_auth_record(storage, kRolesTable, db, name, record, replace);
}

Result<std::optional<core::Bytes>> get_role(Storage& storage, std::string_view db,
                                            std::string_view name) {
  return get_auth_record(storage, kRolesTable, db, name);
}

Result<bool> drop_role(Storage& storage, std::string_view db, std::string_view name) {
  return drop_auth_record(storage, kRolesTable, db, name);
}

Result<std::vector<core::Bytes>> list_roles(Storage& storage, std::optional<std::string_view> db,
                                            std::uint64_t skip, std::uint64_t limit) {
  return list_auth_records(storage, kRolesTable, db, skip, limit);
}

}  // namespace orvandel::storage
