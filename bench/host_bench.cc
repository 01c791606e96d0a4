// Costs of the host values on the generators' hot paths: dict insert and lookup by text
// and by tuple key, and float repr.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/json.h"
#include "host/text.h"
#include "host/value.h"

namespace {

using zolmo::host::Dict;
using zolmo::host::Value;

// The index is part of each text, so the n keys are distinct: 9 gives "x_9_2". The reserve keeps
// the vector from moving its keys as it grows.
std::vector<Value> text_keys(std::size_t n) {
  std::vector<Value> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.emplace_back("x_" + std::to_string(i) + "_" + std::to_string(i % 7));
  return keys;
}

// Splits i into hundreds and remainder, so the keys are distinct: 1234 gives (12, 34, "k").
// BM_DictLookupTupleFresh rebuilds keys by the same split, so the two must change together.
std::vector<Value> tuple_keys(std::size_t n) {
  std::vector<Value> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back(Value::tuple({Value(static_cast<long long>(i / 100)), Value(static_cast<long long>(i % 100)), Value("k")}));
  }
  return keys;
}

// The keys are made by the caller before timing starts. The dict is local to the loop body, so
// each iteration grows one from empty, and its destruction is timed along with the inserts.
void insert_all(benchmark::State& state, const std::vector<Value>& keys) {
  for (auto _ : state) {
    Dict d;
    for (const Value& k : keys) d.set(k, Value(1.0));
    benchmark::DoNotOptimize(d.size());
  }
  // Makes the report a rate per key, which lets runs with 8 and 1,000,000 keys be compared.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}

void BM_DictInsertText(benchmark::State& state) {
  insert_all(state, text_keys(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_DictInsertText)->Arg(8)->Arg(1000)->Arg(1000000);

void BM_DictInsertTuple(benchmark::State& state) {
  insert_all(state, tuple_keys(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_DictInsertTuple)->Arg(8)->Arg(1000)->Arg(1000000);

// Fresh, equal key objects, as a generator builds them for each lookup: no cached hash.
void BM_DictLookupTupleFresh(benchmark::State& state) {
  std::vector<Value> keys = tuple_keys(static_cast<std::size_t>(state.range(0)));
  Dict d;
  for (const Value& k : keys) d.set(k, Value(1.0));
  std::size_t i = 0;
  for (auto _ : state) {
    // Steps through the keys in insertion order and wraps: with 1000 keys, i = 1000 gives n = 0
    // again. Every probe therefore equals a stored key, and misses are not measured.
    std::size_t n = i++ % keys.size();
    // Built inside the timed loop, so the figure includes making the tuple as well as finding it.
    Value probe = Value::tuple({Value(static_cast<long long>(n / 100)), Value(static_cast<long long>(n % 100)), Value("k")});
    benchmark::DoNotOptimize(d.find(probe));
  }
}
BENCHMARK(BM_DictLookupTupleFresh)->Arg(1000)->Arg(1000000);

void BM_DictLookupTextView(benchmark::State& state) {
  std::vector<Value> keys = text_keys(static_cast<std::size_t>(state.range(0)));
  Dict d;
  for (const Value& k : keys) d.set(k, Value(1.0));
  std::vector<std::string> probes;
  // The texts are copied out before timing, so the loop below looks up by a view of a separate
  // string and makes no Value for it.
  for (const Value& k : keys) probes.push_back(k.as_str());
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(d.find(std::string_view(probes[i++ % probes.size()])));
}
BENCHMARK(BM_DictLookupTextView)->Arg(8)->Arg(1000)->Arg(1000000);

void BM_RecordFieldLookup(benchmark::State& state) {
  Value node = Value::dict({{"type", "binop"}, {"op", "+"}, {"left", 1}, {"right", 2.5}, {"lineno", 3}});
  for (auto _ : state) benchmark::DoNotOptimize(node.find("right"));
}
BENCHMARK(BM_RecordFieldLookup);

// A solution record as `zolmo solve` prints it: a value by column name, keys sorted.
void BM_JsonDumpsSortedSolution(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  Value solution = Value::dict();
  // Keys go in by number, which is not text order: ship_p10_m1 is inserted after ship_p2_m1 but
  // sorts before it. With sort_keys set, insertion order alone would give the wrong output.
  for (std::size_t p = 1; p <= side; ++p)
    for (std::size_t m = 1; m <= side; ++m)
      solution.as_dict().set(Value("ship_p" + std::to_string(p) + "_m" + std::to_string(m)), Value(0.5 * static_cast<double>(m % 3)));
  for (auto _ : state) benchmark::DoNotOptimize(zolmo::host::json_dumps(solution, {.indent = 2, .sort_keys = true}).size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(side * side));
}
BENCHMARK(BM_JsonDumpsSortedSolution)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same number of entries as above for an equal side, but the key order is worked out once,
// before timing, and handed to the dict.
void BM_JsonDumpsKeptOrderSolution(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  Value solution = Value::dict();
  std::vector<std::string> names;
  for (std::size_t p = 1; p <= side; ++p)
    for (std::size_t m = 1; m <= side; ++m) {
      names.push_back("ship_p" + std::to_string(p) + "_m" + std::to_string(m));
      // Nearly all values are zero. At side 1000 only m = 997 gives another value, such as 3.0 for
      // p = 2; at side 300 all are 0.0.
      solution.as_dict().set(Value(names.back()), Value(m % 997 == 0 ? 1.5 * static_cast<double>(p) : 0.0));
    }
  // Runs after the last insert, since the order covers positions in names, which match the dict's
  // insertion order. The views point into names, which must not change while they are used.
  solution.as_dict().keep_key_order(zolmo::host::text_order(names.size(), [&names](std::size_t i) { return std::string_view(names[i]); }));
  for (auto _ : state) benchmark::DoNotOptimize(zolmo::host::json_dumps(solution, {.indent = 2, .sort_keys = true}).size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(side * side));
}
BENCHMARK(BM_JsonDumpsKeptOrderSolution)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// A solution handed to the writer as its entries, in the names' order, as `zolmo solve`
// writes a large one: no dict of them is made. The second argument 1: streamed, its pieces
// dropped (as a report goes out), 0: written whole.
void BM_JsonDumpsGivenSolution(benchmark::State& state) {
  const auto side = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> names;
  std::vector<double> values;
  for (std::size_t p = 1; p <= side; ++p)
    for (std::size_t m = 1; m <= side; ++m) {
      names.push_back("ship_p" + std::to_string(p) + "_m" + std::to_string(m));
      values.push_back(m % 997 == 0 ? 1.5 * static_cast<double>(p) : 0.0);
    }
  const std::vector<std::uint32_t> order =
      zolmo::host::text_order(names.size(), [&names](std::size_t i) { return std::string_view(names[i]); });
  // The record holds this empty dict where the solution belongs, and the entries below carry its
  // identity to tie them to that place.
  const Value in_place = Value::dict();
  const Value record = Value::dict({{"status", "OPTIMAL"}, {"solution", in_place}});
  // Both callbacks go through order[i], which keeps each name with its own value. They capture the
  // vectors by reference, so those must outlive every write.
  const zolmo::host::JsonEntries entries{in_place.identity(), names.size(),
                                         [&](std::size_t i) { return std::string_view(names[order[i]]); },
                                         [&](std::size_t i) { return Value(values[order[i]]); }};
  const zolmo::host::JsonOptions options{.indent = 2, .sort_keys = true};
  // Both branches add the bytes they produce here, so neither result goes unused.
  std::size_t written = 0;
  for (auto _ : state) {
    if (state.range(1))
      zolmo::host::json_dumps_streamed(record, options, entries, [&written](std::string_view piece) { written += piece.size(); });
    else
      written += zolmo::host::json_dumps(record, options, entries).size();
  }
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(side * side));
}
// Runs all four pairs of side and mode; side 2000 means 4,000,000 entries.
BENCHMARK(BM_JsonDumpsGivenSolution)->ArgsProduct({{1000, 2000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_FloatRepr(benchmark::State& state) {
  std::vector<double> values;
  // Mixes magnitudes: i = 4 gives 250, while multiples of 3 are tiny, about 3.3e-8 for i = 3.
  for (int i = 1; i <= 1000; ++i) values.push_back(1.0 / i * (i % 3 == 0 ? 1e-7 : 1e3));
  std::string out;
  for (auto _ : state) {
    // Clearing in practice keeps the string's buffer, so later passes time the formatting rather
    // than allocation.
    out.clear();
    for (double d : values) zolmo::host::append_float_repr(out, d);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_FloatRepr);

}  // namespace
