// The availability bar controller: deciding and changing the mode, the
// transitions on the driven bar, host hand-over, and sending or cancelling an
// edited status message.
#include "widgets/vl_availability_bar_controller.h"

#include <utility>

#include "base/application_delegate.h"
#include "widgets/kp_block_timer.h"
#include "fnd/bundle.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_urls_parser.h"
#include "ui/animation.h"
#include "widgets/bar_button_factories.h"

namespace widgets {

namespace {

// Drives one availability bar at a time through its modes and owns the status editor that appears
// on it. Connection, login and status notifications, bar taps and host callbacks lead to setMode,
// which runs the visual transition while mode_ still holds the old mode, then stores the new one
// and posts a change notification. Editing borrows the current host's navigation bar buttons and
// returns them afterwards, and the typed text follows the edit when the bar is swapped. Outside
// services are reached through the seams, and instances must come from create, because start needs
// a shared owner.
constexpr double kConnectedTitleSeconds = 1.8;
constexpr double kOverlayAlpha = 0.8;

std::shared_ptr<VLAvailabilityBarController>& sharedBar() {
  static std::shared_ptr<VLAvailabilityBarController> controller;
  return controller;
}

// Kept apart from the controller itself, so resetting the shared controller leaves the configured
// seams in place for the next one.
std::optional<VLAvailabilityBarControllerSeams>& sharedBarSeams() {
  static std::optional<VLAvailabilityBarControllerSeams> seams;
  return seams;
}

// Only blanks and tabs are stripped; a newline counts as text. For " ab " first is 1 and last is
// 2, so two characters are taken from index 1; an all-blank string returns empty before the second
// search.
std::string trimmedOfBlanksAndTabs(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Tests for emptiness only, so a message made of blanks still counts as having text.
bool hasDisplayText(const model::VLStatusMessagePtr& message) { return message && !message->text().empty(); }

}  // namespace

VLAvailabilityBarControllerSeams VLAvailabilityBarControllerSeams::defaultSeams() {
  VLAvailabilityBarControllerSeams seams;
  seams.isConnected = [] { return messaging::VLConnectorIMKorvi::sharedKorviIMController()->isConnected(); };
  seams.selfAvailabilityState = [] { return messaging::VLChatController::sharedController()->selfAvailabilityState(); };
  seams.selfStatusMessage = [] { return messaging::VLChatController::sharedController()->selfStatusMessage(); };
  seams.setSelfStatusMessage = [](const model::VLStatusMessagePtr& message) {
    messaging::VLChatController::sharedController()->setSelfStatusMessage(message);
  };
  // With no application delegate the network counts as available, so a send is not held back for
  // lack of one.
  seams.isNetworkAvailable = [] {
    auto delegate = base::applicationDelegate();
    return !delegate || delegate->isNetworkAvailable();
  };
  seams.storedURLStrings = [] { return model::VLURLsParser::sharedParser()->storedURLStrings(); };
  return seams;
}

// Built on first use with whatever seams are set at that moment. Seams set later do not reach an
// existing controller; resetShared has to drop it first so that the next call builds a new one.
std::shared_ptr<VLAvailabilityBarController> VLAvailabilityBarController::sharedController() {
  if (!sharedBar()) sharedBar() = create(sharedSeams());
  return sharedBar();
}

void VLAvailabilityBarController::setSharedSeams(VLAvailabilityBarControllerSeams seams) {
  sharedBarSeams() = std::move(seams);
}

VLAvailabilityBarControllerSeams VLAvailabilityBarController::sharedSeams() {
  return sharedBarSeams() ? *sharedBarSeams() : VLAvailabilityBarControllerSeams::defaultSeams();
}

void VLAvailabilityBarController::resetShared() { sharedBar().reset(); }

std::shared_ptr<VLAvailabilityBarController> VLAvailabilityBarController::create(
    VLAvailabilityBarControllerSeams seams) {
  // start runs after make_shared because it calls weak_from_this, which yields an empty pointer
  // until a shared_ptr owns the object. Calling it from the constructor would leave callbacks that
  // do nothing.
  auto controller = std::make_shared<VLAvailabilityBarController>(std::move(seams));
  controller->start();
  return controller;
}

VLAvailabilityBarController::VLAvailabilityBarController(VLAvailabilityBarControllerSeams seams)
    : seams_(std::move(seams)) {}

// Stops both timers and detaches the link table and the overlay from whichever view still holds
// them.
VLAvailabilityBarController::~VLAvailabilityBarController() {
  if (connectedTimer_) connectedTimer_->invalidate();
  if (invisiblePopoverTimer_) invisiblePopoverTimer_->invalidate();
  if (urlTable_) urlTable_->removeFromSuperview();
  if (overlayView_) overlayView_->removeFromSuperview();
}

void VLAvailabilityBarController::start() {
  // A controller created after the connection is already up would miss the notifications that led
  // there, so it takes its mode from the current state at once.
  if (seams_.isConnected && seams_.isConnected()) contactAvailabilityDidChange();
  std::weak_ptr<VLAvailabilityBarController> weak = weak_from_this();
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Shared by the connector and login notifications, so either one shows the connecting title. It
  // captures weakly, as do the other callbacks, so that registration does not keep the controller
  // alive.
  auto connecting = [weak](const fnd::Notification&) {
    if (auto self = weak.lock()) self->setMode(kVLAvailabilityBarModeConnecting);
  };
  observers_.emplace_back(center, center.addObserver(messaging::kVLConnectorIMKorviConnecting, nullptr, connecting));
  observers_.emplace_back(
      center, center.addObserver(messaging::kVLCredentialManagerLoginAttemptStartedNotification, nullptr, connecting));
  observers_.emplace_back(center, center.addObserver(messaging::kSelfStatusDidChangeNotification, nullptr,
                                                     [weak](const fnd::Notification&) {
                                                       if (auto self = weak.lock()) self->contactAvailabilityDidChange();
                                                     }));
  observers_.emplace_back(center, center.addObserver(kVLMediaControllerDelegateDidStartCalling, nullptr,
                                                     [weak](const fnd::Notification&) {
                                                       auto self = weak.lock();
                                                       // A starting call closes an open edit without
                                                       // sending it; in other modes the notification is
                                                       // ignored.
                                                       if (self && self->mode_ == kVLAvailabilityBarModeEditing)
                                                         self->cancelSetStatusMessage();
                                                     }));
  // The messenger URL scheme's custom-status command opens the editor.
  base::setStatusMessageTextReceiver([weak](const std::string& text) {
    if (auto self = weak.lock()) self->setStatusMessageText(text);
  });
}

int32_t VLAvailabilityBarController::selfAvailabilityState() const {
  // Without this seam the user counts as offline, which also makes availabilityBarTapped refuse to
  // open the editor.
  return seams_.selfAvailabilityState ? seams_.selfAvailabilityState() : kAvailabilityOffline;
}

model::VLStatusMessagePtr VLAvailabilityBarController::selfStatusMessage() const {
  return seams_.selfStatusMessage ? seams_.selfStatusMessage() : nullptr;
}

int VLAvailabilityBarController::decidedMode() const {
  // Being invisible selects the status mode even when there is no message text to show.
  if (hasDisplayText(selfStatusMessage()) || selfAvailabilityState() == kAvailabilityInvisible) return kVLAvailabilityBarModeStatus;
  return kVLAvailabilityBarModeNormal;
}

void VLAvailabilityBarController::contactAvailabilityDidChange() {
  // Connecting is the one mode that passes through Connected first. From any other mode, an open
  // edit included, a status change goes straight to the decided mode.
  if (mode_ != kVLAvailabilityBarModeConnecting) {
    setMode(decidedMode());
    return;
  }
  setMode(kVLAvailabilityBarModeConnected);
  // The availability title stays for a moment before the status shows.
  std::weak_ptr<VLAvailabilityBarController> weak = weak_from_this();
  if (connectedTimer_) connectedTimer_->invalidate();
  // When the timer fires, mode_ is normally Connected, so the same method now takes its first
  // branch and settles on Normal or Status. If a status change has already done that, setMode
  // finds the mode unchanged and returns.
  connectedTimer_ = KPBlockTimer::scheduledTimerWithTimeIntervalRepeatsUsingBlock(kConnectedTitleSeconds, false, [weak] {
    auto self = weak.lock();
    // An edit opened meanwhile (from a link) is the user's: the moment's end
    // does not take it away.
    if (self && self->mode_ != kVLAvailabilityBarModeEditing) self->contactAvailabilityDidChange();
  });
}

void VLAvailabilityBarController::setMode(int mode) {
  // Repeating the current mode neither animates nor notifies. StatusSet still passes this check
  // when mode_ is Status, because mode_ stores Status in its place; that lets a saved or cancelled
  // edit run its own transition.
  if (mode == mode_) return;
  // A new connection attempt starts the title's moment afresh.
  if (mode == kVLAvailabilityBarModeConnecting && connectedTimer_) {
    connectedTimer_->invalidate();
    connectedTimer_.reset();
  }
  // Must come before the assignment below: the transition and its helpers read mode_ as the mode
  // being left, to tell whether the editor is closing or opening.
  transitionToModeFromMode(mode, mode_, true);
  // StatusSet is a passing step that only the transition sees, so later comparisons need to know
  // only Status.
  mode_ = mode == kVLAvailabilityBarModeStatusSet ? kVLAvailabilityBarModeStatus : mode;
  fnd::NotificationCenter::defaultCenter().post(kVLAvailabilityBarModeChanged, this);
}

// The previous mode is taken from mode_, not from the second argument. setAvailabilityBar passes
// mode_ as the target too, which dresses a new bar without counting as leaving the editor, so the
// edit survives.
void VLAvailabilityBarController::transitionToModeFromMode(int mode, int /*from*/, bool animate) {
  std::shared_ptr<VLAvailabilityBar> bar = availabilityBar_;
  if (animate) {
    ui::Animation::begin();
    std::weak_ptr<VLAvailabilityBar> weakBar = bar;
    // Touches are off while the animation runs and come back when it stops. The callback holds the
    // bar it started with, weakly, so a bar replaced in the meantime is still re-enabled and a
    // destroyed one is skipped.
    ui::Animation::setDidStop([weakBar](const std::string&, bool) {
      if (auto b = weakBar.lock()) b->setUserInteractionEnabled(true);
    });
    if (bar) bar->setUserInteractionEnabled(false);
  }
  auto normalHeight = [&bar] {
    if (!bar) return;
    ui::Rect frame = bar->frame();
    frame.size.height = VLAvailabilityBar::normalHeight();
    bar->setFrame(frame);
  };
  // The views are made transparent, not removed, so the next edit can reuse them.
  auto hideEditViews = [this] {
    if (urlInput_) urlInput_->setAlpha(0);
    if (overlayView_) overlayView_->setAlpha(0);
  };
  // Leaving the editor for a mode other than 3 or 5 (a dropped connection, a
  // status changed elsewhere) winds it down the same way.
  const bool leavingEditor = mode_ == kVLAvailabilityBarModeEditing && mode != kVLAvailabilityBarModeEditing;
  switch (mode) {
    case kVLAvailabilityBarModeConnecting:
    case kVLAvailabilityBarModeConnected:
      if (leavingEditor) {
        normalHeight();
        hideEditViews();
      }
      if (bar) bar->configureForMode(mode);
      break;
    case kVLAvailabilityBarModeNormal:
      if (leavingEditor) {
        normalHeight();
        hideEditViews();
      }
      if (bar) bar->configureForMode(mode);
      break;
    case kVLAvailabilityBarModeStatusSet:
    case kVLAvailabilityBarModeStatus:
      // StatusSet resets the height even when mode_ is no longer Editing, for instance when a
      // status notification closed the editor during the send.
      if (mode == kVLAvailabilityBarModeStatusSet || leavingEditor) normalHeight();
      if (bar) bar->configureForMode(mode);
      hideEditViews();
      break;
    case kVLAvailabilityBarModeEditing:
      transitionToEditModeAnimated(animate);
      break;
    default:
      break;
  }
  if (animate) ui::Animation::commit();
  transitionViewControllerToMode(mode);
  // Runs while mode_ is still Editing and clears carriedText_, so callers that need the typed text
  // must read it before calling setMode.
  if (leavingEditor) cleanup();
}

void VLAvailabilityBarController::transitionViewControllerToMode(int mode) {
  if (mode == kVLAvailabilityBarModeEditing) {
    // The buttons are placed only on entering the editor. A change of host during an edit is
    // handled by setCurrentViewController instead.
    if (mode_ != kVLAvailabilityBarModeEditing) putEditItemsOnHost();
    return;
  }
  // Harmless when no buttons were borrowed, since restoreHostItems returns at once if nothing is
  // saved.
  if (mode == kVLAvailabilityBarModeStatusSet || mode_ == kVLAvailabilityBarModeEditing) restoreHostItems();
}

void VLAvailabilityBarController::putEditItemsOnHost() {
  if (!currentViewController_) return;
  const auto& item = currentViewController_->navigationItem();
  // The host's own buttons are saved once per takeover. Saving again would record Done and Cancel
  // as the originals, and the host would never get its own buttons back.
  if (!itemsSaved_) {
    previousRightItem_ = item->rightBarButtonItem();
    previousLeftItem_ = item->leftBarButtonItem();
    itemsSaved_ = true;
    editingHost_ = currentViewController_;
  }
  std::weak_ptr<VLAvailabilityBarController> weak = weak_from_this();
  auto done = customDoneButtonWithTitle(fnd::localized("Done"), weak, [weak](ui::Control&, const ui::Event*) {
    if (auto self = weak.lock()) self->setStatusMessage();
  });
  auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"), ui::BarButtonItemStyle::Plain);
  cancel->setTarget(std::weak_ptr<void>(weak), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->cancelSetStatusMessage();
  });
  item->setRightBarButtonItem(done, true);
  item->setLeftBarButtonItem(cancel, true);
}

void VLAvailabilityBarController::restoreHostItems() {
  if (!itemsSaved_) return;
  // The host is held weakly here. If it has gone there is nothing to restore, but the saved state
  // is still cleared so that the next edit can save afresh.
  if (auto host = editingHost_.lock()) {
    const auto& item = host->navigationItem();
    item->setRightBarButtonItem(previousRightItem_, true);
    item->setLeftBarButtonItem(previousLeftItem_, true);
  }
  previousRightItem_.reset();
  previousLeftItem_.reset();
  editingHost_.reset();
  itemsSaved_ = false;
}

void VLAvailabilityBarController::transitionToEditModeAnimated(bool /*animated*/) {
  const std::shared_ptr<VLAvailabilityBar>& bar = availabilityBar_;
  // Without a bar setMode still enters Editing; the fields are laid out once setAvailabilityBar
  // supplies one.
  if (!bar) return;
  bar->configureForMode(kVLAvailabilityBarModeEditing);
  if (bar->mode() != kVLAvailabilityBarModeEditing) {
    ui::Rect frame = bar->frame();
    frame.size.height = VLAvailabilityBar::editingHeight();
    bar->setFrame(frame);
  }
  if (!urlInput_) {
    // Created once and moved from bar to bar. The label's frame is only a starting position,
    // replaced further down.
    urlInput_ = ui::TextField::create(bar->label()->frame());
    urlInput_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    urlInput_->setContentVerticalAlignment(ui::VerticalAlignment::Center);
    urlInput_->setPlaceholder(
        fnd::Bundle::localized("Link to a web page\\U2026", "Localizable", "Link to a web page\u2026"));
    urlInput_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(shared_from_this()));
    urlInput_->setAlpha(0);
    std::weak_ptr<VLAvailabilityBarController> weak = weak_from_this();
    // Finishing in the link field sends the status by the same path as the Done button.
    urlInput_->addTarget(std::weak_ptr<void>(weak), [weak](ui::Control&, const ui::Event*) {
      if (auto self = weak.lock()) self->setStatusMessage();
    }, ui::kEditingDidEndOnExit);
  }
  if (urlInput_->superview() != bar.get()) bar->addSubview(urlInput_);

