// The BSON writer. It writes the bytes itself rather than through libbson's
// append functions: those take C strings for code, regular expressions and
// DBPointer namespaces (cutting them at a zero byte) and rewrite regular
// expression options, while a value must come back exactly as it was read.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"

namespace orvandel::core {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the writer copies numbers in host order, which must be BSON's little-endian");

using Status = std::expected<void, BsonError>;

std::unexpected<BsonError> fail(std::string message) {
  return std::unexpected(BsonError{std::move(message)});
}

// BSON stores lengths as signed 32-bit integers, so INT32_MAX is the largest length a prefix can
// hold.
constexpr std::size_t kMaxSize = INT32_MAX;

// Appends the encoding to one growing buffer in a single forward pass. element() writes the type
// byte and name, then payload() picks the body by the C++ type; nested documents and arrays come
// back through document() and array() one level deeper. A container's length is unknown until its
// body is written, so four zero bytes are reserved first and patched at the end. After a failure
// the buffer holds a partial encoding, so the writer must be dropped, as both entry points do.
class Writer {
 public:
  // Moves the buffer out, so call it once, after the last write has succeeded.
  Bytes take() { return std::move(out_); }

  Status document(const Document& doc, int depth) {
    const std::size_t start = begin_container(depth);
    if (start == kTooDeep) return too_deep();
    for (const Field& f : doc) {
      if (auto ok = element(f.name, f.value, depth); !ok) return ok;
    }
    return end_container(start);
  }

  Status array(const Array& arr, int depth) {
    const std::size_t start = begin_container(depth);
    if (start == kTooDeep) return too_deep();
    char key[16];
    for (std::size_t i = 0; i < arr.size(); ++i) {
      // BSON arrays are documents keyed by decimal index, so the third element gets the key "2".
      // The buffer holds 15 digits and the terminator, and n gives the key's length without a
      // scan.
      const int n = std::snprintf(key, sizeof key, "%zu", i);
      if (auto ok = element(std::string_view(key, n), arr[i], depth); !ok) return ok;
    }
    return end_container(start);
  }

  // The document {name: value}, without copying the value into one.
  Status single_field(std::string_view name, const Value& value) {
    // Depth 1 is within the nesting limit, so the kTooDeep check made in document() isn't needed
    // here.
    const std::size_t start = begin_container(1);
    if (auto ok = element(name, value, 1); !ok) return ok;
    return end_container(start);
  }

  Status element(std::string_view name, const Value& value, int depth) {
    // The name is written zero-terminated, so a zero byte inside it would end it early and shift
    // the reading of what follows.
    if (name.find('\0') != std::string_view::npos) {
      return fail("field name " + debug_quote(name) + " contains a zero byte");
    }
    if (!valid_utf8(name)) return fail("field name " + debug_quote(name) + " is not valid UTF-8");
    out_.push_back(static_cast<char>(value.type()));
    out_.append(name);
    out_.push_back('\0');
    // The overload is chosen by the alternative's exact type. A new arithmetic alternative without
    // its own payload() could convert silently to another number type and be written with the
    // wrong width.
    return std::visit([&](const auto& v) { return payload(v, name, depth); }, value.variant());
  }

 private:
  static constexpr std::size_t kTooDeep = static_cast<std::size_t>(-1);

  static std::unexpected<BsonError> too_deep() {
    return fail("document nesting exceeds the maximum depth of " +
                std::to_string(kMaxNestingDepth));
  }

  std::size_t begin_container(int depth) {
    if (depth > kMaxNestingDepth) return kTooDeep;
    // Containers are remembered by offset, not by pointer, because later appends may reallocate
    // the buffer.
    const std::size_t start = out_.size();
    out_.append(4, '\0');
    return start;
  }

  Status end_container(std::size_t start) {
    out_.push_back('\0');
    // The length counts its own four bytes and the final zero. An empty document is 5 bytes; {a:
    // int32} is 4 + 1 + 2 + 4 + 1 = 12.
    const std::size_t size = out_.size() - start;
    if (size > kMaxSize) {
      return fail("document of " + std::to_string(size) + " bytes exceeds the BSON maximum");
    }
    put_at(start, static_cast<std::uint32_t>(size));
    return {};
  }

  template <class T>
  void put(T v) {
    // The width written is that of the deduced type, so callers cast sizes to a 32-bit type first;
    // a bare size_t would put 8 bytes where BSON expects 4.
    char buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    out_.append(buf, sizeof(T));
  }

  void put_at(std::size_t pos, std::uint32_t v) { std::memcpy(out_.data() + pos, &v, 4); }

  // A length-prefixed string, terminator included in the length.
  Status string(std::string_view s, std::string_view what, std::string_view name) {
    if (!valid_utf8(s)) return fail(std::string(what) + " of field " + debug_quote(name) + " is not valid UTF-8");
    // The stored length is size + 1 for the terminator, so a size equal to INT32_MAX must already
    // be refused or the cast would overflow.
    if (s.size() >= kMaxSize) return fail(std::string(what) + " of field " + debug_quote(name) + " is too long");
    put(static_cast<std::int32_t>(s.size() + 1));
    out_.append(s);
    out_.push_back('\0');
    return {};
  }

