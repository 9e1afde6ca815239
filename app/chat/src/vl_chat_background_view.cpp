/*
 * Lays out a chat screen over a background picture, and draws a title with an optional icon.
 * Layout works downwards: the bars that are present set the top edge, and the chat view gets the
 * space between that edge and the input bar. The title view takes its width from its text when it
 * moves to a superview; a later change of title or icon here only asks for a redraw.
 */
#include "chat/vl_chat_background_view.h"

#include <algorithm>
#include <cmath>

#include "ui/device.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace chat {

VLChatBackgroundView::VLChatBackgroundView(const ui::Rect& frame) : ui::View(frame) {
  setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  setAutoresizesSubviews(true);
}

std::shared_ptr<VLChatBackgroundView> VLChatBackgroundView::create(const ui::Rect& frame) {
  return std::make_shared<VLChatBackgroundView>(frame);
}

void VLChatBackgroundView::setNavigationBar(std::shared_ptr<ui::NavigationBar> bar) {
  if (navigationBar_) navigationBar_->removeFromSuperview();
  navigationBar_ = std::move(bar);
  if (navigationBar_) addSubview(navigationBar_);
}

void VLChatBackgroundView::layoutSubviews() {
  // The header's bottom edge replaces the navigation bar's, and the notification bar is moved to
  // that edge and pushes it down by its own height. With the edge at 44, a notification bar 30
  // high and the input bar at y 420, the chat view starts at 74 and is 346 high.
  double top = navigationBar_ ? navigationBar_->frame().maxY() : 0;
  if (chatHeaderView_) top = chatHeaderView_->frame().maxY();
  if (notificationBar_) {
    const ui::Rect f = notificationBar_->frame();
    notificationBar_->setFrame({f.x(), top, f.width(), f.height()});
    top = notificationBar_->frame().maxY();
  }
  if (!chatView_ || !inputBar_) return;
  const ui::Rect c = chatView_->frame();
  const ui::Rect next{c.x(), top, c.width(), std::max(0.0, inputBar_->frame().y() - top)};
  if (next != c) chatView_->setFrame(next);
}

void VLChatBackgroundView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const ui::Image image = ui::Image::named(ui::Device::current().isPad() ? "bgd-conversation.png" : "chat_bg.png");
  if (image) ctx.drawImage(image, bounds());
}

// ---- title ----

namespace {

ui::Font titleFont() { return ui::Font::boldSystem(20); }

}  // namespace

VLChatNavBarTitleView::VLChatNavBarTitleView(const ui::Rect& frame) : ui::View(frame) { setOpaque(false); }

std::shared_ptr<VLChatNavBarTitleView> VLChatNavBarTitleView::create(const ui::Rect& frame) {
  return std::make_shared<VLChatNavBarTitleView>(frame);
}

void VLChatNavBarTitleView::setIcon(ui::Image icon) {
  icon_ = std::move(icon);
  setNeedsDisplay();
}

void VLChatNavBarTitleView::setTitle(std::string title) {
  title_ = std::move(title);
  setNeedsDisplay();
}

void VLChatNavBarTitleView::setContact(model::VLContactPtr contact) {
  contact_ = std::move(contact);
  // A null contact leaves the last title in place.
  if (!contact_) return;
  std::string title = contact_->displayName();
  if (!showsFullName_ && !contact_->firstName().empty()) title = contact_->firstName();
  setTitle(std::move(title));
}

ui::Size VLChatNavBarTitleView::sizeThatFits(ui::Size) const {
  return {ui::TextMeasurer::shared().size(title_, titleFont()).width + iconSpace(), frame().height()};
}

void VLChatNavBarTitleView::didMoveToSuperview() {
  ui::View::didMoveToSuperview();
  sizeToFit();
}

double VLChatNavBarTitleView::titleX() const {
  const double available = std::max(0.0, bounds().width() - iconSpace());
  const double width = ui::TextMeasurer::shared().size(title_, titleFont(), available, ui::LineBreak::TailTruncation).width;
  // Centres the text on x 160 of the superview, rounded to a whole point, but keeps it from
  // starting within the icon's space. A frame at x 60 with a text 80 wide gives 160 - 60 - 40 =
  // 60.
  return std::max(std::floor(160 - frame().x() - width * 0.5 + 0.5), iconSpace());
}

void VLChatNavBarTitleView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const double x = titleX();
  if (icon_) {
    const ui::Size s = icon_.size();
    ctx.drawImage(icon_, ui::Point{x - s.width - 5, std::floor(bounds().height() * 0.5 - s.height * 0.5 + 0.5)});
  }
  // The shadow is set after the icon is drawn, so only the text carries it.
  ctx.save();
  ctx.setShadow({0, 1}, 1);
  ctx.setFillColor(ui::Color::whiteColor());
  ctx.drawText(title_, ui::Point{x, 3}, std::max(0.0, bounds().width() - iconSpace()), titleFont(),
               ui::LineBreak::TailTruncation);
  ctx.restore();
}

}  // namespace chat