  // The dimming covers the current host's whole view, or the bar's parent when no host is set.
  ui::View* hostView = currentViewController_ ? currentViewController_->view().get() : bar->superview();
  if (!overlayView_) {
    overlayView_ = ui::View::create();
    overlayView_->setBackgroundColor(ui::Color::black());
    overlayView_->setAlpha(0);
  }
  if (hostView && (overlayView_->superview() != hostView || bar->superview() != hostView)) {
    // When the bar is a direct child of the host view, the overlay goes just beneath it, so the
    // bar stays undimmed. Otherwise there is no sibling to order against, and it goes to the
    // bottom.
    if (bar->superview() == hostView) hostView->insertSubviewBelow(overlayView_, *bar);
    else hostView->insertSubviewAt(overlayView_, 0);
  }
  if (hostView) overlayView_->setFrame(hostView->bounds());
  if (urlTable_ && hostView && bar->superview() == hostView && urlTable_->superview() != hostView)
    hostView->insertSubviewBelow(urlTable_, *bar);

  const double w = bar->bounds().size.width;
  const auto& input = bar->input();
  // Two rows with margins of 4 at the sides: for a bar 320 wide both are 312 wide, the text
  // spanning 2 to 33 and the link 37 to 68.
  input->setFrame(ui::Rect(4, 2, w - 8, 31));
  urlInput_->setFrame(ui::Rect(4, 37, w - 8, 31));
  urlInput_->setAlpha(1);
  const auto& message = bar->statusMessage();
  urlInput_->setText(message && message->url() ? message->url()->absoluteString() : std::string());
  urlInput_->setClearButtonMode(urlInput_->text().empty() ? ui::TextFieldViewMode::Never
                                                          : ui::TextFieldViewMode::WhileEditing);
  input->setAlpha(1);
  input->becomeFirstResponder();
  overlayView_->setAlpha(kOverlayAlpha);
}

