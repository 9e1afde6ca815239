// The tablet end to end, as a person walks it after `make run --tablet`:
// the welcome page in the detail pane; a tap on bob's row brings the chats
// container with his page, its header and the shared bar; "hello" sent to
// bob, then carol's conversation opened (two dots); swiped back to bob, his
// answer is on his page; the device turned to portrait, where "Contacts"
// opens the lists' popover; carol's conversation deleted in the Messages
// list takes her page with it.
#include <gtest/gtest.h>

#include <algorithm>

#include "chat/kp_ipad_chat_header_view_controller.h"
#include "chat/kp_page_control.h"
#include "chat/vl_add_chat_view_controller.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "demo.h"
#include "end_to_end_fixture.h"
#include "source_tree.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "ipad/vl_ipad_welcome_view_controller.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_chat.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_instant_message.h"
#include "ui/navigation_item.h"
#include "ui/popover_controller.h"
#include "ui/split_view_controller.h"
#include "ui/toolbar.h"
#include "widgets/availability_icons.h"

namespace {

class TabletEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  std::shared_ptr<ui::NavigationController> detail() const {
    auto svc = launch_->delegate()->splitViewController();
    return svc ? std::dynamic_pointer_cast<ui::NavigationController>(svc->detail()) : nullptr;
  }
  std::shared_ptr<ipad::KPChatsContainerViewController> container() const {
    auto pane = detail();
    return pane ? std::dynamic_pointer_cast<ipad::KPChatsContainerViewController>(pane->topViewController()) : nullptr;
  }
  std::shared_ptr<chat::VLChatViewController> pageInView() const {
    auto shown = container();
    return shown ? std::dynamic_pointer_cast<chat::VLChatViewController>(shown->currentChatViewController()) : nullptr;
  }
  static std::string partnerOf(const std::shared_ptr<chat::VLChatViewController>& page) {
    auto remote = page && page->chat() ? page->chat()->remoteIdentity() : nullptr;
    return remote ? remote->rawID() : std::string();
  }
  // Starts the tablet in landscape and waits for the welcome page at the
  // detail pane's root to appear; null when it does not.
  std::shared_ptr<ipad::VLiPadWelcomeViewController> startOnTheWelcomePage() {
    messenger::useDevice(true);
    ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
    run();
    if (!waitOn([&] { return launch_->showingTabs() && detail(); })) return nullptr;
    auto welcome = std::dynamic_pointer_cast<ipad::VLiPadWelcomeViewController>(detail()->viewControllers().front());
    if (!welcome || !waitOn([&] { return welcome->hasViewAppeared(); })) return nullptr;
    return welcome;
  }
  // The visible row of a buddy on the Contacts list.
  bool rowOf(const std::string& rawID, ui::IndexPath& at) const {
    if (!contacts::VLContactsNavigationController::exists()) return false;
    auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
    if (!list || !list->isViewLoaded()) return false;
    for (const auto& cell : list->tableView()->visibleCells())
      if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
          row && row->identity() && row->identity()->rawID() == rawID) {
        at = *list->tableView()->indexPathForCell(*row);
        return true;
      }
    return false;
  }
  bool open(const std::string& rawID) {
    ui::IndexPath at{0, 0};
    if (!waitOn([&] { return rowOf(rawID, at); })) return false;
    auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
    if (!driver_->selectRow(*list->tableView(), at.section, at.row)) return false;
    return waitOn([&] { return partnerOf(pageInView()) == rawID; });
  }
  static bool holds(const model::VLChatPtr& chat, const std::string& text, const std::string& sender) {
    for (const auto& message : chat->instantMessages())
      if (message && message->text() == text && message->sender() && message->sender()->rawID() == sender) return true;
    return false;
  }
  std::string screenTexts() const {
    std::string text;
    for (const std::string& t : driver_->visibleTexts()) text += "[" + t + "] ";
    return text;
  }
};

