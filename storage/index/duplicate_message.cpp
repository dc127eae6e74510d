/*
 * Builds the message from the outside in: duplicate_key_message adds the braces and commas,
 * render_key_value_entries makes one "name: value" text per field, and render_value_shell picks
 * the form of a single value by its type.
 */
#include "storage/index/duplicate_message.hpp"

#include <cmath>

#include "core/bson/text.hpp"

namespace orvandel::storage {

std::string duplicate_key_message(std::string_view ns, std::string_view index,
                                  const core::Document& key_value) {
  std::string key_text;
  if (key_value.empty()) {
    // Handled apart because the general form would put two spaces between the braces.
    key_text = "{ }";
  } else {
    key_text = "{ ";
    bool first = true;
    for (const std::string& entry : render_key_value_entries(key_value)) {
      if (!first) key_text += ", ";
      key_text += entry;
      first = false;
    }
    key_text += " }";
  }
  return "E11000 duplicate key error collection: " + std::string(ns) +
         " index: " + std::string(index) + " dup key: " + key_text;
}

std::vector<std::string> render_key_value_entries(const core::Document& key_value) {
  std::vector<std::string> out;
  out.reserve(key_value.size());
  for (const core::Field& f : key_value) out.push_back(f.name + ": " + render_value_shell(f.value));
  return out;
}

std::string render_value_shell(const core::Value& value) {
  if (const auto* d = value.get_if<double>()) {
    // isfinite is needed because an infinity equals its own truncation and would otherwise gain a
    // ".0". So 5.0 prints with ".0", while 2.5 and NaN keep the plain text.
    const bool whole = std::isfinite(*d) && std::trunc(*d) == *d;
    return whole ? core::display_double(*d) + ".0" : core::display_double(*d);
  }
  if (const auto* s = value.get_if<std::string>()) return "\"" + *s + "\"";
  if (const auto* b = value.get_if<bool>()) return *b ? "true" : "false";
  if (value.is_null()) return "null";
  if (const auto* i = value.get_if<std::int32_t>()) return std::to_string(*i);
  if (const auto* l = value.get_if<std::int64_t>()) return std::to_string(*l);
  if (const auto* o = value.get_if<core::ObjectId>()) return "ObjectId('" + o->hex() + "')";
  if (const auto* dec = value.get_if<core::Decimal128>()) return dec->to_string();
  // Arrays and nested documents, among others, end up here.
  return core::debug_text(value);
}

}  // namespace orvandel::storage
