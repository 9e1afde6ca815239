// The conversation screen's contact options: the options, safety and
// ignore sheets, clearing the conversation, ignoring, reporting spam and
// buzzing by shaking.
#include <memory>

#include "base/application_delegate.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chat_markers.h"
#include "chat/vl_contact_action_sheet.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/error.h"
#include "fnd/notification.h"
#include "model/vl_identity_im.h"
#include "model/vl_identity_telephone.h"
#include "ui/alert_view.h"
#include "ui/device.h"
#include "ui/navigation_controller.h"
#include "ui/popover_controller.h"
#include "ui/window.h"
#include "widgets/navigation_additions.h"
#include "widgets/navigation_controller.h"

namespace chat {

namespace {

// The tag tells clickedButtonAtIndex which set of buttons a sheet was built with, since the same
// index means different things on different sheets. Index 0 clears the conversation on the options
// sheets but reports spam on the safety sheet, so a new sheet needs its own tag and its own case
// there.
enum ActionSheetTag : int {
  kOptionsForBuddy = 0,
  kOptionsForStranger = 1,
  kOptionsForSpammer = 2,
  kSafetyOptions = 3,
  kIgnoreConfirmation = 4,
};
// Both tagged alerts have this screen as their delegate, so the tags must stay distinct for their
// answers to be told apart.
constexpr int kSpamReportSentAlertTag = 1;
constexpr int kErrorAlertTag = 2;
// Where an error carries the reason the operation failed.
constexpr const char* kFailureReasonKey = "NSLocalizedFailureReason";
// Seconds that must pass (strictly) between two buzzes.
constexpr double kBuzzInterval = 30;

// Buttons in the platform's order: destructive first, cancel last.
void fillActionSheet(ui::ActionSheet& sheet, const std::optional<std::string>& destructive,
                     const std::vector<std::string>& others) {
  // Indexes follow the order of adding, and clickedButtonAtIndex relies on them. With a
  // destructive button, that one is 0 and the others start at 1; without one, the others start at
  // 0. For a buddy this gives Clear Conversation 0, the three others 1 to 3 and Cancel 4.
  if (destructive) sheet.setDestructiveButtonIndex(sheet.addButtonWithTitle(fnd::Bundle::localized(*destructive)));
  for (const auto& title : others) sheet.addButtonWithTitle(fnd::Bundle::localized(title));
  sheet.setCancelButtonIndex(sheet.addButtonWithTitle(fnd::Bundle::localized("Cancel")));
}

// In the application's window, or the given view when there is none.
void showSheetInWindow(ui::ActionSheet& sheet, const std::shared_ptr<ui::View>& fallback) {
  auto delegate = base::applicationDelegate();
  auto window = delegate ? delegate->window() : nullptr;
  sheet.showInView(window ? std::static_pointer_cast<ui::View>(window) : fallback);
}

// A single message with a non-empty external hash is enough. Null messages and those without a
// hash are skipped, so an empty conversation gives false and the options sheet leaves out Report
// Spam.
bool hasReportableMessage(const model::VLChat& chat) {
  for (const auto& message : chat.instantMessages())
    if (message && message->externalHash() && !message->externalHash()->empty()) return true;
  return false;
}

}  // namespace

// Picks the buttons by who the other party is, then stores a matching tag. Without a chat, a
// remote IM identity or the isBuddy seam, the person counts as a stranger.
void VLChatViewController::showContactOptions(const std::shared_ptr<ui::View>& sender) {
  const auto remoteIM = chat_ ? chat_->remoteIdentityIM() : nullptr;
  const bool buddy = remoteIM && seams_.isBuddy && seams_.isBuddy(remoteIM);
  auto sheet = std::make_shared<VLContactActionSheet>();
  sheet->setDelegate(std::static_pointer_cast<VLChatViewController>(shared_from_this()));
  if (buddy) {
    fillActionSheet(*sheet, "Clear Conversation", {"Contact Details", "Send Photo", "Report Abuse"});
    sheet->setTag(kOptionsForBuddy);
  } else {
    const bool spam = chat_ && hasReportableMessage(*chat_);
    std::vector<std::string> others{"Add to Contact List", "Add to Ignore List", "Send Photo", "Report Abuse"};
    // Report Spam goes last so that indexes 0 to 4 mean the same with and without it, which lets
    // both tags share one case in clickedButtonAtIndex. At index 5 a spammer's sheet has Report
    // Spam, while a stranger's has Cancel.
    if (spam) others.emplace_back("Report Spam");
    fillActionSheet(*sheet, "Clear Conversation", others);
    sheet->setTag(spam ? kOptionsForSpammer : kOptionsForStranger);
  }
  // Kept on the sheet so that the contact screens and the abuse form opened from it later can be
  // anchored to the view that was tapped.
  sheet->setOriginalSender(sender);
  if (ui::Device::current().isPad() && sender && sender->superview()) {
    sheet->showFromRect(sender->frame(), view(), true);
  } else {
    showSheetInWindow(*sheet, view());
  }
  isActionSheetUp_ = true;
}

void VLChatViewController::showSafetyOptions() {
  auto sheet = std::make_shared<ui::ActionSheet>();
  sheet->setDelegate(std::static_pointer_cast<VLChatViewController>(shared_from_this()));
  fillActionSheet(*sheet, std::nullopt, {"Report Spam", "Report Abuse", "Ignore User"});
  sheet->setTag(kSafetyOptions);
  showSheetInWindow(*sheet, view());
  isActionSheetUp_ = true;
}

// Asks for confirmation before ignoreUser runs. It is reached from the options and safety sheets,
// and from reportSpam when no report was sent.
void VLChatViewController::showIgnoreUserOptions() {
  auto sheet = ui::ActionSheet::create(
      fnd::Bundle::localized("This person will no longer be able to contact you using Korvi! Zevavorad."),
      std::static_pointer_cast<VLChatViewController>(shared_from_this()), std::nullopt, std::nullopt);
  // Ignore User must end up at index 0, where the kIgnoreConfirmation case looks for it, so no
  // button may be added before this call.
  fillActionSheet(*sheet, std::nullopt, {"Ignore User"});
  sheet->setTag(kIgnoreConfirmation);
  if (ui::Device::current().isPad())
    sheet->showInView(view());
  else
    showSheetInWindow(*sheet, view());
  isActionSheetUp_ = true;
}

void VLChatViewController::clickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
  // Cleared before the choice is acted on, because some choices open another sheet.
  // showIgnoreUserOptions sets the flag to true again, and clearing it at the end would lose that.
  isActionSheetUp_ = false;
  // Only the options sheet is a VLContactActionSheet. For the other sheets the cast gives null and
  // there is no anchor.
  auto* contactSheet = dynamic_cast<VLContactActionSheet*>(&sheet);
  const auto anchor = contactSheet ? contactSheet->originalSender() : nullptr;
  // The index of Cancel varies with the number of buttons, so it is ruled out before the fixed
  // indexes below are compared.
  if (index == sheet.cancelButtonIndex()) return;
  switch (sheet.tag()) {
    case kOptionsForBuddy:
      if (index == 0) clearChat();
      if (index == 1) showContactDetails(anchor);
      if (index == 2) showSendPhoto();
      if (index == 3) reportAbuse(anchor);
      break;
    case kOptionsForStranger:
    case kOptionsForSpammer:
      if (index == 0) clearChat();
      if (index == 1) addContact(anchor);
      if (index == 2) showIgnoreUserOptions();
      if (index == 3) showSendPhoto();
      if (index == 4) reportAbuse(anchor);
      if (index == 5 && sheet.tag() == kOptionsForSpammer) reportSpam();
      break;
    case kSafetyOptions:
      if (index == 0) reportSpam();
      // The safety sheet has no original sender, so the sheet itself serves as the anchor. With a
      // null sender, reportAbuse would push the form on an iPad instead of showing it in a
      // popover.
      if (index == 1) reportAbuse(std::static_pointer_cast<ui::View>(sheet.shared_from_this()));
      if (index == 2) showIgnoreUserOptions();
      break;
    case kIgnoreConfirmation:
      if (index == 0) ignoreUser();
      break;
    default:
      break;
  }
}

