#include <gtest/gtest.h>

#include "toolkit/chunk_view.h"
#include "toolkit/rich_text_view.h"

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
