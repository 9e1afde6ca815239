// The Messages tab's list on a real chat controller: rows, their look, the
// edit buttons, presence, the add-request bar, the badges and the table's
// moves.
#include "chat/vl_chats_table_view_controller.h"

#include "chat/kp_add_request_table_view_controller.h"
#include "chat/vl_add_chat_view_controller.h"

#include <gtest/gtest.h>

#include "ui/text_measurer.h"

#include <algorithm>

#include "chat/vl_chat_notification_bar.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_notifications.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message_authorization.h"
#include "model/vl_instant_message_document.h"
#include "source_tree.h"
#include "ui/application.h"
#include "ui/tab_bar_controller.h"
#include "ui_fixture.h"

namespace chat {
namespace {

class ChatsListTest : public ui::testing::UiFixture {
 protected:
  ChatsListTest() {
    messaging::VLChatControllerSeams s;
    s.contactWithIdentity = [this](const model::VLIdentityPtr& identity) { return contactFor(identity); };
    s.coalescedContactWithIdentity = s.contactWithIdentity;
    s.meForIdentity = [this](const model::VLIdentityPtr&) { return me; };
    s.messengerMe = [this] { return me; };
    s.userName = [] { return std::optional<std::string>("me"); };
    s.isConnected = [] { return true; };
    s.sendInstantMessage = [](const model::VLInstantMessagePtr&) {};
    s.ackConversation = [](const std::vector<model::VLIdentityPtr>&, const model::VLIdentityPtr&) {};
    s.closeConversation = s.ackConversation;
    s.isTablet = [] { return false; };
    controller = messaging::VLChatController::create(s);
    controller->setChats({});
  }
  ~ChatsListTest() override {
    window->setRootViewController(nullptr);
    VLChatsNavigationController::resetShared();
  }

  model::VLContactPtr contactFor(const model::VLIdentityPtr& identity) {
    for (const auto& c : contacts) {
      for (const auto& i : c->identities())
        if (i->identifier() == identity->identifier()) return c;
    }
    auto c = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    c->setIdentities({identity});
    contacts.push_back(c);
    return c;
  }
  model::VLIdentityPtr buddy(const std::string& name, const std::string& first = {}) {
    auto identity = model::VLIdentityKIM::identityWithIdentifier(name);
    if (!first.empty()) std::static_pointer_cast<model::VLIdentityIM>(identity)->setFirstName(first);
    return identity;
  }
  // An incoming message `age` seconds old in the conversation with `from`.
  model::VLChatPtr receive(const model::VLIdentityPtr& from, const std::string& text, double age = 120) {
    auto chat = controller->chatWithIdentity(from);
    auto m = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(text, from, me, false);
    m->setDate({fnd::Clock::secondsSince2001() - age});
    controller->addInstantMessageToChatShouldArchiveAndNotify(m, chat, false, true);
    return chat;
  }
  VLChatsListSeams seams() {
    VLChatsListSeams s;
    s.chatController = [this] { return controller; };
    s.contactForIdentity = [this](const model::VLIdentityPtr& identity) { return contactFor(identity); };
    s.displayImageForContact = [](const model::VLContactPtr&) { return ui::Image(); };
    s.availabilityIconForIdentity = [this](const model::VLIdentityPtr&) {
      ++iconLookups;
      return ui::Image::named("availability_indicator_available.png");
    };
    s.makeAddRequestList = [this] {
      inbox = std::make_shared<ui::ViewController>();
      inbox->setTitle("Add Requests");
      return inbox;
    };
    s.isAddRequestList = [this](const ui::ViewController& vc) { return inbox && &vc == inbox.get(); };
    return s;
  }
  // The tab bar with Contacts, Messages (the list), Calls, Settings.
  void show() {
    contactsTab = ui::NavigationController::create(std::make_shared<ui::ViewController>());
    nav = VLChatsNavigationController::create(VLChatsTableViewController::create(seams()));
    list = nav->chatsTableViewController();
    tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({contactsTab, nav, std::make_shared<ui::ViewController>(), std::make_shared<ui::ViewController>()});
    tabs->setSelectedIndex(1);
    window->setRootViewController(tabs);
    driver->runUntilIdle();
  }
  std::shared_ptr<VLChatTableCell> row(int r) {
    return std::dynamic_pointer_cast<VLChatTableCell>(list->tableView()->cellForRow({0, r}));
  }
  int rows() { return list->tableView()->numberOfRows(0); }