// ---- hosts ----

void VLAvailabilityBarController::setAvailabilityBar(const std::shared_ptr<VLAvailabilityBar>& bar) {
  const bool editing = mode_ == kVLAvailabilityBarModeEditing;
  // What was typed stays with the edit, on whichever bar it continues.
  std::optional<std::string> typed = editedText();
  // Cleared only after editedText has been read, since with no bar attached this is where the text
  // comes from.
  carriedText_.reset();
  if (editing && availabilityBar_ && availabilityBar_ != bar) {
    // The old bar goes back to its normal height and lets go of the keyboard.
    if (availabilityBar_->input()) availabilityBar_->input()->resignFirstResponder();
    ui::Rect frame = availabilityBar_->frame();
    frame.size.height = VLAvailabilityBar::normalHeight();
    availabilityBar_->setFrame(frame);
    // The old bar gets the mode it would show without an edit, because mode_ itself stays Editing
    // for the new bar.
    availabilityBar_->configureForMode(decidedMode());
  }
  availabilityBar_ = bar;
  if (!bar) {
    // Between bars the text waits here until the next bar arrives or cleanup drops it.
    if (editing) carriedText_ = std::move(typed);
    return;
  }
  bar->setDelegate(std::static_pointer_cast<VLAvailabilityBarDelegate>(shared_from_this()));
  // Brings the new bar into the current mode without animation. mode_ does not change, so no
  // notification is posted.
  transitionToModeFromMode(mode_, mode_, false);
  // Set last, after the transition has configured the bar's input.
  if (editing && typed && bar->input()) bar->input()->setText(*typed);
}

