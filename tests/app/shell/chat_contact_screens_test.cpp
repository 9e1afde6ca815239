// The contact screens a conversation opens, as the program fills its seams:
// the details go back to those already on the Contacts tab, else they are
// pushed on the selected tab; the add screen is presented by the Messages
// tab on the given contact and keeps it when cancelled.
#include <gtest/gtest.h>

#include "chat/vl_chats_table_view_controller.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "launch_fixture.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "shell/chat_screens.h"

namespace shell {
namespace {

class ChatContactScreens : public Launch {
 protected:
  ChatContactScreens() {
    contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({model::VLIdentityKIM::identityWithIdentifier("erin")});
  }
  ~ChatContactScreens() override {
    contacts::VLContactsNavigationController::resetShared();
    chat::VLChatsNavigationController::resetShared();
  }
  template <class Screen>
  static std::shared_ptr<Screen> top(const std::shared_ptr<ui::NavigationController>& navigation) {
    return std::dynamic_pointer_cast<Screen>(navigation->topViewController());
  }
  // The details hold the contact as the store gives it for its identity.
  bool isErin(const model::VLContactPtr& shown) const {
    return shown && shown->identity() && shown->identity()->isEqual(*contact->identity());
  }
  const chat::VLChatScreenSeams seams = VLProgramChatScreens::defaultScreenSeams();
  model::VLContactPtr contact;
};

TEST_F(ChatContactScreens, DetailsGoBackToThoseOnTheContactsTabElseArePushedOnTheSelectedTab) {
  launch();
  auto contactsTab = contacts::VLContactsNavigationController::sharedController();
  auto messagesTab = chat::VLChatsNavigationController::sharedController();
  delegate->selectTabIndex(chat::VLChatsNavigationController::kTabIndex);
  seams.showContactDetails(contact, nullptr);
  driver->advance(0.5);
  auto onMessages = top<contacts::VLContactDetailsViewController>(messagesTab);
  ASSERT_TRUE(onMessages) << "pushed on the Messages tab";
  EXPECT_TRUE(isErin(onMessages->currentContact()));
  EXPECT_EQ(onMessages->mode(), contacts::kVLContactDetailsModeDisplay);

  delegate->selectTabIndex(0);
  const size_t before = contactsTab->viewControllers().size();
  seams.showContactDetails(contact, nullptr);
  driver->advance(0.5);
  auto onContacts = top<contacts::VLContactDetailsViewController>(contactsTab);
  ASSERT_TRUE(onContacts) << "pushed on the Contacts tab";
  EXPECT_TRUE(isErin(onContacts->currentContact()));
  // A conversation above those details goes back to them.
  contactsTab->pushViewController(std::make_shared<ui::ViewController>(), false);
  seams.showContactDetails(contact, nullptr);
  driver->advance(0.5);
  EXPECT_EQ(contactsTab->topViewController(), onContacts);
  EXPECT_EQ(contactsTab->viewControllers().size(), before + 1) << "nothing new pushed";
}

TEST_F(ChatContactScreens, TheAddScreenIsPresentedByTheMessagesTabOnTheGivenContact) {
  launch();
  delegate->selectTabIndex(chat::VLChatsNavigationController::kTabIndex);
  auto messagesTab = chat::VLChatsNavigationController::sharedController();
  seams.showAddContact(contact, nullptr);
  driver->advance(0.5);
  auto adding = std::dynamic_pointer_cast<contacts::VLAddContactNavigationController>(messagesTab->modalViewController());
  ASSERT_TRUE(adding);
  auto details = adding->contactDetailsViewController();
  EXPECT_EQ(details->mode(), contacts::kVLContactDetailsModeAdd);
  EXPECT_TRUE(isErin(details->currentContact()));
  EXPECT_TRUE(details->keepsContactOnCancel()) << "the conversation's contact stays when cancelled";
}

}  // namespace
}  // namespace shell
