// Measuring chat words: the cached text measurer (one layout per font and a
// width cache, fresh for every run) against a new layout for every word.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "ui/font.h"
#include "ui/text_measurer.h"

namespace {

// Words as they come in chat messages: a small vocabulary that repeats, with
// punctuation, numbers, names and the odd symbol.
std::vector<std::string> chatWords(int64_t count) {
  static const char* kVocabulary[] = {
      "hi", "hey", "hello", "ok", "okay", "yes", "no", "sure", "thanks", "thank", "you", "lol", "haha", "see",
      "later", "tomorrow", "today", "tonight", "at", "the", "a", "an", "to", "for", "and", "or", "but", "so",
      "we", "I", "I'm", "you're", "it's", "don't", "can't", "will", "would", "could", "should", "meet", "meeting",
      "call", "calling", "me", "when", "where", "what", "why", "how", "is", "are", "was", "were", "be", "been",
      "coffee", "lunch", "dinner", "work", "home", "office", "train", "late", "early", "soon", "now", "just",
      "got", "get", "going", "come", "coming", "back", "photos", "pictures", "trip", "weekend", "Monday",
      "Friday", "Alexandra", "Marco", "Priya", "Jonas", "great!", "cool", "nice", "awesome", "sorry", "please",
      "maybe", "probably", "definitely", "5pm", "10:30", "2", "3", "\u2605", "\u27B2", ":)", ";)", "?", "...",
      "caf\u00e9", "na\u00efve", "running", "conversation", "message", "messages", "online", "offline", "busy",
      "available", "phone", "video", "voice", "downloading", "sent", "received", "address", "link", "map"};
  constexpr size_t n = sizeof kVocabulary / sizeof kVocabulary[0];
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(count));
  uint32_t state = 12345;
  for (int64_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;  // fixed sequence: every run measures the same words
    words.emplace_back(kVocabulary[(state >> 8) % n]);
  }
  return words;
}

void BM_CachedMeasurer(benchmark::State& state) {
  auto words = chatWords(state.range(0));
  ui::Font font = *ui::Font::named("Helvetica", 14);
  for (auto _ : state) {
    ui::TextMeasurer measurer;  // cold cache every run
    double total = 0;
    for (const auto& w : words) total += measurer.width(w, font);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NewLayoutPerWord(benchmark::State& state) {
  auto words = chatWords(state.range(0));
  ui::Font font = *ui::Font::named("Helvetica", 14);
  ui::TextMeasurer measurer;
  for (auto _ : state) {
    double total = 0;
    for (const auto& w : words) total += measurer.widthUncached(w, font);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CachedMeasurer)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewLayoutPerWord)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv, {{"BM_CachedMeasurer/10000", "BM_NewLayoutPerWord/10000", 1}});
}
