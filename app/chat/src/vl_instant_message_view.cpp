/*
 * Shows one chat message as a touchable control and reports copying, highlighting and
 * unhighlighting to its delegate. A tap opens the document or the message's links, while a long
 * press shows the Copy menu, or asks for the keyboard to be hidden if it is up. Views affect each
 * other only through notifications: a touch on one makes the others drop their highlight. Build it
 * through the factory functions, because the handlers and observers need a view already owned by a
 * shared_ptr.
 */
#include "chat/vl_instant_message_view.h"

#include "chat/vl_chat_view.h"
#include "chat_format.h"
#include "fnd/bundle.h"
#include "model/log.h"
#include "ui/application.h"
#include "ui/event.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/keyboard.h"
#include "ui/menu_controller.h"
#include "widgets/keyboard_listener.h"

namespace chat {

void drawMessageThroughRichText(ui::GraphicsContext& ctx, const ui::Rect& bounds,
                                const model::VLInstantMessagePtr& message);

// Text wraps to the width, so a change of size must redraw the content rather than stretch it. The
// view is not opaque because it paints no background of its own.
VLInstantMessageView::VLInstantMessageView(const ui::Rect& frame) : ui::Control(frame) {
  setAutoresizingMask(ui::kFlexibleWidth);
  setContentMode(ui::ContentMode::Redraw);
  setOpaque(false);
}

// A pending timer is stopped here, and the recognizer is told to forget this view, since something
// else may still hold either of them.
VLInstantMessageView::~VLInstantMessageView() {
  if (hideKeyboardTimer_) hideKeyboardTimer_->invalidate();
  if (longPress_) longPress_->removeTarget(this);
}

std::shared_ptr<VLInstantMessageView> VLInstantMessageView::create(const ui::Rect& frame) {
  auto view = std::make_shared<VLInstantMessageView>(frame);
  view->setUp();
  return view;
}

std::shared_ptr<VLInstantMessageView> VLInstantMessageView::initWithInstantMessage(model::VLInstantMessagePtr message) {
  auto view = create({0, 0, 0, 0});
  view->setInstantMessage(std::move(message));
  view->setupAccessoryView();
  return view;
}

// Registers exactly four observers, and they must stay the first four in observers_:
// setInstantMessage trims the list back to that count. Every handler holds the view weakly, as the
// view itself owns the observers.
void VLInstantMessageView::setUp() {
  auto self = std::static_pointer_cast<VLInstantMessageView>(shared_from_this());
  std::weak_ptr<VLInstantMessageView> weak = self;
  addTarget(std::weak_ptr<void>(self), [weak](ui::Control&, const ui::Event*) {
    if (auto v = weak.lock()) v->shouldHideKeyboard();
  }, ui::kTouchUpInside);
  longPress_ = ui::LongPressGestureRecognizer::create();
  longPress_->addTarget(self, &VLInstantMessageView::handleLongPressFrom);
  addGestureRecognizer(longPress_);
  auto& center = fnd::NotificationCenter::defaultCenter();
  for (const char* name : {kVLChatViewTouchedNotification, kVLInstantMessageViewTouchedNotification,
                           kVLInstantMessageEnvelopeViewTouchedNotification, ui::kKeyboardWillShowNotification}) {
    // A null sender matches posts from any object, this view's own included.
    observers_.emplace_back(center, center.addObserver(name, nullptr, [weak](const fnd::Notification&) {
      if (auto v = weak.lock()) v->becomeUnhighlighted();
    }));
  }
}

void VLInstantMessageView::setInstantMessage(model::VLInstantMessagePtr message) {
  // Must be read before the new message is moved in, as it describes the old one.
  const bool wasDocument = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(instantMessage_) != nullptr;
  auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(message);
  instantMessage_ = std::move(message);
  if (!document && !(wasDocument && !instantMessage_)) return;
  // Follow the transfer item's progress and status.
  while (observers_.size() > 4) observers_.pop_back();
  if (!document) return;
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLInstantMessageView> weak = std::static_pointer_cast<VLInstantMessageView>(shared_from_this());
  // Passing the document as the sender limits this to its own progress; transfers of other
  // documents don't reach the view.
  observers_.emplace_back(center, center.addObserver(model::kVLInstantMessageDocumentProgressChangedNotification,
                                                     document.get(), [weak](const fnd::Notification&) {
                                                       if (auto v = weak.lock()) v->documentProgressChanged();
                                                     }));
  observers_.emplace_back(center, center.addObserver(model::kVLInstantMessageDocumentStatusChangedNotification,
                                                     document.get(), [weak](const fnd::Notification&) {
                                                       if (auto v = weak.lock()) v->documentStatusChanged();
                                                     }));
}

// A message without a sender is read out with an empty name, and a view without a message gives an
// empty string.
std::string VLInstantMessageView::accessibilityLabelText() const {
  if (!instantMessage_) return {};
  const std::string sender = instantMessage_->sender() ? instantMessage_->sender()->displayID() : std::string();
  return fillObjectFormat(fnd::Bundle::localized("Message from %@: %@"), {sender, instantMessage_->text()});
}

std::string VLInstantMessageView::describeContents() const {
  return instantMessage_ ? instantMessage_->text() : std::string();
}

// Copy is the only editing action allowed among those listed; any other action is left to the base
// class.
bool VLInstantMessageView::canPerformAction(ui::EditAction action, const void* sender) const {
  switch (action) {
    case ui::EditAction::Cut:
    case ui::EditAction::Paste:
    case ui::EditAction::Select:
    case ui::EditAction::SelectAll:
      return false;
    case ui::EditAction::Copy:
      return true;
  }
  return ui::Control::canPerformAction(action, sender);
}

// The highlight is dropped even when there was no delegate or message to copy for.
void VLInstantMessageView::copy(const void*) {
  if (delegate_ && instantMessage_) delegate_->didCopyTextFromInstantMessageView(instantMessage_->text(), *this);
  becomeUnhighlighted();
}

void VLInstantMessageView::becomeUnhighlighted() {
  if (delegate_) delegate_->instantMessageViewDidBecomeUnhighlighted(*this);
}

// ---- touches ----

void VLInstantMessageView::shouldHideKeyboard() {
  // A set timer means a request is waiting or the quiet period is running. After a tap at 0 ms the
  // notification goes out at 250 ms, and further taps are ignored until about 750 ms.
  if (hideKeyboardTimer_) return;
  std::weak_ptr<VLInstantMessageView> weak = std::static_pointer_cast<VLInstantMessageView>(shared_from_this());
  hideKeyboardTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(250), [weak] {
    if (auto v = weak.lock()) v->reallyHideKeyboard();
  });
}

