/*
 * Draws a row of picture choices, each a rounded thumbnail with a title, and reports which one the
 * user taps. The strip pulls its count, images and titles from its delegate when reloaded, and
 * keeps the buttons in the delegate's order, so a button's position in the list is the index it
 * reports. A tap goes from the button through a weakly bound handler to the strip, which moves the
 * selection first and tells the delegate afterwards. The table cell at the end hosts one strip and
 * sizes it to its content view.
 */
#include "contacts/vl_my_display_image_selection_view.h"

#include <algorithm>
#include <cmath>

#include "ui/animation.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "widgets/drawing_utilities.h"

namespace contacts {

namespace {

// Thumbnail, shadow, clipping path and outline all share this square, so the picture area spans 2
// to 66 on both axes.
constexpr double kChoiceFrameSide = 64;
constexpr double kChoiceFrameInset = 2;

// The checkmark of the selected picture, drawn when its art is missing: a
// blue disc with a white tick, its bottom-right corner at (68, 74).
void drawFallbackChoiceCheckmark(ui::GraphicsContext& g) {
  // Working back from the corner gives a disc box from (48, 54) to (68, 74). The radius of 9
  // leaves one point free on each side, and the tick's points are offsets from the box's top-left
  // corner.
  const ui::Rect disc(68 - 20, 74 - 20, 20, 20);
  g.setFillColor(ui::Color::rgb255(0, 110, 194));
  g.beginPath();
  g.arc({disc.midX(), disc.midY()}, 9, 0, 2 * M_PI, true);
  g.closePath();
  g.fillPath();
  g.setStrokeColor(ui::Color::whiteColor());
  g.setLineWidth(2.2);
  g.beginPath();
  g.moveTo({disc.minX() + 5.5, disc.minY() + 10.5});
  g.lineTo({disc.minX() + 9, disc.minY() + 14});
  g.lineTo({disc.minX() + 15, disc.minY() + 6.5});
  g.strokePath();
}

}  // namespace

// ---- VLMyDisplayImageChoiceButton ----

std::shared_ptr<VLMyDisplayImageChoiceButton> VLMyDisplayImageChoiceButton::buttonWithImage(const ui::Image& image) {
  auto button = std::make_shared<VLMyDisplayImageChoiceButton>();
  button->setImage(image);
  return button;
}

VLMyDisplayImageChoiceButton::VLMyDisplayImageChoiceButton()
    : ui::Control(ui::Rect(0, 0, kWidth, kHeight)) {
  setOpaque(false);
  setBackgroundColor(ui::Color::clear());
}

void VLMyDisplayImageChoiceButton::setImage(const ui::Image& image) {
  // Scaling happens once here rather than on each draw, and draw() relies on the result fitting
  // the frame. An empty image clears the picture, leaving the white plate.
  image_ = image ? image.scaledToFit({kChoiceFrameSide, kChoiceFrameSide}) : ui::Image();
  setNeedsDisplay();
}

void VLMyDisplayImageChoiceButton::setTitle(std::string title) {
  title_ = std::move(title);
  setNeedsDisplay();
}

// The outline, its width and the checkmark depend on the selected state, so a change has to
// trigger a redraw.
void VLMyDisplayImageChoiceButton::setSelected(bool selected) {
  ui::Control::setSelected(selected);
  setNeedsDisplay();
}

void VLMyDisplayImageChoiceButton::draw(ui::GraphicsContext& g, const ui::Rect&) {
  // The path is built from constants alone, so it can be made on the first draw and reused without
  // ever being invalidated.
  if (!clippingPath_)
    clippingPath_ = widgets::createRoundedRectPath(kChoiceFrameInset, kChoiceFrameInset, kChoiceFrameSide,
                                                   kChoiceFrameSide, 4);
  // The saved state confines the shadow to the white plate. Without the restore, the picture and
  // outline drawn next would cast it too.
  g.save();
  g.setShadow({0, -1}, 3, ui::Color::rgb(0, 0, 0, 0.72));
  g.setFillColor(ui::Color::whiteColor());
  g.addPath(*clippingPath_);
  g.fillPath();
  g.restore();

  if (image_) {
    g.save();
    g.addPath(*clippingPath_);
    g.clip();
    const ui::Size s = image_.size();
    // Centres the picture in the frame on whole points. A 64 by 48 picture gets x = 0 + 2 = 2 and
    // y = floor(16 / 2) + 2 = 10.
    g.drawImage(image_, ui::Rect(std::floor((kChoiceFrameSide - s.width) / 2) + kChoiceFrameInset,
                                 std::floor((kChoiceFrameSide - s.height) / 2) + kChoiceFrameInset, s.width, s.height));
    g.restore();
  }

  g.save();
  g.setStrokeColor(ui::Color::rgb(1, 1, 1, isSelected() ? 1.0 : 0.37));
  g.setLineWidth(isSelected() ? 2.5 : 1.5);
  g.addPath(*clippingPath_);
  g.strokePath();
  g.restore();

  if (isSelected()) {
    const ui::Image check = ui::Image::named("display_image_selected_checkmark.png");
    if (check) {
      // The art is anchored by its bottom-right corner at (68, 74), the same corner the fallback
      // uses, so it may have any size.
      const ui::Size s = check.size();
      g.drawImage(check, ui::Rect(68 - s.width, 74 - s.height, s.width, s.height));
    } else {
      drawFallbackChoiceCheckmark(g);
    }
  }

  g.save();
  g.setShadow({0, -1}, 1, ui::Color::rgb(1, 1, 1, 0.52));
  g.setFillColor(ui::Color::rgb255(40, 43, 46));
  g.clipToRect(ui::Rect(5, 70, bounds().width() - 10, 15));
  g.drawText(title_, ui::Point{5, 70}, bounds().width() - 10, ui::Font::boldSystem(11), ui::LineBreak::Clip,
             ui::TextAlign::Center);
  g.restore();
}

// ---- VLMyDisplayImageSelectionView ----

std::shared_ptr<VLMyDisplayImageSelectionView> VLMyDisplayImageSelectionView::create(const ui::Rect& frame) {
  return std::make_shared<VLMyDisplayImageSelectionView>(frame);
}

// The height of the given frame is ignored; position and width are kept.
VLMyDisplayImageSelectionView::VLMyDisplayImageSelectionView(const ui::Rect& frame)
    : ui::View(ui::Rect(frame.minX(), frame.minY(), frame.width(), kHeight)) {
  backgroundImage_ = ui::Image::named("display_image_top_row_bg.png");
  setOpaque(false);
  setBackgroundColor(ui::Color::clear());
}

void VLMyDisplayImageSelectionView::layoutSubviews() {
  // The strip is always 96 high, whatever frame it is given.
  if (frame().height() != kHeight) setFrame(ui::Rect(frame().minX(), frame().minY(), frame().width(), kHeight));
}

void VLMyDisplayImageSelectionView::draw(ui::GraphicsContext& g, const ui::Rect&) {
  if (backgroundImage_) {
    g.drawImage(backgroundImage_, ui::Point{-1, 0});
    return;
  }
  // Without its art the strip shows a light steel gradient.
  g.drawLinearGradient(ui::Gradient::twoStop(ui::Color::rgb255(222, 226, 232), ui::Color::rgb255(188, 194, 204)),
                       {0, 0}, {0, kHeight});
}

void VLMyDisplayImageSelectionView::layoutButtons(
    const std::vector<std::shared_ptr<VLMyDisplayImageChoiceButton>>& buttons,
    const std::set<const VLMyDisplayImageChoiceButton*>* filter) {
  // Centres the whole row, so three buttons take three widths plus two gaps. A row wider than the
  // strip starts at a negative x and overhangs both ends about equally. With a filter, buttons
  // outside it keep their frames but still advance x, so the filtered ones land in their final
  // places.
  const double n = static_cast<double>(buttons.size());
  const double total = VLMyDisplayImageChoiceButton::kWidth * n + kButtonGap * std::max(0.0, n - 1);
  double x = std::floor((bounds().width() - total) / 2);
  for (const auto& button : buttons) {
    if (!filter || filter->count(button.get()))
      button->setFrame(ui::Rect(x, kButtonTop, VLMyDisplayImageChoiceButton::kWidth, VLMyDisplayImageChoiceButton::kHeight));
    x += VLMyDisplayImageChoiceButton::kWidth + kButtonGap;
  }
}

// Rebuilds the row from the delegate, reusing buttons whose title still occurs. What remains in
// the leftovers list afterwards has no entry any more and is removed, at once or after fading out.
// Without a delegate the count is zero and the strip empties.
void VLMyDisplayImageSelectionView::reloadDataWithAnimation(bool animated) {
  const size_t count = delegate_ ? delegate_->numberOfImagesInSelectionView(*this) : 0;
  std::vector<std::shared_ptr<VLMyDisplayImageChoiceButton>> listed;
  std::set<const VLMyDisplayImageChoiceButton*> fresh;
  std::vector<std::shared_ptr<VLMyDisplayImageChoiceButton>> leftovers = buttons_;
  for (size_t i = 0; i < count; ++i) {
    const ui::Image image = delegate_->selectionViewImageAtIndex(*this, i);
    const std::string title = delegate_->selectionViewTitleForImageAtIndex(*this, i);
    auto kept = std::find_if(leftovers.begin(), leftovers.end(), [&](const auto& b) { return b->title() == title; });
    if (kept != leftovers.end()) {
      auto button = *kept;
      // A matched button leaves the list, so two entries with the same title cannot end up sharing
      // one button.
      leftovers.erase(kept);
      button->setImage(image);
      button->setSelected(i == selectedIndex_);
      listed.push_back(button);
      continue;
    }
    auto button = VLMyDisplayImageChoiceButton::buttonWithImage(image);
    button->setTitle(title);
    // The button is owned by this view, so a strong capture would form a cycle. Getting the
    // pointer requires the view to be held by a shared_ptr.
    std::weak_ptr<VLMyDisplayImageSelectionView> weak =
        std::static_pointer_cast<VLMyDisplayImageSelectionView>(shared_from_this());
    button->addTarget(weak_from_this(),
                      [weak](ui::Control& sender, const ui::Event*) {
                        if (auto self = weak.lock())
                          self->buttonPressed(static_cast<VLMyDisplayImageChoiceButton&>(sender));
                      },
                      ui::kTouchUpInside);
    button->setSelected(i == selectedIndex_);
    addSubview(button);
    fresh.insert(button.get());
    listed.push_back(button);
  }
  buttons_ = listed;
  if (!animated) {
    for (const auto& gone : leftovers) gone->removeFromSuperview();
    layoutButtons(buttons_);
    return;
  }
  // Leftovers stay in the view hierarchy until the fade ends, so they must stop taking touches
  // now.
  for (const auto& gone : leftovers) gone->setUserInteractionEnabled(false);
  for (const auto& button : buttons_) button->setAlpha(0);
  // New buttons are put in their final places before the fade. Reused ones keep their old frames
  // until the animation block lays out the full row, so they move there while fading in.
  layoutButtons(buttons_, &fresh);
  auto shown = buttons_;
  ui::Animation::animate(
      kFadeDuration,
      [this, shown, leftovers] {
        layoutButtons(shown);
        for (const auto& gone : leftovers) gone->setAlpha(0);
        for (const auto& button : shown) button->setAlpha(1);
      },
      [leftovers](bool) {
        for (const auto& gone : leftovers) gone->removeFromSuperview();
      });
}

void VLMyDisplayImageSelectionView::setSelectedIndex(size_t index) {
  // An index past the last button is accepted and stored; a later reload applies it if the row has
  // grown that far. Both bounds checks below are needed because the row can also have shrunk since
  // the old index was set.
  if (index == selectedIndex_) return;
  if (selectedIndex_ < buttons_.size()) buttons_[selectedIndex_]->setSelected(false);
  selectedIndex_ = index;
  if (selectedIndex_ < buttons_.size()) buttons_[selectedIndex_]->setSelected(true);
}

void VLMyDisplayImageSelectionView::buttonPressed(VLMyDisplayImageChoiceButton& button) {
  auto it = std::find_if(buttons_.begin(), buttons_.end(), [&](const auto& b) { return b.get() == &button; });
  // A button that is no longer in the row has no index to report, so its press is dropped.
  if (it == buttons_.end()) return;
  const size_t index = static_cast<size_t>(it - buttons_.begin());
  setSelectedIndex(index);
  if (delegate_) delegate_->selectionViewDidSelectImageAtIndex(*this, index);
}

// ---- VLMyDisplayImageSelectionCell ----

std::shared_ptr<VLMyDisplayImageSelectionCell> VLMyDisplayImageSelectionCell::initWithReuseIdentifier(
    const std::string& identifier) {
  return std::make_shared<VLMyDisplayImageSelectionCell>(identifier);
}

VLMyDisplayImageSelectionCell::VLMyDisplayImageSelectionCell(const std::string& identifier)
    : ui::TableViewCell(ui::CellStyle::Default, identifier) {
  setSelectionStyle(ui::CellSelectionStyle::None);
  backgroundImage_ = ui::Image::named("display_image_top_row_bg.png");
  selectionView_ = VLMyDisplayImageSelectionView::create(contentView()->bounds());
  contentView()->addSubview(selectionView_);
}

void VLMyDisplayImageSelectionCell::layoutSubviews() {
  // The base class lays out the content view first, since its bounds are what the strip is given
  // next.
  ui::TableViewCell::layoutSubviews();
  selectionView_->setFrame(contentView()->bounds());
}

}  // namespace contacts
