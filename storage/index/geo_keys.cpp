#include "storage/index/geo_keys.hpp"

namespace orvandel::storage {

Result<std::vector<core::Bytes>> geo_index_keys(const core::Document&,
                                                const IndexWriteSpec& spec) {
  return std::unexpected(StorageError::internal("index '" + spec.name +
                                                "': 2d and 2dsphere index keys are not "
                                                "supported by this build"));
}

}  // namespace orvandel::storage
