/*
 * Sorts an update by its field names into a replacement, a list of operator entries or a refused
 * mix, and builds the new document on a copy. The `_id` rule is checked twice: a guard reads only
 * the update's names and operands before any work and gives ImmutableField, and a comparison after
 * the operators have run gives unsupported. The function object ties these together for each
 * document: guard first, then the positional matches from the filter, then the application.
 */
#include "core/update/apply.hpp"

#include <array>
#include <algorithm>

#include "core/update/operators.hpp"

namespace orvandel::core {

namespace {

bool is_operator_name(std::string_view name) { return !name.empty() && name.front() == '$'; }

// "_id.x" and deeper: always a change of `_id`, whatever the value.
bool below_id(std::string_view path) { return path.size() > 3 && path.starts_with("_id."); }

// The dot matters: "_id" and "_id.x" count, "_idx" does not.
bool names_id(std::string_view path) { return path == "_id" || below_id(path); }

// For these operators, naming `_id` or a path below it is enough to count as a change; the operand
// is not looked at, so {"$inc": {"_id": 0}} counts too.
constexpr std::array<std::string_view, 12> kTargetRuleOperators{
    "$inc", "$mul", "$min",    "$max",     "$pop",      "$bit",
    "$push", "$pull", "$unset", "$pullAll", "$addToSet", "$currentDate"};

// Whether one operator entry of the update would change `id`.
bool entry_touches_id(std::string_view op, const Document& operand, const Value& id) {
  if (op == "$set" || op == "$setOnInsert") {
    // Setting `_id` to the value it has is allowed; any path below it is not.
    if (const Value* v = operand.get("_id"); v != nullptr && !(*v == id)) return true;
    return std::any_of(operand.begin(), operand.end(),
                       [](const Field& f) { return below_id(f.name); });
  }
  if (op == "$rename") {
    // Either side can hit `_id`: as the source it would be moved away, as the target overwritten.
    // A target that is not a string is judged by its source name alone.
    return std::any_of(operand.begin(), operand.end(), [](const Field& f) {
      const std::string* target = f.value.as_string();
      return names_id(f.name) || (target != nullptr && names_id(*target));
    });
  }
  if (std::find(kTargetRuleOperators.begin(), kTargetRuleOperators.end(), op) !=
      kTargetRuleOperators.end()) {
    return std::any_of(operand.begin(), operand.end(),
                       [](const Field& f) { return names_id(f.name); });
  }
  // Other operator names pass here; apply_update still compares `_id` once they have run.
  return false;
}

}  // namespace

UpdateKind classify_update(const Document& update) {
  // Must come first: with no fields the operator count is 0, which would read as a Replacement.
  if (update.empty()) return UpdateKind::Empty;
  const auto operators = std::count_if(update.begin(), update.end(),
                                       [](const Field& f) { return is_operator_name(f.name); });
  if (operators == 0) return UpdateKind::Replacement;
  return static_cast<std::size_t>(operators) == update.size() ? UpdateKind::Operators
                                                              : UpdateKind::Mixed;
}

bool update_touches_id(const Document& document, const Document& update) {
  const Value* id = document.get("_id");
  if (id == nullptr) return false;
  switch (classify_update(update)) {
    case UpdateKind::Empty:
      return false;
    case UpdateKind::Replacement: {
      const Value* replacement_id = update.get("_id");
      return replacement_id != nullptr && !(*replacement_id == *id);
    }
    case UpdateKind::Operators:
    case UpdateKind::Mixed:
      // Operands that are not documents are left to the operator, which
      // refuses them.
      return std::any_of(update.begin(), update.end(), [&](const Field& entry) {
        const Document* operand = entry.value.as_document();
        return operand != nullptr && entry_touches_id(entry.name, *operand, *id);
      });
  }
  return false;
}

Outcome<Document> apply_update(const Document& document, const Document& update, bool inserting,
                               const PositionalMatches& matches) {
  // Points into `document`, not into a copy, so it stays valid while the copies change.
  const Value* id = document.get("_id");
  switch (classify_update(update)) {
    case UpdateKind::Empty:
      return document;
    case UpdateKind::Mixed:
      return unsupported;
    case UpdateKind::Replacement: {
      Document result = update;
      if (id == nullptr) return result;
      if (const Value* own = result.get("_id"); own != nullptr && !(*own == *id)) {
        return unsupported;
      }
      // In place when the replacement names `_id`, else appended last.
      result.insert("_id", *id);
      return result;
    }
    case UpdateKind::Operators:
      break;
  }
  // A failing entry drops this copy with its partial changes. Each entry sees the result of those
  // before it.
  Document working = document;
  for (const Field& entry : update) {
    if (entry.name == "$setOnInsert" && !inserting) continue;
    if (!apply_operator(working, entry.name, entry.value, matches)) return unsupported;
  }
  // A document without `_id` has nothing to protect, so the operators may give it one.
  if (id != nullptr) {
    const Value* after = working.get("_id");
    if (after == nullptr || !(*after == *id)) return unsupported;
  }
  return working;
}

std::expected<Document, UpdateError> DocumentUpdateFn::operator()(const Document& document,
                                                                  bool inserting) const {
  if (update_touches_id(document, update_)) return std::unexpected(ImmutableField{});
  const PositionalMatches matches = positional_matches(document, filter_);
  return apply_update(document, update_, inserting, matches);
}

}  // namespace orvandel::core
