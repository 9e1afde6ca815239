// The bubble of a buddy's add request: "Add Request:", the request's text,
// and Accept, Decline and Block, which keep 30 points above its growing
// bottom edge.
#include "chat/vl_instant_message_envelope_view.h"
#include "chat_format.h"
#include "fnd/bundle.h"
#include "model/kp_add_request.h"
#include "model/vl_instant_message_authorization.h"
#include "ui/font.h"
#include "ui/graphics_context.h"

namespace chat {

namespace {

// Accept, Decline and Block share this one tag, so it marks the group; the members acceptButton_,
// declineButton_ and blockButton_ tell them apart.
constexpr int kAddRequestButtonTag = 101011;

// The y of -30 is measured from the view's top and counts on the view having no height yet when
// the button is added. The flexible top margin in each mask then takes up the growth: at a height
// of 100 the button lies from 70 to 94, which leaves 6 points below it.
std::shared_ptr<ui::Button> addRequestButton(const char* title, double x, unsigned mask) {
  auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
  button->setFrame({x, -30, 67, 24});
  button->setTag(kAddRequestButtonTag);
  button->setTitleColor(ui::Color::whiteColor());
  button->setTitleFont(ui::Font::boldSystem(11));
  button->setTitle(fnd::Bundle::localized(title));
  button->setBackgroundImage(ui::Image::named("failed_delete.png"));
  button->setAutoresizingMask(mask);
  return button;
}

}  // namespace

KPInstantMessageAddRequestEnvelopeView::KPInstantMessageAddRequestEnvelopeView(const ui::Rect& frame)
    : VLInstantMessageEnvelopeView(frame) {
  // The buttons' masks work only while this is on; without it they would stay at y -30, above the
  // view.
  setAutoresizesSubviews(true);
}

// The buttons are made here and not in the constructor because setUpButtons calls
// shared_from_this, which needs a shared_ptr that already owns the view.
std::shared_ptr<KPInstantMessageAddRequestEnvelopeView> KPInstantMessageAddRequestEnvelopeView::create(
    const ui::Rect& frame) {
  auto view = std::make_shared<KPInstantMessageAddRequestEnvelopeView>(frame);
  view->setUpButtons();
  return view;
}

// Text and buttons start 17 points right of the placard, or at 17 when there is no placard image.
double KPInstantMessageAddRequestEnvelopeView::textStartXCoordinate() {
  const ui::Image placard = iconPlacard();
  return (placard ? placard.size().width : 0) + 17;
}

void KPInstantMessageAddRequestEnvelopeView::setUpButtons() {
  using ui::kFlexibleLeftMargin, ui::kFlexibleWidth, ui::kFlexibleRightMargin, ui::kFlexibleTopMargin;
  const double x = textStartXCoordinate();
  acceptButton_ = addRequestButton("Accept", x, kFlexibleWidth | kFlexibleRightMargin | kFlexibleTopMargin);
  // Each button is 67 wide with a gap of 10, hence the steps of 77: the three start at x, x + 77
  // and x + 154.
  declineButton_ = addRequestButton("Decline", x + 77,
                                    kFlexibleLeftMargin | kFlexibleWidth | kFlexibleRightMargin | kFlexibleTopMargin);
  blockButton_ = addRequestButton("Block", x + 154, kFlexibleLeftMargin | kFlexibleWidth | kFlexibleTopMargin);
  // The view owns the buttons and the buttons own their handlers, so a strong pointer in a handler
  // would keep the view alive for good.
  std::weak_ptr<KPInstantMessageAddRequestEnvelopeView> weak =
      std::static_pointer_cast<KPInstantMessageAddRequestEnvelopeView>(shared_from_this());
  // Turns a delegate method into a button handler. The delegate is read at the press, so it may be
  // set after the buttons are made; with none set, the press does nothing.
  auto route = [weak](void (KPInstantMessageAddRequestEnvelopeViewDelegate::*answer)()) {
    return [weak, answer](ui::Control&, const ui::Event*) {
      auto view = weak.lock();
      if (view && view->delegate_) (view->delegate_->*answer)();
    };
  };
  acceptButton_->addTarget(weak, route(&KPInstantMessageAddRequestEnvelopeViewDelegate::userWasAccepted),
                           ui::kTouchUpInside);
  declineButton_->addTarget(weak, route(&KPInstantMessageAddRequestEnvelopeViewDelegate::userWasDeclined),
                            ui::kTouchUpInside);
  blockButton_->addTarget(weak, route(&KPInstantMessageAddRequestEnvelopeViewDelegate::userWasBlocked),
                          ui::kTouchUpInside);
  addSubview(acceptButton_);
  addSubview(declineButton_);
  addSubview(blockButton_);
}

void KPInstantMessageAddRequestEnvelopeView::addInstantMessageAndScroll(const model::VLInstantMessagePtr& message,
                                                                        bool scroll) {
  if (!message) return;
  auto request = std::dynamic_pointer_cast<model::VLInstantMessageAuthorization>(message);
  // An authorization message gets its name from the request's own fields; another kind of message
  // falls back to the sender's raw ID, or to an empty name without a sender.
  const std::string name = request ? model::KPAddRequestUtilities::constructNameTextFromAddBuddyRequest(*request)
                                   : (message->sender() ? message->sender()->rawID() : std::string());
  // A request without words (the item always has a text; empty stands for none).
  const std::string suffix = message->text().empty() ? "." : ":\n\"" + message->text() + "\"";
  // The wording goes into a copy, so the caller's message keeps its own text. With the name "bob7"
  // and the text "Hi" the bubble ends in a colon and, on the next line, "Hi" in quotes. A "%@"
  // inside the name or text stays literal, since only the format is scanned.
  auto shown = message->copy();
  shown->setText(fillObjectFormat(fnd::Bundle::localized("%@ wants to add you to his or her Zevavorad List%@"),
                                  {name, suffix}));
  appendMessageView(shown, instantMessageEnvelopeIconHorizontalPadding() + 42, kOneMessageHeight, 14, 26, true,
                    scroll);
}

void KPInstantMessageAddRequestEnvelopeView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const double p = instantMessageEnvelopeIconHorizontalPadding();
  const ui::Image placard = iconPlacard();
  const ui::Size ps = placard ? placard.size() : ui::Size{0, 0};
  // Without padding the bubble begins 3 points inside the placard, which is drawn after it and so
  // covers the overlap.
  const ui::Rect bubble{ps.width - 3 + p, 0, bubbleWidth(), frame().height()};
  const ui::Image image = bubbleImage();
  if (image) ctx.drawImage(image, bubble);
  if (placard) ctx.drawImage(placard, ui::Point{0, 0});
  // Save and restore confine the white shadow and the red fill to the heading; otherwise drawIcon
  // would inherit them.
  ctx.save();
  ctx.setShadow({0, -1}, 1, ui::Color::whiteColor());
  ctx.setFillColor(ui::Color::rgb255(167, 26, 26));
  ctx.drawText(fnd::Bundle::localized("Add Request:"), ui::Point{textStartXCoordinate(), 8}, ui::Font::boldSystem(11));
  ctx.restore();
  drawIcon(ctx, {0, 0, ps.width, ps.height});
  // Updated only by drawing, so after a resize it holds the old rectangle until the next draw.
  bubbleFrame_ = bubble;
}

}  // namespace chat
