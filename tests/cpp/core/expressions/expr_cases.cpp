/*
 * Turns the relaxed JSON text of a test case into values, evaluates the case and compares the
 * outcome, so that a table row is a whole test. Expression, document, variables and expected value
 * all go through the same recursive-descent parser, and eval_case hands the parsed pieces to
 * eval_expr. The one parametrised test body then compares types as well as contents, and on a
 * mismatch prints both sides in a notation close to the input. Malformed text throws during
 * parsing, which keeps a mistyped row apart from an expression that gives no value.
 */
#include "expr_cases.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "core/expressions/eval.hpp"

namespace orvandel::core::testing {
namespace {

// Recursive descent over one text. p_ is the only moving state: the token readers skip white space
// first and leave p_ just past what they took. The text is viewed, not copied, so it must outlive
// the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  Value parse_all() {
    Value v = value();
    skip();
    // Without this check "1 2" would parse as 1 and hide a mistyped row.
    if (p_ != t_.size()) fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument(what + " at " + std::to_string(p_) + " in: " + std::string(t_));
  }
  void skip() {
    while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
  }
  // Consumes c only if it comes next. On false just white space has been passed, so the caller can
  // try another token.
  bool eat(char c) {
    skip();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail(std::string("expected '") + c + "'");
  }
  std::string word() {
    skip();
    std::size_t start = p_;
    // '$' and '.' count as word characters, so $eq and a.b can be bare keys; a key with a space or
    // a minus sign needs quotes.
    while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_' ||
                              t_[p_] == '$' || t_[p_] == '.'))
      ++p_;
    if (start == p_) fail("expected a word");
    return std::string(t_.substr(start, p_ - start));
  }
  std::string string() {
    expect('"');
    std::string out;
    while (p_ < t_.size() && t_[p_] != '"') {
      char c = t_[p_++];
      if (c == '\\' && p_ < t_.size()) {
        char e = t_[p_++];
        // Any other escaped character stands for itself, so \" gives a quote and \\d gives the two
        // characters \d that a regex needs.
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
      } else {
        out += c;
      }
    }
    // The loop also stops at the end of the text, so an unterminated string fails here.
    expect('"');
    return out;
  }
  std::int64_t integer() {
    skip();
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t_.data() + p_, t_.data() + t_.size(), v);
    if (ec != std::errc()) fail("expected an integer");
    p_ = end - t_.data();
    return v;
  }
  Value number() {
    skip();
    // Must come before the digit scan, which would stop after the minus sign and fail with "bad
    // integer".
    if (t_.substr(p_).starts_with("-Inf")) {
      p_ += 4;
      return Value(-std::numeric_limits<double>::infinity());
    }
    std::size_t start = p_;
    bool is_double = false;
    if (t_[p_] == '-') ++p_;
    // A sign is taken only right after an exponent letter: 1e-3 is one number, while 1-2 stops
    // after the 1.
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        ++p_;
      } else if (c == '.' || c == 'e' || c == 'E' ||
                 ((c == '+' || c == '-') && (t_[p_ - 1] == 'e' || t_[p_ - 1] == 'E'))) {
        is_double = true;
        ++p_;
      } else {
        break;
      }
    }
    std::string_view digits = t_.substr(start, p_ - start);
    if (is_double) {
      double d = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      // The scan is looser than the grammar, so the conversion has to use every character: 1.2.3
      // is scanned whole, converts only as far as 1.2 and fails.
      if (ec != std::errc() || end != digits.data() + digits.size()) fail("bad double");
      return Value(d);
    }
    std::int64_t i = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (ec != std::errc() || end != digits.data() + digits.size()) fail("bad integer");
    if (p_ < t_.size() && t_[p_] == 'L') {
      ++p_;
      return Value(i);
    }
    // 2147483647 becomes Int32 and 2147483648 becomes Int64; with the suffix handled above, 5L is
    // Int64 although it would fit.
    if (i >= std::numeric_limits<std::int32_t>::min() &&
        i <= std::numeric_limits<std::int32_t>::max())
      return Value(static_cast<std::int32_t>(i));
    return Value(i);
  }
  Value constructor(const std::string& name) {
    expect('(');
    Value v;
    if (name == "dec") {
      std::optional<Decimal128> d = Decimal128::from_string(string());
      if (!d) fail("bad decimal");
      v = Value(*d);
    } else if (name == "date") {
      v = Value(DateTime{integer()});
    } else if (name == "ts") {
      auto time = static_cast<std::uint32_t>(integer());
      expect(',');
      v = Value(Timestamp{time, static_cast<std::uint32_t>(integer())});
    } else if (name == "oid") {
      std::string hex = string();
      // The length check keeps the pairs below in range: the last one, i = 11, starts at offset
      // 22.
      if (hex.size() != 24) fail("oid needs 24 hex digits");
      ObjectId id;
      for (std::size_t i = 0; i < 12; ++i)
        id.bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
      v = Value(id);
    } else if (name == "regex") {
      std::string pattern = string();
      expect(',');
      v = Value(Regex{pattern, string()});
    } else if (name == "bin") {
      auto subtype = static_cast<std::uint8_t>(integer());
      expect(',');
      v = Value(Binary{subtype, string()});
    } else if (name == "code") {
      v = Value(JavaScriptCode{string()});
    } else if (name == "symbol") {
      v = Value(Symbol{string()});
    } else {
      fail("unknown constructor " + name);
    }
    expect(')');
    return v;
  }
  Value value() {
    skip();
    if (p_ >= t_.size()) fail("unexpected end");
    char c = t_[p_];
    if (c == '{') return Value(document());
    if (c == '[') {
      ++p_;
      Array arr;
      // The empty array is settled first, so a value must follow each comma and "[1,]" fails.
      if (!eat(']')) {
        do arr.push_back(value());
        while (eat(','));
        expect(']');
      }
      return Value(std::move(arr));
    }
    if (c == '"') return Value(string());
    // Has to precede word(), which accepts digits too and would read 12 as a name.
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return number();
    std::string w = word();
    if (w == "true") return Value(true);
    if (w == "false") return Value(false);
    if (w == "null") return Value(Null{});
    if (w == "undefined") return Value(Undefined{});
    if (w == "minKey") return Value(MinKey{});
    if (w == "maxKey") return Value(MaxKey{});
    if (w == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
    if (w == "Inf") return Value(std::numeric_limits<double>::infinity());
    // Any word not known by now must be a constructor; a bare abc where "abc" was meant fails at
    // the missing parenthesis.
    return constructor(w);
  }

 public:
  Document document() {
    expect('{');
    Document doc;
    if (eat('}')) return doc;
    do {
      skip();
      // Only a quoted key can be empty, as in {"": 7}; word() rejects an empty match.
      std::string key = p_ < t_.size() && t_[p_] == '"' ? string() : word();
      expect(':');
      doc.append(std::move(key), value());
    } while (eat(','));
    expect('}');
    return doc;
  }

 private:
  std::string_view t_;
  std::size_t p_ = 0;
};

