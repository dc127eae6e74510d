// The strict BSON reader over libbson's iterator. libbson checks the bounds
// of every element; on top of it this reader checks what libbson lets pass:
// UTF-8, string and code terminators, boolean bytes, the position of the end
// of each document, and the nesting depth (before descending, so that a
// deeply nested input never deepens the stack).
#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"

namespace orvandel::core {

namespace {

using Status = std::expected<void, BsonError>;

std::unexpected<BsonError> fail(std::string message) {
  return std::unexpected(BsonError{std::move(message)});
}

std::string field_ref(std::string_view key) { return "field " + debug_quote(key); }

// The names of one document in order of first appearance, finding a repeat
// in linear time overall: a hash map once past the first few names.
class NameIndex {
 public:
  // `bytes` is the encoded size of the document, to size the hash map.
  explicit NameIndex(std::size_t bytes) : bytes_(bytes) {}

  // Where `key` first appeared, or none after recording it as the `count`-th
  // distinct name. `key` views the input bytes, which outlive the index.
  std::optional<std::size_t> find_or_add(std::string_view key, std::size_t count) {
    if (count <= kIndexFrom) {
      for (std::size_t i = 0; i < count; ++i) {
        if (first_keys_[i] == key) return i;
      }
      if (count < kIndexFrom) {
        first_keys_[count] = key;
      } else {
        index_.reserve(bytes_ / 16);  // a rough element count; saves most rehashing
        for (std::size_t i = 0; i < count; ++i) index_.emplace(first_keys_[i], i);
        index_.emplace(key, count);
      }
      return std::nullopt;
    }
    auto [it, added] = index_.emplace(key, count);
    if (!added) return it->second;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kIndexFrom = 32;
  std::size_t bytes_;
  std::array<std::string_view, kIndexFrom> first_keys_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Fields of a document under construction. A repeated name keeps its first
// position and takes the last value (and sets `repeated`).
class FieldSink {
 public:
  FieldSink(Document& doc, std::size_t bytes, bool& repeated)
      : doc_(doc), names_(bytes), repeated_(repeated) {}

  // The value slot for this name: the existing field's, or a new field's.
  Value& slot(std::string_view key) {
    const std::size_t n = doc_.size();
    if (auto first = names_.find_or_add(key, n)) {
      repeated_ = true;
      return doc_.at(*first).value;
    }
    doc_.append(std::string(key), Value());
    return doc_.at(n).value;
  }

 private:
  Document& doc_;
  NameIndex names_;
  bool& repeated_;
};

// The canonical key of the `index`-th array element: its decimal digits.
bool is_array_key(std::string_view key, std::size_t index) {
  char expected[24];
  const auto end = std::to_chars(expected, expected + sizeof expected, index).ptr;
  return key == std::string_view(expected, static_cast<std::size_t>(end - expected));
}

// Reads documents (kBuild) or only checks them (!kBuild): both modes make
// every check, so that `decodes` answers exactly what `decode_document` does,
// and both note whatever makes the encoded value differ from the bytes read
// (`normalised`): a repeated name, array keys other than 0, 1, 2, ...,
// regular-expression options out of order. (libbson refuses an old-subtype
// binary whose two lengths disagree, and code with scope whose lengths do.)
template <bool kBuild>
class Reader {
 public:
  bool normalised() const { return normalised_; }

  // Reads the document (or array) occupying exactly [data, data + len) into
  // `out` (null when only checking).
  Status read_document(const std::uint8_t* data, std::size_t len, int depth, Document* out) {
    if constexpr (kBuild) {
      FieldSink sink(*out, len, normalised_);
      return read_elements(data, len, depth,
                           [&](std::string_view key) -> Value& { return sink.slot(key); });
    } else {
      NameIndex names(len);
      std::size_t distinct = 0;
      return read_elements(data, len, depth, [&](std::string_view key) -> Value& {
        if (names.find_or_add(key, distinct)) {
          normalised_ = true;
        } else {
          ++distinct;
        }
        return discard_;
      });
    }
  }

  Status read_array(const std::uint8_t* data, std::size_t len, int depth, Array* out) {
    std::size_t index = 0;
    return read_elements(data, len, depth, [&](std::string_view key) -> Value& {
      if (!is_array_key(key, index++)) normalised_ = true;
      if constexpr (kBuild) {
        return out->emplace_back();
      } else {
        return discard_;
      }
    });
  }

 private:
  // Sets `out` to `make()` when building.
  template <class Make>
  static void store(Value& out, Make&& make) {
    if constexpr (kBuild) out = make();
  }

  // The embedded document or array read into `out`, or only checked.
  template <class Container>
  Status read_nested(const std::uint8_t* raw, std::size_t n, int depth, Value& out) {
    if constexpr (kBuild) {
      out = Container{};
      if constexpr (std::is_same_v<Container, Document>) {
        return read_document(raw, n, depth, &out.get<Document>());
      } else {
        return read_array(raw, n, depth, &out.get<Array>());
      }
    } else if constexpr (std::is_same_v<Container, Document>) {
      return read_document(raw, n, depth, nullptr);
    } else {
      return read_array(raw, n, depth, nullptr);
    }
  }

  // `slot(key)` gives the value to read each element into.
  template <class Slot>
  Status read_elements(const std::uint8_t* data, std::size_t len, int depth, Slot&& slot) {
    if (depth > kMaxNestingDepth) {
      return fail("document nesting exceeds the maximum depth of " +
                  std::to_string(kMaxNestingDepth));
    }
    bson_iter_t it;
    if (!bson_iter_init_from_data(&it, data, len)) {
      return fail("embedded document with a bad length or without its terminator");
    }
    while (bson_iter_next(&it)) {
      const std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
      if (!valid_utf8(key)) return fail("invalid UTF-8 in field name " + debug_quote(key));
      if (auto ok = read_value(it, key, depth, slot(key)); !ok) return ok;
    }
    // libbson stops both at the terminator and at a fault; only the former
    // leaves the iterator on the last byte with no error offset.
    if (it.err_off == 0 && it.off == len - 1) return {};
    if (it.off >= len || data[it.off] == 0) {
      return fail("document terminator at offset " + std::to_string(it.off) +
                  " before the end of the document");
    }
    return fail(describe_corrupt_element(data[it.off], it.off));
  }

  static std::string describe_corrupt_element(std::uint8_t type, std::size_t offset) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", type);
    const bool known = (type >= 0x01 && type <= 0x13) || type == 0x7F || type == 0xFF;
    if (!known) {
      return "unknown element type " + std::string(hex) + " at offset " + std::to_string(offset);
    }
    return "corrupt element of type " + std::string(hex) + " at offset " +
           std::to_string(offset) + ": bad name, length, terminator or value";
  }

  static Status check_text(std::string_view text, std::string_view what, std::string_view key) {
    if (!valid_utf8(text)) {
      return fail("invalid UTF-8 in " + std::string(what) + " of " + field_ref(key));
    }
    return {};
  }

  // Reads the element's value into `out` (a fresh or a repeated field's slot).
  Status read_value(const bson_iter_t& it, std::string_view key, int depth, Value& out) {
    switch (bson_iter_type(&it)) {
      case BSON_TYPE_DOUBLE:
        store(out, [&] { return Value(bson_iter_double(&it)); });
        return {};
      case BSON_TYPE_UTF8: {
        std::uint32_t n = 0;
        const char* s = bson_iter_utf8(&it, &n);
        if (auto ok = check_text({s, n}, "string", key); !ok) return ok;
        store(out, [&] { return Value(std::string(s, n)); });
        return {};
      }
      case BSON_TYPE_DOCUMENT: {
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_document(&it, &n, &raw);
        return read_nested<Document>(raw, n, depth + 1, out);
      }
      case BSON_TYPE_ARRAY: {
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_array(&it, &n, &raw);
        return read_nested<Array>(raw, n, depth + 1, out);
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_binary(&it, &subtype, &n, &raw);
        store(out, [&] {
          return Value(Binary{static_cast<std::uint8_t>(subtype),
                              Bytes(reinterpret_cast<const char*>(raw), n)});
        });
        return {};
      }
      case BSON_TYPE_UNDEFINED:
        store(out, [] { return Value(Undefined{}); });
        return {};
      case BSON_TYPE_OID:
        store(out, [&] {
          ObjectId id;
          std::memcpy(id.bytes.data(), bson_iter_oid(&it)->bytes, id.bytes.size());
          return Value(id);
        });
        return {};
      case BSON_TYPE_BOOL: {
        const std::uint8_t b = it.raw[it.d1];
        if (b > 1) return fail("invalid boolean byte in " + field_ref(key));
        store(out, [&] { return Value(b == 1); });
        return {};
      }
      case BSON_TYPE_DATE_TIME:
        store(out, [&] { return Value(DateTime{bson_iter_date_time(&it)}); });
        return {};
      case BSON_TYPE_NULL:
        store(out, [] { return Value(Null{}); });
        return {};
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const std::string_view pattern = bson_iter_regex(&it, &options);
        if (auto ok = check_text(pattern, "regular expression", key); !ok) return ok;
        if (auto ok = check_text(options, "regular expression options", key); !ok) return ok;
        const std::string_view flags(options);
        if (!std::is_sorted(flags.begin(), flags.end())) normalised_ = true;
        store(out, [&] {
          Regex r{std::string(pattern), options};
          std::sort(r.options.begin(), r.options.end());
          return Value(std::move(r));
        });
        return {};
      }
      case BSON_TYPE_DBPOINTER: {
        std::uint32_t n = 0;
        const char* ns = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(&it, &n, &ns, &oid);
        if (auto ok = check_text({ns, n}, "DBPointer namespace", key); !ok) return ok;
        store(out, [&] {
          DbPointer p{std::string(ns, n), {}};
          std::memcpy(p.id.bytes.data(), oid->bytes, p.id.bytes.size());
          return Value(std::move(p));
        });
        return {};
      }
      case BSON_TYPE_CODE: {
        std::uint32_t n = 0;
        const char* code = bson_iter_code(&it, &n);
        if (auto ok = check_text({code, n}, "code", key); !ok) return ok;
        store(out, [&] { return Value(JavaScriptCode{std::string(code, n)}); });
        return {};
      }
      case BSON_TYPE_SYMBOL: {
        std::uint32_t n = 0;
        const char* symbol = bson_iter_symbol(&it, &n);
        if (auto ok = check_text({symbol, n}, "symbol", key); !ok) return ok;
        store(out, [&] { return Value(Symbol{std::string(symbol, n)}); });
        return {};
      }
      case BSON_TYPE_CODEWSCOPE: {
        std::uint32_t n = 0, scope_len = 0;
        const std::uint8_t* scope = nullptr;
        const char* code = bson_iter_codewscope(&it, &n, &scope_len, &scope);
        // libbson checks the lengths but not the code's terminator.
        if (code[n] != '\0') return fail("code of " + field_ref(key) + " is not terminated");
        if (auto ok = check_text({code, n}, "code", key); !ok) return ok;
        if constexpr (kBuild) {
          out = JavaScriptCodeWithScope{std::string(code, n), {}};
          return read_document(scope, scope_len, depth + 1,
                               &out.get<JavaScriptCodeWithScope>().scope);
        } else {
          return read_document(scope, scope_len, depth + 1, nullptr);
        }
      }
      case BSON_TYPE_INT32:
        store(out, [&] { return Value(bson_iter_int32(&it)); });
        return {};
      case BSON_TYPE_TIMESTAMP:
        store(out, [&] {
          Timestamp t;
          bson_iter_timestamp(&it, &t.time, &t.increment);
          return Value(t);
        });
        return {};
      case BSON_TYPE_INT64:
        store(out, [&] { return Value(bson_iter_int64(&it)); });
        return {};
      case BSON_TYPE_DECIMAL128:
        store(out, [&] {
          bson_decimal128_t d;
          bson_iter_decimal128(&it, &d);
          return Value(Decimal128{d.low, d.high});
        });
        return {};
      case BSON_TYPE_MINKEY:
        store(out, [] { return Value(MinKey{}); });
        return {};
      case BSON_TYPE_MAXKEY:
        store(out, [] { return Value(MaxKey{}); });
        return {};
      default:
        return fail("unknown element type in " + field_ref(key));
    }
  }

