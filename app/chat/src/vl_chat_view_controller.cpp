/*
 * Runs the screen of one conversation: it builds the message area, the input bar and the options
 * strip or header around them, and keeps them in step with the chat and the keyboard. A screen has
 * to be made with initWithChatUsingMode(), because its observers and delegates need weak pointers
 * that exist only once a shared pointer owns it. Messages reach the area in bulk through
 * updateChatViewForNewMessages() or singly through chatDidAddMessage(), and both move
 * lastDisplayedMessage_, the mark from which the next catch-up starts. File offers pass through
 * one question at a time, with the rest held in waitingOffers_. Sending, sounds, read marks and
 * similar outside work go through the callbacks in seams_, which may be empty and are tested
 * before each call.
 */
#include "chat/vl_chat_view_controller.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <typeinfo>
#include <utility>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "base/foundation_additions.h"
#include "chat/vl_chat_media_viewer.h"
#include "chat_format.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_sound_set.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message_authorization.h"
#include "toolkit/string_additions.h"
#include "ui/animation.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/bar_button_item.h"
#include "ui/device.h"
#include "ui/keyboard.h"
#include "ui/renderer.h"
#include "ui/window.h"
#include "ui/navigation_controller.h"
#include "widgets/colors.h"
#include "widgets/navigation_controller.h"

