// The screens that fill the tab slots: the Contacts tab holds the contact
// list; the other tabs keep their placeholders until their screens exist.
#include "contacts/vl_contacts_table_view_controller.h"
#include "shell/app_delegate.h"

namespace shell {

std::shared_ptr<ui::ViewController> VLAppDelegate::defaultTabScreen(int tab) {
  if (tab != 0) return nullptr;
  static const bool wired = [] {
    // The list turns to landscape only when the application allows it.
    contacts::VLContactScreenSeams seams = contacts::VLContactScreenSeams::defaultSeams();
    seams.allowChatLandscape = [] { return VLApplication::allowChatLandscape(); };
    contacts::VLContactsNavigationController::setSharedSeams(std::move(seams));
    return true;
  }();
  (void)wired;
  return contacts::VLContactsNavigationController::sharedController();
}

}  // namespace shell
