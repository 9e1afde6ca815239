// The program's control loop (--control) over the launch against the
// doubles: commands sign in on the screen, open bob's swipe menu and answer
// one line each; the state line without a call; a wait for a control that
// takes a tap passes over a switched-off one and names an alert in front;
// bad commands are answered, not acted on; a number typed into Edit Phone
// is saved with the Save it turns on; a buddy's conversation shows no Add
// Contact bar while a sign-in's buddy list is slow to come.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "control.h"
#include "end_to_end_fixture.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "ui/alert_view.h"
#include "ui/image.h"

namespace {

class ControlEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  // Submits the commands and steps the control (moving the clock on as
  // well) until each has its answer; the answers.
  std::vector<std::string> send(messenger::Control& control, const std::vector<std::string>& commands) {
    answers_.clear();
    for (const auto& c : commands) control.submit(c);
    waitFor([&] {
      control.step();
      advance(fnd::Ms(50));
      return answers_.size() >= commands.size();
    });
    return answers_;
  }
  messenger::Control::Answer collector() {
    return [this](const std::string& line) { answers_.push_back(line); };
  }
  std::vector<std::string> answers_;
};

TEST_F(ControlEndToEnd, CommandsSignInOnTheScreenOpenTheSwipeMenuAndAnswerEachOnce) {
  runAsMakeRun();
  messenger::Control control(*launch_, *clock_, collector());
  EXPECT_EQ(send(control, {"wait Password 30", "tap Password", "type secret", "tap Sign In", "wait Voice 1"}),
            (std::vector<std::string>{"ok", "ok", "ok", "ok", "timeout"}));
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return launch_->showingTabs();
  }));
  EXPECT_EQ(send(control, {"wait Bob Lee 600", "swipe Bob Lee", "wait Voice 5"}),
            (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_EQ(send(control, {"gone Password 5", "gone Voice 0.2", "gone Voice"}),
            (std::vector<std::string>{"ok", "timeout", "error gone TEXT SECONDS"}));

  const std::string png = (fnd::Paths::home() / "control.png").string();
  EXPECT_EQ(send(control, {"png " + png, "state"}),
            (std::vector<std::string>{"ok", "ok status=-1 type=-1 duration=0 muted=0 speaker=0 video=0x0 recents="}));
  // Drawn as the window shows it: opaque everywhere, the status bar's strip
  // included.
  const ui::Image picture = ui::Image::load(png);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture.pixelWidth(), 320);
  EXPECT_EQ(picture.pixelHeight(), 480);
  int transparent = 0;
  for (int y = 0; y < picture.pixelHeight(); ++y)
    for (int x = 0; x < picture.pixelWidth(); ++x) transparent += picture.pixel(x, y).a < 1;
  EXPECT_EQ(transparent, 0);
}

TEST_F(ControlEndToEnd, BadCommandsAreAnsweredAndNothingHappens) {
  runAsMakeRun();
  messenger::Control control(*launch_, *clock_, collector());
  EXPECT_EQ(send(control, {"bogus", "", "wait Password", "wait Password -1", "wait Password 1e9", "wait Password x",
                           "tap Nothing Like This", "swipe nobody", "png ", "png /no/such/folder/x.png"}),
            (std::vector<std::string>{"error unknown bogus", "error unknown ", "error wait TEXT SECONDS",
                                      "error wait TEXT SECONDS", "error wait TEXT SECONDS", "error wait TEXT SECONDS",
                                      "error no Nothing Like This", "error no row nobody", "error cannot draw ",
                                      "error cannot draw /no/such/folder/x.png"}));
  const std::vector<std::string> badReady{"ready", "ready Password", "ready  5", "ready Password -1", "ready Password 1e9"};
  EXPECT_EQ(send(control, badReady), std::vector<std::string>(badReady.size(), "error ready LABEL SECONDS"));
  const std::vector<std::string> badCall{"call", "call 4", "call x 5", "call 4x 5", "call -2 5", "call 4 -1",
                                         "call 99999999999999999999 5"};
  EXPECT_EQ(send(control, badCall), std::vector<std::string>(badCall.size(), "error call STATUS SECONDS"));
  // A point that does not read in full or lies outside the window is no tap.
  const std::vector<std::string> badPoints{"tapat",       "tapat 10",      "tapat x 5",  "tapat 10 5 3",
                                           "tapat -1 5",  "tapat 10 1e9",  "tapat nan 5", "tapat 10 5x",
                                           "tapat 1e999 5"};
  EXPECT_EQ(send(control, badPoints), std::vector<std::string>(badPoints.size(), "error tapat X Y"));
  EXPECT_EQ(send(control, {"tapat 10 300"}), (std::vector<std::string>{"ok"}));
  // A wait holds the commands after it until it is answered.
  EXPECT_EQ(send(control, {"wait Nothing Like This 0.2", "state"}),
            (std::vector<std::string>{"timeout", "ok status=-1 type=-1 duration=0 muted=0 speaker=0 video=0x0 recents="}));
  EXPECT_FALSE(launch_->showingTabs());
}