namespace chat {

namespace {

// The slot is weak, so remembering a screen does not keep it alive after its owners let it go.
// Being a function's static, it is made at the first call.
std::weak_ptr<VLChatViewController>& currentSlot() {
  static std::weak_ptr<VLChatViewController> slot;
  return slot;
}

// Kept apart from currentSlot() because several tablet pages can exist at once, and the one made
// last need not be the one in view.
std::weak_ptr<VLChatViewController>& pageInViewSlot() {
  static std::weak_ptr<VLChatViewController> slot;
  return slot;
}

// Taken off the application frame's height in loadView(): a frame 460 high gives a view 416 high.
constexpr double kNavigationBarHeight = 44;
constexpr int kCommOptionsTag = 5337;
constexpr double kCommOptionsStripHeight = 44;
constexpr double kContactOptionsButtonWidth = 33;

bool interfaceIsLandscape() { return ui::isLandscape(ui::Application::shared().statusBarOrientation()); }

// Spaces and tabs off both ends; line breaks stay.
std::string trimmedSpacesAndTabs(const std::string& text) {
  // Only the outer blanks go, and a line break counts as text. So " hi\t\n " becomes "hi\t\n": the
  // tab stays because the line break after it ends the search from the right.
  const size_t first = text.find_first_not_of(" \t");
  // Text made of blanks alone has no first character to keep, and substr() would throw if given
  // npos as its start.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Does only what needs no shared pointer to the screen, since shared_from_this() cannot work
// before make_shared has finished; the rest waits for initWithChatUsingMode(). The body reads the
// identity through chat_, because the parameter has been moved from by then.
VLChatViewController::VLChatViewController(model::VLChatPtr chat, int32_t mode, VLChatScreenSeams seams)
    : chat_(std::move(chat)), mode_(mode), seams_(std::move(seams)) {
  setHidesBottomBarWhenPushed(true);
  if (auto remote = remoteIdentity()) setTitle(remote->rawID());
  isLandscape_ = interfaceIsLandscape();
}

// Finishes what the constructor cannot: it hooks the screen up to its chat, the notification bars
// and the notification center, then fills the navigation item. The chat may be null, in which case
// there is no delegate to set and no title view.
std::shared_ptr<VLChatViewController> VLChatViewController::initWithChatUsingMode(model::VLChatPtr chat, int32_t mode,
                                                                                  VLChatScreenSeams seams) {
  auto screen = std::make_shared<VLChatViewController>(std::move(chat), mode, std::move(seams));
  if (screen->chat_) screen->chat_->setDelegate(std::weak_ptr<model::VLChatDelegate>(screen));
  screen->notificationBars_ = VLChatNotificationBarController::create(screen->seams_.coalescedContact);
  // This is a raw pointer, unlike the chat's weak one, so the destructor has to clear it.
  screen->notificationBars_->setDelegate(screen.get());
  screen->observe();
  if (ui::Device::current().isPad()) {
    // The tablet's pages carry the composite bar item and no back button.
    if (auto delegate = base::applicationDelegate())
      delegate->createCompositeRightBarButtonItemForNavigationItem(*screen->navigationItem());
    screen->navigationItem()->setHidesBackButton(true);
  }
  // The title: the contact's first name after its availability.
  if (auto remote = screen->remoteIdentity()) {
    auto title = VLChatNavBarTitleView::create({0, 0, 200, 30});
    auto contact = screen->seams_.coalescedContact ? screen->seams_.coalescedContact(remote) : nullptr;
    // awaitsAnswer() may be true only when the chat has an authorization request, as both are
    // dereferenced here without another test.
    if (screen->awaitsAnswer()) {
      // A stranger asking to be added is named as her request names her.
      nameInTitle(*title, contact, *screen->chat_->authorizationRequest());
    } else if (contact) {
      title->setContact(contact);
    } else {
      title->setTitle(remote->rawID());
    }
    // The icon stands for presence, so a contact with no IM account gets none.
    if (contact && !contact->IMAccounts().empty() && screen->seams_.availabilityIcon) {
      title->setIcon(ui::Image::named(screen->seams_.availabilityIcon(remote)));
    }
    screen->navigationItem()->setTitleView(title);
  }
  // The phone's contact-options button.
  if (!ui::Device::current().isPad()) {
    auto options = ui::BarButtonItem::withImage(ui::Image::named("contact_options_icon.png"));
    options->setWidth(kContactOptionsButtonWidth);
    // The button hangs on the screen's own navigation item, so a strong capture in its handler
    // could keep the screen alive through itself.
    std::weak_ptr<VLChatViewController> weak = screen;
    options->setTarget(std::weak_ptr<void>(screen), [weak](ui::BarButtonItem& item) {
      if (auto shown = weak.lock()) shown->showContactOptions(item.view());
    });
    screen->navigationItem()->setRightBarButtonItem(options);
  }
  // The latest screen made takes the slot, whether or not it is showing yet.
  currentSlot() = screen;
  return screen;
}

VLChatViewController::~VLChatViewController() {
  // The timers' work holds the screen weakly and would do nothing now, but invalidating them
  // spares the run loop the empty calls.
  for (const auto& timer : timers_) timer->invalidate();
  // The notification bars and the input bar hold the screen by raw pointer and may be kept alive
  // by others, so they must let go of it before its memory does.
  if (notificationBars_) notificationBars_->setDelegate(nullptr);
  if (inputBar_) inputBar_->setDelegate(nullptr);
  if (hideCommOptionsTimer_) hideCommOptionsTimer_->invalidate();
  // currentSlot() holds this screen weakly: it expires with it and never
  // names a screen made later.
}

std::shared_ptr<VLChatViewController> VLChatViewController::currentController() {
  // A page marked as in view wins over the screen made last. Both slots may have expired, so
  // callers must expect null.
  if (auto page = pageInViewSlot().lock()) return page;
  return currentSlot().lock();
}

// Passing null clears the mark, and currentController() then falls back to the screen made last.
void VLChatViewController::setPageInView(const std::shared_ptr<VLChatViewController>& screen) {
  pageInViewSlot() = screen;
}

// Gives the partner's side whichever way the message went: the recipient of a message sent from
// here, the sender of one that came in. A null message gives null, so callers may pass a lookup's
// result straight in.
model::VLIdentityPtr VLChatViewController::remotePartyOf(const model::VLInstantMessagePtr& message) {
  if (!message) return nullptr;
  return message->isLocal() ? message->recipient() : message->sender();
}

model::VLIdentityPtr VLChatViewController::remoteIdentity() const { return chat_ ? chat_->remoteIdentity() : nullptr; }

// Runs work on the main run loop after a delay, unless the screen has gone by then. The delay is
// cut to whole milliseconds, so 0.2 becomes 200. The timer stays in timers_ after it fires, and
// the destructor invalidates them all.
void VLChatViewController::after(double seconds, std::function<void(VLChatViewController&)> work) {
  std::weak_ptr<VLChatViewController> weak = std::static_pointer_cast<VLChatViewController>(shared_from_this());
  timers_.push_back(fnd::RunLoop::main().performAfter(fnd::Ms(static_cast<int64_t>(seconds * 1000)), [weak, work] {
    if (auto screen = weak.lock()) work(*screen);
  }));
}

// Sets up the observers that are not tied to one appearance; those for the keyboard and the shake
// are made anew in viewWillAppear(). Must run after a shared pointer owns the screen, because the
// handlers keep a weak pointer to it.
void VLChatViewController::observe() {
  std::weak_ptr<VLChatViewController> weak = std::static_pointer_cast<VLChatViewController>(shared_from_this());
  auto& center = fnd::NotificationCenter::defaultCenter();
  auto on = [&](const char* name, std::function<void(VLChatViewController&, const fnd::Notification&)> handler) {
    // No sender is named, so a notification about another conversation arrives as well, and a
    // handler that cares must check for itself, as outgoingMessageHasFailed() does.
    observers_.emplace_back(center, center.addObserver(name, nullptr, [weak, handler](const fnd::Notification& n) {
      if (auto screen = weak.lock()) handler(*screen, n);
    }));
  };
  on(kChatViewShouldDisplayFully, [](VLChatViewController& s, const fnd::Notification&) { s.shouldDismissKeyboard(); });
  on(messaging::kVLBackendIMKorviSendIMFailure,
     [](VLChatViewController& s, const fnd::Notification& n) { s.outgoingMessageHasFailed(n); });
  on(ui::kApplicationWillResignActiveNotification,
     [](VLChatViewController& s, const fnd::Notification&) { s.isAppActive_ = false; });
  on(ui::kApplicationDidBecomeActiveNotification,
     [](VLChatViewController& s, const fnd::Notification&) { s.isAppActive_ = true; });
  on(kChatViewControllerUnreadMessage, [](VLChatViewController& s, const fnd::Notification&) { s.unreadMessage(); });
  on(ui::kApplicationWillTerminateNotification,
     [](VLChatViewController& s, const fnd::Notification&) { s.applicationWillTerminate(); });
  on(messaging::kVLCredentialManagerLoginSuccess,
     [](VLChatViewController& s, const fnd::Notification& n) { s.successfullyLoggedIn(n); });
  on(messaging::kConnectorIMKorviDisconnected,
     [](VLChatViewController& s, const fnd::Notification&) { s.imKorviDisconnected(); });
  // The title's dot shows presence only while connected (as the Contacts
  // rows do): presence taken in before the connection was complete is shown
  // once it is, and a disconnection greys it.
  on(messaging::kConnectorIMKorviConnectedSuccessfully,
     [](VLChatViewController& s, const fnd::Notification&) { s.presenceValuesChanged(fnd::Notification{}); });
  // The last argument tells contactDidChange() whether the contact was deleted (true) or altered
  // (false).
  on(model::kVLContactDidChangeNotification,
     [](VLChatViewController& s, const fnd::Notification& n) { s.contactDidChange(n, false); });
  on(model::kVLContactWasDeletedNotification,
     [](VLChatViewController& s, const fnd::Notification& n) { s.contactDidChange(n, true); });
  on(model::kVLIdentityAvailabilityDidChange,
     [](VLChatViewController& s, const fnd::Notification& n) { s.identityAvailabilityUpdated(n); });
  on(model::kVLContactPresenceValuesChangedNotification,
     [](VLChatViewController& s, const fnd::Notification& n) { s.presenceValuesChanged(n); });
}

// ---- the view ----

void VLChatViewController::loadView() {
  const ui::Rect app = ui::Application::shared().applicationFrame();
  ui::Rect frame{0, 0, app.width(), app.height() - kNavigationBarHeight};
  // A screen made in landscape starts from this fixed size instead of the application frame.
  if (isLandscape_) frame = {0, 0, 480, 300};
  auto background = VLChatBackgroundView::create(frame);
  background->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  background_ = background;
  // Read out as one summary: "Conversation with" the title, or the partner's ID.
  background->setAccessibilityTraits(background->accessibilityTraits() | ui::kAccessibilityTraitSummaryElement);
  const auto remote = remoteIdentity();
  background->setAccessibilityLabel(fillObjectFormat(fnd::Bundle::localized("Conversation with %@"),
                                                     {!title().empty() ? title() : remote ? remote->rawID() : ""}));
  setView(background);
  const double h = VLChatInputBar::defaultHeight();
  const bool pad = ui::Device::current().isPad();
  // A phone makes a new bar on each load. A tablet does so only if its container has given none,
  // so that a page can still work by itself.
  if (!pad || !inputBar_) {
    // The tablet's pages share the container's bar, given before the view.
    inputBar_ = VLChatInputBar::create({0, frame.height() - h, frame.width(), h});
    background->addSubview(inputBar_);
  }
  inputBar_->setDelegate(this);
  setupNetworkSelector();
  background->setInputBar(inputBar_);
  const double top = pad ? KPiPadChatHeaderViewController::kHeight : 0;
  // The message area takes what the input bar leaves: with a view 416 high and a bar 40 high, 376
  // on the phone. On the tablet the header's height comes off too, and the area starts below it.
  chatView_ = VLChatView::create({0, top, frame.width(), frame.height() - h - top});
  chatView_->setChat(chat_);
  chatView_->setActionsDelegate(std::static_pointer_cast<VLChatViewController>(shared_from_this()));
  chatView_->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(
      std::static_pointer_cast<VLChatViewController>(shared_from_this())));
  if (!ui::Device::current().isPad()) {
    commOptionsController_ = seams_.makeCommOptions ? seams_.makeCommOptions(*this, remoteIdentity()) : nullptr;
    // With no controller an empty view stands in for the strip, so the lines below need no null
    // test.
    commOptions_ = commOptionsController_ ? commOptionsController_->view() : ui::View::create();
    // The strip lies inside the scrolling area from -44 to 0, just above the start of the content,
    // so it scrolls with the messages and covers none of them.
    commOptions_->setFrame({0, -kCommOptionsStripHeight, chatView_->bounds().width(), kCommOptionsStripHeight});
    commOptions_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleBottomMargin);
    commOptions_->setTag(kCommOptionsTag);
    chatView_->addSubview(commOptions_);
  }
  if (seams_.isBuddy) chatView_->setBuddyCheck(seams_.isBuddy);
  chatView_->setLastEnvelopeRect({0, 0, frame.width(), 0});
  chatView_->configureActionsViewWithAnimation(false);
  if (pad) {
    // The header has to be made before the next line, which dereferences chatHeader_ and slips the
    // message area in beneath its view.
    loadChatHeader(chatView_->bounds());
    background->insertSubviewBelow(chatView_, *chatHeader_->view());
  } else {
    background->addSubview(chatView_);
  }
  background->setChatView(chatView_);
  // The new bar and area stand at their lowest position. An amount left from an earlier view would
  // make setMovedUpAmount() take an equal request as already done and leave the bar under the
  // keyboard.
  movedUpAmount_ = 0;
  if (isLandscape_ && !ui::Device::current().isPad()) insertNavigationBarForLandscape();
  // Text given before the view existed.
  if (pendingText_) {
    // Fills the bar without opening the keyboard, which setText() does open when the bar already
    // exists.
    inputBar_->setText(*pendingText_);
    pendingText_.reset();
  }
}

// Text given before there is a bar waits in pendingText_, where a second call replaces the first,
// until loadView() puts it in. A tablet page that already has the container's bar passes it on at
// once.
void VLChatViewController::setText(const std::string& text) {
  if (!inputBar_) {
    pendingText_ = text;
    return;
  }
  inputBar_->setText(text);
  inputBar_->openTextInput();
}

void VLChatViewController::viewWillAppear(bool) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLChatViewController> weak = std::static_pointer_cast<VLChatViewController>(shared_from_this());
  // Dropping the old handles first keeps a second appearance with no disappearance between from
  // answering each keyboard event twice.
  keyboardObservers_.clear();
  keyboardObservers_.emplace_back(center, center.addObserver(ui::kKeyboardWillShowNotification, nullptr,
                                                             [weak](const fnd::Notification& n) {
                                                               if (auto s = weak.lock()) s->keyboardWillShow(n);
                                                             }));
  keyboardObservers_.emplace_back(center, center.addObserver(ui::kKeyboardWillHideNotification, nullptr,
                                                             [weak](const fnd::Notification&) {
                                                               if (auto s = weak.lock()) s->keyboardWillHide();
                                                             }));
  for (const char* name : {ui::kKeyboardDidShowNotification, ui::kKeyboardDidHideNotification}) {
    keyboardObservers_.emplace_back(center, center.addObserver(name, nullptr, [weak](const fnd::Notification&) {
      // By now the keyboard has finished moving and the area has its new height, so the newest
      // message can be brought into view.
      if (auto s = weak.lock(); s && s->chatView_) s->chatView_->scrollToNewContent();
    }));
  }
  // A shake of the device while the conversation shows buzzes its partner.
  keyboardObservers_.emplace_back(center, center.addObserver(ui::kWindowShakeNotification, nullptr,
                                                             [weak](const fnd::Notification&) {
                                                               // The window's notification is turned into a motion
                                                               // event, so a shake takes the same path through
                                                               // motionEnded() as one delivered directly.
                                                               ui::Event shake;
                                                               shake.type = ui::Event::Type::Motion;
                                                               auto s = weak.lock();
                                                               // Of the tablet's pages only the one in view.
                                                               if (s && ui::Device::current().isPad() &&
                                                                   pageInViewSlot().lock() &&
                                                                   pageInViewSlot().lock() != s)
                                                                 return;
                                                               if (s) s->motionEnded(shake);
                                                             }));
  // With nothing typed and no insertion open, the bar goes back to the bottom. A draft or an open
  // insertion keeps its raised place.
  if (inputBar_ && inputBar_->text().empty() && !inputBar_->isInserting()) {
    setMovedUpAmount(0, false);
    inputBar_->hideInsertionKeyboardWithAnimation(false);
  }
  if (seams_.setAllowChatLandscape) seams_.setAllowChatLandscape(true);
  // The device may have been turned upright while another screen covered this one. The phone's
  // extra navigation bar then goes, and the flag is brought up to date.
  if (!interfaceIsLandscape() && isLandscape_) {
    if (!ui::Device::current().isPad()) removeNavigationBarForLandscape();
    isLandscape_ = false;
  }
}

