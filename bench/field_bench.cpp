// Typing into a long text field: one key is one insertion through the
// text-input client plus the range queries the input method makes after it.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/field.h"

namespace {

constexpr int KEYS = 100;

// 10,000 characters of words, with a few that take two, three and four bytes.
std::string long_text() {
  std::string s;
  while (field::text::chars(s) < 9990) s += "lorem ipsum caf\u00E9 \u4E2D\u6587 \U0001F600 dolor ";
  s.resize(field::text::offset_of_chars(s, 9990));
  return s + std::string(10, 'z');
}

// One iteration is one key into a 10,000-character field with the caret in
// the middle; the field starts afresh every KEYS keys (outside the timing),
// so its undo history stays small.
template <class Key>
void type_keys(benchmark::State& state, Key key) {
  const std::string text = long_text();
  field::TextField f;
  int typed = KEYS;
  for (auto _ : state) {
    if (typed++ == KEYS) {
      state.PauseTiming();
      f.set_text(text);
      f.select({text.size() / 2, text.size() / 2});
      typed = 1;
      state.ResumeTiming();
    }
    key(f);
  }
}

void BM_TypeInto10k(benchmark::State& state) {
  type_keys(state, [](field::TextField& f) {
    f.replace_text_in_range(std::nullopt, "x");
    benchmark::DoNotOptimize(f.selected_range());
    benchmark::DoNotOptimize(f.marked_range());
  });
}
BENCHMARK(BM_TypeInto10k)->Unit(benchmark::kMicrosecond);

// An input method composing one character and committing it.
void BM_ComposeInto10k(benchmark::State& state) {
  type_keys(state, [](field::TextField& f) {
    f.replace_and_mark_text_in_range(std::nullopt, "n", std::nullopt);
    benchmark::DoNotOptimize(f.marked_range());
    f.replace_text_in_range(std::nullopt, "\u4F60");
    benchmark::DoNotOptimize(f.selected_range());
  });
}
BENCHMARK(BM_ComposeInto10k)->Unit(benchmark::kMicrosecond);

void BM_WordLeftIn10k(benchmark::State& state) {
  type_keys(state, [](field::TextField& f) { f.key("left", {.alt = true}); });
}
BENCHMARK(BM_WordLeftIn10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