  model::VLIdentityPtr me = model::VLIdentityKIM::identityWithIdentifier("me");
  std::vector<model::VLContactPtr> contacts;
  std::shared_ptr<messaging::VLChatController> controller;
  std::shared_ptr<ui::NavigationController> contactsTab;
  std::shared_ptr<VLChatsNavigationController> nav;
  std::shared_ptr<VLChatsTableViewController> list;
  std::shared_ptr<ui::TabBarController> tabs;
  std::shared_ptr<ui::ViewController> inbox;
  int iconLookups = 0;
};

TEST_F(ChatsListTest, RowsAreNewestFirstAndAnEmptyConversationGetsItsRowWithItsFirstMessage) {
  receive(buddy("bob", "Bob"), "older", 600);
  show();
  auto carol = buddy("carol", "Carol");
  controller->chatWithIdentity(carol);  // opened, no message yet
  driver->runUntilIdle();
  ASSERT_EQ(rows(), 1);
  receive(carol, "hi there", 30);
  driver->runUntilIdle();
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(row(0)->message(), "hi there");
  EXPECT_EQ(row(1)->message(), "older");
  EXPECT_EQ(row(0)->dateView()->text(), "< 1 Minute");
  EXPECT_EQ(row(1)->dateView()->text(), "10 Minutes");
  EXPECT_EQ(row(0)->accessibilityLabel(), "Conversation with " + row(0)->title());
}

TEST_F(ChatsListTest, AgesOfTheLastMessage) {
  struct Case { double age; const char* text; };
  for (Case c : {Case{59, "< 1 Minute"}, Case{-3600, "< 1 Minute"}, Case{47 * 3600, "Yesterday"},
                 Case{14 * 86400, "2 Weeks"}, Case{45 * 86400, "1 Month"}}) {
    auto cell = VLChatTableCell::create({0, 0, 320, 62}, VLChatTableCell::kReuseIdentifier);
    cell->setDate(fnd::Clock::secondsSince2001() - c.age);
    EXPECT_EQ(cell->dateView()->text(), c.text) << c.age;
  }
}

// The unread badge is drawn whole: off the row's right edge, its text clear
// of its rounded ends at the full size, in a phone's row as in the tablet's
// narrower popover.
TEST_F(ChatsListTest, TheAgeBadgeStaysInsideTheRowWithItsTextClearOfItsEnds) {
  for (const double width : {320.0, 300.0}) {
    for (const double age : {30.0, 59 * 60.0, 47 * 3600.0, 300 * 86400.0}) {
      auto cell = VLChatTableCell::create({0, 0, width, 62}, VLChatTableCell::kReuseIdentifier);
      cell->setDate(fnd::Clock::secondsSince2001() - age);
      cell->setHasUnreadMessages(true);
      cell->layoutIfNeeded();
      const auto& badge = *cell->dateView();
      const std::string& text = badge.text();
      SCOPED_TRACE(text + " in " + std::to_string(width));
      EXPECT_LE(badge.frame().maxX(), width - 4) << "off the right edge";
      const double textWidth = ui::TextMeasurer::shared().width(text, badge.font());
      EXPECT_LE(textWidth + 2 * 6, badge.frame().width()) << "clear of the rounded ends";
      EXPECT_LE(cell->textLabel()->frame().maxX(), badge.frame().x()) << "the name ends before the badge";
    }
  }
}

TEST_F(ChatsListTest, NoContactBuzzAndTheUnreadLookTurnsWithoutAReload) {
  auto group = controller->chatWithIdentity(buddy("bob"));
  group->setParticipants({});
  auto m = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("<ding>", buddy("bob"), me, false);
  controller->addInstantMessageToChatShouldArchiveAndNotify(m, group, false, true);
  show();
  ASSERT_EQ(rows(), 1);
  auto cell = row(0);
  EXPECT_EQ(cell->title(), "No Contact");
  EXPECT_EQ(cell->message(), "BUZZ!!!");
  EXPECT_FALSE(cell->availabilityIcon());
  EXPECT_EQ(cell->imageView()->image().size(), ui::Image::named("sms_display_image.png").size());
  EXPECT_TRUE(cell->hasUnreadMessages());
  EXPECT_EQ(cell->dateView()->layer().cornerRadius, 10);
  const int reloads = list->reloadCount();
  group->markUnreadMessagesAsRead();
  EXPECT_FALSE(cell->hasUnreadMessages());
  EXPECT_EQ(cell->dateView()->layer().cornerRadius, 0);
  EXPECT_EQ(list->reloadCount(), reloads);
}

// A row reads its conversation's last item as it is now: a photo received
// or sent turns from its first state to its last without a reload, and one's
// own photo is no unread message.
TEST_F(ChatsListTest, ARowFollowsItsLastTransferAndOnesOwnPhotoIsNotUnread) {
  auto bob = buddy("bob", "Bob");
  auto carol = buddy("carol", "Carol");
  receive(bob, "older", 600);
  receive(carol, "older", 600);
  for (const auto& chat : controller->chats()) chat->markUnreadMessagesAsRead();
  show();
  const struct {
    model::VLIdentityPtr from, to;
    bool local;
    const char* first;
    const char* last;
  } cases[] = {{bob, me, false, "Receiving Image.jpg", "Received Image.jpg"},
               {me, carol, true, "Sending Image.jpg", "Sent Image.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto photo =
        model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("Image.jpg", 100, c.from, c.to, c.local);
    photo->setStatus(c.local ? model::VLInstantMessageDocument::kStatusAccepted : model::VLInstantMessageDocument::kStatusOffered);
    auto chat = controller->chatWithIdentity(c.local ? c.to : c.from);
    controller->addInstantMessageToChatShouldArchiveAndNotify(photo, chat, false, true);
    driver->runUntilIdle();
    ASSERT_EQ(row(0)->message(), c.first);
    EXPECT_EQ(row(0)->hasUnreadMessages(), !c.local);
    const int reloads = list->reloadCount();
    photo->setStatus(model::VLInstantMessageDocument::kStatusInTransfer);
    photo->setStatus(model::VLInstantMessageDocument::kStatusComplete);
    driver->runUntilIdle();
    EXPECT_EQ(row(0)->message(), c.last);
    EXPECT_EQ(list->reloadCount(), reloads);
    EXPECT_EQ(row(0)->hasUnreadMessages(), !c.local);
  }
}

TEST_F(ChatsListTest, DeletingTheLastRowInEditModeEndsEditingAndDropsTheEditButton) {
  receive(buddy("bob", "Bob"), "hello");
  show();
  auto& item = *list->navigationItem();
  ASSERT_TRUE(item.leftBarButtonItem());  // Edit
  list->toggleEditMode();
  EXPECT_TRUE(list->tableView()->isEditing());
  EXPECT_TRUE(item.rightBarButtonItem() && item.rightBarButtonItem()->title() == "Delete All");
  ASSERT_TRUE(driver->commitEdit(*list->tableView(), 0, 0));
  driver->runUntilIdle();
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(list->tableView()->isEditing());
  EXPECT_FALSE(item.leftBarButtonItem());
}

// A finger across a row shows its Delete and brings Done; one tap on Done
// ends that row's editing: Delete hides, the list is not in edit mode and
// Edit is back. A second finger and Done do it again.
TEST_F(ChatsListTest, OneDoneEndsTheEditingAFingerAcrossARowBegan) {
  receive(buddy("bob", "Bob"), "one");
  receive(buddy("carol", "Carol"), "two");
  show();
  auto& item = *list->navigationItem();
  auto table = list->tableView();
  for (int r : {0, 1}) {
    SCOPED_TRACE(r);
    driver->swipe(*row(r), ui::kSwipeLeft);
    driver->runUntilIdle();
    ASSERT_TRUE(row(r)->showsDeleteConfirmation());
    ASSERT_TRUE(item.leftBarButtonItem() && item.leftBarButtonItem()->customView()) << "Done";
    ASSERT_TRUE(driver->tap(*item.leftBarButtonItem()->customView()));
    driver->runUntilIdle();
    EXPECT_FALSE(table->isEditing());
    for (int shown = 0; shown < rows(); ++shown) {
      EXPECT_FALSE(row(shown)->showsDeleteConfirmation()) << shown;
      EXPECT_FALSE(row(shown)->isEditing()) << shown << " has no minus circle";
    }
    ASSERT_TRUE(item.leftBarButtonItem());
    EXPECT_FALSE(item.leftBarButtonItem()->customView()) << "Edit, not Done";
    EXPECT_TRUE(item.rightBarButtonItem() && item.rightBarButtonItem()->title() != "Delete All");
  }
  EXPECT_EQ(rows(), 2) << "nothing deleted";
  // Edit then still turns the list into edit mode at once.
  list->toggleEditMode();
  EXPECT_TRUE(table->isEditing());
}

TEST_F(ChatsListTest, DeleteAllAsksAndOnlyDeleteRemovesEverything) {
  receive(buddy("bob", "Bob"), "one");
  receive(buddy("carol", "Carol"), "two");
  show();
  list->toggleEditMode();
  list->clearAll();
  ASSERT_TRUE(driver->sheet());
  EXPECT_EQ(driver->sheet()->title(), "Do you really want to delete all conversations?");
  ASSERT_TRUE(driver->clickSheetButton("Cancel"));
  driver->runUntilIdle();
  EXPECT_EQ(rows(), 2);
  list->clearAll();
  ASSERT_TRUE(driver->clickSheetButton("Delete"));
  driver->runUntilIdle();
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(list->tableView()->isEditing());
}

TEST_F(ChatsListTest, PresenceOffScreenIsAppliedOnReturnAndOnScreenOnlyForShownContacts) {
  auto bob = buddy("bob", "Bob");
  receive(bob, "hello");
  show();
  const int lookups = iconLookups;
  auto post = [](const model::VLIdentityPtr& who) {
    fnd::Dict info;
    info.set(who->identifier(), int64_t{1});
    fnd::NotificationCenter::defaultCenter().post(model::kVLContactPresenceValuesChangedNotification, nullptr, info);
  };
  // A stranger changes: no row refreshed, no reload.
  ASSERT_TRUE(list->isOnScreen());
  int reloads = list->reloadCount();
  post(buddy("stranger"));
  EXPECT_EQ(list->reloadCount(), reloads);
  post(bob);
  EXPECT_EQ(list->reloadCount(), reloads + 1);
  EXPECT_GT(iconLookups, lookups);
  // Off screen: marked dirty, applied when the tab comes back.
  tabs->setSelectedIndex(0);
  driver->runUntilIdle();
  post(bob);
  EXPECT_TRUE(list->isDirty());
  reloads = list->reloadCount();
  tabs->setSelectedIndex(1);
  driver->runUntilIdle();
  EXPECT_FALSE(list->isDirty());
  EXPECT_EQ(list->reloadCount(), reloads + 1);
}

TEST_F(ChatsListTest, TheBadgeShowsTheCountAndZeroClearsItAndTheIconBadge) {
  show();
  auto post = [](int64_t count) {
    fnd::Dict info;
    info.set("count", count);
    fnd::NotificationCenter::defaultCenter().post(messaging::kVLChatUnreadMessageSummaryNotification, nullptr, info);
  };
  post(3);
  EXPECT_EQ(nav->tabBarItem().badgeValue(), std::optional<std::string>("3"));
  EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 3);
  post(123);
  EXPECT_EQ(nav->tabBarItem().badgeValue(), std::optional<std::string>("123"));
  post(0);
  EXPECT_FALSE(nav->tabBarItem().badgeValue());
  EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 0);
}

TEST_F(ChatsListTest, ARowNamesTheContactAsItIsNowAfterARenameOrAMerge) {
  auto bob = buddy("bob", "Bob");
  receive(bob, "hi");
  show();
  ASSERT_EQ(rows(), 1);
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Renamed in place: the conversation's own contact takes a new name.
  auto held = contactFor(bob);
  held->setDetails(fnd::Dict{{"vlci_displayName", "Bobby Lee"}});
  held->setIdentities({bob});
  center.post(model::kVLContactDidChangeNotification, nullptr, {}, held);
  driver->runUntilIdle();
  EXPECT_EQ(row(0)->title(), "Bobby Lee");
  // Merged: another contact holds bob's identity now, while the conversation
  // still holds the one it began with.
  auto merged = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  merged->setDetails(fnd::Dict{{"vlci_displayName", "Robert Lee"}});
  merged->setIdentities({bob});
  contacts.insert(contacts.begin(), merged);
  center.post(model::kVLContactsWereMergedNotification);
  driver->runUntilIdle();
  EXPECT_EQ(row(0)->title(), "Robert Lee");
}

TEST_F(ChatsListTest, DisconnectedShowsNoRowsUntilTheNextConnection) {
  receive(buddy("bob", "Bob"), "hello");
  show();
  ASSERT_EQ(rows(), 1);
  fnd::NotificationCenter::defaultCenter().post(messaging::kConnectorIMKorviDisconnected);
  EXPECT_EQ(rows(), 0);
  fnd::NotificationCenter::defaultCenter().post(messaging::kConnectorIMKorviConnectedSuccessfully);
  EXPECT_EQ(rows(), 1);
}

TEST_F(ChatsListTest, AnAddRequestsOnlyTapPopsTheContactsTabSelectsMessagesAndOpensTheInbox) {
  auto erin = buddy("erin");
  auto chat = controller->chatWithIdentity(erin);
  controller->addAuthorizationMessageForContactWithIdentity(
      model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName("hi", erin, me, "", ""),
      erin);
  show();
  ASSERT_TRUE(list->addRequestInfoBar());
  EXPECT_EQ(list->addRequestInfoBar()->requestCount(), 1u);
  tabs->setSelectedIndex(0);
  contactsTab->pushViewController(std::make_shared<ui::ViewController>(), false);
  driver->runUntilIdle();
  fnd::Dict info;
  info.set(kVLChatRequestAddRequestsOnly, true);
  fnd::NotificationCenter::defaultCenter().post(kVLChatRequestNotification, nullptr, info);
  driver->runUntilIdle();
  EXPECT_EQ(contactsTab->viewControllers().size(), 1u);
  EXPECT_EQ(tabs->selectedIndex(), 1);
  EXPECT_EQ(nav->topViewController(), inbox);
  // The last request handled: back from a conversation opened there lands on the list.
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  controller->removeAuthorizationMessageForContactWithIdentity(erin);
  nav->popViewController(false);
  driver->runUntilIdle();
  EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(ChatsListTest, TheAnimatingTableMovesRows) {
  for (int i = 0; i < 5; ++i) receive(buddy("b" + std::to_string(i), "B"), "m", 100 + i);
  show();
  auto table = list->tableView();
  std::vector<double> y;
  for (int r = 0; r < 5; ++r) y.push_back(row(r)->frame().y());
  table->moveCellWithIndexToTop(3);
  EXPECT_EQ(row(3)->frame().y(), y[3] - 3 * 62);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(row(r)->frame().y(), y[r] + 62) << r;
  table->reloadData();
  table->moveCellFromIndexToIndex(0, 2);
  EXPECT_EQ(row(0)->frame().y(), y[0] + 2 * 62);
  EXPECT_EQ(row(1)->frame().y(), y[1] - 62);
  EXPECT_EQ(row(2)->frame().y(), y[2] - 62);
}

// A message moves its conversation to the front: its row is configured
// again; the rows it pushes down keep their cells, each one row further
// down, and still look exactly as a freshly configured row (the age told
// against now); the rows below it stay as they were.
TEST_F(ChatsListTest, AnArrivalConfiguresItsOwnRowAndTheRowsItPushesDownKeepTheirCells) {
  for (int i = 0; i < 12; ++i) receive(buddy("b" + std::to_string(i), "Buddy " + std::to_string(i)), "hello", 30 + i);
  show();
  auto table = list->tableView();
  struct Case { const char* what; int from; };
  for (Case c : {Case{"from below the shown rows", 11}, Case{"from a shown row", 2}, Case{"from the top row", 0}}) {
    SCOPED_TRACE(c.what);
    const std::vector<model::VLChatPtr> before = list->displayableChats();
    const ui::TableView::Shown shown = table->shownRows();
    ASSERT_GT(shown.size(), 3u);
    ASSERT_LT(shown.size(), before.size());
    const model::VLChatPtr arriving = before[static_cast<size_t>(c.from)];
    clock.advance(fnd::Ms(10 * 60 * 1000));
    receive(arriving->remoteIdentity(), std::string("news ") + c.what, 0);
    driver->runUntilIdle();
    const auto& after = list->displayableChats();
    ASSERT_EQ(after.front(), arriving);
    for (const auto& [ip, cell] : table->shownRows()) {
      SCOPED_TRACE(ip.row);
      const model::VLChatPtr& chat = after[static_cast<size_t>(ip.row)];
      auto shownCell = std::dynamic_pointer_cast<VLChatTableCell>(cell);
      auto fresh = VLChatTableCell::create({0, 0, 320, 62}, VLChatTableCell::kReuseIdentifier);
      list->configureCell(*fresh, chat);
      EXPECT_EQ(shownCell->title(), fresh->title());
      EXPECT_EQ(shownCell->message(), fresh->message());
      EXPECT_EQ(shownCell->dateView()->text(), fresh->dateView()->text());
      EXPECT_EQ(shownCell->hasUnreadMessages(), fresh->hasUnreadMessages());
      EXPECT_EQ(shownCell->frame(), table->rectForRow(ip));
      EXPECT_FALSE(shownCell->isHidden());
      const size_t was = static_cast<size_t>(std::find(before.begin(), before.end(), chat) - before.begin());
      if (chat != arriving && was < shown.size()) {
        EXPECT_EQ(cell, shown[was].second) << "the row shown before at " << was;
      }
    }
    EXPECT_EQ(table->visibleCells().size(), shown.size());
  }
}

TEST_F(ChatsListTest, TextsOfAnyLengthAndBytesAreDrawnTruncated) {
  std::string junk(5000, 'x');
  junk += "\xff\xfe\x80";
  receive(buddy("bob", junk), junk);
  show();
  ASSERT_EQ(rows(), 1);
  list->view()->layoutIfNeeded();
  EXPECT_LE(row(0)->textLabel()->frame().maxX(), 320);
  EXPECT_TRUE(driver->snapshot(ui::testing::outputPath("chats_list_long_texts.png")));
}

TEST_F(ChatsListTest, TheListAsAPersonSeesIt) {
  auto group = receive(buddy("dan"), "<ding>", 7200);
  group->setParticipants({});
  group->markUnreadMessagesAsRead();
  receive(buddy("bob", "Bob"), "See you at eight?", 300)->markUnreadMessagesAsRead();
  receive(buddy("carol", "Carol"), "Running late, sorry! Start without me and I will catch up.", 30);
  show();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("chats_list.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/chats_list.png")));
  list->toggleEditMode();
  driver->runUntilIdle();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("chats_list_editing.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/chats_list_editing.png")));
}