// The first appearance puts off filling the area by 0.2 seconds through insertChat(). Later ones
// find addedInitialChats_ set, scroll to the end and mark the chat read at once.
void VLChatViewController::viewDidAppear(bool animated) {
  if (addedInitialChats_) {
    chatView_->scrollToNewContent();
    if (chat_ && !chat_->instantMessages().empty() && inputBar_->text().empty()) {
      setMovedUpAmount(0, animated);
      inputBar_->closeTextInput();
      inputBar_->hideInsertionKeyboardWithAnimation(animated);
    }
    if (chat_ && chat_->instantMessages().empty() && (mode_ & kVLChatViewModeOpenTextInput)) {
      // The flag is used up even when an unanswered add request keeps the keyboard closed, so
      // coming back to the screen later does not spring it open.
      mode_ &= ~kVLChatViewModeOpenTextInput;
      if (!awaitsAnswer()) after(0.2, [](VLChatViewController& s) { s.inputBar_->openTextInput(); });
    }
    if (seams_.markRead) seams_.markRead(chat_);
  } else {
    after(0.2, [](VLChatViewController& s) { s.insertChat(); });
  }
  if (mode_ & kVLChatViewModeSendPhoto) {
    // A conversation with messages opens its text input before the photo choice. Both are queued
    // with the same delay, and on a first appearance behind insertChat().
    if (chat_ && !chat_->instantMessages().empty()) {
      after(0.2, [](VLChatViewController& s) { s.inputBar_->openTextInput(); });
    }
    after(0.2, [](VLChatViewController& s) { s.inputBar_->showSendPhoto(); });
    // Cleared now and not when the timer fires, so another appearance within the 0.2 seconds does
    // not ask for a photo twice.
    mode_ &= ~kVLChatViewModeSendPhoto;
  }
  showCommOptionsAnimated(true);
}

