/*
 * Draws what stands between or above chat messages: a time with a line on either side, and status
 * message bubbles that can open a link. A tap on a time marker is posted as a notification. The
 * two bubble views share the press handling and the drawing of their base and differ in how they
 * place the bubble and find its height. The message has to be set before the link actions are
 * registered, since these are only added for a message with a link.
 */
#include "chat/vl_chat_markers.h"

#include <algorithm>
#include <cmath>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/notification.h"
#include "model/vl_identity_im.h"
#include "model/vl_identity_telephone.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/event.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"
#include "widgets/date_texts.h"
#include "widgets/drawing_utilities.h"

namespace chat {

namespace {

constexpr double kTextMaxHeight = 112;
// drawBubble starts the text at y 23, which leaves 13 below it. A text 32 high makes a bubble of
// 68 with the text from 23 to 55.
constexpr double kBubbleChrome = 36;  // the bubble's height beyond its text

ui::Color rgb255(double r, double g, double b) { return ui::Color::rgb(r / 255, g / 255, b / 255); }

std::string bubbleText(const model::VLStatusMessagePtr& message) {
  // A missing message and one without text both give an empty string, so the bubble is still drawn
  // with its heading.
  return message ? message->uneditedText().value_or("") : std::string();
}

double textHeight(const std::string& text, double width) {
  return ui::TextMeasurer::shared()
      .size(text, ui::Font::system(13), ui::Size{std::max(0.0, width), kTextMaxHeight}, ui::LineBreak::WordWrap)
      .height;
}

}  // namespace

// ---- time marker ----

VLChatTimestampMarker::VLChatTimestampMarker(const ui::Rect& frame, fnd::Date date) : ui::View(frame), date_(date) {
  setAutoresizingMask(ui::kFlexibleWidth);
  setContentMode(ui::ContentMode::Redraw);
  setOpaque(false);
}

std::shared_ptr<VLChatTimestampMarker> VLChatTimestampMarker::create(const ui::Rect& frame, fnd::Date date) {
  return std::make_shared<VLChatTimestampMarker>(frame, date);
}

std::shared_ptr<VLChatTimestampMarker> VLChatTimestampMarker::create(const ui::Rect& frame) {
  return create(frame, fnd::Date{fnd::Clock::secondsSince2001()});
}

void VLChatTimestampMarker::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const double h = frame().height();
  ui::Image mark;
  if (displaysContext_) {
    if (std::dynamic_pointer_cast<model::VLIdentityTelephone>(contextIdentity_)) {
      mark = ui::Image::named("timestamp_indicator_SMS.png");
    } else if (std::dynamic_pointer_cast<model::VLIdentityIM>(contextIdentity_)) {
      mark = ui::Image::named("timestamp_indicator_IM.png");
    }
  }
  const std::string text = widgets::localizedMediumTimeString(date_.secondsSince2001);
  const ui::Font font = ui::Font::boldSystem(11);
  const double tw = ui::TextMeasurer::shared().size(text, font).width;
  // The mark and its gap of 5 are centred together with the text. In a frame 320 wide, a text of
  // 60 and a mark of 15 give x0 = (320 - 60 - 20) / 2 = 120, text from 140 to 200, and lines that
  // end at 115 and start again at 205.
  const double b = mark ? mark.size().width + 5 : 0;
  const double x0 = std::round((frame().width() - tw - b) * 0.5);
  double textX = x0;
  if (displaysContext_) {
    if (mark) ctx.drawImage(mark, ui::Point{x0, 0});
    // With the context shown the text leaves room for the mark, drawn or not.
    textX = x0 + (mark ? mark.size().width : 0) + 5;
  }
  ctx.save();
  ctx.setShadow({0, -1}, 0.75, ui::Color::whiteColor());
  ctx.setFillColor(rgb255(50, 62, 105));
  ctx.drawText(text, ui::Point{textX, 0}, font);
  ctx.restore();
  // The lines come after restore so that they don't get the text's white shadow. Their widths are
  // held at zero when the text leaves no room at the sides.
  ctx.setFillColor(rgb255(184, 192, 207));
  ctx.fillRect({0, std::floor(h * 0.5), std::max(0.0, x0 - 5), 1});
  const double right = x0 + tw + b + 5;
  ctx.fillRect({right, std::floor(h * 0.5), std::max(0.0, bounds().maxX() - right), 1});
}