// Does nothing if there is no remote identity, no contact is found for it or a seam is unset.
void VLChatViewController::showContactDetails(const std::shared_ptr<ui::View>& sender) {
  const auto remote = remoteIdentity();
  auto contact = remote && seams_.coalescedContact ? seams_.coalescedContact(remote) : nullptr;
  if (contact && seams_.showContactDetails) seams_.showContactDetails(contact, sender);
}

// The add screen covers the conversation: the input bar goes down first.
void VLChatViewController::addContact(const std::shared_ptr<ui::View>& sender) {
  const auto remote = remoteIdentity();
  auto contact = remote && seams_.coalescedContact ? seams_.coalescedContact(remote) : nullptr;
  if (!contact || !seams_.showAddContact) return;
  setMovedUpAmount(0, false);
  if (inputBar_) {
    inputBar_->hideInsertionKeyboardWithAnimation(false);
    inputBar_->closeTextInput();
  }
  seams_.showAddContact(contact, sender);
}

// Acts on motion events only, while the app is active and the shake setting is on. An unset
// setting counts as off.
void VLChatViewController::motionEnded(const ui::Event& event) {
  if (event.type != ui::Event::Type::Motion || !isAppActive_) return;
  if (!(seams_.shakeToBuzz && seams_.shakeToBuzz())) return;
  const fnd::Date now{fnd::Clock::secondsSince2001()};
  const auto last = seams_.lastBuzzDate ? seams_.lastBuzzDate() : std::nullopt;
  // The first buzz has no earlier date and goes straight out. After one at second 100, a shake at
  // 130 is refused because 30 is not greater than 30, while one at 130.5 is sent.
  if (!last || now.secondsSince2001 - last->secondsSince2001 > kBuzzInterval) {
    sendBuzz();
    if (seams_.setLastBuzzDate) seams_.setLastBuzzDate(now);
    return;
  }
  // Once the warning has been shown, further shakes that come too early are dropped silently while
  // this flag stays set.
  if (buzzWarningHasBeenShown_) return;
  ui::AlertView::create(fnd::Bundle::localized("BUZZ Rate Limit Reached"),
                        fnd::Bundle::localized("You can only BUZZ your contacts once every 30 seconds."), {},
                        fnd::Bundle::localized("Continue"))
      ->show();
  buzzWarningHasBeenShown_ = true;
}