void VLChatViewController::viewWillDisappear(bool) {
  // A covered screen must not move its bar for another screen's keyboard or buzz the partner at a
  // shake, and a photo still decoding must not open over whatever is shown next.
  keyboardObservers_.clear();
  forgetTappedPhoto();
}

void VLChatViewController::viewDidDisappear(bool) {
  auto nav = navigationController();
  const auto self = shared_from_this();
  // Still being in the stack means the screen was only covered by another one, and landscape stays
  // allowed. Once it has been popped, or has no navigation controller, the permission is
  // withdrawn.
  const bool stacked =
      nav && std::find(nav->viewControllers().begin(), nav->viewControllers().end(), self) != nav->viewControllers().end();
  if (!stacked && seams_.setAllowChatLandscape) seams_.setAllowChatLandscape(false);
}

// ---- filling the area ----

void VLChatViewController::updateChatViewForNewMessages(bool more) {
  // Fills the area once when more is false; when it is true, adds what came after
  // lastDisplayedMessage_. Without a view or a chat it does nothing and leaves addedInitialChats_
  // unset, so a later call can still do the first fill.
  if (!chatView_ || !chat_) return;
  if (addedInitialChats_ && !more) return;
  if (!chat_->instantMessages().empty() || chat_->authorizationRequest()) {
    if (seams_.willLoadView) seams_.willLoadView(chat_);
    auto lastIncoming = chat_->lastIncomingMessage();
    // Answers go out the way the partner last wrote: if that was from a telephone and SMS is
    // active, SMS is selected. With no incoming message the cast gives null and the choice stays.
    if (std::dynamic_pointer_cast<model::VLIdentityTelephone>(remotePartyOf(lastIncoming)) &&
        (inputBar_->activeNetworks() & kVLChatNetworkSMS)) {
      inputBar_->setSelectedNetwork(kVLChatNetworkSMS);
    }
    // Has to run before markRead() at the end, since it walks back over as many messages as are
    // still unread.
    checkForSpecialMessages();
    const auto& messages = chat_->instantMessages();
    if (more) {
      // From the last message shown, whatever was placed after it (a failure
      // or an add request), so that nothing that arrived meanwhile is missed.
      auto at = std::find(messages.begin(), messages.end(), lastDisplayedMessage_);
      // With A, B, C, D in the chat and B shown last, the next index is 2, and C and D are added.
      // If nothing has been shown yet it starts at 0. If the last one shown has left the list it
      // starts at the end and adds nothing, because starting over would repeat messages already
      // shown.
      size_t next = at == messages.end() ? (lastDisplayedMessage_ ? messages.size() : 0)
                                         : static_cast<size_t>(at - messages.begin()) + 1;
      // The list is read afresh on each turn, so a message that arrives while the loop runs is
      // taken in too.
      for (; next < chat_->instantMessages().size(); ++next) addInstantMessage(chat_->instantMessages()[next]);
      // The request may already stand in the area, put there by
      // chatDidReceiveAuthorizationRequest(), and must not appear twice.
      if (chat_->shouldProcessAuthorizationRequest() && !chatView_->hasAddRequestMessage()) {
        chatView_->addAddRequestMessage(chat_->authorizationRequest());
      }
    } else {
      // A copy, because the loop calls out to the seams and the view, and a change to the chat's
      // list meanwhile would break an iteration over the list itself.
      const std::vector<model::VLInstantMessagePtr> all = messages;
      for (const auto& message : all) {
        if (seams_.interrogate) seams_.interrogate(message);
        chatView_->addInstantMessageAndScroll(message, true);
        lastDisplayedMessage_ = message;
      }
      if (chat_->shouldProcessAuthorizationRequest()) chatView_->addAddRequestMessage(chat_->authorizationRequest());
    }
  }
  // Set even for an empty conversation: the first fill is done, and what comes later arrives as an
  // addition.
  addedInitialChats_ = true;
  if (inputBar_->text().empty() && !inputBar_->isInserting()) {
    setMovedUpAmount(0, true);
    inputBar_->closeTextInput();
  }
  if (chat_->instantMessages().empty() && (mode_ & kVLChatViewModeOpenTextInput)) {
    // While an add request waits for its answer the keyboard stays closed, but the wish to open it
    // is still used up by the next line.
    if (!awaitsAnswer()) inputBar_->openTextInput();
    mode_ &= ~kVLChatViewModeOpenTextInput;
  }
  if (seams_.markRead) seams_.markRead(chat_);
}

