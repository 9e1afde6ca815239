#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "toolkit/chunk_view.h"
#include "toolkit/rich_text_view.h"
#include "ui_fixture.h"

using namespace toolkit;

namespace {

std::shared_ptr<RichTextView> tallView() {
  auto view = RichTextView::create(ui::Rect(0, 0, 320, 480));
  view->useChunksForSpeed = true;
  view->setContentSize({320, 6000});
  return view;
}

void drawOnce(RichTextView& view) {
  ui::ImageContext ic({320, 480});
  view.draw(ic.context(), view.bounds());
}

}  // namespace

TEST(ChunkViews, FirstDrawPlacesStripsAroundTheOffset) {
  const std::pair<double, std::vector<int>> cases[] = {{1300, {1024, 1536}}, {-40, {0, 512}}, {0, {0, 512}}};
  for (const auto& [offset, strips] : cases) {
    auto view = tallView();
    view->setContentOffset({0, offset});
    drawOnce(*view);
    EXPECT_EQ(view->chunkOffsets(), strips) << offset;
    EXPECT_EQ(view->topChunkView()->tag(), strips[0] + 100000);
    EXPECT_FALSE(view->topChunkView()->drawPlaceHolderOnly);  // no fast first draw
    EXPECT_TRUE(view->bottomChunkView()->drawPlaceHolderOnly);
  }
}

TEST(ChunkViews, OneStripDownReusesTheBottomAndJumpsWaitForTheEnd) {
  auto view = tallView();
  drawOnce(*view);
  auto oldBottom = view->bottomChunkView();
  view->setContentOffset({0, 600});  // one strip down, still scrolling
  EXPECT_EQ(view->topChunkView(), oldBottom);
  EXPECT_EQ(view->chunkOffsets(), (std::vector<int>{0, 512, 1024}));
  EXPECT_TRUE(view->bottomChunkView()->drawPlaceHolderOnly);

  view->setContentOffset({0, 3000});  // a jump while scrolling: no change
  EXPECT_EQ(view->topChunkView(), oldBottom);
  EXPECT_EQ(view->chunkOffsets().size(), 3u);
  view->shuffleChunkViews(false);  // scrolling ended
  EXPECT_EQ(view->topChunkView()->chunkOffset(), 2560);
  EXPECT_EQ(view->bottomChunkView()->chunkOffset(), 3072);
  EXPECT_FALSE(view->topChunkView()->drawPlaceHolderOnly);
  view->purgeOffscreenChunkViews();
  EXPECT_EQ(view->chunkOffsets(), (std::vector<int>{2560, 3072}));

  view->setContentOffset({0, 2100});  // one strip up
  EXPECT_EQ(view->bottomChunkView()->chunkOffset(), 2560);
  EXPECT_EQ(view->topChunkView()->chunkOffset(), 2048);
  view->removeChunkViews();
  EXPECT_TRUE(view->chunkOffsets().empty());
}

namespace {

class ScrollingChunks : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    view = tallView();
    window->addSubview(view);
    drawOnce(*view);
  }
  std::shared_ptr<RichTextView> view;
};

// A delegate that is not the view itself.
class OtherDelegate : public ui::ScrollViewDelegate {};

}  // namespace

TEST_F(ScrollingChunks, TheEndOfAScrollDrawsTheStripsInViewInFull) {
  struct Case {
    const char* name;
    std::function<void(RichTextView&)> scroll;
  };
  // Each ends more than one strip away from where it began, so nothing
  // changes while scrolling and the strips follow only at the end.
  const Case cases[] = {
      {"drag released without speed", [this](RichTextView& v) { driver->drag(v, 0, -1200, {0, 0}); }},
      {"fling", [this](RichTextView& v) {
         driver->drag(v, 0, -600, {0, -3000});
         driver->settle(v);
       }},
      {"status-bar tap", [](RichTextView& v) { v.scrollToTop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = view->topChunkView()->chunkOffset();
    c.scroll(*view);
    EXPECT_FALSE(view->isDecelerating());
    const int o = int(std::max(0.0, view->contentOffset().y));
    const int strip = o - o % ChunkView::kChunkHeight;
    ASSERT_NE(strip, before);
    EXPECT_EQ(view->topChunkView()->chunkOffset(), strip);
    EXPECT_EQ(view->bottomChunkView()->chunkOffset(), strip + ChunkView::kChunkHeight);
    EXPECT_FALSE(view->topChunkView()->drawPlaceHolderOnly);
  }
}

TEST_F(ScrollingChunks, ADecelerationIsDampedOnlyWhileTheViewIsItsOwnDelegate) {
  auto flingDistance = [&] {
    view->setContentOffset({0, 0});
    driver->drag(*view, 0, -100, {0, -1500});
    EXPECT_TRUE(view->isDecelerating());
    driver->settle(*view);
    return view->contentOffset().y - 100;
  };
  EXPECT_TRUE(view->isOwnDelegate());
  const double damped = flingDistance();
  auto other = std::make_shared<OtherDelegate>();
  view->setDelegate(other);
  EXPECT_FALSE(view->isOwnDelegate());
  const double plain = flingDistance();
  EXPECT_GT(damped, 0);
  // 0.93 on top of the platform's own rate at every step: well under half.
  EXPECT_LT(damped, plain * 0.5) << damped << " vs " << plain;
}

// Asking the view to redraw reaches its strips: a rectangle marks the strips
// it meets in their own coordinates (and the view), the whole view every strip.
TEST(ChunkViews, RedrawingMarksTheStripsItMeets) {
  auto view = tallView();
  view->setContentOffset({0, 1300});
  drawOnce(*view);
  auto top = view->topChunkView();
  auto bottom = view->bottomChunkView();
  ASSERT_TRUE(top && bottom);
  auto settle = [&] {
    for (ui::View* v : {static_cast<ui::View*>(view.get()), static_cast<ui::View*>(top.get()),
                        static_cast<ui::View*>(bottom.get())})
      v->markDisplayed();
  };
  settle();
  view->setNeedsDisplayInRect(ui::Rect(10, 1100, 100, 40));  // inside the strip at 1024
  EXPECT_TRUE(top->needsDisplay());
  EXPECT_EQ(top->dirtyRect().minY(), 76);
  EXPECT_EQ(top->dirtyRect().height(), 40);
  EXPECT_FALSE(bottom->needsDisplay());
  EXPECT_TRUE(view->needsDisplay());
  settle();
  view->setNeedsDisplay();
  EXPECT_TRUE(top->needsDisplay());
  EXPECT_TRUE(bottom->needsDisplay());
  EXPECT_TRUE(view->needsDisplay());
}
