/*
 * Implements the document model over a plain vector of fields, so lookups scan from the front and
 * order is kept without an index. ObjectId generation and Decimal128 text go through libbson. Two
 * families of recursive comparison live here, the map-like operator== and the stricter
 * identical(), while nesting depth is measured without recursion.
 */
#include "core/bson/value.hpp"

#include <bson/bson.h>

#include <cstring>

namespace orvandel::core {

namespace {

// BSON type bytes indexed by the variant's alternative.
constexpr BsonType kTypeByIndex[] = {
    BsonType::Double,     BsonType::String,         BsonType::Document,
    BsonType::Array,      BsonType::Binary,         BsonType::Undefined,
    BsonType::ObjectId,   BsonType::Boolean,        BsonType::DateTime,
    BsonType::Null,       BsonType::RegularExpression, BsonType::DbPointer,
    BsonType::JavaScriptCode, BsonType::Symbol,     BsonType::JavaScriptCodeWithScope,
    BsonType::Int32,      BsonType::Timestamp,      BsonType::Int64,
    BsonType::Decimal128, BsonType::MinKey,         BsonType::MaxKey,
};
// This checks the number of entries and not their order, so a change to the variant's order must
// be repeated in the table by hand.
static_assert(std::size(kTypeByIndex) == std::variant_size_v<Value::Variant>);

bson_decimal128_t to_libbson(const Decimal128& d) {
  bson_decimal128_t out;
  out.low = d.low;
  out.high = d.high;
  return out;
}

}  // namespace

ObjectId ObjectId::generate() {
  bson_oid_t oid;
  // A null context selects libbson's default one.
  bson_oid_init(&oid, nullptr);
  ObjectId out;
  std::memcpy(out.bytes.data(), oid.bytes, out.bytes.size());
  return out;
}

std::string ObjectId::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(24);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string Decimal128::to_string() const {
  // The libbson constant is the buffer size its longest text needs, terminator included.
  char buf[BSON_DECIMAL128_STRING];
  bson_decimal128_t d = to_libbson(*this);
  bson_decimal128_to_string(&d, buf);
  return buf;
}

std::optional<Decimal128> Decimal128::from_string(std::string_view text) {
  // libbson reads at most the given length, but refuses lengths that do not
  // fit an int.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  bson_decimal128_t d;
  if (!bson_decimal128_from_string_w_len(text.data(), static_cast<int>(text.size()), &d)) {
    return std::nullopt;
  }
  return Decimal128{d.low, d.high};
}

// Goes through insert(), so a repeated name keeps its first position and takes the last value.
Document::Document(std::initializer_list<Field> fields) {
  for (const Field& f : fields) insert(f.name, f.value);
}

const Value* Document::get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

// The pointer leads into the field vector: adding or removing fields can invalidate it, so don't
// hold it across such calls.
Value* Document::get_mut(std::string_view name) {
  for (Field& f : fields_) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

bool Document::contains(std::string_view name) const { return get(name) != nullptr; }

void Document::insert(std::string name, Value value) {
  if (Value* existing = get_mut(name)) {
    *existing = std::move(value);
    return;
  }
  fields_.push_back(Field{std::move(name), std::move(value)});
}

void Document::append(std::string name, Value value) {
  fields_.push_back(Field{std::move(name), std::move(value)});
}

std::optional<Value> Document::remove(std::string_view name) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (it->name == name) {
      // The value is moved out before erase() destroys or overwrites its slot. The iterator is
      // invalid after that, so the function returns at once, having removed just the first match.
      Value out = std::move(it->value);
      fields_.erase(it);
      return out;
    }
  }
  return std::nullopt;
}