// ---- the add-request inbox ----

class AddRequestInboxTest : public ChatsListTest {
 protected:
  void request(const std::string& who, const std::string& first, const std::string& last, const std::string& text) {
    controller->addAuthorizationMessageForContactWithIdentity(
        model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(text, buddy(who), me,
                                                                                                  first, last),
        buddy(who));
  }
  std::shared_ptr<KPAddRequestTableViewController> openInbox() {
    KPAddRequestSeams s;
    s.chatController = [this] { return controller; };
    s.denyAll = [this](const std::vector<model::VLIdentityPtr>& senders, const model::VLIdentityPtr& local) {
      for (const auto& sender : senders) denied.push_back(sender->rawID() + " as " + (local ? local->rawID() : "-"));
    };
    s.ignoreAsSpam = [this](const std::vector<model::VLIdentityPtr>& senders) {
      for (const auto& sender : senders) ignored.push_back(sender->rawID());
    };
    s.isNetworkAvailable = [this] { return online; };
    auto screen = KPAddRequestTableViewController::create(s);
    nav->pushViewController(screen, false);
    driver->runUntilIdle();
    return screen;
  }
  std::vector<std::string> denied;
  std::vector<std::string> ignored;
  bool online = true;
};

TEST_F(AddRequestInboxTest, TheBarsBadgeFitsTheCount) {
  auto bar = KPAddRequestInfoBar::create({0, 0, 320, 32});
  bar->setRequestCount(1);
  EXPECT_EQ(bar->badgeRect().width(), 20);
  EXPECT_EQ(bar->countOrigin().x, 17);
  bar->setRequestCount(100);
  EXPECT_GT(bar->badgeRect().width(), 20);
  EXPECT_EQ(bar->countOrigin().x, 15);
  bar->setRequestCount(4'000'000'000u);  // a count far beyond the service's: drawn, not crashed
  EXPECT_LT(bar->badgeRect().maxX(), 320);
}

TEST_F(AddRequestInboxTest, RowsShowNamesOrTheRawIDAndBlockAllDeclinesIgnoresAndRemoves) {
  request("erin", "", "", "Add me?");
  // A message of any length is cut in its row: what this test shows.
  ui::TestDriver::allowCuts({std::string(100, 'z')});
  request("frank", "Frank", "Fu", std::string(3000, 'z') + "\xff");
  show();
  auto box = openInbox();
  ASSERT_EQ(box->tableView()->numberOfRows(0), 2);
  std::vector<std::string> names;
  for (int r = 0; r < 2; ++r)
    names.push_back(std::dynamic_pointer_cast<KPAddRequestTableViewCell>(box->tableView()->cellForRow({0, r}))
                        ->nameLabel()->text());
  EXPECT_NE(std::find(names.begin(), names.end(), "erin"), names.end());
  EXPECT_EQ(box->navigationItem()->rightBarButtonItem()->title(), "Edit");
  box->toggleEditing();
  EXPECT_EQ(box->navigationItem()->rightBarButtonItem()->title(), "Cancel");
  ASSERT_TRUE(box->blockAllHeader());
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("add_request_inbox_editing.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/add_request_inbox_editing.png")));
  // Cancel in the alert changes nothing.
  ASSERT_TRUE(driver->tapText("Block All"));
  ASSERT_TRUE(driver->alert());
  EXPECT_EQ(driver->alert()->message(), "Are you sure you want to block all these users?");
  ASSERT_TRUE(driver->clickAlertButton("Cancel"));
  EXPECT_TRUE(denied.empty());
  EXPECT_EQ(controller->addBuddyRequestChats().size(), 2u);
  // Without a network nothing is sent or removed, and the list stays editing.
  online = false;
  box->blockAllAddRequests();
  EXPECT_TRUE(denied.empty());
  EXPECT_TRUE(box->isEditingRequests());
  online = true;
  ASSERT_TRUE(driver->tapText("Block All"));
  ASSERT_TRUE(driver->clickAlertButton("Block"));
  driver->runUntilIdle();
  EXPECT_EQ(denied.size(), 2u);
  EXPECT_EQ(denied.front().substr(denied.front().size() - 5), "as me");
  EXPECT_EQ(ignored.size(), 2u);
  EXPECT_TRUE(controller->addBuddyRequestChats().empty());
  for (const auto& chat : controller->chats()) EXPECT_FALSE(chat->authorizationRequest());
  EXPECT_EQ(nav->topViewController(), list);
  EXPECT_FALSE(list->addRequestInfoBar());
}