// Empty optional means no edit is open, or one is open without a bar and without carried text. An
// empty string means the field exists and is blank.
std::optional<std::string> VLAvailabilityBarController::editedText() const {
  if (mode_ != kVLAvailabilityBarModeEditing) return std::nullopt;
  if (availabilityBar_ && availabilityBar_->input()) return availabilityBar_->input()->text();
  return carriedText_;
}

void VLAvailabilityBarController::setCurrentViewController(const std::shared_ptr<ui::ViewController>& host) {
  if (host == currentViewController_) return;
  const bool takeOver = mode_ == kVLAvailabilityBarModeEditing && itemsSaved_;
  // The old host gets its buttons back before the switch, which also clears the saved state so
  // that putEditItemsOnHost records the new host's own buttons.
  if (takeOver) restoreHostItems();
  currentViewController_ = host;
  // The second condition covers an edit opened while there was no host: nothing was borrowed then,
  // so the first host to arrive gets the buttons.
  if (takeOver || mode_ == kVLAvailabilityBarModeEditing) putEditItemsOnHost();
}

void VLAvailabilityBarController::hostViewWillAppear(const std::shared_ptr<ui::ViewController>& host,
                                                     const std::shared_ptr<VLAvailabilityBar>& bar) {
  // The host goes first because laying out the editor on the new bar places the overlay in the
  // current host's view.
  setCurrentViewController(host);
  setAvailabilityBar(bar);
}

