// A horizontal strip, 512 points tall, of a rich-text view's drawing: it
// draws the part of the view's drawable tree under it, in full or in the
// quick placeholder look (backgrounds only) while the user scrolls.
#pragma once

#include "ui/image.h"
#include "ui/view.h"

namespace toolkit {

class ChunkView : public ui::View {
 public:
  static constexpr int kChunkHeight = 512;
  static constexpr int kTagBase = 100000;

  explicit ChunkView(const ui::Rect& frame);
  ui::Image backgroundImage;
  bool drawPlaceHolderOnly = true;
  int chunkOffset() const { return int(frame().y()); }
  void draw(ui::GraphicsContext& context, const ui::Rect& dirty) override;
};

}  // namespace toolkit
