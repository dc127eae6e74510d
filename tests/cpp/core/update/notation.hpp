// A short notation for documents in the update engine's tests:
//   {a: 1, 'b c': 2.5, d: [true, null, 'x'], e: 5L, f: dec('1.5'), g: minkey}
// Integers are Int32 (Int64 when they do not fit, or with an L suffix); a
// number with '.' or an exponent, nan, inf and -inf are Doubles. Keys may be
// bare ($, ., _, digits and letters) or quoted. Test input only: a malformed
// text fails the test through an exception.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::core::test {

class NotationParser {
 public:
  explicit NotationParser(std::string_view text) : s_(text) {}

  Value parse_value_all() {
    Value v = value();
    skip();
    if (i_ != s_.size()) fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument(what + " at " + std::to_string(i_) + " in " + std::string(s_));
  }
  void skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool eat(char c) {
    skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail(std::string("expected ") + c);
  }
  // Keys may hold the brackets of positional segments; values may not.
  static bool bare(char c, bool key) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '.' || c == '_' ||
           c == '-' || c == '+' || (key && (c == '[' || c == ']'));
  }
  std::string quoted() {
    const char q = s_[i_++];
    std::string out;
    while (i_ < s_.size() && s_[i_] != q) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      out += s_[i_++];
    }
    if (i_ == s_.size()) fail("unterminated string");
    ++i_;
    return out;
  }
  std::string word(bool key = false) {
    skip();
    if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"')) return quoted();
    const std::size_t start = i_;
    while (i_ < s_.size() && bare(s_[i_], key)) ++i_;
    if (start == i_) fail("expected a name");
    return std::string(s_.substr(start, i_ - start));
  }
  Value value() {
    skip();
    if (i_ >= s_.size()) fail("expected a value");
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      Document d;
      if (eat('}')) return d;
      do {
        std::string name = word(true);
        expect(':');
        d.append(std::move(name), value());
      } while (eat(','));
      expect('}');
      return d;
    }
    if (c == '[') {
      ++i_;
      Array a;
      if (eat(']')) return a;
      do a.push_back(value());
      while (eat(','));
      expect(']');
      return a;
    }
    if (c == '\'' || c == '"') return quoted();
    std::string w = word();
    if (w == "true") return true;
    if (w == "false") return false;
    if (w == "null") return Null{};
    if (w == "undefined") return Undefined{};
    if (w == "minkey") return MinKey{};
    if (w == "maxkey") return MaxKey{};
    if (w == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (w == "inf") return std::numeric_limits<double>::infinity();
    if (w == "-inf") return -std::numeric_limits<double>::infinity();
    if (w == "dec") {
      expect('(');
      skip();
      const std::string text = quoted();
      expect(')');
      auto d = Decimal128::from_string(text);
      if (!d) fail("bad decimal");
      return *d;
    }
    if (w == "date") {
      expect('(');
      const std::string n = word();
      expect(')');
      return DateTime{std::stoll(n)};
    }
    if (w.find_first_of(".eE") != std::string::npos || w == "-0") return std::stod(w);
    if (w.back() == 'L') return static_cast<std::int64_t>(std::stoll(w.substr(0, w.size() - 1)));
    const long long n = std::stoll(w);
    if (n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(n);
    }
    return static_cast<std::int64_t>(n);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

inline Value val(std::string_view text) { return NotationParser(text).parse_value_all(); }

inline Document doc(std::string_view text) {
  Value v = val(text);
  if (!v.is_document()) throw std::invalid_argument("not a document: " + std::string(text));
  return v.get<Document>();
}

}  // namespace orvandel::core::test
