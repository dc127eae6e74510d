// The raw matcher against decoding the stored bytes and then matching, on a
// document with many fields, for filters that read a field near the start,
// one near the end, a nested path through an array, and one that is absent.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

BENCHMARK_MAIN();
