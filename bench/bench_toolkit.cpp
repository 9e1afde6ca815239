// Rich-text layout of chat messages by the bubble sequence against the bare
// text measurer's wrapped size of the same texts. Both run over 1,000
// messages of mixed length (one word to about 60 lines, some with a bold
// word, some with a link) at width 250; one item is one message.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "toolkit/rich_text_view.h"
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

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv, {{"BM_BubbleLayout", "BM_MeasurerWrappedSize", 3}});
}