void VLChatTimestampMarker::touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::View::touchesEnded(touches, event);
  size_t mine = 0;
  int taps = 0;
  for (const ui::Touch* touch : touches) {
    // Touches that began in other views are passed over. One finger with a tap count of one posts
    // the notification; two fingers on the marker, or the second tap of a double tap, don't.
    if (touch && touch->view.lock().get() == this) {
      ++mine;
      taps = touch->tapCount;
    }
  }
  if (mine == 1 && taps == 1) fnd::NotificationCenter::defaultCenter().post(kChatViewShouldDisplayFully, this);
}

// ---- status bubbles ----

void VLStatusBubble::buttonPressed() {
  // Dragging inside the bubble calls this again and again, so an already pressed bubble returns
  // without another redraw.
  if (!hasLink() || isPressed_) return;
  isPressed_ = true;
  setNeedsDisplay();
}

void VLStatusBubble::buttonUnpressed() {
  if (!hasLink() || !isPressed_) return;
  isPressed_ = false;
  setNeedsDisplay();
}

void VLStatusBubble::openStatusURL() {
  // Opens the link only from the pressed state, so a finger that has slid off the bubble must come
  // back in before it is lifted. The highlight is taken off before the link is opened.
  if (!hasLink() || !isPressed_) return;
  isPressed_ = false;
  setNeedsDisplay();
  ui::Application::shared().openURL(statusMessage_->url()->absoluteString());
}

// Needs a bubble that a shared_ptr already owns, so it can't be called from a constructor. Without
// a link it returns early and leaves earlier actions in place; these do nothing then, as each
// handler checks hasLink() again.
void VLStatusBubble::registerLinkActions() {
  if (!hasLink()) return;
  // The handlers are stored in the bubble itself, so they hold it weakly to avoid keeping it
  // alive.
  std::weak_ptr<ui::View> weak = weak_from_this();
  auto self = [weak]() { return std::static_pointer_cast<VLStatusBubble>(weak.lock()); };
  std::shared_ptr<void> target = shared_from_this();
  // Clears the actions of an earlier call, so that setting several messages in turn doesn't add
  // the handlers more than once.
  removeTarget(target.get(), ui::kAllEvents);
  addTarget(target, [self](ui::Control&, const ui::Event*) { if (auto b = self()) b->buttonPressed(); },
            ui::kTouchDown | ui::kTouchDragInside);
  addTarget(target, [self](ui::Control&, const ui::Event*) { if (auto b = self()) b->buttonUnpressed(); },
            ui::kTouchDragOutside);
  addTarget(target, [self](ui::Control&, const ui::Event*) { if (auto b = self()) b->openStatusURL(); },
            ui::kTouchUpInside);
}

// Draws from back to front: the shadowed shape, the gradient inside it, the heading, the message
// and, for a link, the arrow. x and width place the bubble within the view, and textX is the left
// edge of both texts.
void VLStatusBubble::drawBubble(ui::GraphicsContext& ctx, double x, double width, double textX) {
  const double h = frame().height();
  const ui::Rect bubble{x, 0, width, h};
  const ui::Image mask = ui::Image::named("bubble_flat_statusmask.png").stretchable(30, 26);
  if (mask) {
    ctx.save();
    ctx.setShadow({0, -1}, 3, ui::Color::black());
    ctx.drawImage(mask, bubble);
    ctx.restore();
  }
  // The gradient, light at the top unless pressed, clipped to the bubble's mask.
  const ui::Color light = ui::Color::rgb(234.0 / 255, 243.0 / 255, 1);
  const ui::Color dark = rgb255(163, 196, 241);
  ctx.save();
  if (mask) {
    // The mask is first drawn into an image as large as the whole view, because the clip is
    // stretched over bounds(). Clipping with the bare mask would spread it across the view and not
    // only the bubble.
    ui::ImageContext maskContext(ui::Size{frame().width(), h});
    if (maskContext.isValid()) {
      maskContext.context().drawImage(mask, bubble);
      ctx.clipToMask(maskContext.makeImage(), bounds());
    }
  } else {
    // Without the mask picture a rounded rectangle gives the gradient its shape.
    ctx.addPath(widgets::createRoundedRectPath(x, 0, width, h, 10));
    ctx.clip();
  }
  // A press swaps the two colours. The gradient runs from y 3 to h - 1 and is extended at both
  // ends, so the rows outside that range are filled too.
  ctx.drawLinearGradient(ui::Gradient::twoStop(isPressed_ ? dark : light, isPressed_ ? light : dark), {0, 3},
                         {0, h - 1}, ui::kExtendBeforeStart | ui::kExtendAfterEnd);
  ctx.restore();

  ctx.save();
  ctx.setShadow({0, -1}, 1, ui::Color::whiteColor());
  ctx.setFillColor(rgb255(36, 76, 132));
  ctx.drawText(fnd::Bundle::localized("Status Message:"), ui::Point{textX, 8}, ui::Font::boldSystem(11));
  ctx.restore();
  ctx.setFillColor(ui::Color::black());
  // A link takes 14 more from the text's width, which keeps the text clear of the arrow.
  const double textWidth = width - (hasLink() ? 46 : 32);
  ctx.drawText(bubbleText(statusMessage_), ui::Rect{textX, 23, textWidth, std::max(0.0, h - kBubbleChrome)},
               ui::Font::system(13), ui::LineBreak::WordWrap);
  if (hasLink()) {
    const ui::Image arrow = ui::Image::named("bubble_flat_status_linkarrow.png");
    if (arrow) ctx.drawImage(arrow, ui::Point{x + width - 19, std::round((h - arrow.size().height) * 0.5 - 1)});
  }
}

