// The document value model: one `Value` per BSON type and an insertion-ordered
// `Document`. Reading and writing the wire format lives in codec.hpp; the
// Debug and Display texts in text.hpp.
//
// Equality comes in two strengths:
//  - `operator==` is structural equality as the original system's value type
//    had it: doubles compare with IEEE `==` (NaN differs from itself, 0.0
//    equals -0.0) and documents compare as maps, whatever their field order.
//  - `identical` is "encodes to the same bytes": types, field order and the
//    bit patterns of doubles all count.
// Neither is the query language's comparison; that is core/compare.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvandel::core {

// Byte strings (BSON bytes, sort keys, id keys) are held in std::string:
// its comparison is unsigned bytewise, which is the order the tables keep.
using Bytes = std::string;

// Nesting deeper than this is refused by the decoder, and values built at run
// time (updates, expressions) deeper than it are refused where they are made,
// so every recursion over a value is bounded by it.
inline constexpr int kMaxNestingDepth = 200;

// The BSON element type bytes.
enum class BsonType : std::uint8_t {
  Double = 0x01,
  String = 0x02,
  Document = 0x03,
  Array = 0x04,
  Binary = 0x05,
  Undefined = 0x06,
  ObjectId = 0x07,
  Boolean = 0x08,
  DateTime = 0x09,
  Null = 0x0A,
  RegularExpression = 0x0B,
  DbPointer = 0x0C,
  JavaScriptCode = 0x0D,
  Symbol = 0x0E,
  JavaScriptCodeWithScope = 0x0F,
  Int32 = 0x10,
  Timestamp = 0x11,
  Int64 = 0x12,
  Decimal128 = 0x13,
  MinKey = 0xFF,
  MaxKey = 0x7F,
};

struct Null {
  bool operator==(const Null&) const = default;
};
struct Undefined {
  bool operator==(const Undefined&) const = default;
};
struct MinKey {
  bool operator==(const MinKey&) const = default;
};
struct MaxKey {
  bool operator==(const MaxKey&) const = default;
};

struct ObjectId {
  std::array<std::uint8_t, 12> bytes{};

  // A new id from libbson's generator (time, process-unique value, counter).
  static ObjectId generate();
  // 24 lower-case hexadecimal digits.
  std::string hex() const;
  bool operator==(const ObjectId&) const = default;
  auto operator<=>(const ObjectId&) const = default;
};

struct Binary {
  std::uint8_t subtype = 0;
  Bytes bytes;
  bool operator==(const Binary&) const = default;
};

struct DateTime {
  std::int64_t millis = 0;  // since the Unix epoch
  bool operator==(const DateTime&) const = default;
};

struct Regex {
  std::string pattern;
  std::string options;
  bool operator==(const Regex&) const = default;
};

struct DbPointer {
  std::string ns;
  ObjectId id;
  bool operator==(const DbPointer&) const = default;
};

struct JavaScriptCode {
  std::string code;
  bool operator==(const JavaScriptCode&) const = default;
};

struct Symbol {
  std::string symbol;
  bool operator==(const Symbol&) const = default;
};

struct Timestamp {
  std::uint32_t time = 0;
  std::uint32_t increment = 0;
  bool operator==(const Timestamp&) const = default;
};

// IEEE 754-2008 decimal128 in BID encoding, the two halves as libbson keeps
// them.
struct Decimal128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  // libbson's text form ("1.0", "-Infinity", "NaN", "1E+3", ...).
  std::string to_string() const;
  // None when libbson does not read the text as a Decimal128.
  static std::optional<Decimal128> from_string(std::string_view text);
  bool operator==(const Decimal128&) const = default;
};

class Value;
struct Field;

// An insertion-ordered map from field name to value.
class Document {
 public:
  using const_iterator = std::vector<Field>::const_iterator;
  using iterator = std::vector<Field>::iterator;

  Document() = default;
  Document(std::initializer_list<Field> fields);

  // The value of the first field with this name, or null.
  const Value* get(std::string_view name) const;
  Value* get_mut(std::string_view name);
  bool contains(std::string_view name) const;

  // Sets a field: an existing name keeps its position and takes the new
  // value; a new name is appended.
  void insert(std::string name, Value value);
  // Appends without looking for the name first. Only for callers that know
  // the name is new (the decoder after its own check, builders of fresh
  // documents).
  void append(std::string name, Value value);
  // Removes the field and closes the gap, keeping the order of the others.
  // Returns the removed value.
  std::optional<Value> remove(std::string_view name);
  void clear();

  std::size_t size() const;
  bool empty() const;
  const Field& at(std::size_t index) const;
  Field& at(std::size_t index);
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  // Map equality: same names with equal values, in any order.
  bool operator==(const Document& other) const;

 private:
  std::vector<Field> fields_;
};

using Array = std::vector<Value>;

struct JavaScriptCodeWithScope {
  std::string code;
  Document scope;
  bool operator==(const JavaScriptCodeWithScope&) const = default;
};

class Value {
 public:
  // Alternatives in BSON type-byte order, so that the variant index tells the
  // type without a table.
  using Variant = std::variant<double, std::string, Document, Array, Binary, Undefined, ObjectId,
                               bool, DateTime, Null, Regex, DbPointer, JavaScriptCode, Symbol,
                               JavaScriptCodeWithScope, std::int32_t, Timestamp, std::int64_t,
                               Decimal128, MinKey, MaxKey>;

  Value() : v_(Null{}) {}
  Value(double d) : v_(d) {}
  Value(std::int32_t i) : v_(i) {}
  Value(std::int64_t i) : v_(i) {}
  Value(bool b) : v_(b) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Document d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Binary b) : v_(std::move(b)) {}
  Value(Undefined u) : v_(u) {}
  Value(ObjectId o) : v_(o) {}
  Value(DateTime d) : v_(d) {}
  Value(Null n) : v_(n) {}
  Value(Regex r) : v_(std::move(r)) {}
  Value(DbPointer p) : v_(std::move(p)) {}
  Value(JavaScriptCode c) : v_(std::move(c)) {}
  Value(Symbol s) : v_(std::move(s)) {}
  Value(JavaScriptCodeWithScope c) : v_(std::move(c)) {}
  Value(Timestamp t) : v_(t) {}
  Value(Decimal128 d) : v_(d) {}
  Value(MinKey k) : v_(k) {}
  Value(MaxKey k) : v_(k) {}

  BsonType type() const;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  // The alternative, or null when the value holds another type.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }
  template <class T>
  const T& get() const {
    return std::get<T>(v_);
  }
  template <class T>
  T& get() {
    return std::get<T>(v_);
  }

  bool is_null() const { return is<Null>(); }
  bool is_document() const { return is<Document>(); }
  bool is_array() const { return is<Array>(); }
  bool is_string() const { return is<std::string>(); }
  // Int32, Int64, Double or Decimal128.
  bool is_number() const;

  const Document* as_document() const { return get_if<Document>(); }
  const Array* as_array() const { return get_if<Array>(); }
  const std::string* as_string() const { return get_if<std::string>(); }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

  // Structural equality (see the file comment).
  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  Variant v_;
};

struct Field {
  std::string name;
  Value value;
  bool operator==(const Field&) const = default;
};

// True when both encode to the same bytes: same types, same field order, and
// doubles with the same bit pattern.
bool identical(const Value& a, const Value& b);
bool identical(const Document& a, const Document& b);

// How deeply a value nests documents and arrays: a scalar is 0, {a: 1} is 1.
int nesting_depth(const Value& value);
int nesting_depth(const Document& document);

}  // namespace orvandel::core