void VLAvailabilityBarController::hostViewDidAppear(bool animated) {
  // A popover that exists but is not visible was dismissed when the host went away. It is dropped
  // and opened anew on the current bar's icon.
  if (!myStatusPopover_ || myStatusPopover_->isPopoverVisible()) return;
  myStatusPopover_.reset();
  if (availabilityBar_) displayImageTappedAnimated(*availabilityBar_->userIconView(), animated);
}

void VLAvailabilityBarController::hostViewWillDisappearFrom(const std::shared_ptr<ui::ViewController>& host,
                                                            bool animated) {
  // When a new host has already taken over, the late goodbye of the old one must not cancel the
  // edit or dismiss the popover.
  if (host != currentViewController_) return;
  hostViewWillDisappear(animated);
}

void VLAvailabilityBarController::hostViewWillDisappear(bool animated) {
  if (mode_ == kVLAvailabilityBarModeEditing) cancelSetStatusMessage();
  if (!myStatusPopover_ || !myStatusPopover_->isPopoverVisible()) return;
  myStatusPopover_->dismiss(animated);
  if (invisiblePopoverTimer_) invisiblePopoverTimer_->invalidate();
  std::weak_ptr<VLAvailabilityBarController> weak = weak_from_this();
  // The dismissed popover is remembered for 5 seconds: a host that appears after 3 seconds reopens
  // it, one that appears after 6 does not.
  invisiblePopoverTimer_ = KPBlockTimer::scheduledTimerWithTimeIntervalRepeatsUsingBlock(5, false, [weak] {
    if (auto self = weak.lock()) self->myStatusPopover_.reset();
  });
}

