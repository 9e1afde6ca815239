// The demo's walk through the Messages tab: the list with bob's
// conversation, a new message to dave and his conversation, edit mode, and
// a row deleted.
#include "chat/vl_chats_table_view_controller.h"
#include "demo.h"

namespace messenger {

Demo::Stage Demo::walkMessages() {
  launch_.delegate()->selectTabIndex(chat::VLChatsNavigationController::kTabIndex);
  driver_.advance(0.6);
  picture("25-messages.png");
  auto list = chat::VLChatsNavigationController::sharedController()->chatsTableViewController();
  auto table = list->tableView();
  if (table->numberOfRows(0) == 0) {
    say_("demo: the Messages tab lists no conversation");
    return Stage::Settings;
  }
  // Compose: "dave", return: his conversation, then back to the list.
  list->addChat();
  driver_.advance(0.6);
  driver_.type("dave");
  driver_.advance(0.3);
  picture("26-new-message.png");
  driver_.pressReturn();
  driver_.advance(0.8);
  picture("27-dave-conversation.png");
  auto navigation = chat::VLChatsNavigationController::sharedController();
  if (navigation->topViewController() != list) navigation->popToRootViewController(true);
  driver_.advance(0.6);
  list->toggleEditMode();
  driver_.advance(0.4);
  picture("28-messages-editing.png");
  if (!driver_.commitEdit(*table, 0, 0)) say_("demo: the conversation's row could not be deleted");
  driver_.advance(0.6);
  picture("29-row-deleted.png");
  if (table->isEditing()) list->toggleEditMode();
  return Stage::Settings;
}

}  // namespace messenger
