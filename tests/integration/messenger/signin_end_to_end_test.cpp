// The sign-in screen end to end, against the messenger, token-login and
// content doubles on loopback, driven as a person would: an empty home comes
// up at the sign-in screen with the last ID (the golden picture); typing the
// demo password and tapping Sign In reaches the tabs; the service's sign-out
// (code 28) brings a new sign-in screen whose controls come in slower, with
// the alert in the window, from which the user signs in and connects again;
// signing in while the web service is unreachable fails with an alert and
// gives the controls back, and works once the service is back. Under
// the SDL offscreen driver the window shows the same pixels. The headless
// demo of make run walks the same way and leaves its pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ab/address_book.h"
#include "base/app_preferences.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "demo.h"
#include "end_to_end_fixture.h"
#include "file_relay_double/file_relay_double.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "messaging/vl_connector_im_korvi.h"
#include "shell/app_delegate.h"
#include "source_tree.h"
#include "ui/image.h"

namespace {

using messenger_e2e::kLimit;

class SignInEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  // One start of the program as `make run` makes it: the last ID seeded, no password.
  void run() { runAsMakeRun(); }

  // The world of make run's headless walk: the device address book with Rob
  // Lee to merge bob into, bob's photo waiting on the file relay, erin asking
  // to be added after the log-in, the two demo photos in the picture folder.
  void prepareTheWalk() {
    addressBook_ = (fnd::Paths::home() / "AddressBook.json").string();
    {
      ab::AddressBook book(addressBook_);
      ab::Person rob;
      rob.firstName = "Rob";
      rob.lastName = "Lee";
      rob.phones.add(ab::kLabelWork, "415 555 0166");
      rob.emails.add(ab::kLabelWork, "rob.lee@work.example");
      book.addPerson(rob);
      ASSERT_TRUE(book.save());
    }
    std::ifstream in(testsupport::sourcePath("tools/file_relay_double/pictures/demo-photo.png"), std::ios::binary);
    photo_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    relay_.emplace();
    ASSERT_TRUE(relay_->putFile("demo-photo", photo_));
    messenger_double::FileTransferKnobs knobs;
    knobs.relayHost = relayHost_ = relay_->host();
    messenger_->setFileTransferKnobs(knobs);
    messenger_double::DemoScript script;
    script.addRequest = messenger_double::DemoScript::erinsRequest();
    messenger_->playDemo(script);
    std::filesystem::create_directories(fnd::Paths::home() / "Pictures");
    for (const char* demoPhoto : {"photo-portrait.png", "photo-sunset.png"})
      std::filesystem::copy_file(testsupport::sourcePath(std::string("tools/demo_pictures/") + demoPhoto),
                                 fnd::Paths::home() / "Pictures" / demoPhoto);
  }
  // Steps the walk until `done`; the demo's waits pass in the manual clock's
  // time, moved on here.
  bool walkUntil(messenger::Demo& demo, const std::function<bool()>& done) {
    return fnd::RunLoop::main().runUntil(
               [&] {
                 driver_->advance(0.1);
                 return !demo.step() || done();
               },
               messenger_e2e::kWalkLimit) &&
           done();
  }
  // The walk as far as bob's renamed row, the double's clock moved on on
  // the way so that carol's presence changes; then bob offers his photo.
  void walkToBobsOffer(messenger::Demo& demo) {
    ASSERT_TRUE(walkUntil(demo, [&] { return said("demo: 4-contacts.png"); }));
    EXPECT_TRUE(launch_->showingTabs());
    EXPECT_FALSE(said("demo: the list did not fill; its picture shows what came"));
    messenger_->advanceClock(std::chrono::seconds(60));
    ASSERT_TRUE(walkUntil(demo, [&] { return said("demo: 16-renamed-row.png"); }));
    messenger_->offerFile("bob", "photo.png", static_cast<int64_t>(photo_.size()), "demo-photo");
  }

  std::string photo_;  // bob's photo, as the relay holds it
  std::optional<file_relay_double::FileRelayDouble> relay_;
};