VLInstantMessageStatusView::VLInstantMessageStatusView(const ui::Rect& frame) : VLStatusBubble(frame) {
  setAutoresizingMask(ui::kFlexibleWidth);
  setContentMode(ui::ContentMode::Redraw);
}

std::shared_ptr<VLInstantMessageStatusView> VLInstantMessageStatusView::create(const ui::Rect& frame,
                                                                               model::VLStatusMessagePtr message) {
  auto view = std::make_shared<VLInstantMessageStatusView>(frame);
  view->setOpaque(false);
  view->statusMessage_ = std::move(message);
  view->setAccessibilityLabel(fnd::Bundle::localized("Status Message"));
  if (view->statusMessage_) view->setAccessibilityValue(view->statusMessage_->text());
  if (view->hasLink()) view->setAccessibilityTraits(view->accessibilityTraits() | ui::kAccessibilityTraitLink);
  const double textWidth = frame.width() - (view->hasLink() ? 34 : 20) - 33;
  const double height = textHeight(bubbleText(view->statusMessage_), textWidth) + kBubbleChrome;
  // The height passed in is replaced by the one the text needs; position and width stay as given.
  view->setFrame({frame.x(), frame.y(), frame.width(), height});
  view->registerLinkActions();
  return view;
}

void VLInstantMessageStatusView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const bool pad = ui::Device::current().isPad();
  const ui::Image placard = ui::Image::named(pad ? "bgd-display-38.png" : "bubble_flat_icon.png");
  if (placard) {
    ctx.drawImage(placard, ui::Point{0, 0});
    // The icon is sized from the placard and so is drawn only with one. It is inset by 4 on each
    // side: a placard 38 wide gives an icon 30 wide, clipped to round corners.
    if (icon_) {
      const ui::Size s = placard.size();
      ctx.save();
      ctx.addPath(widgets::createRoundedRectPath(4, 4, s.width - 8, s.height - 8, 5));
      ctx.clip();
      ctx.drawImage(icon_, ui::Rect{4, 4, s.width - 8, s.height - 8});
      ctx.restore();
    }
  }
  // The bubble starts right of the placard and ends 12 before the view's edge. In a view 320 wide
  // it runs from 33 to 308, with the text 22 inside its left edge.
  drawBubble(ctx, 33, frame().width() - 45, 55);
}

VLStatusMessageView::VLStatusMessageView(const ui::Rect& frame) : VLStatusBubble(frame) { setOpaque(false); }

std::shared_ptr<VLStatusMessageView> VLStatusMessageView::create(const ui::Rect& frame) {
  return std::make_shared<VLStatusMessageView>(frame);
}

ui::Size VLStatusMessageView::sizeWithStatusMessageConstrainedToWidth(const model::VLStatusMessage& message,
                                                                      double width) {
  const std::string text = message.uneditedText().value_or("");
  const ui::Size s = ui::TextMeasurer::shared().size(text, ui::Font::system(13),
                                                     ui::Size{std::max(0.0, width - 45), kTextMaxHeight},
                                                     ui::LineBreak::WordWrap);
  // Only the height includes the bubble's extra; the width is that of the text alone.
  return {s.width, s.height + kBubbleChrome};
}

void VLStatusMessageView::setStatusMessage(model::VLStatusMessagePtr message) {
  statusMessage_ = std::move(message);
  const ui::Rect f = frame();
  // A null message leaves a bubble of just the extra height, with no text in it.
  const double height = statusMessage_ ? sizeWithStatusMessage(*statusMessage_).height : kBubbleChrome;
  setFrame({f.x(), f.y(), f.width(), height});
  registerLinkActions();
  setNeedsDisplay();
}

void VLStatusMessageView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  // Unlike the view with the icon, this bubble fills the whole width, with the same inset of 22
  // for the text.
  drawBubble(ctx, bounds().x(), bounds().width(), bounds().x() + 22);
}

}  // namespace chat