// ---- the bar's delegate ----

void VLAvailabilityBarController::availabilityBarTapped() {
  if (mode_ != kVLAvailabilityBarModeNormal && mode_ != kVLAvailabilityBarModeStatus) return;
  const int32_t availability = selfAvailabilityState();
  // Needed besides the mode check, because an invisible user is shown in Status mode and would
  // otherwise be able to open the editor.
  if (availability == kAvailabilityOffline || availability == kAvailabilityInvisible) return;
  setMode(kVLAvailabilityBarModeEditing);
}

void VLAvailabilityBarController::setStatusMessage() {
  // Returns before anything is touched, so without a network the editor stays open with its text.
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return;
  endLinkEditing();
  // Read before sending and before setMode, either of which can close the editor and take the text
  // with it.
  std::string text = editedText().value_or("");
  std::optional<model::Url> link;
  if (urlInput_ && !urlInput_->text().empty()) {
    const std::string& linkText = urlInput_->text();
    link = model::Url::parse(linkText);
    // A link typed alone is the status: sent once, not as its text as well.
    // A link that is not one stays as typed, as the text.
    if (link && (trimmedOfBlanksAndTabs(text).empty() || trimmedOfBlanksAndTabs(text) == linkText)) text.clear();
    else if (!link && trimmedOfBlanksAndTabs(text).empty()) text = linkText;
  }
  auto message = model::VLStatusMessage::initWithTextAndURL(text, link);
  // If text and a valid link differ, both are sent. If the link does not parse and there is other
  // text, only that text goes out.
  if (seams_.setSelfStatusMessage) seams_.setSelfStatusMessage(message);
  // Decided from the message just built, not from the stored status, so the bar does not depend on
  // when the service reports the change.
  setMode(hasDisplayText(message) ? kVLAvailabilityBarModeStatusSet : kVLAvailabilityBarModeNormal);
  cleanup();
}