TEST_F(SignInEndToEnd, TheDemoPasswordTypedReachesTheTabsAndTheSignOutBringsSignInBack) {
  run();
  EXPECT_TRUE(said("screen: sign-in"));
  ASSERT_TRUE(signInShown());
  driver_->advance(2);  // the controls move in
  auto screen = signInScreen();
  EXPECT_EQ(screen->usernameField()->text(), "ann");
  EXPECT_EQ(screen->passwordField()->text(), "");
  const auto golden = testsupport::sourcePath("tests/integration/messenger/golden/sign_in.png");
  EXPECT_TRUE(driver_->snapshotMatches(testsupport::outputPath("sign_in.png"), golden))
      << "compare sign_in.png with " << golden;

  // The rows the contacts list shows (none before it is made).
  auto listRows = [] {
    if (!contacts::VLContactsNavigationController::exists()) return 0;
    auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
    if (!list || !list->tableView()) return 0;
    int rows = 0;
    for (int section = 0; section < list->tableView()->numberOfSections(); ++section)
      rows += list->tableView()->numberOfRows(section);
    return rows;
  };
  // Signed in while the service is slow to start the session (as on a busy
  // machine): the first frame of the flip to the tabs already shows the
  // buddies in the list, the sign-in screen not yet let go. With no buddies
  // in the store (the first sign-in) the sign-in screen stays, busy, until
  // the session's buddy list has come; with them it may turn at once.
  auto theFlipShowsTheBuddies = [&](bool stored) {
    SCOPED_TRACE(stored ? "buddies stored" : "no buddies stored");
    ASSERT_TRUE(waitFor([&] { return said("screen: tabs"); }));
    driver_->advance(shell::VLAppDelegate::kSwitchDelay + 0.05);
    if (!launch_->showingTabs()) {
      ASSERT_TRUE(signInScreen());
      EXPECT_TRUE(signInScreen()->isSigningIn());
      // The screens' clock stands still until the session's answer has been
      // taken in, then moves on to the flip's first frame.
      ASSERT_TRUE(waitFor([&] { return contactListTaken(); }));
      ASSERT_TRUE(waitFor([&] {
        if (!launch_->showingTabs()) driver_->advance(shell::VLAppDelegate::kContactsListLook);
        return launch_->showingTabs();
      }));
    } else {
      EXPECT_TRUE(stored) << "the tabs turn in before the buddy list came";
    }
    EXPECT_TRUE(signInScreen()) << "the flip has ended";
    EXPECT_GE(listRows(), 3) << "the list turning in shows no buddies";
  };

  messenger_->delay("", "/v1/session", std::chrono::milliseconds(1500), 2);
  ASSERT_TRUE(driver_->tap(*screen->passwordField()));
  ASSERT_TRUE(driver_->type("secret"));
  ASSERT_TRUE(driver_->tap(*screen->signInButton()));
  EXPECT_TRUE(screen->isSigningIn());
  theFlipShowsTheBuddies(false);
  EXPECT_EQ(base::VLAppPreferences::sharedPreferences()->lastUserName(), "ann");
  // The sign-in screen is let go once the tabs show.
  driver_->advance(1.5);
  EXPECT_FALSE(signInScreen());

  // The service ends the session once its buddies have come (and so are
  // known for the next one): a new sign-in screen, slower to come in.
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return listRows() >= 3;
  })) << "the first session's buddies never showed";
  // One such reply: the next session polls as usual (left-over ones would
  // sign it out again at once, before its tabs show).
  messenger_->script("GET", "/v1/notifications", {401, R"({"error":{"code":28}})"}, 1);
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.5);
    return signInShown();
  }));
  EXPECT_FALSE(launch_->showingTabs());
  EXPECT_FLOAT_EQ(signInScreen()->animateControlsDelay(), 1);
  EXPECT_FLOAT_EQ(signInScreen()->animateControlsDuration(), 2);
  EXPECT_EQ(signInScreen()->usernameField()->text(), "ann");
  // The window says why.
  ASSERT_TRUE(driver_->alert());
  EXPECT_EQ(driver_->alert()->title(), "You have been signed out.");
  driver_->clickAlertButton(0);
  driver_->advance(1);
  ASSERT_FALSE(driver_->alert());

  // Signing in again connects again.
  driver_->advance(3);
  screen = signInScreen();
  clearLines();
  ASSERT_TRUE(driver_->tap(*screen->passwordField()));
  if (!screen->passwordField()->text().empty()) driver_->deleteBackward(5);
  ASSERT_TRUE(driver_->type("secret"));
  // Signed in again, the service slow again.
  messenger_->delay("", "/v1/session", std::chrono::milliseconds(1500), 2);
  ASSERT_TRUE(driver_->tap(*screen->signInButton()));
  theFlipShowsTheBuddies(true);
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return launch_->showingTabs() && said(messenger::kSaidSignedIn);
  }));
}