// Declared ahead because the two overloads call each other for nested values.
void print(std::ostream& os, const Value& v);

void print(std::ostream& os, const Document& d) {
  os << '{';
  bool first = true;
  for (const Field& f : d) {
    os << (first ? "" : ", ") << '"' << f.name << "\": ";
    print(os, f.value);
    first = false;
  }
  os << '}';
}

void print(std::ostream& os, const Value& v) {
  switch (v.type()) {
    case BsonType::Double: {
      double d = v.get<double>();
      // Seventeen digits tell any two doubles apart, and the ".0" sets Double 2.0 apart from Int32
      // 2 in a failure message. The isfinite test keeps the suffix off infinities, which equal
      // their own floor.
      if (std::isnan(d)) os << "NaN";
      else os << std::setprecision(17) << d << (d == std::floor(d) && std::isfinite(d) ? ".0" : "");
      break;
    }
    case BsonType::String:
      os << '"' << v.get<std::string>() << '"';
      break;
    case BsonType::Document:
      print(os, v.get<Document>());
      break;
    case BsonType::Array: {
      os << '[';
      bool first = true;
      for (const Value& e : v.get<Array>()) {
        os << (first ? "" : ", ");
        print(os, e);
        first = false;
      }
      os << ']';
      break;
    }
    case BsonType::Boolean:
      os << (v.get<bool>() ? "true" : "false");
      break;
    case BsonType::Null:
      os << "null";
      break;
    case BsonType::Undefined:
      os << "undefined";
      break;
    case BsonType::Int32:
      os << v.get<std::int32_t>();
      break;
    case BsonType::Int64:
      os << v.get<std::int64_t>() << 'L';
      break;
    case BsonType::Decimal128:
      os << "dec(\"" << v.get<Decimal128>().to_string() << "\")";
      break;
    case BsonType::DateTime:
      os << "date(" << v.get<DateTime>().millis << ')';
      break;
    default:
      os << "<type " << static_cast<int>(v.type()) << '>';
  }
}