void VLAvailabilityBarController::cancelSetStatusMessage() {
  endLinkEditing();
  const std::string typed = editedText().value_or("");
  // What was typed only helps choose the mode and is not sent. With "Out" stored and "Back" typed,
  // cancelling ends in StatusSet and "Out" remains the status; if either is missing the mode
  // becomes Normal.
  const bool keepsStatus = !trimmedOfBlanksAndTabs(typed).empty() && hasDisplayText(selfStatusMessage());
  setMode(keepsStatus ? kVLAvailabilityBarModeStatusSet : kVLAvailabilityBarModeNormal);
  cleanup();
}

void VLAvailabilityBarController::setStatusMessageText(const std::string& text) {
  setStatusMessageTextAndSend(text, false);
}

// Empty text does nothing, even with send set. If an edit is already open its text is kept and the
// new text ignored, though send still submits that edit.
void VLAvailabilityBarController::setStatusMessageTextAndSend(const std::string& text, bool send) {
  if (text.empty()) return;
  if (mode_ != kVLAvailabilityBarModeEditing) {
    setMode(kVLAvailabilityBarModeEditing);
    // The text follows setMode because opening the editor configures the input first. Without a
    // bar it is carried until setAvailabilityBar can place it.
    if (availabilityBar_ && availabilityBar_->input()) availabilityBar_->input()->setText(text);
    else carriedText_ = text;
  }
  if (send) setStatusMessage();
}

void VLAvailabilityBarController::endLinkEditing() {
  if (!urlInput_) return;
  urlInput_->resignFirstResponder();
  // Called directly so the end-of-editing handling runs even if the field had no focus, and before
  // setStatusMessage reads the link.
  textFieldDidEndEditing(*urlInput_);
}

// Can run twice for one edit, from the transition and again from the send or cancel that caused
// it; the second pass finds nothing left to release. The link field and overlay are kept for
// reuse, while the table is discarded.
void VLAvailabilityBarController::cleanup() {
  if (urlInput_) urlInput_->resignFirstResponder();
  if (availabilityBar_ && availabilityBar_->input()) availabilityBar_->input()->resignFirstResponder();
  if (urlTable_) {
    urlTable_->removeFromSuperview();
    urlTable_.reset();
  }
  allURLs_.clear();
  matchingURLs_.clear();
  // Otherwise text from a finished edit could reappear in a later edit opened without a bar.
  carriedText_.reset();
}

}  // namespace widgets
