/*
 * Opens contact details and the add-contact screen for a conversation, choosing where to show them
 * by device and selected tab. Both entry points drop a null contact, build the screen through
 * makeChatContactDetails with the shared contact seams, then present or push it. The conversation
 * list's navigation controller does the presenting and pushing, except for details on a phone with
 * the Contacts tab selected, which use the contact list's own stack. Where a presentation yields a
 * popover, the details are handed it.
 */
#include "chat_contact_screens.h"

#include <typeinfo>

#include "base/application_delegate.h"
#include "chat/vl_chats_table_view_controller.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "ui/device.h"
#include "ui/tab_bar_controller.h"
#include "widgets/navigation_additions.h"
#include "widgets/navigation_controller.h"

namespace shell {

namespace {

using contacts::VLContactDetailsViewController;

// In the add mode the contact is not set here; showChatAddContact passes it to
// VLAddContactNavigationController instead.
std::shared_ptr<VLContactDetailsViewController> makeChatContactDetails(const model::VLContactPtr& contact, int mode) {
  auto details = VLContactDetailsViewController::create(contacts::VLContactsNavigationController::sharedSeams());
  details->setMode(mode);
  if (mode == contacts::kVLContactDetailsModeDisplay) details->setCurrentContact(contact);
  return details;
}

widgets::PushSender anchoredAt(const std::shared_ptr<ui::View>& sender) {
  widgets::PushSender anchor;
  anchor.view = sender;
  return anchor;
}

// Without a delegate or a tab bar this is false, so the details go to the Messages stack.
bool contactsTabSelected() {
  auto delegate = base::applicationDelegate();
  auto tabs = delegate ? delegate->tabBarController() : nullptr;
  return tabs && tabs->selectedIndex() == 0;
}

}  // namespace

void showChatContactDetails(const model::VLContactPtr& contact, const std::shared_ptr<ui::View>& sender) {
  if (!contact) return;
  auto messages = chat::VLChatsNavigationController::sharedController();
  if (ui::Device::current().isPad()) {
    auto details = makeChatContactDetails(contact, contacts::kVLContactDetailsModeDisplay);
    auto popover = widgets::presentModalViewControllerWithSender(*messages, widgets::NavigationController::create(details),
                                                                 anchoredAt(sender), true);
    if (popover) details->setPopoverController(popover);
    return;
  }
  if (contactsTabSelected()) {
    // A conversation opened from a contact's details goes back to them.
    auto navigation = contacts::VLContactsNavigationController::sharedController();
    for (const auto& screen : navigation->viewControllers()) {
      // typeid asks for the exact class, so a screen derived from the details is passed over.
      // Returning directly after the pop keeps the loop from running on over a changed stack.
      if (screen && typeid(*screen) == typeid(VLContactDetailsViewController)) {
        navigation->popToViewController(screen, true);
        return;
      }
    }
    navigation->pushViewController(makeChatContactDetails(contact, contacts::kVLContactDetailsModeDisplay), true);
    return;
  }
  messages->pushViewController(makeChatContactDetails(contact, contacts::kVLContactDetailsModeDisplay), true);
}

void showChatAddContact(const model::VLContactPtr& contact, const std::shared_ptr<ui::View>& sender) {
  if (!contact) return;
  auto details = makeChatContactDetails(contact, contacts::kVLContactDetailsModeAdd);
  auto adding = contacts::VLAddContactNavigationController::create(details, contact);
  auto messages = chat::VLChatsNavigationController::sharedController();
  if (auto popover = widgets::presentModalViewControllerWithSender(*messages, adding, anchoredAt(sender), true)) {
    adding->setDisplayedInPopover(true);
    details->setPopoverController(popover);
  }
}

}  // namespace shell
