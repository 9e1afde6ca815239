// The conversation screen end to end, as a person walks it after `make run`:
// a tap on bob's row opens his conversation with his greeting; his photo
// offer is asked, accepted, fetched over the file relay, tapped open in the
// media viewer and closed; "hello" typed and sent is answered by bob's
// double as a bubble; the network button turns the conversation to SMS, the
// counter counts down, and the text goes to bob's mobile through the
// service's SMS path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "chat/vl_chat_background_view.h"
#include "chat/vl_chat_media_viewer.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "chat/vl_instant_message_view.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "end_to_end_fixture.h"
#include "file_relay_double/file_relay_double.h"
#include "messaging/vl_backend_file_transfers.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/vl_contact_controller.h"
#include "model/vl_instant_message_document.h"
#include "widgets/availability_icons.h"
#include "source_tree.h"

namespace {

constexpr const char* kPhotoToken = "demo-photo";

class ConversationEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    // The photo bob offers waits on the file relay, as make run puts it there.
    std::ifstream in(testsupport::sourcePath("tools/file_relay_double/pictures/demo-photo.png"), std::ios::binary);
    photo_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(photo_.empty());
    ASSERT_TRUE(relay_.putFile(kPhotoToken, photo_));
    messenger_double::FileTransferKnobs knobs;
    knobs.relayHost = relay_.host();
    messenger_->setFileTransferKnobs(knobs);
    relayHost_ = relay_.host();
  }

  static std::shared_ptr<contacts::VLContactsNavigationController> navigation() {
    return contacts::VLContactsNavigationController::sharedController();
  }
  // Bob's visible row on the Contacts tab, with its place.
  bool bobsRow(ui::IndexPath& at) const {
    if (!contacts::VLContactsNavigationController::exists()) return false;
    auto list = navigation()->contactsTableViewController();
    if (!list || !list->isViewLoaded()) return false;
    for (const auto& cell : list->tableView()->visibleCells())
      if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
          row && row->identity() && row->identity()->rawID() == "bob") {
        at = *list->tableView()->indexPathForCell(*row);
        return true;
      }
    return false;
  }
  std::shared_ptr<chat::VLChatViewController> shownConversation() const {
    return std::dynamic_pointer_cast<chat::VLChatViewController>(navigation()->topViewController());
  }
  // Moves on in tenths of a second until done, within the limit.
  static bool holds(const model::VLChatPtr& chat, const std::string& text, const std::string& sender) {
    for (const auto& message : chat->instantMessages())
      if (message && message->text() == text && message->sender() && message->sender()->rawID() == sender) return true;
    return false;
  }
  bool shows(const std::string& text) const {
    for (const std::string& t : driver_->visibleTexts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  std::string screenTexts() const {
    std::string text;
    for (const std::string& t : driver_->visibleTexts()) text += "[" + t + "] ";
    return text;
  }
  std::shared_ptr<model::VLInstantMessagePhoto> receivedPhoto(const model::VLChatPtr& chat) const {
    for (const auto& message : chat->instantMessages())
      if (auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(message); photo && photo->image())
        return photo;
    return nullptr;
  }

  // bob's conversation opened from his row on the Contacts tab, whatever
  // screen a start left on top of the list.
  std::shared_ptr<chat::VLChatViewController> openBobsConversation() {
    if (!waitOn([&] { return launch_->showingTabs(); })) return nullptr;
    launch_->delegate()->selectTabIndex(0);
    navigation()->popToRootViewController(false);
    driver_->advance(0.5);
    ui::IndexPath bobs{0, 0};
    if (!waitOn([&] { return bobsRow(bobs); })) return nullptr;
    if (!driver_->selectRow(*navigation()->contactsTableViewController()->tableView(), bobs.section, bobs.row))
      return nullptr;
    driver_->advance(0.5);
    auto screen = shownConversation();
    if (!screen || !screen->chat() || !screen->chat()->remoteIdentity() ||
        screen->chat()->remoteIdentity()->rawID() != "bob")
      return nullptr;
    return screen;
  }
  // bob offers his photo and it is accepted on the question.
  void offerThePhoto() {
    messenger_->offerFile("bob", "photo.png", static_cast<int64_t>(photo_.size()), kPhotoToken);
    ASSERT_TRUE(waitOn([&] { return driver_->alert() != nullptr; })) << "the offer's question";
    EXPECT_EQ(driver_->alert()->title(), "Incoming File Transfer");
  }
  // The bubble of the received photo tapped: the viewer's picture.
  ui::Image tapOpen(const std::shared_ptr<chat::VLChatViewController>& screen,
                    const std::shared_ptr<model::VLInstantMessagePhoto>& photo) {
    std::shared_ptr<chat::VLInstantMessageView> bubble;
    if (!waitOn([&] { return (bubble = screen->chatView()->viewForInstantMessage(photo)) != nullptr; })) return {};
    screen->chatView()->scrollToNewContent();
    driver_->runUntilIdle();
    if (!driver_->tap(*bubble)) return {};
    std::shared_ptr<chat::VLChatMediaPlayerViewController> viewer;
    if (!waitOn([&] {
          return (viewer = std::dynamic_pointer_cast<chat::VLChatMediaPlayerViewController>(
                      navigation()->topViewController())) != nullptr;
        }))
      return {};
    return viewer->displayedImage();
  }
  static bool samePicture(const ui::Image& a, const ui::Image& b) {
    if (!a || !b || a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return false;
    for (int y = 0; y < a.pixelHeight(); ++y)
      for (int x = 0; x < a.pixelWidth(); ++x)
        if (!(a.pixel(x, y) == b.pixel(x, y))) return false;
    return true;
  }

  file_relay_double::FileRelayDouble relay_;
  std::string photo_;
};

TEST_F(ConversationEndToEnd, GreetingPhotoRepliesAndAnSMSAsAPersonDoes) {
  run();
  ui::IndexPath bobs{0, 0};
  ASSERT_TRUE(waitOn([&] { return launch_->showingTabs() && bobsRow(bobs); })) << "bob's row";

  // A tap on bob's row: his conversation, with the greeting.
  ASSERT_TRUE(driver_->selectRow(*navigation()->contactsTableViewController()->tableView(), bobs.section, bobs.row));
  driver_->advance(0.5);
  auto screen = shownConversation();
  ASSERT_TRUE(screen) << "the conversation screen is pushed on the Contacts tab";
  ASSERT_TRUE(screen->chat() && screen->chat()->remoteIdentity());
  EXPECT_EQ(screen->chat()->remoteIdentity()->rawID(), "bob");
  const model::VLChatPtr chat = screen->chat();
  // The program gives the screen its pull-down menu of call, SMS and picture buttons.
  EXPECT_FALSE(driver_->find([](const ui::View& v) { return v.className() == "VLSwipeMenuView"; }).empty());
  ASSERT_TRUE(waitOn([&] { return shows("Hi there! Good to see you online."); })) << screenTexts();

  // Bob offers his photo: asked, accepted, fetched from the relay.
  messenger_->offerFile("bob", "photo.png", static_cast<int64_t>(photo_.size()), kPhotoToken);
  ASSERT_TRUE(waitOn([&] { return driver_->alert() != nullptr; })) << "the offer's question";
  EXPECT_EQ(driver_->alert()->title(), "Incoming File Transfer");
  EXPECT_EQ(driver_->alert()->message().rfind("Bob", 0), 0u) << driver_->alert()->message();
  EXPECT_NE(driver_->alert()->message().find("would like to send you photo.png ("), std::string::npos)
      << driver_->alert()->message();
  ASSERT_TRUE(driver_->clickAlertButton("Accept"));
  std::shared_ptr<model::VLInstantMessagePhoto> photo;
  ASSERT_TRUE(waitOn([&] { return (photo = receivedPhoto(chat)) != nullptr; })) << "the photo over the relay";
  EXPECT_FALSE(relay_.requests().empty());
  EXPECT_GT(photo->image().pixelWidth(), 0);
  // Kept under a name with the offered file's extension.
  ASSERT_TRUE(photo->path());
  EXPECT_EQ(std::filesystem::path(*photo->path()).extension(), ".png") << *photo->path();

  // A tap on it opens the media viewer; Done closes it.
  std::shared_ptr<chat::VLInstantMessageView> bubble;
  ASSERT_TRUE(waitOn([&] { return (bubble = screen->chatView()->viewForInstantMessage(photo)) != nullptr; }));
  screen->chatView()->scrollToNewContent();
  driver_->runUntilIdle();
  ASSERT_TRUE(driver_->tap(*bubble));
  ASSERT_TRUE(waitOn([&] {
    return std::dynamic_pointer_cast<chat::VLChatMediaPlayerViewController>(navigation()->topViewController()) != nullptr;
  })) << "the media viewer";
  driver_->advance(0.5);
  ASSERT_TRUE(driver_->tapText("Done")) << screenTexts();
  ASSERT_TRUE(waitOn([&] { return navigation()->topViewController() == screen; }));

  // "hello", Send: bob's double answers as a bubble.
  ASSERT_TRUE(driver_->tap(*screen->inputBar()->textInput()));
  driver_->advance(0.3);
  ASSERT_TRUE(driver_->type("hello"));
  ASSERT_TRUE(driver_->pressReturn());
  ASSERT_TRUE(waitOn([&] { return holds(chat, "hello", "ann"); }));
  ASSERT_TRUE(waitOn([&] { return holds(chat, "Sounds good to me.", "bob"); })) << "bob's reply";
  ASSERT_TRUE(waitOn([&] { return shows("Sounds good to me."); })) << screenTexts();

  // The network button: SMS to bob's mobile, the counter counting down.
  auto bar = screen->inputBar();
  ASSERT_TRUE(driver_->tap(*bar->networkButton()));
  driver_->runUntilIdle();
  ASSERT_EQ(bar->selectedNetwork(), chat::kVLChatNetworkSMS);
  ASSERT_TRUE(driver_->tap(*bar->textInput()));
  ASSERT_TRUE(driver_->type("on my way"));
  driver_->runUntilIdle();
  EXPECT_EQ(bar->smsTextCounter()->count(), 140 - 9);
  ASSERT_TRUE(driver_->pressReturn());
  ASSERT_TRUE(waitOn([&] { return !requestsTo("POST", "/v1/message/sms/14155550100").empty(); }))
      << "the text goes out through the service's SMS path";
  driver_->advance(1.0);
  // Kept for a person to look at: the conversation after the walk.
  EXPECT_TRUE(launch_->snapshot(testsupport::outputPath("conversation_end_to_end.png").string()));
}

}  // namespace

// bob's photo, accepted and opened, then the program ended: after a restart,
// a sign-out and a sign-in its bubble is still the photo, a tap opens the
// viewer with the same picture, and its file is kept with the user's
// documents, not the temporary files.
TEST_F(ConversationEndToEnd, AReceivedPhotoOpensAgainAfterARestartAndASignOut) {
  run();
  auto screen = openBobsConversation();
  ASSERT_TRUE(screen) << "bob's conversation";
  offerThePhoto();
  ASSERT_TRUE(driver_->clickAlertButton("Accept"));
  std::shared_ptr<model::VLInstantMessagePhoto> photo;
  ASSERT_TRUE(waitOn([&] { return (photo = receivedPhoto(screen->chat())) != nullptr; })) << "the photo over the relay";
  const ui::Image received = photo->image();
  ASSERT_TRUE(samePicture(tapOpen(screen, photo), received)) << "the viewer, this run";
  ASSERT_TRUE(photo->path());
  EXPECT_EQ(std::filesystem::path(*photo->path()).parent_path(), messaging::VLBackendFileTransfers::receivedFilesFolder());
  screen.reset();
  photo.reset();
  endRun();  // with the viewer open, as a Ctrl-C

  run();
  ASSERT_TRUE(waitOn([&] { return said(messenger::kSaidSignedIn); })) << saidStartingWith("");
  messaging::VLBackendIMKorvi::sharedBackend()->signOutWithType(0);
  signInOnTheScreen();
  ASSERT_TRUE(waitOn([&] { return said(messenger::kSaidSignedIn); })) << saidStartingWith("");
  screen = openBobsConversation();
  ASSERT_TRUE(screen) << "bob's conversation again";
  ASSERT_TRUE(waitOn([&] { return (photo = receivedPhoto(screen->chat())) != nullptr; }))
      << "the received photo's bubble is the photo again";
  EXPECT_EQ(photo->text(), "Received photo.png");
  EXPECT_TRUE(samePicture(tapOpen(screen, photo), received)) << "the viewer shows the same picture";
}

// bob's photo received, then his conversation cleared with "Clear
// Conversation" from the options button: the photo's file goes from the
// device with its line. Received again, its file goes with the reset of all
// data that Settings runs.
TEST_F(ConversationEndToEnd, AReceivedPhotosFileGoesWhenItsConversationIsClearedAndAtAReset) {
  run();
  auto screen = openBobsConversation();
  ASSERT_TRUE(screen) << "bob's conversation";
  const auto receiveThePhoto = [&]() -> std::filesystem::path {
    offerThePhoto();
    std::shared_ptr<model::VLInstantMessagePhoto> photo;
    if (!driver_->clickAlertButton("Accept") ||
        !waitOn([&] { return (photo = receivedPhoto(screen->chat())) != nullptr; }) || !photo->path())
      return {};
    return *photo->path();
  };
  const std::filesystem::path first = receiveThePhoto();
  ASSERT_EQ(first.parent_path(), messaging::VLBackendFileTransfers::receivedFilesFolder()) << first;
  ASSERT_TRUE(std::filesystem::exists(first));

  auto options = screen->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(options && options->view());
  ASSERT_TRUE(driver_->tap(*options->view()));
  ASSERT_TRUE(driver_->sheet()) << "the contact options";
  ASSERT_TRUE(driver_->clickSheetButton("Clear Conversation"));
  driver_->runUntilIdle();
  EXPECT_EQ(receivedPhoto(screen->chat()), nullptr) << "the line is gone";
  EXPECT_FALSE(std::filesystem::exists(first)) << "and its file";

  const std::filesystem::path second = receiveThePhoto();
  ASSERT_FALSE(second.empty()) << "received again";
  ASSERT_TRUE(std::filesystem::exists(second));
  launch_->delegate()->resetAllDataAndSettings();
  EXPECT_FALSE(std::filesystem::exists(second));
}

// bob's offer asked about and left unanswered when the program ends: after
// the restart its conversation, read before, asks again as it opens.
TEST_F(ConversationEndToEnd, AnOfferLeftUnansweredAsksAgainWhenItsConversationOpens) {
  run();
  auto screen = openBobsConversation();
  ASSERT_TRUE(screen) << "bob's conversation";
  offerThePhoto();
  screen.reset();
  endRun();  // the question still up
  ui::AlertView::dismissAllForTesting();  // it went with the window

  run();
  ASSERT_TRUE(waitOn([&] { return said(messenger::kSaidSignedIn); })) << saidStartingWith("");
  screen = openBobsConversation();
  ASSERT_TRUE(screen) << "bob's conversation again";
  ASSERT_TRUE(waitOn([&] { return driver_->alert() != nullptr; })) << "the offer asks again";
  EXPECT_EQ(driver_->alert()->title(), "Incoming File Transfer");
  EXPECT_NE(driver_->alert()->message().find("photo.png"), std::string::npos) << driver_->alert()->message();
  ASSERT_TRUE(driver_->clickAlertButton("Accept"));
  ASSERT_TRUE(waitOn([&] { return receivedPhoto(screen->chat()) != nullptr; })) << "the photo over the relay";
}

// The conversation in the SDL window (offscreen driver) shows exactly the
// pixels the headless drawing gives.
TEST_F(ConversationEndToEnd, TheOffscreenWindowShowsTheConversationAsTheHeadlessPNG) {
  messenger_e2e::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
  run();
  auto host = launch_->openWindow(true);
  ASSERT_TRUE(host->isOpen()) << host->error();
  ASSERT_TRUE(stepUntil(*host, [&] { return said("screen: tabs") && contactListTaken(); }));
  clock_->advance(fnd::Ms(1400));  // 0.3 s, then the 1.0 s flip
  ui::IndexPath bobs{0, 0};
  ASSERT_TRUE(stepUntil(*host, [&] { return launch_->showingTabs() && bobsRow(bobs); }));
  ASSERT_TRUE(driver_->selectRow(*navigation()->contactsTableViewController()->tableView(), bobs.section, bobs.row));
  ASSERT_TRUE(stepUntil(*host, [&] {
    clock_->advance(fnd::Ms(100));
    return shownConversation() && shows("Hi there! Good to see you online.");
  }));
  clock_->advance(fnd::Ms(1000));  // the keyboard and the bar settle
  EXPECT_EQ(differsFromHeadless(*host, "conversation.png"), 0);
  host.reset();
}