// Edit Phone as a person works it after `make run`: Save is off until a
// number is typed, and the number typed turns it on and is saved by it,
// without a trip through the label chooser first.
TEST_F(ControlEndToEnd, ANumberTypedIntoEditPhoneTurnsSaveOnAndIsSaved) {
  runAsMakeRun();
  messenger::Control control(*launch_, *clock_, collector());
  ASSERT_EQ(send(control, {"ready Password 30", "tap Password", "type secret", "tap Sign In"}),
            std::vector<std::string>(4, "ok"));
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return launch_->showingTabs();
  }));
  EXPECT_EQ(send(control, {"ready Details for Bob Lee 600", "tap Details for Bob Lee", "ready Edit 10", "tap Edit",
                           "ready Add new Phone/SMS 10", "tap Add new Phone/SMS", "wait Edit Phone 10", "tap Save"}),
            (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok", "ok", "ok", "error off Save"}));
  // The value field takes the keyboard once the editor is in.
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return send(control, {"type 4155550123"}) == std::vector<std::string>{"ok"};
  }));
  EXPECT_EQ(send(control, {"ready Save 5", "tap Save", "wait 555-0123 10"}), std::vector<std::string>(3, "ok"))
      << "the number on bob's details";
}

TEST_F(ControlEndToEnd, ReadyWaitsForAControlThatTakesATapAndNamesAnAlertInFront) {
  runAsMakeRun();
  messenger::Control control(*launch_, *clock_, collector());
  // The sign-in controls move in from below the window.
  EXPECT_EQ(send(control, {"ready Password 30", "alert"}), (std::vector<std::string>{"ok", "ok none"}));
  auto signIn = signInScreen()->signInButton();
  signIn->setEnabled(false);
  EXPECT_EQ(send(control, {"ready Sign In 0.3"}), (std::vector<std::string>{"timeout"}));
  signIn->setEnabled(true);
  EXPECT_EQ(send(control, {"ready Sign In 5"}), (std::vector<std::string>{"ok"}));
  // What it sits in takes no touches (as the tab bar while the messenger
  // connects): a tap would reach the screen behind, so it is not ready.
  const std::shared_ptr<ui::View> holder = signIn->superview() ? signIn->superview()->shared_from_this() : nullptr;
  ASSERT_TRUE(holder && holder->superview());
  holder->setUserInteractionEnabled(false);
  EXPECT_EQ(send(control, {"ready Sign In 0.3"}), (std::vector<std::string>{"timeout"}));
  holder->setUserInteractionEnabled(true);
  EXPECT_EQ(send(control, {"ready Sign In 5"}), (std::vector<std::string>{"ok"}));

  // An alert in front: a control behind it is not ready, its own buttons are.
  auto alert = ui::AlertView::create("Incoming File Transfer", "bob would like to send you photo.png (1.5K).", {},
                                     "Decline", {"Accept"});
  alert->show();
  EXPECT_EQ(send(control, {"alert", "ready Sign In 5", "ready Accept 5"}),
            (std::vector<std::string>{"ok Incoming File Transfer", "alert Incoming File Transfer", "ok"}));
  EXPECT_EQ(send(control, {"tap Decline"}), (std::vector<std::string>{"ok"}));
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    return send(control, {"alert"}) == std::vector<std::string>{"ok none"};
  }));
  EXPECT_EQ(send(control, {"ready Sign In 5"}), (std::vector<std::string>{"ok"}));

  // Without a call only -1 comes; the answer carries the state line.
  EXPECT_EQ(send(control, {"call -1 5", "call 4 0.2"}),
            (std::vector<std::string>{"ok status=-1 type=-1 duration=0 muted=0 speaker=0 video=0x0 recents=",
                                      "timeout status=-1 type=-1 duration=0 muted=0 speaker=0 video=0x0 recents="}));
}