void VLChatViewController::addInstantMessage(const model::VLInstantMessagePtr& message) {
  if (!chatView_ || !message) return;
  chatView_->addInstantMessage(message);
  chatView_->configureActionsViewForNewMessage();
  // Only a message in the chat's own list may become the mark. One that is shown but not listed
  // could not be found by the next catch-up, which would then take everything as shown and add
  // nothing.
  if (std::find(chat_->instantMessages().begin(), chat_->instantMessages().end(), message) !=
      chat_->instantMessages().end()) {
    lastDisplayedMessage_ = message;
  }
}

// Shows the message at once but leaves the sound to the idle queue; the notification comes back
// through observe() to unreadMessage(). Messages sent from here make no sound by this path.
void VLChatViewController::chatDidAddMessage(model::VLChat&, const model::VLInstantMessagePtr& message) {
  addInstantMessage(message);
  if (message && !message->isLocal()) {
    fnd::NotificationQueue::forLoop(fnd::RunLoop::main())
        .enqueueWhenIdle(fnd::Notification{kChatViewControllerUnreadMessage, this, nullptr, {}}, true);
  }
}

void VLChatViewController::unreadMessage() {
  if (!seams_.playSound || !chat_) return;
  // A pending buzz replaces the ordinary sound once. Its mark is cleared here, or every later
  // message would buzz as well.
  if (chat_->buzzPending()) {
    chat_->setBuzzPending(false);
    seams_.playSound(messaging::kVLSoundEventBuzz);
  } else {
    seams_.playSound(messaging::kVLSoundEventReceiveMessage);
  }
}

void VLChatViewController::chatDidReceiveAuthorizationRequest(model::VLChat&,
                                                              const model::VLInstantMessageAuthorizationPtr& request) {
  fnd::NotificationQueue::forLoop(fnd::RunLoop::main())
      .enqueueWhenIdle(fnd::Notification{kChatViewControllerUnreadMessage, this, nullptr, {}}, true);
  // Before the view is loaded only the sound is asked for. The request is then placed by
  // updateChatViewForNewMessages(), if the chat still wants it processed.
  if (!chatView_) return;
  chatView_->configureActionsViewWithAnimation(true);
  chatView_->addAddRequestMessage(request);
}

void VLChatViewController::chatDidReceiveDismissAuthorizationRequestWithStatus(
    model::VLChat&, const model::VLInstantMessageAuthorizationPtr&, int32_t) {
  if (chatView_) chatView_->removeAddRequestMessage();
}

// ---- file-transfer offers ----

void VLChatViewController::chatDidReceiveFileTransferInvite(model::VLChat& chat,
                                                            const model::VLInstantMessageDocumentPtr& document) {
  // An offer is asked about once: the pass over the conversation's new
  // messages meets the offer its invite asks about as well, and an offer
  // answered (here, or its transfer under way or over) is not asked again.
  if (!document || document->ignoreEcho() || document->status() > model::VLInstantMessageDocument::kStatusOffered)
    return;
  if (document->alertView() && document->alertView()->isVisible()) return;
  // One question at a time: a burst of offers would stack their alerts, each
  // darkening the screen further.
  if (fileTransferAlertView_ && fileTransferAlertView_->isVisible()) {
    // The waiting offers are held weakly, so one whose message is gone simply expires. The search
    // keeps an offer met twice from being asked about twice.
    const bool waiting = std::any_of(waitingOffers_.begin(), waitingOffers_.end(),
                                     [&](const auto& held) { return held.lock() == document; });
    if (!waiting) waitingOffers_.push_back(document);
    return;
  }
  // Named as the contacts know the sender now: the conversation keeps the
  // contact it was made with, which is only the account name when its first
  // message came in before the buddy list with the names was applied.
  model::VLContactPtr sender = chat.participants().empty() ? nullptr : chat.participants().front();
  if (const model::VLIdentityPtr remote = chat.remoteIdentity(); remote && seams_.coalescedContact) {
    if (model::VLContactPtr current = seams_.coalescedContact(remote)) sender = current;
  }
  const std::string who = sender ? sender->displayName() : std::string();
  // "Decline" is button 0 and "Accept" button 1, and clickedButtonAtIndex() relies on this order:
  // index 1 accepts, anything else declines.
  auto alert = ui::AlertView::create(
      fnd::Bundle::localized("Incoming File Transfer"),
      fillObjectFormat(fnd::Bundle::localized("%@ would like to send you %@ (%@)."),
                       {who, document->name(), base::fileSizeFromBytes(document->size())}),
      std::static_pointer_cast<VLChatViewController>(shared_from_this()), fnd::Bundle::localized("Decline"),
      {fnd::Bundle::localized("Accept")});
  alert->setTag(0);
  // This link is how clickedButtonAtIndex() finds the offer that an alert belongs to, so it must
  // be set before the alert can be answered.
  document->setAlertView(alert);
  fileTransferAlertView_ = alert;
  alert->show();
}

