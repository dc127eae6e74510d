/*
 * Turns an `_id` into the key that finds its document, and settles whether a row found under that
 * key holds the `_id` asked for. Call encode_id_key first, then stored_id_matches on the row
 * found.
 */
#include "storage/documents/id_key.hpp"

#include "core/compare.hpp"
#include "core/sortkey.hpp"
#include "storage/common/doc_rows.hpp"

namespace orvandel::storage {

Result<core::Bytes> encode_id_key(const core::Value& value) {
  auto key = core::encode_sort_key(value);
  if (!key) return std::unexpected(StorageError::unsupported_id());
  return std::move(*key);
}

namespace {

// The number rank byte, then the saturated payload of each sign.
constexpr std::string_view kSaturatedNegative("\x03\x40\x00\x00", 4);
constexpr std::string_view kSaturatedPositive("\x03\xC0\xFF\xFF", 4);

}  // namespace

bool id_key_is_saturated(std::string_view id_key) {
  static_assert(core::sort_key_rank::kNumber == 0x03);
  return id_key == kSaturatedNegative || id_key == kSaturatedPositive;
}

Result<bool> stored_id_matches(std::string_view id_key, const core::Value& id,
                               std::string_view stored_doc) {
  // Skips decoding in the common case, so damage in the document goes unreported here.
  if (!id_key_is_saturated(id_key)) return true;
  auto doc = ORV_TRY(decode_stored_doc(stored_doc));
  const core::Value* stored = doc.get("_id");
  if (stored == nullptr) return false;
  auto wanted = core::exact_number_repr(id);
  auto found = core::exact_number_repr(*stored);
  // Both sides must yield a number; two absent results count as a mismatch.
  return wanted && found && *wanted == *found;
}

}  // namespace orvandel::storage
