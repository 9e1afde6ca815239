// The table's section index: a column of titles along the right edge that
// stays in view while the rows scroll; a touch on a title scrolls to the
// section the data source names for it.
#include <algorithm>
#include <cmath>

#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/table_view.h"

namespace ui {

namespace {

// Keeps a strip of titles in step with the data source and turns touches on it into scrolling.
// updateSectionIndex fetches the titles and creates, refreshes or drops the strip, and
// placeSectionIndex sets its frame. A finished touch becomes a title number that goes back to the
// table, which asks the data source for the section. Strip and indexTitles_ are filled from the
// same list, so a number from one fits the other.
constexpr double kIndexWidth = 24;

class SectionIndexView : public View {
 public:
  SectionIndexView(TableView& table, std::vector<std::string> titles)
      : View(Rect()), table_(&table), titles_(std::move(titles)) {
    setOpaque(false);
  }
  void setTitles(std::vector<std::string> titles) {
    titles_ = std::move(titles);
    setNeedsDisplay();
  }
  // The title under a vertical position, the titles spread over the height.
  int indexAt(double y) const {
    if (titles_.empty() || bounds().height() <= 0) return -1;
    const double step = bounds().height() / static_cast<double>(titles_.size());
    // With 26 titles over 260 points a step is 10, so a touch 37 points down gives 3. The clamp
    // keeps touches beyond either end on the first or last title: 260 would give 26 and becomes
    // 25.
    return std::clamp(static_cast<int>(std::floor((y - bounds().y()) / step)), 0, static_cast<int>(titles_.size()) - 1);
  }
  void touchesEnded(const std::vector<Touch*>& touches, const Event&) override {
    if (touches.empty() || !table_) return;
    const int index = indexAt(touches.front()->locationInView(this).y);
    if (index >= 0) table_->sectionIndexTouched(index);
  }
  void draw(GraphicsContext& ctx, const Rect&) override {
    if (titles_.empty()) return;
    const Rect b = bounds();
    const double step = b.height() / static_cast<double>(titles_.size());
    // Text takes 80% of its step within 6 to 12 points: a step of 10 gives 8, and steps above 15
    // stay at 12.
    const Font font = Font::boldSystem(std::min(12.0, std::max(6.0, step * 0.8)));
    ctx.setFillColor(Color::rgb(0.4, 0.45, 0.5));
    for (size_t i = 0; i < titles_.size(); ++i) {
      // Centres a line counted as 1.2 times the font size: a step of 20 with 12 point text leaves
      // 5.6, so 2.8 goes above.
      const double top = b.y() + step * static_cast<double>(i) + (step - font.pointSize() * 1.2) / 2;
      ctx.drawText(titles_[i], Point{b.x(), top}, b.width(), font, LineBreak::Clip, TextAlign::Center);
    }
  }
  std::string className() const override { return "SectionIndexView"; }
  std::string describeContents() const override {
    std::string text;
    for (const auto& title : titles_) text += title;
    return text;
  }

 private:
  // Not owned: the table holds this view, and a strong pointer back would make a cycle.
  TableView* table_;
  std::vector<std::string> titles_;
};

}  // namespace

void TableView::updateSectionIndex() {
  auto ds = dataSource();
  std::vector<std::string> titles = ds ? ds->sectionIndexTitles(*this) : std::vector<std::string>{};
  // Copied before the list is moved into the strip below; sectionIndexTouched looks titles up
  // here.
  indexTitles_ = titles;
  if (titles.empty()) {
    if (sectionIndex_) sectionIndex_->removeFromSuperview();
    sectionIndex_.reset();
    return;
  }
  if (!sectionIndex_) {
    sectionIndex_ = std::make_shared<SectionIndexView>(*this, std::move(titles));
    addSubview(sectionIndex_);
  } else {
    std::static_pointer_cast<SectionIndexView>(sectionIndex_)->setTitles(std::move(titles));
  }
}

void TableView::placeSectionIndex() {
  if (!sectionIndex_) return;
  // The frame follows the origin of the bounds, so it has to be set again whenever that origin
  // moves.
  const Rect visible = bounds();
  sectionIndex_->setFrame(Rect(visible.maxX() - kIndexWidth, visible.y() + 4, kIndexWidth, visible.height() - 8));
  bringSubviewToFront(*sectionIndex_);
}

void TableView::sectionIndexTouched(int index) {
  auto ds = dataSource();
  if (!ds || index < 0 || index >= static_cast<int>(indexTitles_.size())) return;
  const int section = ds->sectionForSectionIndexTitle(*this, indexTitles_[static_cast<size_t>(index)], index);
  const Rect target = rectForSection(section);
  if (section < 0 || section >= numberOfSections()) return;
  // Brings the section's top to the top of the view, except where the scroll limits stop it, as
  // for a short last section.
  setContentOffset({contentOffset().x, std::clamp(target.minY(), minimumOffset().y, maximumOffset().y)}, false);
}

}  // namespace ui