void VLChatViewController::clickedButtonAtIndex(ui::AlertView& alert, int index) {
  if (alert.tag() == 1) {  // "Spam Report Sent": "Ignore" ignores
    if (index == 1) ignoreUser();
    return;
  }
  if (alert.tag() != 0) return;
  // Tells didDismissWithButtonIndex() that a button closed the question, so that it goes on to the
  // next waiting offer. It is set before the search, so the queue moves on even if no transfer
  // matches the alert.
  offerAnswered_ = true;
  if (!seams_.fileTransfers) return;
  for (const auto& document : seams_.fileTransfers()) {
    if (document->alertView().get() != &alert) continue;
    if (seams_.sendResponse) seams_.sendResponse(index == 1, document);
    document->setAlertView(nullptr);
    // Marks the offer as dealt with: chatDidReceiveFileTransferInvite() turns it away from now on,
    // even while its status still says offered.
    document->setIgnoreEcho(true);
    return;
  }
}

void VLChatViewController::didDismissWithButtonIndex(ui::AlertView& alert, int) {
  if (alert.tag() != 0 || &alert != fileTransferAlertView_.get()) return;
  // A question closed unanswered (a disconnection) leaves the waiting offers
  // for the conversation's next opening, which asks about them again.
  const bool answered = std::exchange(offerAnswered_, false);
  // Cleared before the loop, which tests this pointer to learn whether a new question was opened.
  // The alert may be freed here, so it must not be used below.
  fileTransferAlertView_.reset();
  if (!answered || !chat_) return;
  while (!waitingOffers_.empty()) {
    auto next = waitingOffers_.front().lock();
    // Taken out before it is asked about. Of three waiting offers, the first freed, the second no
    // longer open and the third still offered, two are dropped and the third gets the question;
    // the loop then stops until that one is answered.
    waitingOffers_.erase(waitingOffers_.begin());
    if (!next || next->status() != model::VLInstantMessageDocument::kStatusOffered) continue;
    chatDidReceiveFileTransferInvite(*chat_, next);
    if (fileTransferAlertView_) return;
  }
}

void VLChatViewController::imKorviDisconnected() {
  // Closes the question without answering it: the transfer is not declined.
  if (fileTransferAlertView_) fileTransferAlertView_->dismissWithClickedButtonIndex(0, true);
  presenceValuesChanged(fnd::Notification{});
}

// Makes two passes for offers from the partner: back over the unread messages, then over the whole
// conversation. chatDidReceiveFileTransferInvite() decides whether each one is asked about now,
// held or left alone.
void VLChatViewController::checkForSpecialMessages() {
  if (!chat_) return;
  const auto& messages = chat_->instantMessages();
  // Messages of every kind use up the count: with ten messages and three unread, the tenth, ninth
  // and eighth are looked at. The walk starts at the newest, so the latest offer gets the question
  // and older ones wait behind it.
  size_t left = chat_->numberOfUnreadMessages();
  for (auto it = messages.rbegin(); it != messages.rend() && left > 0; ++it, --left) {
    auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(*it);
    if (document && !document->isLocal() && !document->isEcho()) chatDidReceiveFileTransferInvite(*chat_, document);
  }
  // Read or not, an offer still waiting for its answer with no question on
  // the screen asks too: one kept from an earlier run, or one whose question
  // a disconnection closed. One asking already is left alone.
  for (const auto& message : messages) {
    // Offers from the first pass come up again here and are turned away, as their alert is on the
    // screen or they are already in waitingOffers_.
    auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(message);
    if (document && !document->isLocal() && !document->isEcho() &&
        document->status() == model::VLInstantMessageDocument::kStatusOffered)
      chatDidReceiveFileTransferInvite(*chat_, document);
  }
}

// ---- opening chat items ----

