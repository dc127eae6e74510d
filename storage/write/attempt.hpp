// One attempt of a write: what the write frame (frame.hpp) makes for it and
// hands to the transaction body, so that nothing the body needs travels on
// the side.
//
// An attempt holds the session with its transaction, the collection written
// (db and coll; none for the attempts of DDL, which name their collections
// themselves), the call's hook, the catalog scope its reads and changes of
// catalog rows go through (common/catalog_cache.hpp), and its oplog side
// (oplog/attempt.hpp): the entries it appended and the sequence ranges they
// took, which the frame settles after the commit or rollback.
//
// It decides two things once, on first use, and gives the same answer for
// the rest of the attempt:
//  - the collection's catalog as the attempt's transaction sees it (read
//    before the body changes any catalog row of the collection: a body that
//    does and needs to see the change reads the rows itself);
//  - the oplog target of its entries: none while the oplog is off (as the
//    attempt began), otherwise the namespace and, when the collection
//    exists, its UUID (created on the spot for a collection without one).
//
// Thread: the attempt's own; it lives on the frame's stack for one attempt.
#pragma once

#include <optional>
#include <string_view>

#include "storage/common/catalog_cache.hpp"
#include "storage/common/errors.hpp"
#include "storage/common/may_block.hpp"
#include "storage/index/collection_catalog.hpp"
#include "storage/oplog/attempt.hpp"
#include "storage/write/write_support.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

class Storage;

class WriteAttempt {
 public:
  // Opens the catalog scope: call before the session's transaction begins.
  // Empty `db` and `coll`: no collection. `oplog` is the attempt's oplog
  // side, which the frame settles and whose due prune it runs once the
  // attempt's session is closed.
  WriteAttempt(Storage& storage, wt::WtSession& session, std::string_view db,
               std::string_view coll, OplogAttempt& oplog, MayBlockHook& may_block);
  WriteAttempt(const WriteAttempt&) = delete;
  WriteAttempt& operator=(const WriteAttempt&) = delete;

  Storage& storage() const { return storage_; }
  wt::WtSession& session() const { return session_; }
  std::string_view db() const { return db_; }
  std::string_view coll() const { return coll_; }
  MayBlockHook& may_block() const { return may_block_; }
  CatalogChangeScope& catalog_scope() { return catalog_scope_; }
  OplogAttempt& oplog() const { return oplog_; }

  // The collection's catalog (see the file comment).
  Result<CatalogSnapshot> catalog();
  // The same after creating the collection when it is missing (the implicit
  // creation of inserts and updates): the catalog says it exists.
  Result<CatalogSnapshot> ensured_catalog();
  // Where this attempt's entries go (see the file comment); null while the
  // oplog is off.
  Result<const OplogTarget*> oplog_target();

 private:
  Storage& storage_;
  wt::WtSession& session_;
  std::string_view db_;
  std::string_view coll_;
  MayBlockHook& may_block_;
  CatalogChangeScope catalog_scope_;
  OplogAttempt& oplog_;
  CatalogSnapshot catalog_;  // null until read
  std::optional<OplogTarget> target_;
  bool target_decided_ = false;
};

}  // namespace orvandel::storage