TEST_F(AddRequestInboxTest, TheInboxAndTheBarAsAPersonSeesThem) {
  request("erin", "Erin", "Ek", "Add me?");
  request("frank", "", "", "We met at the conference, add me please");
  show();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("add_request_bar.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/add_request_bar.png")));
  auto box = openInbox();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("add_request_inbox.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/add_request_inbox.png")));
  // The last request answered elsewhere: the inbox closes itself.
  controller->removeAuthorizationMessageForContactWithIdentity(buddy("erin"));
  controller->removeAuthorizationMessageForContactWithIdentity(buddy("frank"));
  driver->runUntilIdle();
  EXPECT_EQ(nav->topViewController(), list);
}

// ---- the new-message screen ----

class NewMessageTest : public ChatsListTest {
 protected:
  std::shared_ptr<VLAddChatViewController> openNewMessage() {
    list->addChat();
    driver->runUntilIdle();
    auto modal = std::dynamic_pointer_cast<ui::NavigationController>(modalShown());
    return modal ? std::dynamic_pointer_cast<VLAddChatViewController>(modal->topViewController()) : nullptr;
  }
  std::shared_ptr<ui::ViewController> modalShown() {
    return list->modalViewController() ? list->modalViewController() : nav->modalViewController();
  }
  VLChatsListSeams seams() {
    VLChatsListSeams s = ChatsListTest::seams();
    s.coalescedContactForIdentity = [this](const model::VLIdentityPtr& identity) { return contactFor(identity); };
    s.addChatSeams.contactsForSearchString = [this](const std::string& text, int limit) {
      std::vector<model::VLContactPtr> out;
      for (const auto& c : contacts)
        if (c->displayName().find(text) != std::string::npos && static_cast<int>(out.size()) < limit) out.push_back(c);
      return out;
    };
    s.addChatSeams.hasConnectorWithTitle = [](const std::string&) { return true; };
    return s;
  }
  void show() {
    contactsTab = ui::NavigationController::create(std::make_shared<ui::ViewController>());
    nav = VLChatsNavigationController::create(VLChatsTableViewController::create(seams()));
    list = nav->chatsTableViewController();
    tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({contactsTab, nav});
    tabs->setSelectedIndex(1);
    window->setRootViewController(tabs);
    driver->runUntilIdle();
  }
  std::vector<std::string> rowsOf(VLAddChatViewController& screen) {
    std::vector<std::string> out;
    for (int r = 0; r < screen.tableView()->numberOfRows(0); ++r) {
      auto cell = std::dynamic_pointer_cast<VLAddChatTableCell>(screen.tableView()->cellForRow({0, r}));
      out.push_back(cell ? cell->identityLabel()->text() : "?");
    }
    return out;
  }
};

