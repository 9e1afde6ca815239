// The bubble of messages that failed to send: red stripes under the bubble's
// shape, "Failed to send:", and the Resend and Delete buttons that keep 30
// points above its growing bottom edge.
#include "chat/vl_chat_view.h"
#include "chat/vl_instant_message_envelope_view.h"
#include "fnd/bundle.h"
#include "ui/font.h"
#include "ui/graphics_context.h"

namespace chat {

namespace {

// The y of -30 is measured from the bottom edge of a bubble that has no height yet. The flexible
// top margin then keeps that distance as the bubble grows: from height 0 to 100 the button moves
// from y -30 to y 70 and ends at 94, 6 points above the edge.
std::shared_ptr<ui::Button> failureButton(const char* title, const char* background, double x) {
  auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
  button->setFrame({x, -30, 114, 24});
  button->setTitleColor(ui::Color::whiteColor());
  button->setTitleFont(ui::Font::boldSystem(11));
  button->setTitle(fnd::Bundle::localized(title));
  button->setBackgroundImage(ui::Image::named(background));
  button->setAutoresizingMask(ui::kFlexibleTopMargin);
  return button;
}

}  // namespace

// Resizing of subviews must be on, or the buttons would stay at their first y while the bubble
// grows. The 10 is only reserved capacity, not a limit on how many failed messages fit.
VLInstantMessageFailureEnvelopeView::VLInstantMessageFailureEnvelopeView(const ui::Rect& frame)
    : VLInstantMessageEnvelopeView(frame) {
  failedMessages_.reserve(10);
  setAutoresizesSubviews(true);
}

// The buttons are set up after construction because their handlers need shared_from_this(), which
// works only once a shared_ptr owns the view.
std::shared_ptr<VLInstantMessageFailureEnvelopeView> VLInstantMessageFailureEnvelopeView::create(
    const ui::Rect& frame) {
  auto view = std::make_shared<VLInstantMessageFailureEnvelopeView>(frame);
  view->setUpButtons();
  return view;
}

// The view owns the buttons and the buttons hold these handlers, so the handlers capture the view
// weakly; a strong capture would form a cycle and keep it alive forever. With a width of 114,
// Delete spans x 23 to 137 and Resend starts at 143, leaving a gap of 6.
void VLInstantMessageFailureEnvelopeView::setUpButtons() {
  std::weak_ptr<VLInstantMessageFailureEnvelopeView> weak =
      std::static_pointer_cast<VLInstantMessageFailureEnvelopeView>(shared_from_this());
  resendButton_ = failureButton("Resend Messages", "failed_resend.png", 143);
  deleteButton_ = failureButton("Delete Messages", "failed_delete.png", 23);
  resendButton_->addTarget(weak, [weak](ui::Control&, const ui::Event*) {
    if (auto v = weak.lock()) v->resendMessages();
  }, ui::kTouchUpInside);
  deleteButton_->addTarget(weak, [weak](ui::Control&, const ui::Event*) {
    if (auto v = weak.lock()) v->deleteMessages();
  }, ui::kTouchUpInside);
  addSubview(resendButton_);
  addSubview(deleteButton_);
}

void VLInstantMessageFailureEnvelopeView::addInstantMessageAndScroll(const model::VLInstantMessagePtr& message,
                                                                     bool scroll) {
  failedMessages_.push_back(message);
  appendMessageView(message, kOwnBubbleX, kOneMessageHeight, 14, 26, false, scroll);
}

// The local reference keeps the view alive while the delegate and the superview run, since either
// may drop the last one. The delegate gets a copy of the list, so changes to failedMessages_
// during the call don't disturb it. The bubble is removed even when no delegate is set.
void VLInstantMessageFailureEnvelopeView::resendMessages() {
  auto self = shared_from_this();
  const std::vector<model::VLInstantMessagePtr> messages = failedMessages_;
  if (delegate_) delegate_->resendMessages(messages);
  askSuperviewToRemoveSelfAndUpdateLayout();
}

void VLInstantMessageFailureEnvelopeView::deleteMessages() {
  auto self = shared_from_this();
  const std::vector<model::VLInstantMessagePtr> messages = failedMessages_;
  if (delegate_) delegate_->deleteMessages(messages);
  askSuperviewToRemoveSelfAndUpdateLayout();
}

// When the superview is null or is not a VLChatView the cast gives null and nothing happens.
void VLInstantMessageFailureEnvelopeView::askSuperviewToRemoveSelfAndUpdateLayout() {
  if (auto* area = dynamic_cast<VLChatView*>(superview())) {
    area->removeFailedMessageEnvelopeAndUpdateLayout(
        std::static_pointer_cast<VLInstantMessageFailureEnvelopeView>(shared_from_this()));
  }
}

void VLInstantMessageFailureEnvelopeView::draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) {
  const double w = bubbleWidth(), h = frame().height(), p = instantMessageEnvelopeIconHorizontalPadding();
  const ui::Rect bubble{kOwnBubbleX, 0, w, h};
  const ui::Image placard = iconPlacard();
  const ui::Size ps = placard ? placard.size() : ui::Size{0, 0};
  // The placard starts one point inside the bubble's right edge, plus the padding: with w 200 and
  // p 5 it lies 204 points right of kOwnBubbleX.
  const ui::Rect placardRect{kOwnBubbleX + w - 1 + p, 0, ps.width, ps.height};
  const ui::Image image = bubbleImage();
  if (image) ctx.drawImage(image, bubble);
  if (placard) ctx.drawImage(placard, placardRect.origin);
  // The stripes, clipped to the bubble's shape.
  const ui::Image mask = ui::Image::named("bubble_flat_mine_mask.png").stretchable(18, 26);
  const ui::Image stripes = ui::Image::named("failed_stripedback.png");
  if (mask && stripes && w > 0 && h > 0) {
    // The mask is drawn into a bitmap as wide as the whole view, not just the bubble, so that it
    // lines up with bounds() when used as the clip.
    ui::ImageContext shape(ui::Size{frame().width(), h});
    if (shape.isValid()) {
      shape.context().drawImage(mask, bubble);
      ctx.save();
      ctx.clipToMask(shape.makeImage(), bounds());
      ctx.drawImage(stripes, dirty);
      ctx.restore();
    }
  }
  // Saved and restored so that the white shadow doesn't carry over to the icon drawn next.
  ctx.save();
  ctx.setShadow({0, -1}, 1, ui::Color::whiteColor());
  ctx.setFillColor(ui::Color::rgb255(167, 26, 26));
  ctx.drawText(fnd::Bundle::localized("Failed to send:"), ui::Point{23, 8}, ui::Font::boldSystem(11));
  ctx.restore();
  drawIcon(ctx, placardRect);
  bubbleFrame_ = bubble;
}

}  // namespace chat
