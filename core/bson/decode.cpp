// The strict BSON reader over libbson's iterator. libbson checks the bounds
// of every element; on top of it this reader checks what libbson lets pass:
// UTF-8, string and code terminators, boolean bytes, the position of the end
// of each document, and the nesting depth (before descending, so that a
// deeply nested input never deepens the stack).
#include <bson/bson.h>

#include <algorithm>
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
  explicit FieldSink(Document& doc) : doc_(doc) {}

  void add(std::string_view key, Value value) {
    if (keys_.size() >= kIndexFrom && index_.empty()) {
      for (std::size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i], i);
    }
    std::optional<std::size_t> at;
    if (!index_.empty()) {
      if (auto it = index_.find(key); it != index_.end()) at = it->second;
    } else if (auto it = std::find(keys_.begin(), keys_.end(), key); it != keys_.end()) {
      at = static_cast<std::size_t>(it - keys_.begin());
    }
    if (at) {
      doc_.at(*at).value = std::move(value);
      return;
    }
    if (!index_.empty()) index_.emplace(key, keys_.size());
    keys_.push_back(key);
    doc_.append(std::string(key), std::move(value));
  }

 private:
  static constexpr std::size_t kIndexFrom = 32;
  Document& doc_;
  std::vector<std::string_view> keys_;  // views into the input bytes
  std::unordered_map<std::string_view, std::size_t> index_;
};

class Reader {
 public:
  // Reads the document (or array) occupying exactly [data, data + len).
  Status read_document(const std::uint8_t* data, std::size_t len, int depth, Document& out) {
    FieldSink sink(out);
    return read_elements(data, len, depth, [&](std::string_view key, Value v) {
      sink.add(key, std::move(v));
    });
  }

  Status read_array(const std::uint8_t* data, std::size_t len, int depth, Array& out) {
    return read_elements(data, len, depth,
                         [&](std::string_view, Value v) { out.push_back(std::move(v)); });
  }

 private:
  template <class Add>
  Status read_elements(const std::uint8_t* data, std::size_t len, int depth, Add&& add) {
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
      auto value = read_value(it, key, depth);
      if (!value) return std::unexpected(std::move(value.error()));
      add(key, std::move(*value));
    }
    // libbson stops both at the terminator and at a fault; only the former
    // leaves the iterator on the last byte with no error offset.
    if (it.err_off == 0 && it.off == len - 1) return {};
    if (it.off >= len || data[it.off] == 0) {
      return fail("document terminator at offset " + std::to_string(it.off) +
                  " before the end of the document");
    }
    return fail(describe_corrupt_element(data[it.off], it.off));
    return {};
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

  std::expected<Value, BsonError> read_value(const bson_iter_t& it, std::string_view key,
                                             int depth) {
    switch (bson_iter_type(&it)) {
      case BSON_TYPE_DOUBLE:
        return Value(bson_iter_double(&it));
      case BSON_TYPE_UTF8: {
        std::uint32_t n = 0;
        const char* s = bson_iter_utf8(&it, &n);
        std::string_view text(s, n);
        if (auto ok = check_text(text, "string", key); !ok) return std::unexpected(ok.error());
        return Value(std::string(text));
      }
      case BSON_TYPE_DOCUMENT: {
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_document(&it, &n, &raw);
        Document doc;
        if (auto ok = read_document(raw, n, depth + 1, doc); !ok) return std::unexpected(ok.error());
        return Value(std::move(doc));
      }
      case BSON_TYPE_ARRAY: {
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_array(&it, &n, &raw);
        Array arr;
        if (auto ok = read_array(raw, n, depth + 1, arr); !ok) return std::unexpected(ok.error());
        return Value(std::move(arr));
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t subtype;
        std::uint32_t n = 0;
        const std::uint8_t* raw = nullptr;
        bson_iter_binary(&it, &subtype, &n, &raw);
        return Value(Binary{static_cast<std::uint8_t>(subtype),
                            Bytes(reinterpret_cast<const char*>(raw), n)});
      }
      case BSON_TYPE_UNDEFINED:
        return Value(Undefined{});
      case BSON_TYPE_OID: {
        ObjectId id;
        std::memcpy(id.bytes.data(), bson_iter_oid(&it)->bytes, id.bytes.size());
        return Value(id);
      }
      case BSON_TYPE_BOOL: {
        const std::uint8_t b = it.raw[it.d1];
        if (b > 1) return fail("invalid boolean byte in " + field_ref(key));
        return Value(b == 1);
      }
      case BSON_TYPE_DATE_TIME:
        return Value(DateTime{bson_iter_date_time(&it)});
      case BSON_TYPE_NULL:
        return Value(Null{});
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(&it, &options);
        Regex r{pattern, options};
        if (auto ok = check_text(r.pattern, "regular expression", key); !ok) {
          return std::unexpected(ok.error());
        }
        if (auto ok = check_text(r.options, "regular expression options", key); !ok) {
          return std::unexpected(ok.error());
        }
        std::sort(r.options.begin(), r.options.end());
        return Value(std::move(r));
      }
      case BSON_TYPE_DBPOINTER: {
        std::uint32_t n = 0;
        const char* ns = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(&it, &n, &ns, &oid);
        DbPointer p{std::string(ns, n), {}};
        if (auto ok = check_text(p.ns, "DBPointer namespace", key); !ok) {
          return std::unexpected(ok.error());
        }
        std::memcpy(p.id.bytes.data(), oid->bytes, p.id.bytes.size());
        return Value(std::move(p));
      }
      case BSON_TYPE_CODE: {
        std::uint32_t n = 0;
        const char* code = bson_iter_code(&it, &n);
        if (auto ok = check_text({code, n}, "code", key); !ok) return std::unexpected(ok.error());
        return Value(JavaScriptCode{std::string(code, n)});
      }
      case BSON_TYPE_SYMBOL: {
        std::uint32_t n = 0;
        const char* symbol = bson_iter_symbol(&it, &n);
        if (auto ok = check_text({symbol, n}, "symbol", key); !ok) {
          return std::unexpected(ok.error());
        }
        return Value(Symbol{std::string(symbol, n)});
      }
      case BSON_TYPE_CODEWSCOPE: {
        std::uint32_t n = 0, scope_len = 0;
        const std::uint8_t* scope = nullptr;
        const char* code = bson_iter_codewscope(&it, &n, &scope_len, &scope);
        // libbson checks the lengths but not the code's terminator.
        if (code[n] != '\0') return fail("code of " + field_ref(key) + " is not terminated");
        if (auto ok = check_text({code, n}, "code", key); !ok) return std::unexpected(ok.error());
        JavaScriptCodeWithScope c{std::string(code, n), {}};
        if (auto ok = read_document(scope, scope_len, depth + 1, c.scope); !ok) {
          return std::unexpected(ok.error());
        }
        return Value(std::move(c));
      }
      case BSON_TYPE_INT32:
        return Value(bson_iter_int32(&it));
      case BSON_TYPE_TIMESTAMP: {
        Timestamp t;
        bson_iter_timestamp(&it, &t.time, &t.increment);
        return Value(t);
      }
      case BSON_TYPE_INT64:
        return Value(bson_iter_int64(&it));
      case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t d;
        bson_iter_decimal128(&it, &d);
        return Value(Decimal128{d.low, d.high});
      }
      case BSON_TYPE_MINKEY:
        return Value(MinKey{});
      case BSON_TYPE_MAXKEY:
        return Value(MaxKey{});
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