void VLChatViewController::displayDocumentForMessageFromPoint(const model::VLInstantMessagePtr& message,
                                                              ui::Point point) {
  // An offer still waiting for its answer asks for it again.
  if (auto offer = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(message);
      offer && chat_ && !offer->isLocal() && !offer->isEcho() &&
      offer->status() == model::VLInstantMessageDocument::kStatusOffered) {
    chatDidReceiveFileTransferInvite(*chat_, offer);
    return;
  }
  auto nav = navigationController();
  if (auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(message)) {
    // A new tap on a photo replaces an earlier one still waiting for its picture, so at most one
    // viewer can come of them.
    forgetTappedPhoto();
    if (!nav) return;
    // The order matters: a picture that is there is opened, a refused one is reported, and one
    // still decoding is waited for. A photo in none of these states does nothing, and no photo
    // falls through to the document code below.
    if (photo->image()) {
      openPhoto(*photo, point);
    } else if (photo->isPictureRefused()) {
      showPhotoCannotBeShown();
    } else if (photo->isDecoding()) {
      // The tap is kept: the viewer opens when the picture comes.
      auto& center = fnd::NotificationCenter::defaultCenter();
      std::weak_ptr<VLChatViewController> weak = std::static_pointer_cast<VLChatViewController>(shared_from_this());
      tappedPhoto_ = photo;
      // The observer is bound to this one photo, so other pictures being decoded do not call it.
      // The tapped point is kept in the handler, for the viewer to start from.
      tappedPhotoObserver_ = fnd::ObserverHandle(
          center, center.addObserver(model::kVLInstantMessagePhotoPictureNotification, photo.get(),
                                     [weak, point](const fnd::Notification&) {
                                       if (auto screen = weak.lock()) screen->tappedPhotoDecoded(point);
                                     }));
    }
    return;
  }
  auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(message);
  if (!document || !document->path() || !nav) return;
  std::string ext = std::filesystem::path(*document->path()).extension().string();
  // Lower case lets ".MOV" match ".mov" below. The unsigned char parameter is needed because
  // tolower() is undefined for negative values, which bytes outside ASCII can have.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // A tap on one of these film types opens nothing here; other documents with a path go to the
  // document viewer.
  if (ext == ".mov" || ext == ".mp4" || ext == ".mpv" || ext == ".3gp") return;
  nav->pushViewController(VLChatDocViewController::initWithTitleFilePath(document->name(), *document->path()), true);
}

void VLChatViewController::openPhoto(const model::VLInstantMessagePhoto& photo, ui::Point point) {
  auto nav = navigationController();
  if (!nav) return;
  auto viewer = VLChatMediaPlayerViewController::create();
  // The picture of this screen is taken before the push, while its view is still the one showing;
  // the viewer uses it as its background and is pushed without animation.
  viewer->setBackgroundImage(ui::Renderer::render(*view()));
  viewer->setDisplayedImage(photo.image());
  viewer->setTitle(photo.name());
  viewer->setStartPoint(point);
  // Only a photo that came from the partner can be saved, as one sent from here was already on
  // this side.
  viewer->setShouldAllowSaving(!photo.isLocal());
  nav->pushViewController(viewer, false);
}

void VLChatViewController::tappedPhotoDecoded(ui::Point point) {
  // A copy of its own, because forgetTappedPhoto() empties the member and the photo is still
  // needed afterwards.
  const model::VLInstantMessagePhotoPtr photo = tappedPhoto_;
  // A notification that comes while decoding still goes on leaves the tap waiting for the next
  // one.
  if (!photo || photo->isDecoding()) return;
  forgetTappedPhoto();
  // Only over the screen that was tapped: one covered since shows nothing.
  auto nav = navigationController();
  if (!nav || nav->topViewController().get() != this || modalViewController()) return;
  if (photo->image()) openPhoto(*photo, point);
  else showPhotoCannotBeShown();
}

void VLChatViewController::forgetTappedPhoto() {
  // The handle goes before the photo: no call of it is left running.
  tappedPhotoObserver_.reset();
  tappedPhoto_.reset();
}

void VLChatViewController::showPhotoCannotBeShown() {
  ui::AlertView::create(fnd::Bundle::localized("Photo Unavailable"),
                        fnd::Bundle::localized("This photo cannot be shown."), {}, fnd::Bundle::localized("OK"))
      ->show();
}

// ---- sending and failures ----

void VLChatViewController::performSend(VLChatInputBar& bar) {
  // Works on a trimmed copy of the bar's text, so clearing the bar at the end does not touch what
  // was sent.
  const std::string text = trimmedSpacesAndTabs(bar.text());
  // Text made of blanks alone is not sent, and it stays in the bar. A lone line break is not a
  // blank here and does go out.
  if (text.empty()) return;
  if (seams_.sendMessage) seams_.sendMessage(text, chat_, bar.selectedNetwork() == kVLChatNetworkSMS);
  bar.setText("");
}

void VLChatViewController::outgoingMessageHasFailed(const fnd::Notification& n) {
  auto message = n.userInfo.get("message").asObjectOf<model::VLInstantMessage>();
  // The message is null when the notification carries none or one of another type.
  if (!message || !chat_) return;
  const auto& messages = chat_->instantMessages();
  if (std::find(messages.begin(), messages.end(), message) == messages.end()) return;  // another conversation's
  addFailedMessage(message);
}

void VLChatViewController::addFailedMessage(const model::VLInstantMessagePtr& message) {
  if (chatView_) chatView_->markInstantMessageAsFailedUsingDelegate(message, this);
}

void VLChatViewController::resendMessages(const std::vector<model::VLInstantMessagePtr>& messages) {
  if (seams_.resend) seams_.resend(messages);
}

void VLChatViewController::deleteMessages(const std::vector<model::VLInstantMessagePtr>& messages) {
  if (seams_.deleteFailed) seams_.deleteFailed(messages);
}

// ---- the shell's events ----

void VLChatViewController::applicationWillTerminate() {
  auto remote = remoteIdentity();
  if (!remote || !seams_.storeApplicationStateURI) return;
  // Both values escaped whole, "+" included, so "C++" and "+1 555" come back.
  const std::string text = inputBar_ ? inputBar_->text() : pendingText_.value_or("");
  // For a partner "ann" and the draft "C++" this stores "xx-kmsgr:sendim?ann&m=C%2B%2B". Escaping
  // also keeps an "&" in the text from ending the value early.
  seams_.storeApplicationStateURI("xx-kmsgr:sendim?" + toolkit::stringByEncodingIllegalURLCharacters(remote->rawID()) +
                                  "&m=" + toolkit::stringByEncodingIllegalURLCharacters(text));
}