TEST_F(NewMessageTest, APhoneNumberGivesOneMobileIdentityAndReturnOpensAnSMSConversation) {
  show();
  auto screen = openNewMessage();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver->type("+1 (415) 555-0199"));
  ASSERT_EQ(screen->searchResults().size(), 1u);
  auto phone = std::dynamic_pointer_cast<model::VLIdentityTelephone>(screen->searchResults()[0]);
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->label(), "mobile");
  EXPECT_FALSE(screen->tableView()->isHidden());
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("new_message_phone.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/new_message_phone.png")));
  ASSERT_TRUE(driver->pressReturn());
  driver->runUntilIdle();
  EXPECT_FALSE(modalShown());
  bool smsChat = false;
  for (const auto& chat : controller->emptyChats()) smsChat = smsChat || chat->usingSMSMode();
  for (const auto& chat : controller->chats()) smsChat = smsChat || chat->usingSMSMode();
  EXPECT_TRUE(smsChat);
}

TEST_F(NewMessageTest, AnIDGivesContactsTheMessengerIdentityAndOnePerConnector) {
  receive(buddy("dave", "dave"), "hi");
  show();
  auto screen = openNewMessage();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver->type("dave"));
  // dave's contact row already offers his messenger ID: no second "dave" row.
  ASSERT_EQ(screen->searchResults().size(), 5u);
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLContact>(screen->searchResults()[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityMSN>(screen->searchResults()[1]));
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityLotus>(screen->searchResults()[2]));
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityLCS>(screen->searchResults()[3]));
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityAIM>(screen->searchResults()[4]));
  // A messenger ID nobody has yet still gets its own row.
  ASSERT_TRUE(driver->type("x"));
  ASSERT_EQ(screen->searchResults().size(), 5u);
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityKIM>(screen->searchResults()[0]));
  ASSERT_TRUE(driver->deleteBackward(1));
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("new_message_results.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/new_message_results.png")));
  // Clearing hides the results at once.
  ASSERT_TRUE(driver->deleteBackward(4));
  EXPECT_TRUE(screen->tableView()->isHidden());
  EXPECT_EQ(screen->numberOfRows(*screen->tableView(), 0), 0);
  // A row opens the conversation with its identity.
  ASSERT_TRUE(driver->type("dave"));
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), 0, 1));
  driver->runUntilIdle();
  EXPECT_FALSE(modalShown());
}

TEST_F(NewMessageTest, NothingUsableOnlyDismisses) {
  show();
  struct Case { const char* text; bool modalStays; };
  // Return on nothing makes no choice and keeps the screen; "()- " is no
  // phone number; text that makes no messenger ID only dismisses.
  for (Case c : {Case{"", true}, Case{"()- ", false}, Case{"!!! ??", false}}) {
    auto screen = openNewMessage();
    ASSERT_TRUE(screen) << c.text;
    if (*c.text) {
      ASSERT_TRUE(driver->type(c.text));
    }
    if (std::string(c.text) == "()- ") {
      EXPECT_TRUE(screen->searchResults().empty());
    }
    const size_t chats = controller->chats().size() + controller->emptyChats().size();
    screen->textFieldShouldReturn(*screen->textField());
    driver->runUntilIdle();
    EXPECT_EQ(controller->chats().size() + controller->emptyChats().size(), chats) << c.text;
    EXPECT_EQ(modalShown() != nullptr, c.modalStays) << c.text;
    if (list->modalViewController()) list->dismissModalViewController(false);
    driver->runUntilIdle();
  }
}

}  // namespace
}  // namespace chat
