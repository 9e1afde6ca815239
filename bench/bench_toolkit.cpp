// Rich-text layout of chat messages by the bubble sequence against the bare
// text measurer's wrapped size of the same texts. Both run over 1,000
// messages of mixed length (one word to about 60 lines, some with a bold
// word, some with a link) at width 250; one item is one message.
//
// The response cache: a hit on a 16 KiB disk entry with memory cold against
// a bare read of the same body file (a memory hit beside it), and the cost
// of a store with 10,000 entries against 1,000 (it should not grow with the
// entries); one item is one lookup or one store.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fnd/paths.h"
#include "fnd/text.h"
#include "ratio_reporter.h"
#include "toolkit/rich_text_view.h"
#include "toolkit/url_cache.h"
#include "ui/text_measurer.h"

namespace {

struct Message {
  std::string before, bold, link, after;
};

const std::vector<Message>& messages() {
  static const std::vector<Message> all = [] {
    static const char* words[] = {"hello", "the", "meeting", "is", "at", "noon", "tomorrow", "please", "bring",
                                  "your", "notes", "and", "a", "coffee", "we", "will", "discuss", "plans",
                                  "for", "next", "quarter", "ok?", "sure,", "thanks!"};
    std::mt19937 rng(42);
    std::vector<Message> out;
    for (int i = 0; i < 1000; ++i) {
      // Mostly short, a few very long (about 60 lines at width 250).
      int count = i % 50 == 0 ? 500 : i % 7 == 0 ? 60 : 1 + int(rng() % 12);
      Message m;
      for (int w = 0; w < count; ++w) (w < count / 2 ? m.before : m.after) += std::string(words[rng() % 24]) + " ";
      if (i % 3 == 0) m.bold = "important ";
      if (i % 5 == 0) m.link = "example.com/page ";
      out.push_back(std::move(m));
    }
    return out;
  }();
  return all;
}

const toolkit::ActionList& linkActions() {
  static const toolkit::ActionList list = std::make_shared<std::vector<std::shared_ptr<toolkit::Action>>>();
  return list;
}

void BM_BubbleLayout(benchmark::State& state) {
  const auto& all = messages();
  for (auto _ : state) {
    for (const auto& m : all) {
      auto view = toolkit::RichTextView::create(ui::Rect(0, 0, 250, 0));
      view->theme()->fontSizeDefault = 14;
      view->pushLayoutUsingTheme(true);
      view->setLeftPadding(12);
      view->setRightPadding(12);
      view->startBlock(-1, false);
      view->addVerticalSpace(10);
      view->addText(m.before);
      if (!m.bold.empty()) {
        view->setFontStyle(1, true);
        view->addText(m.bold);
        view->setFontStyle(1, false);
      }
      if (!m.link.empty()) view->addText(m.link, linkActions());
      view->addText(m.after);
      view->addBreak();
      view->addVerticalSpace(10);
      view->endBlock(false, 0);
      view->popLayout();
      benchmark::DoNotOptimize(view->frame().height());
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}
BENCHMARK(BM_BubbleLayout)->Unit(benchmark::kMillisecond);

void BM_MeasurerWrappedSize(benchmark::State& state) {
  const auto& all = messages();
  auto font = *ui::Font::named("Helvetica", 14);
  auto& measurer = ui::TextMeasurer::shared();
  for (auto _ : state) {
    for (const auto& m : all) {
      std::string text = m.before + m.bold + m.link + m.after;
      benchmark::DoNotOptimize(measurer.size(text, font, ui::Size{226, 1e6}, ui::LineBreak::WordWrap));
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(all.size()));
}
BENCHMARK(BM_MeasurerWrappedSize)->Unit(benchmark::kMillisecond);

// A cache in a fresh folder, removed with it.
struct BenchCache {
  explicit BenchCache(uint64_t memory, uint64_t disk = 1ull << 32)
      : dir(fnd::Paths::tmp() / ("bench-cache-" + fnd::uuidString())) {
    cache = std::make_unique<toolkit::URLCache>(memory, disk, dir);
  }
  ~BenchCache() {
    cache.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void store(const std::string& url, const std::string& body) {
    toolkit::CachedURLResponse response;
    response.mimeType = "image/png";
    response.data = body;
    fnd::HttpRequest request;
    request.url = url;
    cache->storeCachedResponse(response, request);
  }
  void drain() {
    while (cache->pendingWrites() > 0) cache->idleProcess();
  }
  std::filesystem::path dir;
  std::unique_ptr<toolkit::URLCache> cache;
};

const std::string& benchBody() {
  static const std::string body(16 << 10, 'b');
  return body;
}

// The body stored and written out, in a cache without memory: every hit reads its file.
std::unique_ptr<BenchCache> coldDiskCache() {
  auto bench = std::make_unique<BenchCache>(0);
  bench->store("http://bench/body", benchBody());
  bench->drain();
  return bench;
}

void BM_CacheDiskHit(benchmark::State& state) {
  auto cold = coldDiskCache();
  BenchCache& bench = *cold;
  fnd::HttpRequest request;
  request.url = "http://bench/body";
  for (auto _ : state) benchmark::DoNotOptimize(bench.cache->cachedResponseForRequest(request));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheDiskHit);

void BM_CacheMemoryHit(benchmark::State& state) {
  BenchCache bench(1 << 20);
  bench.store("http://bench/body", benchBody());
  fnd::HttpRequest request;
  request.url = "http://bench/body";
  for (auto _ : state) benchmark::DoNotOptimize(bench.cache->cachedResponseForRequest(request));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheMemoryHit);

void BM_BareBodyFileRead(benchmark::State& state) {
  auto cold = coldDiskCache();
  BenchCache& bench = *cold;
  const auto file = bench.cache->dataDir() / bench.cache->diskEntries().begin()->second.fileName;
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::string body(benchBody().size(), '\0');
    in.read(body.data(), std::streamsize(body.size()));
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareBodyFileRead);

// Stores replacing entries of a cache that holds N of them; the queue is
// written out (untimed) every 1,000 stores.
void BM_CacheStore(benchmark::State& state) {
  const int entries = int(state.range(0));
  BenchCache bench(1 << 20);
  const std::string body(64, 's');
  for (int i = 0; i < entries; ++i) bench.store("http://bench/" + std::to_string(i), body);
  bench.drain();
  int next = 0;
  for (auto _ : state) {
    bench.store("http://bench/" + std::to_string(next), body);
    next = (next + 1) % entries;
    if (bench.cache->pendingWrites() >= 1000) {
      state.PauseTiming();
      bench.drain();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["peak_queue_bytes"] = double(bench.cache->peakPendingWriteBytes());
}
BENCHMARK(BM_CacheStore)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv,
                              {{"BM_BubbleLayout", "BM_MeasurerWrappedSize", 3},
                               {"BM_CacheDiskHit", "BM_BareBodyFileRead", 1.5},
                               {"BM_CacheStore/10000", "BM_CacheStore/1000", 1.5}});
}
