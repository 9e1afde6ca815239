// Fingers on the lists' rows of the program as it runs, on the phone and on
// the tablet: a tap opens the conversation; a finger across a conversation's
// row (quick or slow) shows its Delete button and opens nothing, and a tap
// then only hides the button; a finger across a contact's row opens
// nothing, though on the phone a quick one brings the row's swipe menu; and
// on the tablet a finger across a conversation's page still turns to the
// next page.
#include <gtest/gtest.h>

#include <algorithm>

#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "end_to_end_fixture.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "model/vl_chat.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/split_view_controller.h"

namespace {

enum class List { kContacts, kMessages };
enum class Seen { kNothing, kOpened, kDelete, kMenu };

const char* name(Seen seen) {
  switch (seen) {
    case Seen::kNothing: return "nothing";
    case Seen::kOpened: return "the conversation";
    case Seen::kDelete: return "the Delete button";
    case Seen::kMenu: return "the swipe menu";
  }
  return "?";
}

// One finger on bob's row of a list: dx points sideways over `seconds`
// (0, 0: a tap), and what the screen then shows.
struct Step {
  const char* what;
  List list;
  double dx;
  double seconds;
  Seen seen;
};

class RowFingers : public messenger_e2e::ProgramEndToEnd {
 protected:
  static std::shared_ptr<contacts::VLContactsTableViewController> contactsList() {
    return contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
  }
  static std::shared_ptr<chat::VLChatsTableViewController> chatsList() {
    return chat::VLChatsNavigationController::sharedController()->chatsTableViewController();
  }
  static std::shared_ptr<ui::TableView> table(List list) {
    return list == List::kContacts ? contactsList()->tableView() : chatsList()->tableView();
  }
  // The shown cell of the list's row for the raw ID.
  static std::shared_ptr<ui::TableViewCell> rowOf(List list, const std::string& rawID) {
    if (list == List::kMessages) {
      const auto& chats = chatsList()->displayableChats();
      for (size_t i = 0; i < chats.size(); ++i)
        if (chats[i]->remoteIdentity() && chats[i]->remoteIdentity()->rawID() == rawID)
          return table(list)->cellForRow({0, static_cast<int>(i)});
      return nullptr;
    }
    for (const auto& cell : table(list)->visibleCells())
      if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
          row && row->identity() && row->identity()->rawID() == rawID)
        return cell;
    return nullptr;
  }
  void showList(List list) {
    launch_->delegate()->selectTabIndex(list == List::kContacts ? 0 : chat::VLChatsNavigationController::kTabIndex);
    driver_->advance(0.5);
  }
  // The conversation in view: on the phone the one on top of the Messages
  // tab's stack, on the tablet the chats container's page.
  model::VLChatPtr chatInView() const {
    std::shared_ptr<chat::VLChatViewController> screen;
    if (auto shown = container()) {
      screen = std::dynamic_pointer_cast<chat::VLChatViewController>(shown->currentChatViewController());
    } else if (auto stack = shownStack(); stack && !launch_->delegate()->splitViewController()) {
      screen = std::dynamic_pointer_cast<chat::VLChatViewController>(stack->topViewController());
    }
    return screen ? screen->chat() : nullptr;
  }
  // The phone's navigation stack of the tab shown.
  std::shared_ptr<ui::NavigationController> shownStack() const {
    auto tabs = launch_->delegate()->tabBarController();
    return tabs ? std::dynamic_pointer_cast<ui::NavigationController>(tabs->selectedViewController()) : nullptr;
  }
  // The tablet's chats container, when the detail pane shows it.
  std::shared_ptr<ipad::KPChatsContainerViewController> container() const {
    auto split = launch_->delegate()->splitViewController();
    auto detail = split ? std::dynamic_pointer_cast<ui::NavigationController>(split->detail()) : nullptr;
    return detail ? std::dynamic_pointer_cast<ipad::KPChatsContainerViewController>(detail->topViewController())
                  : nullptr;
  }
  static std::string partner(const model::VLChatPtr& chat) {
    return chat && chat->remoteIdentity() ? chat->remoteIdentity()->rawID() : std::string();
  }
  // A finger from the view's centre, sideways in the view (which the
  // tablet turns with its screen) by dx over `seconds` in ten moves, then
  // lifted.
  void finger(const ui::View& view, double dx, double seconds) {
    const ui::Rect b = view.bounds();
    auto window = launch_->delegate()->window();
    const int id = window->beginTouch(view.convertPointTo({b.midX(), b.midY()}, nullptr));
    for (int i = 1; i <= 10 && dx != 0; ++i) {
      driver_->advance(seconds / 10);
      window->moveTouch(id, view.convertPointTo({b.midX() + dx * i / 10, b.midY()}, nullptr));
    }
    window->endTouch(id);
    driver_->runUntilIdle();
    driver_->advance(0.6);
  }
  Seen seenOn(List list, const std::string& rawID, const model::VLChatPtr& before) {
    if (chatInView() != before && partner(chatInView()) == rawID) return Seen::kOpened;
    auto row = rowOf(list, rawID);
    if (row && row->showsDeleteConfirmation()) return Seen::kDelete;
    if (list == List::kContacts && contactsList()->currentSwipeMenuIndexPath()) return Seen::kMenu;
    return Seen::kNothing;
  }
  // Signs in and waits for bob's row on both lists.
  void start() {
    run();
    ASSERT_TRUE(waitOn([&] { return launch_->showingTabs(); }));
    for (List list : {List::kMessages, List::kContacts}) {
      showList(list);
      ASSERT_TRUE(waitOn([&] { return rowOf(list, "bob") != nullptr; })) << (list == List::kContacts ? "contact" : "chat");
    }
  }
  void walk(const std::vector<Step>& steps, const std::function<void()>& afterOpening) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      showList(step.list);
      auto row = rowOf(step.list, "bob");
      ASSERT_TRUE(row);
      const model::VLChatPtr before = chatInView();
      finger(*row, step.dx, step.seconds);
      const Seen seen = seenOn(step.list, "bob", before);
      EXPECT_EQ(seen, step.seen) << "saw " << name(seen) << ", not " << name(step.seen);
      if (seen == Seen::kMenu) {
        // Scrolling takes the menu away.
        table(step.list)->beginDrag();
        table(step.list)->endDrag({0, 0});
        driver_->runUntilIdle();
      }
      if (seen == Seen::kOpened && afterOpening) afterOpening();
    }
  }
};

