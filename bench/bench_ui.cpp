// UI hot paths. Measuring chat words: the cached text measurer (one layout
// per font and a width cache, fresh for every run) against a new layout for
// every word. Scrolling a long table through the test driver, one screen per
// drag: cells from the reuse queue against a new cell for every row shown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ratio_reporter.h"
#include "ui/application.h"
#include "ui/font.h"
#include "ui/table_view.h"
#include "ui/test_driver.h"
#include "ui/text_measurer.h"
#include "ui/window.h"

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

// Scrolling a long table: subtitle cells filled from the row number, with
// the reuse queue or with a new cell for every row that comes into view.
class LongList : public ui::TableViewDataSource {
 public:
  LongList(int rows, bool reuse) : rows_(rows), reuse_(reuse) {}
  int numberOfRows(ui::TableView&, int) override { return rows_; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override {
    auto cell = reuse_ ? tv.dequeueReusableCell("contact") : nullptr;
    if (!cell) cell = std::make_shared<Counted>();
    cell->textLabel()->setText("Contact " + std::to_string(ip.row));
    cell->detailTextLabel()->setText("online");
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    return cell;
  }
  struct Counted : ui::TableViewCell {
    Counted() : TableViewCell(ui::CellStyle::Subtitle, "contact") { peak = std::max(peak, ++live); }
    ~Counted() override { --live; }
    static inline int live = 0, peak = 0;
  };

 private:
  int rows_;
  bool reuse_;
};

struct ScrollFigures {
  double nsPerScreen = 0;
  int peakLiveCells = 0;
};
ScrollFigures gReuse, gFresh;

// One iteration scrolls the whole table from the top to the bottom through
// the test driver, one screen per drag.
void scrollTable(benchmark::State& state, bool reuse, ScrollFigures& out) {
  fnd::ManualClock clock;
  ui::Application::shared().resetForTesting();
  auto window = ui::Window::create();
  window->makeKeyAndVisible();
  ui::TestDriver driver(window, clock);
  auto list = std::make_shared<LongList>(static_cast<int>(state.range(0)), reuse);
  LongList::Counted::peak = LongList::Counted::live;
  int64_t screens = 0;
  std::chrono::steady_clock::duration elapsed{};
  for (auto _ : state) {
    state.PauseTiming();
    auto table = ui::TableView::create(ui::Rect(0, 20, 320, 460));
    table->setDataSource(list);
    window->addSubview(table);
    driver.runUntilIdle();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    while (table->contentOffset().y < table->maximumOffset().y) {
      driver.drag(*table, 0, -460);
      ++screens;
    }
    elapsed += std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    table->removeFromSuperview();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(screens);
  state.counters["peak_live_cells"] = LongList::Counted::peak;
  out.peakLiveCells = LongList::Counted::peak;
  out.nsPerScreen = screens ? double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / double(screens) : 0;
  window.reset();
  ui::Application::shared().resetForTesting();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

void BM_TableScrollWithReuse(benchmark::State& state) { scrollTable(state, true, gReuse); }
void BM_TableScrollFreshCells(benchmark::State& state) { scrollTable(state, false, gFresh); }

BENCHMARK(BM_TableScrollWithReuse)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableScrollFreshCells)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // The table pair is reuse over fresh cells: a fifth or less of the time
  // per screen is the goal.
  int rc = bench::runWithRatios(argc, argv,
                                {{"BM_CachedMeasurer/10000", "BM_NewLayoutPerWord/10000", 1},
                                 {"BM_TableScrollWithReuse/10000", "BM_TableScrollFreshCells/10000", 0.2}});
  if (gReuse.nsPerScreen > 0 && gFresh.nsPerScreen > 0)
    std::printf("table scroll, cost per screen: with reuse %.1f us, fresh cells %.1f us, fresh/reuse = %.2fx; "
                "peak live cells: with reuse %d, fresh cells %d\n",
                gReuse.nsPerScreen / 1000, gFresh.nsPerScreen / 1000, gFresh.nsPerScreen / gReuse.nsPerScreen,
                gReuse.peakLiveCells, gFresh.peakLiveCells);
  return rc;
}
