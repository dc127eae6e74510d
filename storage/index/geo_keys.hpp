// The key bytes of 2d and 2dsphere indexes, filed in the same entry layout
// as every other index (keys.hpp).
//
// Geospatial key encodings are not part of this build yet: index creation
// refuses such indexes, and a catalog row of that kind (written by another
// build) makes every write of its collection fail with Internal rather than
// leave the index without the document's entries.
#pragma once

#include <vector>

#include "core/bson/value.hpp"
#include "storage/errors.hpp"
#include "storage/index/catalog.hpp"

namespace orvandel::storage {

// The raw key bytes of the document in a 2d index (spec.geo2d set) or a
// 2dsphere index (spec.sphere_field set), in order.
Result<std::vector<core::Bytes>> geo_index_keys(const core::Document& doc,
                                                const IndexWriteSpec& spec);

}  // namespace orvandel::storage