  // The slot every element is "read" into when only checking; never written.
  Value discard_;
  bool normalised_ = false;
};

// The checks on the outer frame, then the elements; `out` null to only check.
template <bool kBuild>
Status read_top_level(std::string_view bytes, Document* out, bool* normalised = nullptr) {
  const auto declared = declared_length(bytes);
  if (!declared) {
    return fail("document too short: " + std::to_string(bytes.size()) +
                " bytes, at least 5 needed");
  }
  if (*declared < 5) {
    return fail("declared document length " + std::to_string(*declared) +
                " is less than the minimum of 5");
  }
  if (static_cast<std::size_t>(*declared) > bytes.size()) {
    return fail("declared document length " + std::to_string(*declared) + " exceeds the " +
                std::to_string(bytes.size()) + " bytes given");
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto len = static_cast<std::size_t>(*declared);
  if (data[len - 1] != 0) return fail("document is not terminated by a zero byte");
  Reader<kBuild> reader;
  Status read = reader.read_document(data, len, 1, out);
  if (normalised != nullptr) *normalised = reader.normalised();
  return read;
}

}  // namespace

std::optional<std::int32_t> declared_length(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<std::uint8_t>(bytes[i]);
  return static_cast<std::int32_t>(n);
}

std::expected<Document, BsonError> decode_document(std::string_view bytes) {
  Document out;
  if (auto ok = read_top_level<true>(bytes, &out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

std::expected<DecodedDocument, BsonError> decode_document_noting(std::string_view bytes) {
  DecodedDocument out;
  bool normalised = false;
  if (auto ok = read_top_level<true>(bytes, &out.document, &normalised); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  out.reencodes_exactly = !normalised;
  return out;
}

bool decodes(std::string_view bytes) { return read_top_level<false>(bytes, nullptr).has_value(); }

bool decodes_exactly(std::string_view bytes) {
  bool normalised = false;
  return read_top_level<false>(bytes, nullptr, &normalised).has_value() && !normalised;
}

}  // namespace orvandel::core
