// Typing into a long text field: one key is one insertion through the
// text-input client plus the range queries the input method makes after it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "field.h"

namespace {

constexpr int KEYS = 100;

// 10,000 characters of words, with a few that take two, three and four bytes.
std::string long_text() {
  std::string s;
  while (field::text::chars(s) < 9990) s += "lorem ipsum caf\u00E9 \u4E2D\u6587 \U0001F600 dolor ";
  s.resize(field::text::offset_of_chars(s, 9990));
  return s + std::string(10, 'z');
}

// Each iteration types KEYS keys into a fresh 10,000-character field (caret in
// the middle); the time reported is per key.
template <class Key>
void type_keys(benchmark::State& state, Key key) {
  const std::string text = long_text();
  for (auto _ : state) {
    field::TextField f;
    f.set_text(text);
    f.select({text.size() / 2, text.size() / 2});
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < KEYS; ++k) key(f);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / KEYS);
  }
}

void BM_TypeInto10k(benchmark::State& state) {
  type_keys(state, [](field::TextField& f) {
    f.replace_text_in_range(std::nullopt, "x");
    benchmark::DoNotOptimize(f.selected_range());
    benchmark::DoNotOptimize(f.marked_range());
  });
}
BENCHMARK(BM_TypeInto10k)->UseManualTime()->Unit(benchmark::kMicrosecond);

// An input method composing one character and committing it.
void BM_ComposeInto10k(benchmark::State& state) {
  type_keys(state, [](field::TextField& f) {
    f.replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt);
    benchmark::DoNotOptimize(f.marked_range());
    f.replace_text_in_range(std::nullopt, "\u4F60");
    benchmark::DoNotOptimize(f.selected_range());
  });
}
BENCHMARK(BM_ComposeInto10k)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WordLeftIn10k(benchmark::State& state) {
  type_keys(state, [](field::TextField& f) { f.key("left", {.alt = true}); });
}
BENCHMARK(BM_WordLeftIn10k)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
