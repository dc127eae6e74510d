// The raw matcher against decoding the stored bytes and then matching, on a
// document with many fields, for filters that read a field near the start,
// one near the end, a nested path through an array, and one that is absent.
// Then the per-document cost of a scan's matcher (one RawMatcher for many
// documents) on a small document, for equality, a regular expression and
// $expr selecting the same documents.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/bson/codec.hpp"
#include "core/query/matcher.hpp"
#include "core/query/raw_matcher.hpp"

namespace {

using namespace orvandel::core;

Document wide_document(int fields) {
  Document d;
  for (int i = 0; i < fields; ++i) {
    const std::string name = "field" + std::to_string(i);
    switch (i % 4) {
      case 0:
        d.append(name, Value(std::int32_t{i}));
        break;
      case 1:
        d.append(name, Value(std::string(24, static_cast<char>('a' + i % 26))));
        break;
      case 2:
        d.append(name, Value(Document{{"x", Value(1.5)}, {"y", Value("text")}}));
        break;
      default:
        d.append(name, Value(Array{Value(std::int32_t{1}), Value(std::int32_t{2}),
                                   Value(Document{{"k", Value(std::int32_t{i})}})}));
        break;
    }
  }
  return d;
}

Document filter_for(int which, int fields) {
  switch (which) {
    case 0:
      return Document{{"field0", Value(Document{{"$gte", Value(std::int32_t{0})}})}};
    case 1:
      return Document{{"field" + std::to_string(fields - 4), Value(std::int32_t{fields - 4})}};
    case 2:
      return Document{{"field" + std::to_string(fields - 1) + ".k",
                       Value(std::int32_t{fields - 1})}};
    default:
      return Document{{"absent", Value(Null{})}};
  }
}

constexpr int kFields = 200;

void BM_MatchesRaw(benchmark::State& state) {
  const Bytes bytes = *encode_document(wide_document(kFields));
  const Document filter = filter_for(static_cast<int>(state.range(0)), kFields);
  for (auto _ : state) {
    benchmark::DoNotOptimize(matches_raw(bytes, filter));
  }
}

void BM_DecodeThenMatches(benchmark::State& state) {
  const Bytes bytes = *encode_document(wide_document(kFields));
  const Document filter = filter_for(static_cast<int>(state.range(0)), kFields);
  for (auto _ : state) {
    const Document doc = *decode_document(bytes);
    benchmark::DoNotOptimize(matches(doc, filter));
  }
}

// Arguments: 0 first field, 1 a late field, 2 a path into the last array,
// 3 an absent field.
BENCHMARK(BM_MatchesRaw)->DenseRange(0, 3);
BENCHMARK(BM_DecodeThenMatches)->DenseRange(0, 3);

// Documents like those of a scanned collection: {_id, name, age, city,
// tags: [3 strings], score}, 50 cities.
std::vector<Bytes> scanned_documents(int count) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) {
    const Document d{{"_id", Value(std::int32_t{i})},
                     {"name", Value("user" + std::to_string(i))},
                     {"age", Value(std::int32_t{i % 90})},
                     {"city", Value("city" + std::to_string(i % 50))},
                     {"tags", Value(Array{Value("a"), Value("b"), Value("c")})},
                     {"score", Value(i * 0.5)}};
    out.push_back(*encode_document(d));
  }
  return out;
}

Document scan_filter(int which) {
  switch (which) {
    case 0:
      return Document{{"city", Value("city7")}};
    case 1:
      return Document{{"city", Value(Document{{"$regex", Value("^city7$")}})}};
    default:
      return Document{
          {"$expr", Value(Document{{"$eq", Value(Array{Value("$city"), Value("city7")})}})}};
  }
}

void BM_ScanMatcher(benchmark::State& state) {
  const std::vector<Bytes> docs = scanned_documents(1000);
  const Document filter = scan_filter(static_cast<int>(state.range(0)));
  RawMatcher matcher(filter);
  for (auto _ : state) {
    for (const Bytes& doc : docs) benchmark::DoNotOptimize(matcher.matches(doc));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(docs.size()));
}

// Arguments: 0 equality, 1 $regex, 2 $expr.
BENCHMARK(BM_ScanMatcher)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