// Signing in while the web service is unreachable fails with an alert in
// the window and gives the controls back; once the service is back the same
// screen signs in.
TEST_F(SignInEndToEnd, SigningInWhileTheServiceIsUnreachableAndAgainOnceItIsBack) {
  messenger_->suspend();
  run();
  ASSERT_TRUE(signInShown());
  driver_->advance(2);
  auto tapSignIn = [&] {
    auto screen = signInScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_->tap(*screen->passwordField()));
    if (!screen->passwordField()->text().empty())
      driver_->deleteBackward(static_cast<int>(screen->passwordField()->text().size()));
    ASSERT_TRUE(driver_->type("secret"));
    ASSERT_TRUE(driver_->tap(*screen->signInButton()));
  };
  tapSignIn();
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return driver_->alert() != nullptr;
  })) << "an alert in the window";
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return signInShown() && !signInScreen()->isSigningIn();
  })) << "the controls come back";
  for (int i = 0; i < 5 && driver_->alert(); ++i) {
    driver_->clickAlertButton(0);
    driver_->advance(1);
  }
  ASSERT_FALSE(driver_->alert());
  EXPECT_TRUE(signInScreen()->signInButton()->isEnabled());

  ASSERT_TRUE(messenger_->resume());
  driver_->advance(3);
  tapSignIn();
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return launch_->showingTabs() && said(messenger::kSaidSignedIn);
  }));
}