// Leaves the conversation when someone other than its local user signs in. The same user signing
// in again, as after a lost connection, changes nothing, and neither does a sign-in whose user
// cannot be learned.
void VLChatViewController::successfullyLoggedIn(const fnd::Notification& n) {
  if (!chat_ || !chat_->localIdentity()) return;
  // The manager that signed in says who; asking for the shared one here
  // could make a new one in the middle of a sign-in.
  std::string name;
  if (auto manager = std::dynamic_pointer_cast<messaging::VLCredentialManager>(n.object)) name = manager->userName();
  else if (seams_.signedInUserName) name = seams_.signedInUserName();
  else return;
  if (name == chat_->localIdentity()->rawID()) return;
  if (auto nav = navigationController()) nav->popViewController(false);
}

// ---- the keyboard ----

bool VLChatViewController::textInputShouldEndEditing(ui::View*) {
  // While the keyboard is up, editing may end only if the bar is inserting something, so a stray
  // loss of focus does not close it. With the keyboard down the bar is not asked at all.
  return isKeyboardUp() ? inputBar_->isInserting() : true;
}

void VLChatViewController::keyboardWillShow(const fnd::Notification& n) {
  const ui::KeyboardInfo* info = ui::KeyboardInfo::of(n);
  if (!info || !isViewLoaded()) return;
  // The keyboard's end frame is converted into the view's coordinates first, so that its height is
  // measured along the view's own upright even when the interface is turned.
  setMovedUpAmount(view()->convertRectFrom(info->endFrame, nullptr).height());
}

void VLChatViewController::keyboardWillHide() {
  // An open insertion takes the keyboard's place, so the bar has to stay raised above it.
  if (inputBar_ && !inputBar_->isInserting()) setMovedUpAmount(0);
}

void VLChatViewController::shouldDismissKeyboard() {
  if (!inputBar_) return;
  inputBar_->closeTextInput();
  // The explicit reset is needed because keyboardWillHide() leaves the bar raised while an
  // insertion is open.
  setMovedUpAmount(0);
  inputBar_->hideInsertionKeyboardWithAnimation(false);
}

// Lifts the bar by amount and shortens the message area to match. On a phone view 416 high with a
// bar 40 high, an amount of 216 puts the bar's top at 160 and makes the area 160 high. Asking for
// the present amount again does nothing, so repeated keyboard notifications start no new
// animation.
void VLChatViewController::setMovedUpAmount(double amount, bool animate) {
  if (!inputBar_ || !chatView_ || amount == movedUpAmount_) return;
  movedUpAmount_ = amount;
  const ui::Rect v = view()->frame();
  auto changes = [&] {
    const ui::Rect b = inputBar_->frame();
    inputBar_->setFrame({b.x(), v.height() - b.height() - amount, b.width(), b.height()});
    const ui::Rect a = chatView_->frame();
    // A keyboard taller than the room above the bar would give a negative height, so the area
    // stops at zero.
    chatView_->setFrame({a.x(), a.y(), a.width(), std::max(0.0, v.height() - b.height() - amount)});
  };
  if (animate) ui::Animation::animate(0.3, changes);
  else changes();
  const ui::Rect a = chatView_->frame();
  const double content = chatView_->contentSize().height;
  // Shows the last stretch of content that fits: 500 of content in an area 160 high scrolls to
  // 340. Shorter content is all visible and stays where it is.
  if (content > a.height()) chatView_->scrollRectToVisible({a.x(), content - a.height(), a.width(), a.height()}, animate);
}

void VLChatViewController::displayNotificationBar(const std::shared_ptr<VLChatNotificationBar>& bar) {
  // Where there is a header the bar goes beneath it, so that it does not cover the header.
  if (chatHeader_) view()->insertSubviewBelow(bar, *chatHeader_->view());
  else view()->addSubview(bar);
}

void VLChatViewController::willDisplayNotificationBar(VLChatNotificationBar& bar) {
  // There is no background before loadView() has run, and so nothing to lay the bar out in.
  if (!background_) return;
  // The landscape navigation bar is a view inside the background, and it has to stay above the
  // notification bar.
  if (auto navBar = background_->navigationBar()) background_->bringSubviewToFront(*navBar);
  background_->setNotificationBar(std::static_pointer_cast<VLChatNotificationBar>(bar.shared_from_this()));
  background_->setNeedsLayout();
}

void VLChatViewController::willRemoveNotificationBar(VLChatNotificationBar&) {
  if (!background_) return;
  background_->setNotificationBar(nullptr);
  // The background must be laid out again to give back the room the bar took.
  background_->setNeedsLayout();
}

// ---- as the chat controller sees the screen ----

ui::Rect VLChatViewController::viewFrame() const {
  // Asks for the view only once it is loaded, so that reading the frame does not cause it to be
  // built. The cast is there because view() is not const.
  return isViewLoaded() ? const_cast<VLChatViewController*>(this)->view()->frame() : ui::Rect{};
}

void VLChatViewController::setViewFrame(ui::Rect frame) { view()->setFrame(frame); }
void VLChatViewController::setViewAlpha(double alpha) { view()->setAlpha(alpha); }
void VLChatViewController::setViewShadow(bool on) { view()->layer().shadowOpacity = on ? 0.5 : 0; }

void VLChatViewController::setChatDelegate(bool on) {
  if (!chat_) return;
  // Switching off clears the delegate only if it is still this screen; another screen may have
  // taken the chat over and must keep receiving its messages. The cast is needed for the
  // comparison, since the delegate base can lie at another address than the screen itself.
  if (on) chat_->setDelegate(std::weak_ptr<model::VLChatDelegate>(
              std::static_pointer_cast<VLChatViewController>(shared_from_this())));
  else if (chat_->delegate().get() == static_cast<model::VLChatDelegate*>(this)) chat_->setDelegate({});
}

}  // namespace chat