// A buzz always goes over the messenger network.
void VLChatViewController::sendBuzz() {
  if (seams_.sendMessage && chat_) seams_.sendMessage("<ding>", chat_, false);
}

void VLChatViewController::voiceButtonPressed() { placeCall(false); }
void VLChatViewController::videoButtonPressed() { placeCall(true); }

void VLChatViewController::placeCall(bool video) {
  // Posted before the checks below, so observers hear of it even when no call can be placed.
  fnd::NotificationCenter::defaultCenter().post(kChatViewShouldDisplayFully, this);
  const auto remote = chat_ ? chat_->remoteIdentity() : nullptr;
  if (!remote || !seams_.placeCall) return;
  std::optional<std::string> local;
  // The local identity is optional: without one, the call is requested with an empty value and the
  // seam has to cope with that.
  if (chat_->localIdentity()) local = chat_->localIdentity()->rawID();
  seams_.placeCall(remote->rawID(), local, video);
}

// Fills in the form with the remote identity and the conversation's messages, then shows it in a
// popover on an iPad with an anchor, and otherwise pushes it. Without a navigation controller the
// second way shows nothing.
void VLChatViewController::reportAbuse(const std::shared_ptr<ui::View>& sender) {
  const auto remoteIM = chat_ ? chat_->remoteIdentityIM() : nullptr;
  if (!remoteIM) return;
  auto form = VLReportAbuseViewController::create(seams_.reportAbuseSeams ? seams_.reportAbuseSeams()
                                                                          : VLReportAbuseSeams::defaultSeams());
  form->setReportee(remoteIM);
  form->setCategory(kVLAbuseCategorySelect);
  form->setDelegate(std::static_pointer_cast<VLChatViewController>(shared_from_this()));
  form->setRecentMessages(chat_->instantMessages());
  setMovedUpAmount(0, false);
  shouldDismissKeyboard();
  auto nav = navigationController();
  if (ui::Device::current().isPad() && sender) {
    auto formNav = widgets::NavigationController::create(form);
    formNav->setDisplayedInPopover(true);
    widgets::PushSender anchor;
    anchor.view = sender;
    // The popover is kept because dismissReportAbuseViewController uses its presence to tell how
    // the form was shown.
    reportAbusePopover_ =
        widgets::presentModalViewControllerWithSender(nav ? static_cast<ui::ViewController&>(*nav) : *this, formNav,
                                                      anchor, true);
  } else if (nav) {
    nav->pushViewController(form, true);
  }
}

