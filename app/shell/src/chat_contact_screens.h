// The contact screens a conversation opens: the other side's details and
// the add screen for it. Main thread.
#pragma once

#include <memory>

#include "model/vl_contact.h"
#include "ui/view.h"

namespace shell {

// Phone: back to the details already on the Contacts stack when the Contacts
// tab is selected, else a new details screen pushed on the selected tab's
// list (Contacts or Messages). Tablet: in a popover anchored at the sender.
void showChatContactDetails(const model::VLContactPtr& contact, const std::shared_ptr<ui::View>& sender);

// The add screen for the contact, presented by the Messages tab (a popover
// anchored at the sender on the tablet).
void showChatAddContact(const model::VLContactPtr& contact, const std::shared_ptr<ui::View>& sender);

}  // namespace shell
