// Users and roles (see auth.hpp).
#include "storage/ddl/auth.hpp"

#include <mutex>
#include <utility>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Runs `body(session)` under the DDL mutex on a session of its own; the
// session (and every cursor the body opened on it) closes before the mutex
// is released. The hook is called when the mutex is held by another thread.
template <class Body>
auto under_ddl_mutex(Storage& storage, MayBlockHook& may_block, Body&& body)
    -> decltype(body(std::declval<wt::WtSession&>())) {
  // Locals are destroyed in reverse order, so taking the lock first is what closes the session
  // before the mutex is released. With these two lines swapped, another thread could enter while
  // this session and its cursors were still open.
  auto ddl = lock_announcing_wait(storage.ddl_mutex, may_block);
  auto session = ORV_TRY(open_session(storage));
  return body(session);
}

// As under_ddl_mutex, the body in one transaction of a call's write
// (admitted_commit.hpp).
template <class Body>
auto under_ddl_mutex_writing(Storage& storage, MayBlockHook& may_block, Body&& body)
    -> decltype(body(std::declval<wt::WtSession&>())) {
  return under_ddl_mutex(storage, may_block, [&](wt::WtSession& session) {
    // The transaction runner takes a body without arguments, so the inner lambda passes the
    // session on. The whole transaction lies inside the mutex hold: a lookup and the write that
    // depends on it cannot be separated by another caller of these routines.
    return run_admitted_transaction(storage.runtime->disk_space, session, WriteClass::Call,
                                    [&] { return body(session); });
  });
}

// A cursor on the table with the key (db, name) set.
Result<wt::WtCursor> keyed_cursor(wt::WtSession& session, std::string_view table,
                                  std::string_view db, std::string_view name) {
  // The key is set but not searched for. Callers either search with the cursor or insert through
  // it.
  auto cursor = ORV_TRY(session.open_cursor(table));
  ORV_TRY(cursor.set_key_ss(db, name));
  return cursor;
}

// The effective page size of a listing.
std::uint64_t effective_limit(std::uint64_t limit) {
  // 0 and 1001 both become 1000, while 1 and 1000 stay as they are. The result is therefore at
  // least 1, which list_auth_records relies on, since it compares against the page size only after
  // adding a record.
  return limit >= 1 && limit <= kMaxAuthListing ? limit : kMaxAuthListing;
}

}  // namespace

Result<bool> put_auth_record(Storage& storage, std::string_view table, std::string_view db,
                             std::string_view name, std::string_view record, bool replace,
                             MayBlockHook& may_block) {
  return under_ddl_mutex_writing(storage, may_block, [&](wt::WtSession& session) -> Result<bool> {
    auto probe = ORV_TRY(keyed_cursor(session, table, db, name));
    auto exists = ORV_TRY(search_key_found(probe));
    // The test is on the row, not on its value: a row with an empty value, which get_auth_record
    // answers as none, still refuses a write without `replace`. The refusal is an ordinary false,
    // not an error.
    if (exists && !replace) return false;
    // A second cursor, opened with the defaults, so that insert overwrites.
    auto writer = ORV_TRY(keyed_cursor(session, table, db, name));
    // The insert takes its key from keyed_cursor and its value from here, so both must be set
    // before it runs.
    writer.set_value_u(record);
    ORV_TRY(writer.insert());
    return true;
  });
}

Result<std::optional<core::Bytes>> get_auth_record(Storage& storage, std::string_view table,
                                                   std::string_view db, std::string_view name,
                                                   MayBlockHook& may_block) {
  using Answer = std::optional<core::Bytes>;
  return under_ddl_mutex(storage, may_block, [&](wt::WtSession& session) -> Result<Answer> {
    auto cursor = ORV_TRY(keyed_cursor(session, table, db, name));
    auto found = ORV_TRY(search_key_found(cursor));
    // A missing row is a successful empty answer. Only a failed open, search or read comes back as
    // an error.
    if (!found) return Answer();
    auto value = ORV_TRY(cursor.get_value_u());
    // An empty value is answered like a missing row, the same rule that list_auth_records applies,
    // so that a caller never receives a record of zero bytes.
    if (value.empty()) return Answer();
    return Answer(std::move(value));
  });
}