  // A zero-terminated string, which cannot hold a zero byte.
  Status cstring(std::string_view s, std::string_view what, std::string_view name) {
    if (s.find('\0') != std::string_view::npos) {
      return fail(std::string(what) + " of field " + debug_quote(name) + " contains a zero byte");
    }
    if (!valid_utf8(s)) return fail(std::string(what) + " of field " + debug_quote(name) + " is not valid UTF-8");
    out_.append(s);
    out_.push_back('\0');
    return {};
  }

  Status payload(double d, std::string_view, int) { put(d); return {}; }
  Status payload(const std::string& s, std::string_view name, int) {
    return string(s, "string", name);
  }
  Status payload(const Document& d, std::string_view, int depth) { return document(d, depth + 1); }
  Status payload(const Array& a, std::string_view, int depth) { return array(a, depth + 1); }
  Status payload(const Binary& b, std::string_view name, int) {
    // The old binary subtype repeats the length inside the payload.
    const bool old = b.subtype == 0x02;
    // For subtype 0x02 with 3 data bytes the outer length is 7 and the inner one 3; with other
    // subtypes there is just the outer length, 3.
    const std::size_t total = b.bytes.size() + (old ? 4 : 0);
    if (total >= kMaxSize) return fail("binary value of field " + debug_quote(name) + " is too long");
    put(static_cast<std::int32_t>(total));
    out_.push_back(static_cast<char>(b.subtype));
    if (old) put(static_cast<std::int32_t>(b.bytes.size()));
    out_.append(b.bytes);
    return {};
  }
  Status payload(Undefined, std::string_view, int) { return {}; }
  Status payload(const ObjectId& id, std::string_view, int) {
    out_.append(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
    return {};
  }
  Status payload(bool b, std::string_view, int) { out_.push_back(b ? '\1' : '\0'); return {}; }
  Status payload(DateTime d, std::string_view, int) { put(d.millis); return {}; }
  Status payload(Null, std::string_view, int) { return {}; }
  Status payload(const Regex& r, std::string_view name, int) {
    if (auto ok = cstring(r.pattern, "regular expression", name); !ok) return ok;
    // BSON wants the option letters in alphabetical order, so a copy is sorted and the caller's
    // value stays untouched: "mi" is written as "im".
    std::string options = r.options;
    std::sort(options.begin(), options.end());
    return cstring(options, "regular expression options", name);
  }
  Status payload(const DbPointer& p, std::string_view name, int) {
    if (auto ok = string(p.ns, "DBPointer namespace", name); !ok) return ok;
    // The id follows as 12 raw bytes with no type byte or name. The ObjectId overload ignores the
    // depth, so 0 does no harm.
    return payload(p.id, name, 0);
  }
  Status payload(const JavaScriptCode& c, std::string_view name, int) {
    return string(c.code, "code", name);
  }
  Status payload(const Symbol& s, std::string_view name, int) {
    return string(s.symbol, "symbol", name);
  }
  Status payload(const JavaScriptCodeWithScope& c, std::string_view name, int depth) {
    // This length covers itself, the code string and the scope document: with empty code and an
    // empty scope that is 4 + 5 + 5 = 14. The scope counts as one more nesting level, as
    // nesting_depth() also counts it.
    const std::size_t start = out_.size();
    out_.append(4, '\0');
    if (auto ok = string(c.code, "code", name); !ok) return ok;
    if (auto ok = document(c.scope, depth + 1); !ok) return ok;
    const std::size_t size = out_.size() - start;
    if (size > kMaxSize) return fail("code with scope of field " + debug_quote(name) + " is too long");
    put_at(start, static_cast<std::uint32_t>(size));
    return {};
  }
  Status payload(std::int32_t i, std::string_view, int) { put(i); return {}; }
  Status payload(Timestamp t, std::string_view, int) {
    // BSON's timestamp is one little-endian 64-bit number with the increment in the low half, so
    // the increment goes first.
    put(t.increment);
    put(t.time);
    return {};
  }
  Status payload(std::int64_t i, std::string_view, int) { put(i); return {}; }
  Status payload(const Decimal128& d, std::string_view, int) {
    // The low half comes first, again because the 128-bit number is little-endian.
    put(d.low);
    put(d.high);
    return {};
  }
  Status payload(MinKey, std::string_view, int) { return {}; }
  Status payload(MaxKey, std::string_view, int) { return {}; }

  Bytes out_;
};

}  // namespace

// The top-level document is depth 1, so a document whose nesting_depth() equals kMaxNestingDepth
// still encodes.
std::expected<Bytes, BsonError> encode_document(const Document& document) {
  Writer w;
  if (auto ok = w.document(document, 1); !ok) return std::unexpected(std::move(ok.error()));
  return w.take();
}

std::expected<Bytes, BsonError> encode_field(std::string_view name, const Value& value) {
  Writer w;
  if (auto ok = w.single_field(name, value); !ok) return std::unexpected(std::move(ok.error()));
  return w.take();
}

}  // namespace orvandel::core
