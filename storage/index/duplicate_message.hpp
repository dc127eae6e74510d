// The duplicate-key message that batch inserts put into their write errors:
//   E11000 duplicate key error collection: <ns> index: <name> dup key: { a: 1 }
// with values in a shell-like rendering of their own. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::storage {

std::string duplicate_key_message(std::string_view ns, std::string_view index,
                                  const core::Document& key_value);

// "name: value" per field, in field order.
std::vector<std::string> render_key_value_entries(const core::Document& key_value);

// Whole finite doubles keep one decimal (5.0), other doubles their shortest
// digits, strings in double quotes as they are, ObjectId('<hex>'), Decimal128
// as its text, and every other type its debug text.
std::string render_value_shell(const core::Value& value);

}  // namespace orvandel::storage