void VLChatViewController::reportAbuseViewControllerIgnoreUser(VLReportAbuseViewController& form) {
  // The form is taken down first, and the user is then ignored without the confirmation sheet, the
  // choice having been made in the form.
  dismissReportAbuseViewController(form, true);
  ignoreUser();
}

void VLChatViewController::reportAbuseViewControllerCancelAnimated(VLReportAbuseViewController& form, bool animated) {
  dismissReportAbuseViewController(form, animated);
}

void VLChatViewController::dismissReportAbuseViewController(VLReportAbuseViewController&, bool animated) {
  if (reportAbusePopover_) {
    // Moving the pointer out empties the member before dismissal starts, so the next form is not
    // mistaken for one in a popover. This path always animates, whatever the caller asked for.
    auto popover = std::move(reportAbusePopover_);
    popover->dismiss(true);
    if (auto delegate = base::applicationDelegate()) delegate->setCurrentVisiblePopover(nullptr);
    return;
  }
  if (auto nav = navigationController()) nav->popViewController(animated);
}

// The failure reason becomes the alert's title and the description its message. A missing or
// non-string reason leaves the title empty, and a null error shows nothing.
void VLChatViewController::handleError(const fnd::ErrorPtr& error) {
  if (!error) return;
  const auto* reason = error->userInfo().find(kFailureReasonKey);
  const auto* reasonText = reason ? reason->asString() : nullptr;
  auto alert = ui::AlertView::create(reasonText ? *reasonText : std::string(), error->localizedDescription(),
                                     std::static_pointer_cast<VLChatViewController>(shared_from_this()), std::nullopt,
                                     {fnd::Bundle::localized("Continue")});
  alert->setTag(kErrorAlertTag);
  alert->show();
}

void VLChatViewController::clearChat() {
  if (chatView_) chatView_->clearChat();
  // Forgotten along with the view's contents, so the screen holds no reference to a message that
  // is being deleted.
  lastDisplayedMessage_ = nullptr;
  if (seams_.deleteAllMessages && chat_) seams_.deleteAllMessages(chat_);
  if (chatView_) chatView_->configureActionsViewWithAnimation(false);
}

void VLChatViewController::ignoreUser() {
  const auto remoteIM = chat_ ? chat_->remoteIdentityIM() : nullptr;
  if (!remoteIM || !std::dynamic_pointer_cast<model::VLIdentityIMProtocol>(remoteIM)) return;
  // Telephone identities are turned away even when they pass the protocol check above. In both
  // cases the method returns without telling the user.
  if (std::dynamic_pointer_cast<model::VLIdentityTelephone>(remoteIM)) return;
  if (seams_.ignoreUser) seams_.ignoreUser(remoteIM);
}

void VLChatViewController::reportSpam() {
  const auto remoteIM = chat_ ? chat_->remoteIdentityIM() : nullptr;
  const auto local = chat_ ? chat_->localIdentity() : nullptr;
  bool sent = false;
  // The cast also gives null for a null local identity, so that case needs no check of its own. A
  // non-null remoteIM implies that chat_ is set, which makes the dereference below valid.
  if (remoteIM && std::dynamic_pointer_cast<model::VLIdentityIM>(local) && seams_.reportSpam)
    sent = seams_.reportSpam(remoteIM, local, chat_->instantMessages());
  // Nothing went out: no claim that it did, straight to the offer to ignore.
  if (!sent) {
    showIgnoreUserOptions();
    return;
  }
  auto alert = ui::AlertView::create(fnd::Bundle::localized("Spam Report Sent"),
                                     fnd::Bundle::localized("Add this person to your Ignore List?"),
                                     std::static_pointer_cast<VLChatViewController>(shared_from_this()),
                                     fnd::Bundle::localized("No"), {fnd::Bundle::localized("Ignore")});
  alert->setTag(kSpamReportSentAlertTag);
  alert->show();
}

}  // namespace chat