void Document::clear() { fields_.clear(); }
std::size_t Document::size() const { return fields_.size(); }
bool Document::empty() const { return fields_.empty(); }
// An index past the end throws std::out_of_range, from the vector's at().
const Field& Document::at(std::size_t index) const { return fields_.at(index); }
Field& Document::at(std::size_t index) { return fields_.at(index); }
Document::const_iterator Document::begin() const { return fields_.begin(); }
Document::const_iterator Document::end() const { return fields_.end(); }
Document::iterator Document::begin() { return fields_.begin(); }
Document::iterator Document::end() { return fields_.end(); }

// With unique names, equal sizes and a match for each name are enough for map equality, so no
// second pass from the other side is made. Each lookup is a scan, so the cost grows with the
// square of the field count.
bool Document::operator==(const Document& other) const {
  if (fields_.size() != other.fields_.size()) return false;
  for (const Field& f : fields_) {
    const Value* theirs = other.get(f.name);
    if (theirs == nullptr || !(f.value == *theirs)) return false;
  }
  return true;
}

BsonType Value::type() const { return kTypeByIndex[v_.index()]; }

bool Value::is_number() const {
  return is<std::int32_t>() || is<std::int64_t>() || is<double>() || is<Decimal128>();
}

bool identical(const Document& a, const Document& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.at(i).name != b.at(i).name || !identical(a.at(i).value, b.at(i).value)) return false;
  }
  return true;
}

bool identical(const Value& a, const Value& b) {
  // Once the alternatives are known to match, the get<T>() calls on b below can't throw.
  if (a.variant().index() != b.variant().index()) return false;
  if (const double* x = a.get_if<double>()) {
    const double y = b.get<double>();
    // Compares bytes, so a NaN matches a NaN with the same bits, and 0.0 differs from -0.0.
    return std::memcmp(x, &y, sizeof y) == 0;
  }
  // Containers must recurse through identical(); operator== would ignore field order and compare
  // doubles inside them by value.
  if (const Document* x = a.get_if<Document>()) return identical(*x, b.get<Document>());
  if (const Array* x = a.get_if<Array>()) {
    const Array& y = b.get<Array>();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!identical((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* x = a.get_if<JavaScriptCodeWithScope>()) {
    const auto& y = b.get<JavaScriptCodeWithScope>();
    return x->code == y.code && identical(x->scope, y.scope);
  }
  // What is left holds neither doubles nor nested values, so plain equality will do.
  return a == b;
}

namespace {

// Walks with an explicit stack: this also measures values built at run time,
// which have not been through the decoder's bound yet.
int depth_below(const Value* root) {
  struct Item {
    const Value* value;
    int depth;  // depth of the containers above this value
  };
  std::vector<Item> stack{{root, 0}};
  int deepest = 0;
  const auto push_document = [&](const Document& d, int depth) {
    // Counted before the fields are pushed, so an empty document still adds a level.
    deepest = std::max(deepest, depth + 1);
    for (const Field& f : d) stack.push_back({&f.value, depth + 1});
  };
  while (!stack.empty()) {
    // Copied, not referenced, because pop_back() destroys the element and later pushes may
    // reallocate the stack. For {a: [1]} the root sets deepest to 1, the array at depth 1 sets it
    // to 2, and the number changes nothing.
    Item item = stack.back();
    stack.pop_back();
    if (const Document* d = item.value->get_if<Document>()) {
      push_document(*d, item.depth);
    } else if (const Array* a = item.value->get_if<Array>()) {
      deepest = std::max(deepest, item.depth + 1);
      for (const Value& v : *a) stack.push_back({&v, item.depth + 1});
    } else if (const auto* c = item.value->get_if<JavaScriptCodeWithScope>()) {
      push_document(c->scope, item.depth);
    }
  }
  return deepest;
}

}  // namespace

int nesting_depth(const Value& value) { return depth_below(&value); }

// Measures each field's value and adds one for the document itself, so an empty document has depth
// 1.
int nesting_depth(const Document& document) {
  int deepest = 0;
  for (const Field& f : document) deepest = std::max(deepest, depth_below(&f.value));
  return deepest + 1;
}

}  // namespace orvandel::core