void VLInstantMessageView::reallyHideKeyboard() {
  std::weak_ptr<VLInstantMessageView> weak = std::static_pointer_cast<VLInstantMessageView>(shared_from_this());
  // A quiet half second in which further taps do nothing.
  hideKeyboardTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(500), [weak] {
    if (auto v = weak.lock()) v->hideKeyboardTimer_.reset();
  });
  fnd::NotificationCenter::defaultCenter().post(kChatViewShouldDisplayFully, this);
}

void VLInstantMessageView::touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  auto self = shared_from_this();  // the handlers below may release the view's holders
  if (auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(instantMessage_)) {
    // Expects this view to sit in an envelope that sits in the chat view. With any other parent
    // the cast gives null and the document is not displayed.
    ui::View* envelope = superview();
    auto* area = envelope ? dynamic_cast<VLChatView*>(envelope->superview()) : nullptr;
    if (area && area->chat()) {
      if (auto delegate = area->chat()->delegate()) {
        const ui::Point point = convertPointTo({20, 15}, area->superview());
        delegate->displayDocumentForMessageFromPoint(document, point);
      }
    }
  } else if (instantMessage_) {
    // The addresses are copied out before any is opened, so the loop doesn't depend on the message
    // staying unchanged while openURL runs. Attributes without a URL string are skipped.
    std::vector<std::string> links;
    for (const fnd::Dict& entry : instantMessage_->attributes()) {
      if (const std::string* url = entry.get(model::VLIMAttributeURL).asString()) links.push_back(*url);
    }
    for (const std::string& url : links) ui::Application::shared().openURL(url);
  }
  auto& menu = ui::MenuController::shared();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  fnd::NotificationCenter::defaultCenter().post(kVLInstantMessageViewTouchedNotification, this);
  ui::Control::touchesEnded(touches, event);
}

// The keyboard is checked before the gesture's state, so several reports of one press may ask to
// hide it; the timer in shouldHideKeyboard merges them. The menu is shown only for the Began
// state, so later reports of the same press don't show it again.
void VLInstantMessageView::handleLongPressFrom(ui::GestureRecognizer& recognizer) {
  if (widgets::KeyboardListener::sharedInstance().keyboardVisible()) {
    shouldHideKeyboard();
    return;
  }
  if (recognizer.state() != ui::GestureState::Began) return;
  if (!becomeFirstResponder()) {
    model::log(model::kLogLevelState, "handleLongPressFrom", "couldn't become first responder");
    return;
  }
  auto& menu = ui::MenuController::shared();
  menu.setTargetRect({0, 0, 0, 0}, shared_from_this());
  menu.setMenuVisible(true, true);
  // Posted before the delegate hears of the highlight, because this view observes the notification
  // as well: in the reverse order it would clear its own new highlight.
  fnd::NotificationCenter::defaultCenter().post(kVLInstantMessageViewTouchedNotification, this);
  if (delegate_) delegate_->instantMessageViewDidBecomeHighlighted(*this);
}

// ---- drawing ----

void VLInstantMessageView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const ui::Rect b = bounds();
  if (drawsSeparator_) {
    ctx.save();
    ctx.setStrokeColor(ui::Color::white(0, 0.2));
    ctx.beginPath();
    // The line runs along the top edge, inset 10 points on the left and 11 on the right: at a
    // width of 200 it goes from x 10 to 189.
    ctx.moveTo({b.x() + 10, b.y()});
    ctx.lineTo({b.maxX() - 11, b.y()});
    ctx.strokePath();
    ctx.restore();
  }
  if (!instantMessage_) return;
  const bool document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(instantMessage_) != nullptr;
  // Plain text takes the simple path, inset 10 points on each side, so a width of 200 leaves 180
  // for wrapping. A document goes on to the rich text drawing even when it has no attributes.
  if (instantMessage_->attributes().empty() && !document) {
    ctx.setFillColor(ui::Color::black());
    ctx.drawText(instantMessage_->text(), ui::Rect{b.x() + 10, b.y() + 10, b.width() - 20, b.height() - 20},
                 ui::Font::system(14), ui::LineBreak::WordWrap);
    return;
  }
  drawMessageThroughRichText(ctx, b, instantMessage_);
}

}  // namespace chat