// Signed out and in again while the service is slow to answer the log-in,
// which brings the buddy list: bob's conversation, opened as soon as it can
// be, never shows the bar offered for someone who is no buddy, neither
// before the list has come nor after. The bar is told by its Report Spam
// button: the Contacts tab's own add button is also called Add Contact.
TEST_F(ControlEndToEnd, ABuddysConversationShowsNoAddContactBarWhileTheBuddyListLoadsAfterASignIn) {
  runAsMakeRun();
  messenger::Control control(*launch_, *clock_, collector());
  const std::vector<std::string> signIn{"ready Password 60", "tap Password", "type secret", "tap Sign In"};
  ASSERT_EQ(send(control, signIn), std::vector<std::string>(4, "ok"));
  ASSERT_EQ(send(control, {"ready Messages 600", "tap Messages", "ready Bob Lee 60", "tap Bob Lee",
                           "wait Hi there! 30", "count Report Spam"}),
            (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok", "ok 0"}));
  ASSERT_EQ(send(control, {"tapat 40 42", "ready Settings 30", "tap Settings"}),
            (std::vector<std::string>{"ok", "ok", "ok"}));
  for (int i = 0; i < 5 && send(control, {"ready Sign Out 1"}) != std::vector<std::string>{"ok"}; ++i)
    ASSERT_EQ(send(control, {"drag 160 300 -600"}), std::vector<std::string>{"ok"});
  ASSERT_EQ(send(control, {"tap Sign Out"}), std::vector<std::string>{"ok"});

  messenger_->delay("POST", "/v1/session", std::chrono::milliseconds(3000));
  const size_t logins = requestsTo("POST", "/v1/session").size();
  ASSERT_EQ(send(control, signIn), std::vector<std::string>(4, "ok"));
  std::vector<std::string> sightings;
  bool opened = false;
  int settled = 0;
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(100));
    if (!opened && launch_->showingTabs()) {
      opened = send(control, {"tap Messages", "tap Bob Lee"}) == std::vector<std::string>{"ok", "ok"};
    }
    if (const auto bar = send(control, {"count Report Spam"}); bar != std::vector<std::string>{"ok 0"})
      sightings.push_back(bar.front() + (opened ? " in bob's conversation" : " before it opened"));
    // A while after the list has come and been taken in.
    const bool listIn = requestsTo("POST", "/v1/session").size() > logins &&
                        messaging::VLBackendIMKorvi::sharedBackend()->isConnected() &&
                        messaging::VLBackendIMKorvi::contactListsInFlight() == 0;
    settled = opened && listIn ? settled + 1 : 0;
    return settled > 30;
  }));
  EXPECT_EQ(send(control, {"wait Hi there! 10"}), std::vector<std::string>{"ok"}) << "bob's conversation";
  EXPECT_TRUE(sightings.empty()) << ::testing::PrintToString(sightings);
}

}  // namespace