Result<bool> drop_auth_record(Storage& storage, std::string_view table, std::string_view db,
                              std::string_view name, MayBlockHook& may_block) {
  return under_ddl_mutex_writing(storage, may_block, [&](wt::WtSession& session) -> Result<bool> {
    auto cursor = ORV_TRY(keyed_cursor(session, table, db, name));
    // The Result is kept whole instead of being unwrapped, so that the next line can return it
    // unchanged in both cases: the search's error, or the false that says there was nothing to
    // drop.
    auto found = search_key_found(cursor);
    if (!found || !*found) return found;
    // The removal uses the key already set on this cursor. The value is not looked at, so a row
    // with an empty value is removed and answers true.
    ORV_TRY(cursor.remove());
    return true;
  });
}

Result<std::vector<core::Bytes>> list_auth_records(Storage& storage, std::string_view table,
                                                   std::optional<std::string_view> db,
                                                   std::uint64_t skip, std::uint64_t limit,
                                                   MayBlockHook& may_block) {
  const std::uint64_t page = effective_limit(limit);
  // A walk of the table.
  may_block.before_blocking();
  // The hook has already been called at this point, whether or not the mutex is free, because the
  // walk itself can take long. The lock calls it again when another thread holds the mutex.
  return under_ddl_mutex(storage, may_block,
                         [&](wt::WtSession& session) -> Result<std::vector<core::Bytes>> {
                           // No key is set: the walk covers the table from its start even when
                           // `db` is given, and rows of other databases are stepped over one by
                           // one.
                           auto cursor = ORV_TRY(session.open_cursor(table));
                           std::vector<core::Bytes> records;
                           std::uint64_t seen = 0;  // matching rows, empty ones included
                           ORV_TRY(for_each_row(cursor, [&](wt::WtCursor& row) -> Result<bool> {
                             if (db) {
                               auto key = ORV_TRY(row.get_key_ss());
                               // True means go on to the next row. Leaving before `seen` is raised
                               // keeps rows of other databases out of the `skip` count.
                               if (std::get<0>(key) != *db) return true;
                             }
                             // The comparison uses the count before this row, so skip = 2 passes
                             // over the rows numbered 0 and 1. Rows are counted, not records
                             // returned: with the rows a, (empty), c, both skip = 1 and skip = 2
                             // give c as the first record.
                             const bool skipped = seen < skip;
                             ++seen;
                             if (skipped) return true;
                             auto value = ORV_TRY(row.get_value_u());
                             if (value.empty()) return true;
                             records.push_back(std::move(value));
                             // False ends the walk as soon as the page is full: with a page of 2,
                             // the second record added stops it and later rows are not read.
                             return records.size() < page;
                           }));
                           return records;
                         });
}

Result<bool> add_user(Storage& storage, std::string_view db, std::string_view username,
                      std::string_view record, bool replace, MayBlockHook& may_block) {
  return put_auth_record(storage, kUsersTable, db, username, record, replace, may_block);
}

Result<std::optional<core::Bytes>> get_user(Storage& storage, std::string_view db,
                                            std::string_view username, MayBlockHook& may_block) {
  return get_auth_record(storage, kUsersTable, db, username, may_block);
}

Result<bool> drop_user(Storage& storage, std::string_view db, std::string_view username,
                       MayBlockHook& may_block) {
  return drop_auth_record(storage, kUsersTable, db, username, may_block);
}

Result<std::vector<core::Bytes>> list_users(Storage& storage, std::optional<std::string_view> db,
                                            std::uint64_t skip, std::uint64_t limit,
                                            MayBlockHook& may_block) {
  return list_auth_records(storage, kUsersTable, db, skip, limit, may_block);
}

Result<bool> add_role(Storage& storage, std::string_view db, std::string_view name,
                      std::string_view record, bool replace, MayBlockHook& may_block) {
  // Same routine as add_user on another table, so a role and a user with the same database and
  // name are separate rows and never replace each other.
  return put_auth_record(storage, kRolesTable, db, name, record, replace, may_block);
}

Result<std::optional<core::Bytes>> get_role(Storage& storage, std::string_view db,
                                            std::string_view name, MayBlockHook& may_block) {
  return get_auth_record(storage, kRolesTable, db, name, may_block);
}

Result<bool> drop_role(Storage& storage, std::string_view db, std::string_view name,
                       MayBlockHook& may_block) {
  return drop_auth_record(storage, kRolesTable, db, name, may_block);
}

Result<std::vector<core::Bytes>> list_roles(Storage& storage, std::optional<std::string_view> db,
                                            std::uint64_t skip, std::uint64_t limit,
                                            MayBlockHook& may_block) {
  return list_auth_records(storage, kRolesTable, db, skip, limit, may_block);
}

}  // namespace orvandel::storage