TEST_F(TabletEndToEnd, WelcomeBobsPageCarolsPageTurnAndDeleteAsAPersonDoes) {
  // The welcome page at the detail pane's root.
  auto welcome = startOnTheWelcomePage();
  ASSERT_TRUE(welcome);
  EXPECT_NE(screenTexts().find("Welcome to Korvi! Zevavorad"), std::string::npos) << screenTexts();

  // Bob's row: the container with his page, its header and the shared bar.
  ASSERT_TRUE(open("bob")) << screenTexts();
  auto shown = container();
  ASSERT_TRUE(shown);
  auto bob = pageInView();
  ASSERT_TRUE(bob->chatHeaderViewController());
  EXPECT_EQ(bob->inputBar(), shown->chatInputBar());
  EXPECT_EQ(bob->view()->superview(), shown->chatScrollView().get());
  const model::VLChatPtr bobsChat = bob->chat();
  driver_->advance(1.0);

  // "hello" to bob.
  ASSERT_TRUE(driver_->tap(*shown->chatInputBar()->horizontalTextInput()) ||
              driver_->tap(*shown->chatInputBar()->textInput()));
  driver_->advance(0.3);
  ASSERT_TRUE(driver_->type("hello"));
  ASSERT_TRUE(driver_->pressReturn());
  ASSERT_TRUE(waitOn([&] { return holds(bobsChat, "hello", "ann"); }));

  // Carol's conversation: a second page, two dots.
  ASSERT_TRUE(open("carol")) << screenTexts();
  EXPECT_EQ(container(), shown) << "one container";
  EXPECT_EQ(shown->numberOfOrderedChatViews(), 2u);
  EXPECT_EQ(shown->chatInputBar()->pagingControl()->numberOfPages(), 2);
  EXPECT_FALSE(shown->chatInputBar()->pagingControl()->isHidden());
  // A word to carol, so her conversation is listed on the Messages tab.
  const model::VLChatPtr carolsChat = pageInView()->chat();
  driver_->advance(0.5);
  ASSERT_TRUE(driver_->type("hi carol"));
  ASSERT_TRUE(driver_->pressReturn());
  ASSERT_TRUE(waitOn([&] { return holds(carolsChat, "hi carol", "ann"); }));
  ASSERT_TRUE(waitOn([&] { return holds(bobsChat, "Sounds good to me.", "bob"); })) << "bob's answer";
  model::VLInstantMessagePtr answer;
  for (const auto& message : bobsChat->instantMessages())
    if (message->text() == "Sounds good to me.") answer = message;

  // Swiped back to bob: his answer, which came while carol's page was in
  // view, is on his page.
  const auto& slots = shown->orderedChatViews();
  const long bobsSlot = std::find(slots.begin(), slots.end(), bob) - slots.begin();
  const long carolsSlot = std::find(slots.begin(), slots.end(), pageInView()) - slots.begin();
  ASSERT_NE(bobsSlot, carolsSlot);
  auto& scroll = *shown->chatScrollView();
  const double page = shown->pageWidth();
  scroll.beginDrag();
  for (int i = 0; i < 4; ++i) scroll.dragBy({(bobsSlot < carolsSlot ? page : -page) / 4, 0});
  scroll.endDrag({0, 0});
  ASSERT_TRUE(waitOn([&] { return pageInView() == bob; })) << "bob's page in view again";
  ASSERT_TRUE(waitOn([&] { return bob->chatView()->viewForInstantMessage(answer) != nullptr; }));
  driver_->advance(1.0);
  ASSERT_TRUE(launch_->snapshot(testsupport::outputPath("tablet_container_landscape.png").string()));

  // Turned to portrait: the lists go into a popover that "Contacts" opens.
  ui::Device::current().setOrientation(ui::DeviceOrientation::Portrait);
  driver_->advance(1.0);
  auto contactsItem = shown->navigationItem()->leftBarButtonItem();
  ASSERT_TRUE(contactsItem);
  EXPECT_EQ(contactsItem->title(), "Contacts");
  contactsItem->sendAction();
  driver_->advance(0.5);
  auto popover = driver_->popover();
  ASSERT_TRUE(popover) << "the lists' popover";
  ASSERT_TRUE(launch_->snapshot(testsupport::outputPath("tablet_container_portrait.png").string()));

  // The Messages list in the popover: carol's conversation deleted, her page goes.
  auto tabs = launch_->delegate()->tabBarController();
  tabs->setSelectedIndex(1);
  driver_->advance(0.5);
  auto chats = chat::VLChatsNavigationController::sharedController()->chatsTableViewController();
  const auto& rows = chats->displayableChats();
  int carolsRow = -1;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->remoteIdentity() && rows[i]->remoteIdentity()->rawID() == "carol") carolsRow = static_cast<int>(i);
  ASSERT_GE(carolsRow, 0);
  ASSERT_TRUE(driver_->commitEdit(*chats->tableView(), 0, carolsRow));
  ASSERT_TRUE(waitOn([&] { return shown->numberOfOrderedChatViews() == 1; })) << "carol's page goes";
  EXPECT_EQ(pageInView(), bob);
  EXPECT_EQ(shown->chatInputBar()->pagingControl()->numberOfPages(), 1);
}

