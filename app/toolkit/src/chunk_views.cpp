// Chunk views: strips of a rich-text view that follow the scroll position.
#include <algorithm>
#include <cmath>

#include "toolkit/chunk_view.h"
#include "toolkit/rich_text_view.h"

namespace toolkit {

// The tag is the strip's y position plus kTagBase, which is how findChunkViewForChunkYOffset
// recognises it, so a strip must be created at the y it stands for.
ChunkView::ChunkView(const ui::Rect& frame) : ui::View(frame) {
  setTag(int(frame.y()) + kTagBase);
  setOpaque(true);
}

void ChunkView::draw(ui::GraphicsContext& context, const ui::Rect& dirty) {
  auto* owner = dynamic_cast<RichTextView*>(superview());
  if (!owner || !owner->topDrawable()) return;
  if (backgroundImage) context.drawPattern(backgroundImage, dirty);
  // The dirty area is in strip coordinates, while the tree tests it in whole-view coordinates. In
  // a strip at offset 800, a dirty y of 20 becomes 820.
  ui::Rect inView{dirty.x(), dirty.y() + chunkOffset(), dirty.width(), dirty.height()};
  // The tree is drawn in this strip's coordinates: the chunk offset moves it up.
  owner->topDrawable()->draw(inView, context, 0, 0, chunkOffset(), drawPlaceHolderOnly ? 0x05 : 0);
}

namespace {

int chunkOf(double offset) {
  // Rounds down to a multiple of the strip height, with offsets above the top counted as 0. If
  // strips were 400 high, 950 would give 800.
  int o = offset < 0 ? 0 : int(offset);
  return o - o % ChunkView::kChunkHeight;
}

}  // namespace

int RichTextView::visibleOffset() const {
  double y = contentOffset().y;
  return y < 0 ? 0 : int(y);
}

std::shared_ptr<ChunkView> RichTextView::addChunkViewForYOffset(int y) {
  auto chunk = std::make_shared<ChunkView>(ui::Rect(0, y, bounds().width(), ChunkView::kChunkHeight));
  addSubview(chunk);
  return chunk;
}

std::shared_ptr<ChunkView> RichTextView::findChunkViewForChunkYOffset(int y) {
  // A matching tag alone is not enough, as another kind of subview could carry the same number.
  for (const auto& sub : subviews())
    if (sub->tag() == y + ChunkView::kTagBase)
      if (auto chunk = std::dynamic_pointer_cast<ChunkView>(sub)) return chunk;
  return nullptr;
}

void RichTextView::setupChunkView(ChunkView& chunk, bool placeholder) {
  if (theme_->pageColorBackground)
    chunk.setBackgroundColor(*theme_->pageColorBackground);
  else
    chunk.backgroundImage = theme_->pageImageBackground;
  sendSubviewToBack(chunk);
  chunk.drawPlaceHolderOnly = placeholder;
}

// The upper strip starts as a placeholder only if fastFirstDraw is set; the lower one does so in
// either case and is filled in later by showChunk.
void RichTextView::createChunkViews() {
  int c = chunkOf(contentOffset().y);
  topChunkView_ = addChunkViewForYOffset(c);
  bottomChunkView_ = addChunkViewForYOffset(c + ChunkView::kChunkHeight);
  setupChunkView(*topChunkView_, fastFirstDraw);
  setupChunkView(*bottomChunkView_, true);
}

// Goes one way, from placeholder to full content. A null strip or one already in full is left
// alone, so repeated calls cause no extra redraw.
void RichTextView::showChunk(const std::shared_ptr<ChunkView>& chunk) {
  if (chunk && chunk->drawPlaceHolderOnly) {
    chunk->drawPlaceHolderOnly = false;
    chunk->setNeedsDisplay();
  }
}

void RichTextView::setupVisibleChunkViewsForYOffset(int c) {
  const int o = visibleOffset();
  auto top = findChunkViewForChunkYOffset(c);
  if (top) {
    showChunk(top);
  } else {
    top = addChunkViewForYOffset(c);
    // When c is the strip holding the visible offset, as in shuffleChunkViews, this test and the
    // one for the bottom strip are false, so new strips draw in full.
    setupChunkView(*top, o < c);
  }
  auto bottom = findChunkViewForChunkYOffset(c + ChunkView::kChunkHeight);
  if (bottom) {
    showChunk(bottom);
  } else {
    bottom = addChunkViewForYOffset(c + ChunkView::kChunkHeight);
    setupChunkView(*bottom, c + ChunkView::kChunkHeight < o);
  }
  topChunkView_ = top;
  bottomChunkView_ = bottom;
}

// Keeps the top strip on the chunk holding the visible offset and the bottom strip right below it.
// While scrolling, new strips are placeholders and jumps of more than one strip are ignored; a
// later call with false catches up. Does nothing before the first strips exist.
void RichTextView::shuffleChunkViews(bool scrolling) {
  if (!topChunkView_) return;
  const int o = visibleOffset();
  const int c = chunkOf(o);
  const int t = topChunkView_->chunkOffset();
  const int strip = ChunkView::kChunkHeight;
  if (t < c) {
    if (bottomChunkView_ && bottomChunkView_->chunkOffset() == c) {
      // Moved down by one strip, so the old bottom becomes the top. With strips 400 high, going
      // from 390 to 410 promotes the strip at 400 and looks for one at 800. The old top stays a
      // subview until it is purged.
      topChunkView_ = bottomChunkView_;
      if (!scrolling) showChunk(topChunkView_);
      if (auto next = findChunkViewForChunkYOffset(c + strip)) {
        bottomChunkView_ = next;
        // A strip reused below is filled in only if it starts within the visible height.
        if (!scrolling && next->chunkOffset() <= o + frame().height()) showChunk(next);
      } else {
        bottomChunkView_ = addChunkViewForYOffset(c + strip);
        setupChunkView(*bottomChunkView_, scrolling);
      }
      return;
    }
    if (scrolling) return;
    setupVisibleChunkViewsForYOffset(c);
  } else if (c < t) {
    // Moved up by one strip: the old top now serves as the bottom.
    if (t == c + strip) {
      bottomChunkView_ = topChunkView_;
      if (auto previous = findChunkViewForChunkYOffset(c)) {
        topChunkView_ = previous;
        if (!scrolling) showChunk(previous);
      } else {
        topChunkView_ = addChunkViewForYOffset(c);
        setupChunkView(*topChunkView_, scrolling);
      }
      return;
    }
    if (scrolling) return;
    setupVisibleChunkViewsForYOffset(c);
  } else if (scrolling) {
    return;
  }
  // Reached only when scrolling is over, so placeholders still in view can be given their full
  // content.
  if (bottomChunkView_ && bottomChunkView_->chunkOffset() <= o + strip) showChunk(bottomChunkView_);
  showChunk(topChunkView_);
}

void RichTextView::offsetChanged() {
  decelerateMore();
  if (useChunksForSpeed) shuffleChunkViews(true);
}

bool RichTextView::isOwnDelegate() const {
  // The cast gives the address of the delegate base, which may differ from that of the view itself
  // under multiple inheritance.
  return delegate().get() == static_cast<const ui::ScrollViewDelegate*>(this);
}

void RichTextView::decelerateMore() {
  if (isDecelerating() && isOwnDelegate()) dampDeceleration(kDecelerationDamping);
}

void RichTextView::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
  // If the view goes on decelerating, the work waits for scrollViewDidEndDecelerating.
  if (!willDecelerate && useChunksForSpeed) shuffleChunkViews(false);
}

