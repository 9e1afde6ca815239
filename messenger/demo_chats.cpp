// The demo's walk through the Messages tab: the list with bob's
// conversation, edit mode, and the row deleted.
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
  list->toggleEditMode();
  driver_.advance(0.4);
  picture("26-messages-editing.png");
  if (!driver_.commitEdit(*table, 0, 0)) say_("demo: the conversation's row could not be deleted");
  driver_.advance(0.6);
  picture("27-row-deleted.png");
  if (table->isEditing()) list->toggleEditMode();
  return Stage::Settings;
}

}  // namespace messenger
