// The strict BSON reader over libbson's iterator. libbson checks the bounds
// of every element; on top of it this reader checks what libbson lets pass:
// UTF-8, string and code terminators, boolean bytes, the position of the end
// of each document, and the nesting depth (before descending, so that a
// deeply nested input never deepens the stack).
#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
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

// Fields of a document under construction. A repeated name keeps its first
// position and takes the last value; large documents find names through a
// hash map so that decoding stays linear.
class FieldSink {
 public:
  // `bytes` is the encoded size of the document, to size the hash map.
  FieldSink(Document& doc, std::size_t bytes) : doc_(doc), bytes_(bytes) {}

  // The value slot for this name: the existing field's, or a new field's.
  // `key` views the input bytes, which outlive the sink.
  Value& slot(std::string_view key) {
    const std::size_t n = doc_.size();
    if (n <= kIndexFrom) {
      for (std::size_t i = 0; i < n; ++i) {
        if (first_keys_[i] == key) return doc_.at(i).value;
      }
      if (n < kIndexFrom) {
        first_keys_[n] = key;
      } else {
        index_.reserve(bytes_ / 16);  // a rough element count; saves most rehashing
        for (std::size_t i = 0; i < n; ++i) index_.emplace(first_keys_[i], i);
        index_.emplace(key, n);
      }
    } else {
      auto [it, added] = index_.emplace(key, n);
      if (!added) return doc_.at(it->second).value;
    }
    doc_.append(std::string(key), Value());
    return doc_.at(n).value;
  }

 private:
  static constexpr std::size_t kIndexFrom = 32;
  Document& doc_;
  std::size_t bytes_;
  std::array<std::string_view, kIndexFrom> first_keys_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

class Reader {
 public:
  // Reads the document (or array) occupying exactly [data, data + len).
  Status read_document(const std::uint8_t* data, std::size_t len, int depth, Document& out) {
    FieldSink sink(out, len);
    return read_elements(data, len, depth,
                         [&](std::string_view key) -> Value& { return sink.slot(key); });
  }

  Status read_array(const std::uint8_t* data, std::size_t len, int depth, Array& out) {
    return read_elements(data, len, depth,
                         [&](std::string_view) -> Value& { return out.emplace_back(); });
  }

 private:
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
        out = bson_iter_double(&it);
        return {};
      case BSON_TYPE_UTF8: {
        std::uint32_t n = 0;
        const char* s = bson_iter_utf8(&it, &n);
        if (auto ok = check_text({s, n}, "string", key); !ok) return ok;
        out = std::string(s, n);
        return {};
      }
      case BSON_TYPE_DOCUMENT: {
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_document(&it, &n, &raw);
        out = Document{};
        return read_document(raw, n, depth + 1, out.get<Document>());
      }
      case BSON_TYPE_ARRAY: {
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_array(&it, &n, &raw);
        out = Array{};
        return read_array(raw, n, depth + 1, out.get<Array>());
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_binary(&it, &subtype, &n, &raw);
        out = Binary{static_cast<std::uint8_t>(subtype),
                     Bytes(reinterpret_cast<const char*>(raw), n)};
        return {};
      }
      case BSON_TYPE_UNDEFINED:
        out = Undefined{};
        return {};
      case BSON_TYPE_OID: {
        ObjectId id;
        std::memcpy(id.bytes.data(), bson_iter_oid(&it)->bytes, id.bytes.size());
        out = id;
        return {};
      }
      case BSON_TYPE_BOOL: {
        const std::uint8_t b = it.raw[it.d1];
        if (b > 1) return fail("invalid boolean byte in " + field_ref(key));
        out = b == 1;
        return {};
      }
      case BSON_TYPE_DATE_TIME:
        out = DateTime{bson_iter_date_time(&it)};
        return {};
      case BSON_TYPE_NULL:
        out = Null{};
        return {};
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(&it, &options);
        Regex r{pattern, options};
        if (auto ok = check_text(r.pattern, "regular expression", key); !ok) return ok;
        if (auto ok = check_text(r.options, "regular expression options", key); !ok) return ok;
        std::sort(r.options.begin(), r.options.end());
        out = std::move(r);
        return {};
      }
      case BSON_TYPE_DBPOINTER: {
        std::uint32_t n = 0;
        const char* ns = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(&it, &n, &ns, &oid);
        if (auto ok = check_text({ns, n}, "DBPointer namespace", key); !ok) return ok;
        DbPointer p{std::string(ns, n), {}};
        std::memcpy(p.id.bytes.data(), oid->bytes, p.id.bytes.size());
        out = std::move(p);
        return {};
      }
      case BSON_TYPE_CODE: {
        std::uint32_t n = 0;
        const char* code = bson_iter_code(&it, &n);
        if (auto ok = check_text({code, n}, "code", key); !ok) return ok;
        out = JavaScriptCode{std::string(code, n)};
        return {};
      }
      case BSON_TYPE_SYMBOL: {
        std::uint32_t n = 0;
        const char* symbol = bson_iter_symbol(&it, &n);
        if (auto ok = check_text({symbol, n}, "symbol", key); !ok) return ok;
        out = Symbol{std::string(symbol, n)};
        return {};
      }
      case BSON_TYPE_CODEWSCOPE: {
        std::uint32_t n = 0, scope_len = 0;
        const std::uint8_t* scope = nullptr;
        const char* code = bson_iter_codewscope(&it, &n, &scope_len, &scope);
        // libbson checks the lengths but not the code's terminator.
        if (code[n] != '\0') return fail("code of " + field_ref(key) + " is not terminated");
        if (auto ok = check_text({code, n}, "code", key); !ok) return ok;
        out = JavaScriptCodeWithScope{std::string(code, n), {}};
        return read_document(scope, scope_len, depth + 1,
                             out.get<JavaScriptCodeWithScope>().scope);
      }
      case BSON_TYPE_INT32:
        out = bson_iter_int32(&it);
        return {};
      case BSON_TYPE_TIMESTAMP: {
        Timestamp t;
        bson_iter_timestamp(&it, &t.time, &t.increment);
        out = t;
        return {};
      }
      case BSON_TYPE_INT64:
        out = bson_iter_int64(&it);
        return {};
      case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t d;
        bson_iter_decimal128(&it, &d);
        out = Decimal128{d.low, d.high};
        return {};
      }
      case BSON_TYPE_MINKEY:
        out = MinKey{};
        return {};
      case BSON_TYPE_MAXKEY:
        out = MaxKey{};
        return {};
      default:
        return fail("unknown element type in " + field_ref(key));
    }
  }
};

}  // namespace

std::optional<std::int32_t> declared_length(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<std::uint8_t>(bytes[i]);
  return static_cast<std::int32_t>(n);
}

std::expected<Document, BsonError> decode_document(std::string_view bytes) {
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
  Document out;
  if (auto ok = Reader().read_document(data, len, 1, out); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return out;
}

}  // namespace orvandel::core