void RichTextView::scrollViewDidEndDecelerating(ui::ScrollView&) {
  if (useChunksForSpeed) shuffleChunkViews(false);
}

void RichTextView::scrollViewDidScrollToTop(ui::ScrollView&) {
  if (useChunksForSpeed) shuffleChunkViews(false);
}

// Fills in at most one strip per call, the top one first, so two placeholders take two calls.
void RichTextView::refreshFastDrawViews() {
  if (!useChunksForSpeed) return;
  if (topChunkView_ && topChunkView_->drawPlaceHolderOnly)
    showChunk(topChunkView_);
  else if (bottomChunkView_ && bottomChunkView_->drawPlaceHolderOnly)
    showChunk(bottomChunkView_);
}

void RichTextView::purgeOffscreenChunkViews() {
  if (!useChunksForSpeed) return;
  // This is a copy of the list, so removing views does not disturb the loop.
  auto subs = subviews();
  for (const auto& sub : subs)
    if (std::dynamic_pointer_cast<ChunkView>(sub) && sub != topChunkView_ && sub != bottomChunkView_)
      sub->removeFromSuperview();
}

void RichTextView::removeChunkViews() {
  auto subs = subviews();
  for (const auto& sub : subs)
    if (std::dynamic_pointer_cast<ChunkView>(sub)) sub->removeFromSuperview();
  // Drawing makes new strips on its next pass.
  topChunkView_.reset();
  bottomChunkView_.reset();
}

std::vector<int> RichTextView::chunkOffsets() const {
  std::vector<int> out;
  for (const auto& sub : subviews())
    if (auto chunk = std::dynamic_pointer_cast<ChunkView>(sub)) out.push_back(chunk->chunkOffset());
  // Subview order follows stacking, not position, hence the sort.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace toolkit