// identical(), except that any two NaNs match: the sign and payload of a
// computed NaN are the platform's.
bool matches(const Value& a, const Value& b) {
  // Int32 1 and Int64 1 differ here, and the get calls on b below rely on the types being equal.
  if (a.type() != b.type()) return false;
  if (const double* x = a.get_if<double>()) {
    const double y = b.get<double>();
    return (std::isnan(*x) && std::isnan(y)) || identical(a, b);
  }
  // Containers are walked element by element so that the NaN rule also reaches nested values.
  if (const Array* x = a.get_if<Array>()) {
    const Array& y = b.get<Array>();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!matches((*x)[i], y[i])) return false;
    return true;
  }
  if (const Document* x = a.get_if<Document>()) {
    const Document& y = b.get<Document>();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (x->at(i).name != y.at(i).name || !matches(x->at(i).value, y.at(i).value)) return false;
    return true;
  }
  return identical(a, b);
}

std::string text_of(const std::optional<Value>& v) {
  if (!v) return "no value";
  std::ostringstream os;
  print(os, *v);
  return os.str();
}

}  // namespace

Value parse_value(std::string_view text) { return Parser(text).parse_all(); }

Document parse_document(std::string_view text) {
  Value v = parse_value(text);
  if (!v.is_document()) throw std::invalid_argument("not a document: " + std::string(text));
  return v.get<Document>();
}

// Rows in several tables read these fields, so a changed value changes their results: $sortArray
// sorts $arr, and $concat of "ab" and $s expects "abx".
const char* const kSampleDoc = R"({a: 1, s: "x", n: null, e: "", f: 2.5, big: 5L,
  arr: [3, 1, 2], docs: [{c: 1}, {c: 2}], d: {e: 5, "": 7, "a.b": 8},
  "a.b": 9, "": 10, "$x": 11, dec: dec("0")})";

// GoogleTest uses this operator to print the parameter of a failing case.
std::ostream& operator<<(std::ostream& os, const ExprCase& c) {
  return os << c.label << ": " << c.expr;
}

std::optional<Value> eval_case(const ExprCase& c) {
  Document root = parse_document(c.doc ? c.doc : kSampleDoc);
  Document vars = parse_document(c.vars);
  return eval_expr(parse_value(c.expr), EvalContext{root, vars});
}

std::string case_name(const ::testing::TestParamInfo<ExprCase>& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores in a name and wants names unique. The
  // index keeps labels apart that become equal once punctuation is replaced: "no match" at index
  // 11 gives no_match_11.
  for (const char* p = info.param.label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + "_" + std::to_string(info.index);
}

TEST_P(ExprTable, Evaluates) {
  const ExprCase& c = GetParam();
  std::optional<Value> got = eval_case(c);
  std::optional<Value> want;
  if (c.expected) want = parse_value(c.expected);
  // Presence is compared first, so *want is read only when both sides hold a value; two absent
  // values count as equal.
  bool same = got.has_value() == want.has_value() && (!got || matches(*got, *want));
  EXPECT_TRUE(same) << c.label << "\n  expr: " << c.expr << "\n  want: " << text_of(want)
                    << "\n  got:  " << text_of(got);
}

}  // namespace orvandel::core::testing