// After a start with the session saved, bob's page opened as the program
// starts (as a conversation left open at the quit comes back), before it has
// signed in, shows him as the lists do once it has: his picture, not the
// grey placeholder, and the green dot of his presence, in the header drawn
// above his messages, upright and turned.
TEST_F(TabletEndToEnd, AfterASavedSessionBobsHeaderShowsHisPictureAndPresence) {
  ASSERT_TRUE(startOnTheWelcomePage());
  ui::IndexPath at{0, 0};
  ASSERT_TRUE(waitOn([&] { return rowOf("bob", at); }));
  endRun();
  ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
  shell::LaunchOptions options;
  options.url = "kmsgr:sendim?bob";
  run(options);
  ASSERT_FALSE(said(messenger::kSaidSignedIn));
  ASSERT_TRUE(waitOn([&] { return partnerOf(pageInView()) == "bob"; })) << screenTexts();
  auto header = pageInView()->chatHeaderViewController();
  ASSERT_TRUE(header);
  const uint64_t placeholder =
      ui::Image::named(chat::KPiPadChatHeaderViewController::kDefaultDisplayImage).bitmapId();
  const uint64_t available = widgets::iconForAvailability(1).bitmapId();
  // The bitmap an image view of the header shows, when it is drawn.
  auto drawn = [&](const std::shared_ptr<ui::ImageView>& view) -> uint64_t {
    const auto shown = driver_->onScreen([&](const ui::View& v) { return &v == view.get(); });
    return shown.empty() ? 0 : view->image().bitmapId();
  };
  for (auto device : {ui::DeviceOrientation::LandscapeLeft, ui::DeviceOrientation::Portrait}) {
    SCOPED_TRACE(device == ui::DeviceOrientation::Portrait ? "upright" : "turned");
    ui::Device::current().setOrientation(device);
    auto picture = [&] { return drawn(header->displayImageView()); };
    // The service's polls come as the clock moves on.
    waitOn([&] {
      advance(fnd::Ms(500));
      return picture() != 0 && picture() != placeholder && drawn(header->opiImageView()) == available;
    });
    EXPECT_NE(picture(), 0u);
    EXPECT_NE(picture(), placeholder) << "his picture";
    EXPECT_EQ(drawn(header->opiImageView()), available) << "his green dot";
  }
  ASSERT_TRUE(launch_->snapshot(testsupport::outputPath("tablet_saved_session_header.png").string()));
}

// The welcome page's bar carries the composite item (settings, add contact,
// new conversation); its third button opens the New Message screen in the
// popover the delegate keeps as the new-conversation popover.
TEST_F(TabletEndToEnd, TheWriteButtonOfTheCompositeItemOpensNewMessage) {
  auto welcome = startOnTheWelcomePage();
  ASSERT_TRUE(welcome);
  auto composite = welcome->navigationItem()->rightBarButtonItem();
  auto bar = composite ? std::dynamic_pointer_cast<ui::Toolbar>(composite->customView()) : nullptr;
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->items().size(), 3u);
  ASSERT_TRUE(bar->items()[2]->view() && driver_->tap(*bar->items()[2]->view()));
  driver_->advance(0.5);
  auto popover = driver_->popover();
  ASSERT_TRUE(popover);
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(popover->contentViewController());
  ASSERT_TRUE(nav);
  EXPECT_TRUE(std::dynamic_pointer_cast<chat::VLAddChatViewController>(nav->topViewController()));
  EXPECT_EQ(launch_->delegate()->newConversationPopoverController(), popover);
}

