/*
 * Turns "$currentDate" into ordinary "$set" values, using a time passed in by the caller. The
 * folding never reads the clock itself; wall_clock_millis supplies a time separately, so one
 * reading can serve a whole call.
 */
#include "storage/write/current_date.hpp"

#include <chrono>
#include <optional>

namespace orvandel::storage {
namespace {

std::optional<core::Value> current_date_value(const core::Value& spec, std::int64_t now_millis) {
  const core::Value date{core::DateTime{now_millis}};
  if (spec.is<bool>()) return date;
  const core::Document* doc = spec.as_document();
  if (doc == nullptr) return std::nullopt;
  const core::Value* type = doc->get("$type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  if (type->get<std::string>() == "date") return date;
  if (type->get<std::string>() == "timestamp") {
    // Integer division drops the milliseconds: 1700000000999 gives 1700000000 seconds.
    return core::Value(core::Timestamp{static_cast<std::uint32_t>(now_millis / 1000), 0});
  }
  return std::nullopt;
}

}  // namespace

Result<core::Document> fold_current_date(const core::Document& update, std::int64_t now_millis) {
  const core::Value* current = update.get("$currentDate");
  if (current == nullptr) return update;
  const core::Document* fields = current->as_document();
  if (fields == nullptr) return std::unexpected(StorageError::query_unsupported());
  // Works on a copy. `fields` points into `update`, so removing "$currentDate" from `folded`
  // leaves it valid for the loop below.
  core::Document folded = update;
  folded.remove("$currentDate");
  core::Document set;
  // Without a "$set" the fields start out empty, and one is still appended at the end.
  if (std::optional<core::Value> old_set = folded.remove("$set")) {
    if (!old_set->is_document()) return std::unexpected(StorageError::query_unsupported());
    set = std::move(old_set->get<core::Document>());
  }
  for (const core::Field& field : *fields) {
    std::optional<core::Value> value = current_date_value(field.value, now_millis);
    if (!value) return std::unexpected(StorageError::query_unsupported());
    // A field named in both operators takes the date, replacing the value from "$set".
    set.insert(field.name, std::move(*value));
  }
  folded.append("$set", core::Value(std::move(set)));
  return folded;
}

std::int64_t wall_clock_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

}  // namespace orvandel::storage
