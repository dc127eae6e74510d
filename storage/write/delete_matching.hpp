// Delete of matching documents: removes the documents of one collection that
// match a filter, all of them (limit 0) or the first `limit` in candidate
// order, with their index entries and natural-order rows, in one transaction
// of the write frame (operation "delete_matching").
//
// Each removal adds a "d" entry {_id} (o and o2 alike), with the document as
// pre-image when the collection records pre-images; all entries go out in
// one append after the last removal. A collection that does not exist is
// not created and answers 0. A filter the matcher cannot evaluate on some
// document, or stored bytes that are not a document, fail the call with
// QueryUnsupported and nothing is removed.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/bson/value.hpp"
#include "storage/errors.hpp"

namespace orvandel::storage {

class Storage;

Result<std::uint64_t> delete_matching(Storage& storage, std::string_view db,
                                      std::string_view coll, const core::Document& filter,
                                      std::uint64_t limit);

}  // namespace orvandel::storage