TEST_F(RowFingers, OnThePhone) {
  ASSERT_NO_FATAL_FAILURE(start());
  walk({{"a slow finger across a contact", List::kContacts, 100, 2.0, Seen::kNothing},
        {"a quick finger across a contact", List::kContacts, 100, 0.1, Seen::kMenu},
        {"a tap on a contact", List::kContacts, 0, 0, Seen::kOpened},
        {"a quick finger across a conversation", List::kMessages, -100, 0.1, Seen::kDelete},
        {"a tap while Delete shows", List::kMessages, 0, 0, Seen::kNothing},
        {"a slow finger across a conversation", List::kMessages, 100, 2.0, Seen::kDelete},
        {"a tap while Delete shows, again", List::kMessages, 0, 0, Seen::kNothing},
        {"a tap on a conversation", List::kMessages, 0, 0, Seen::kOpened}},
       [this] { shownStack()->popToRootViewController(false); });
}

TEST_F(RowFingers, OnTheTabletWherePagesStillTurn) {
  messenger::useDevice(true);
  ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
  ASSERT_NO_FATAL_FAILURE(start());
  walk({{"a quick finger across a contact", List::kContacts, 100, 0.1, Seen::kNothing},
        {"a slow finger across a contact", List::kContacts, -100, 2.0, Seen::kNothing},
        {"a quick finger across a conversation", List::kMessages, -100, 0.1, Seen::kDelete},
        {"a tap while Delete shows", List::kMessages, 0, 0, Seen::kNothing},
        {"a tap on a conversation", List::kMessages, 0, 0, Seen::kOpened}},
       {});
  // carol's page beside bob's; a finger across her page's messages turns
  // back to bob's.
  const model::VLChatPtr bobs = chatInView();
  ASSERT_EQ(partner(bobs), "bob");
  showList(List::kContacts);
  ASSERT_TRUE(waitOn([&] { return rowOf(List::kContacts, "carol") != nullptr; }));
  finger(*rowOf(List::kContacts, "carol"), 0, 0);
  ASSERT_TRUE(waitOn([&] { return partner(chatInView()) == "carol"; }));
  auto pages = container();
  ASSERT_TRUE(pages);
  const auto& slots = pages->orderedChatViews();
  const auto slotOf = [&](const model::VLChatPtr& chat) {
    return std::find_if(slots.begin(), slots.end(), [&](const auto& page) { return page && page->chat() == chat; }) -
           slots.begin();
  };
  const double towardsBob = slotOf(bobs) < slotOf(chatInView()) ? 1 : -1;
  auto page = std::dynamic_pointer_cast<chat::VLChatViewController>(pages->currentChatViewController());
  ASSERT_TRUE(page);
  finger(*page->chatView(), towardsBob * pages->pageWidth() * 0.45, 0.3);
  EXPECT_TRUE(waitOn([&] { return chatInView() == bobs; })) << "in view: " << partner(chatInView());
}

}  // namespace