// The headless walk of `scripts/run-messenger --tablet`: signed in, the
// list filled, then the tablet's part to its end, leaving its pictures. bob
// offers his photo as `make run` has him do: its alert comes over his page,
// and "hello" is typed only once it has been answered.
TEST_F(TabletEndToEnd, TheHeadlessTabletDemoWalksToTheEnd) {
  messenger::useDevice(true);
  messenger_double::DemoScript script;
  script.offer = {"photo.png", 1024, "demo-photo"};
  messenger_->playDemo(script);
  runAsMakeRun();
  const std::filesystem::path folder = fnd::Paths::home() / "demo";
  messenger::Demo demo(*launch_, *clock_, "secret", folder, sayer());
  ASSERT_TRUE(fnd::RunLoop::main().runUntil(
      [&] {
        driver_->advance(0.1);
        return !demo.step();
      },
      messenger_e2e::kWalkLimit));
  EXPECT_TRUE(said("demo: done"));
  // Every screen of the walk shows its titles, buttons and labels whole
  // (the screens' own shortenings are allowed in the UI test support).
  EXPECT_EQ(saidStartingWith("demo: text drawn cut"), "");
  EXPECT_FALSE(said("demo: the list did not fill; its picture shows what came"));
  for (const char* missed : {"demo: bob's row is not shown", "demo: bob's page did not come",
                             "demo: carol's page did not come", "demo: bob's page has gone"})
    EXPECT_FALSE(said(missed)) << missed;
  EXPECT_TRUE(said("demo: pages after deleting carol's conversation: 1"));
  EXPECT_TRUE(said("demo: bob's photo offer accepted"));
  EXPECT_FALSE(said("demo: \"hello\" was not sent"));
  EXPECT_FALSE(said("demo: bob did not answer"));
  bool helloSent = false;
  for (const auto& post : requestsTo("POST", "/v1/message/korvi/bob"))
    helloSent |= post.body.find("hello") != std::string::npos;
  EXPECT_TRUE(helloSent) << "\"hello\" reached bob";
  for (const char* png : {"5-tablet-welcome.png", "6-tablet-bobs-page.png", "7-tablet-carols-page.png",
                          "8-tablet-swiped-back.png", "9-tablet-portrait-popover.png", "10-tablet-carol-deleted.png"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / png)) << png;
    std::error_code ec;
    std::filesystem::copy_file(folder / png, testsupport::outputPath(png),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
}

}  // namespace

namespace {

// The walks wait for bob's answer to the "hello" they sent: an answer kept
// from an earlier session, before that "hello", is not it.
TEST(DemoAnswers, OnlyAnAnswerAfterThisWalksHelloCounts) {
  auto ann = model::VLIdentityKIM::identityWithIdentifier("ann");
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  auto chat = model::VLChat::chatWithUniqueIDLocalIdentityAndParticipants("Conversation-bob", ann, {});
  auto say = [&](const model::VLIdentityPtr& from, const std::string& text) {
    auto message = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(
        text, from, from == ann ? bob : ann, from == ann);
    chat->addInstantMessage(message, false);
    return message;
  };
  // An earlier session: "hello" and its answer.
  auto oldHello = say(ann, "hello");
  say(bob, "Sounds good to me.");
  EXPECT_EQ(messenger::Demo::lastSentByUser(chat, "hello", "bob"), oldHello);
  EXPECT_FALSE(messenger::Demo::answeredAfter(chat, nullptr, "bob")) << "nothing sent in this walk";
  // This walk's "hello": not answered until bob speaks after it.
  auto hello = say(ann, "hello");
  EXPECT_EQ(messenger::Demo::lastSentByUser(chat, "hello", "bob"), hello);
  EXPECT_FALSE(messenger::Demo::answeredAfter(chat, hello, "bob"));
  say(ann, "are you there?");
  EXPECT_FALSE(messenger::Demo::answeredAfter(chat, hello, "bob")) << "the user's own lines are no answer";
  say(bob, "Ha, tell me more!");
  EXPECT_TRUE(messenger::Demo::answeredAfter(chat, hello, "bob"));
}

}  // namespace