TEST_F(SignInEndToEnd, TheHeadlessDemoSignsInAndLeavesItsPictures) {
  prepareTheWalk();
  if (HasFatalFailure()) return;
  run();
  const std::filesystem::path folder = fnd::Paths::home() / "demo";
  messenger::Demo demo(*launch_, *clock_, "secret", folder, sayer());
  walkToBobsOffer(demo);
  if (HasFatalFailure()) return;
  // The row the walk deletes is the conversation it made with sam: bob's,
  // with his photo, and erin's stay listed.
  ASSERT_TRUE(walkUntil(demo, [&] { return said("demo: 37-row-deleted.png"); }));
  std::vector<std::string> listed;
  for (const auto& chat : chat::VLChatsNavigationController::sharedController()->chatsTableViewController()->displayableChats())
    listed.push_back(chat->remoteIdentity() ? chat->remoteIdentity()->rawID() : std::string("(nobody)"));
  EXPECT_NE(std::find(listed.begin(), listed.end(), "bob"), listed.end()) << testing::PrintToString(listed);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "erin"), listed.end()) << testing::PrintToString(listed);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "sam"), listed.end()) << testing::PrintToString(listed);
  EXPECT_FALSE(said("demo: no conversation of this walk with sam to delete"));
  ASSERT_TRUE(walkUntil(demo, [&] { return demo.finished(); }));
  for (const char* missed : {"demo: no file offer came", "demo: bob's photo came in an earlier run",
                             "demo: no photo came", "demo: the photo did not open",
                             "demo: bob did not answer", "demo: the conversation did not turn to SMS",
                             "demo: no add request came", "demo: the inbox did not open",
                             "demo: erin's request did not open", "demo: sam's conversation did not open",
                             "demo: the contact options did not offer Report Abuse",
                             "demo: the abuse form did not open", "demo: \"hello\" was not sent",
                             // Accepting erin and reporting a stranger each show their outcome.
                             "demo: erin did not answer being added", "demo: the report was not confirmed"})
    EXPECT_FALSE(said(missed)) << missed;
  EXPECT_FALSE(requestsTo("POST", "/v1/message/sms/14155550100").empty()) << "the demo's SMS";
  EXPECT_TRUE(said("demo: done"));
  // Every screen of the walk shows its titles, buttons and labels whole
  // (the screens' own shortenings are allowed in the UI test support).
  EXPECT_EQ(saidStartingWith("demo: text drawn cut"), "");
  {
    std::lock_guard lock(linesMutex_);
    for (const std::string& line : lines_)
      EXPECT_EQ(line.find("stops"), std::string::npos) << line;
  }
  EXPECT_FALSE(said("demo: bob's row did not take the merged name"));
  EXPECT_EQ(requestsTo("POST", "/upload").size(), 1u) << "the demo's problem report";
  ASSERT_EQ(messenger_->abuseReports().size(), 1u) << "the demo's abuse report";
  EXPECT_EQ(messenger_->abuseReports()[0].body.rfind("entity-type=person&entity-id=sam&", 0), 0u);
  EXPECT_NE(messenger_->abuseReports()[0].body.find("&category=spam&"), std::string::npos);
  bool erinAFriend = false;
  for (const auto& buddy : messenger_->buddies())
    erinAFriend |= buddy.id == "erin" && buddy.groups == std::vector<std::string>{"Friends"};
  EXPECT_TRUE(erinAFriend) << "the demo accepted erin into Friends";
  EXPECT_TRUE(signInShown()) << "the demo ends at the empty sign-in after Reset";
  for (const char* name : {"1-sign-in.png", "2-password-typed.png", "3-sign-in-tapped.png", "4-contacts.png",
                           "5-carol-changed.png", "6-bob-details.png", "7-edit-contact.png", "8-name-typed.png",
                           "9-number-typed.png", "10-contact-edited.png", "11-details-edited.png",
                           "12-merge-chooser.png", "13-merge-conflicts.png", "14-merge-preview.png",
                           "15-merged-details.png", "16-renamed-row.png", "17-conversation.png",
                           "18-file-offer.png", "19-photo-received.png", "20-media-viewer.png",
                           "21-hello-typed.png", "22-reply.png", "23-sms-typed.png", "24-sms-sent.png", "25-messages.png",
                           "26-add-requests.png", "27-erin-request.png", "28-erin-accepted.png",
                           "29-new-message.png", "30-stranger-conversation.png", "31-contact-options.png",
                           "32-report-abuse.png", "33-abuse-categories.png", "34-abuse-spam.png",
                           "35-abuse-report-sent.png", "36-messages-editing.png", "37-row-deleted.png",
                           "38-settings.png", "39-privacy.png", "40-offline-contacts-off.png", "41-sign-out.png",
                           "42-signed-out.png", "42-signed-in-again.png", "43-report-problem.png",
                           "44-my-status.png", "45-photo-library.png", "46-photo-chosen.png", "47-photo-on-bar.png",
                           "48-reset-sheet.png", "49-reset-sign-in.png"})
    EXPECT_TRUE(ui::Image::load(folder / name)) << name;
  // Kept beside the other test pictures for a person to look at.
  std::error_code ec;
  std::filesystem::copy(folder, testsupport::outputPath("demo"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
}

// make run on a kept home: bob offers his photo once to the account, so the
// walk of a later run meets no offer, only the photo that came before it.
// It says the photo came in an earlier run, never that no offer came, and
// shows the photo the conversation kept. (Here the photo comes in the same
// run, just before the walk reaches bob's conversation: what the walk meets
// there is the same.)
TEST_F(SignInEndToEnd, TheWalkShowsBobsPhotoThatCameBeforeItWithoutAnOffer) {
  prepareTheWalk();
  if (HasFatalFailure()) return;
  run();
  messenger::Demo demo(*launch_, *clock_, "secret", fnd::Paths::home() / "demo", sayer());
  walkToBobsOffer(demo);
  if (HasFatalFailure()) return;
  // Before the walk goes on: bob's conversation opened from his row, his
  // photo accepted and come whole, and back to the list.
  auto navigation = contacts::VLContactsNavigationController::sharedController();
  auto table = navigation->contactsTableViewController()->tableView();
  for (const auto& cell : table->visibleCells()) {
    auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
    if (!row || !row->identity() || row->identity()->rawID() != "bob") continue;
    const auto at = table->indexPathForCell(*row);
    ASSERT_TRUE(at && driver_->selectRow(*table, at->section, at->row));
  }
  ASSERT_TRUE(waitOn([&] { return driver_->alert() && driver_->alert()->title() == "Incoming File Transfer"; }));
  ASSERT_TRUE(driver_->clickAlertButton("Accept"));
  ASSERT_TRUE(waitOn([&] {
    auto screen = std::dynamic_pointer_cast<chat::VLChatViewController>(navigation->topViewController());
    return screen && messenger::Demo::holdsReceivedPhoto(screen->chat(), "bob");
  })) << "bob's photo did not come";
  navigation->popToRootViewController(false);
  driver_->advance(1);
  ASSERT_TRUE(walkUntil(demo, [&] { return said("demo: 21-hello-typed.png"); })) << saidStartingWith("demo: ");
  EXPECT_TRUE(said("demo: bob's photo came in an earlier run")) << saidStartingWith("demo: ");
  for (const char* missed : {"demo: no file offer came", "demo: no photo came", "demo: the photo did not open"})
    EXPECT_FALSE(said(missed)) << missed;
  EXPECT_TRUE(said("demo: 19-photo-received.png"));
  EXPECT_TRUE(said("demo: 20-media-viewer.png"));
}

TEST_F(SignInEndToEnd, TheOffscreenWindowShowsTheSignInScreenAsThePNG) {
  messenger_e2e::ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  run();
  auto host = launch_->openWindow(true);
  ASSERT_TRUE(host->isOpen()) << host->error();
  driver_->advance(2);
  ASSERT_TRUE(signInShown());
  EXPECT_EQ(differsFromHeadless(*host, "sign-in.png"), 0);
  host.reset();
}

}  // namespace
