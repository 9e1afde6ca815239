// The program across the boundaries of a session, as `make run` composes it:
// the doubles as programs (ann's messenger double keeping its account in a
// file and serving on the port of the run before), the program under
// --control on one home. Signing out and in again shows every message once
// and leaves the unread count as it was, an opened conversation is read and
// the own picture stays on the status bar; a contact renamed, then the program
// and its servers started again on the same home, shows the new name in the
// list, the details, Recents and the conversation, and nothing arrives twice.
// Recents comes from the voice account double's call log, which follows a
// SIP log holding one call from bob (lines as the proxy writes them); the
// program asks for it once kamailio has signed its calls in. The messenger
// double takes the lines bob says later on its stdin; the display-image
// double serves the pictures, ann's own among them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fnd/paths.h"
#include "kamailio_peer.h"
#include "restart_rig.h"
#include "source_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace restart_rig;

constexpr const char* kReply = "Sounds good to me.";

class AcrossSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sttest::KamailioPeer::installed()) GTEST_SKIP() << "kamailio is not installed";
    fs::remove_all(root_);
    fs::create_directories(root_);
    // One answered call from bob an hour ago, as the proxy logs a call.
    const long long at = static_cast<long long>(std::time(nullptr)) - 3600;
    std::ofstream(root_ / "sip.log") << "CALLLOG invite ts=" << at << " callid=call-from-bob caller=bob callee=ann video=0\n"
                                     << "CALLLOG answered ts=" << at + 5 << " callid=call-from-bob\n"
                                     << "CALLLOG bye ts=" << at + 65 << " callid=call-from-bob\n";
    proxy_.defines = {"SDK_LOGIN"};
    ASSERT_TRUE(proxy_.start()) << "kamailio did not start";
    ASSERT_TRUE(startServices());
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const char* log : {"first.log", "second.log", "third.log"})
        std::printf("---- %s\n%s\n", log, restartReadText(root_ / log).c_str());
    }
  }
  // The doubles as the run script starts them: the messenger double on its
  // account file and on the port it had before, while that is free.
  bool startServices() {
    messenger_ = std::make_unique<Double>();
    login_ = std::make_unique<Double>();
    content_ = std::make_unique<Double>();
    voice_ = std::make_unique<Double>();
    pictures_ = std::make_unique<Double>();
    const std::string port = std::to_string(messengerPort_);
    // The buddies' pictures as make run serves them, and one of ann's own.
    std::vector<std::string> pictures = {"--picture", "korvi/ann",
                                         testsupport::sourcePath("tools/demo_pictures/photo-portrait.png").string()};
    for (const char* buddy : {"bob", "carol", "dave"}) {
      pictures.insert(pictures.end(), {"--picture", std::string("korvi/") + buddy,
                                       testsupport::sourcePath(std::string("tools/display_image_double/pictures/demo-") +
                                                               buddy + ".png")
                                           .string()});
    }
    if (!pictures_->start(DISPLAY_IMAGE_DOUBLE_PROGRAM, pictures, root_ / "pictures.log", 1)) return false;
    return messenger_->start(MESSENGER_DOUBLE_PROGRAM,
                             {"--user", "ann", "--port", port, "--state", (root_ / "ann-messenger.json").string(),
                              "--say-lines", "stdin"},
                             root_ / "double.log", 1) &&
           (messengerPort_ = std::stoi(messenger_->lines[0])) > 0 &&
           login_->start(TOKEN_LOGIN_DOUBLE_PROGRAM,
                         {"--user", "ann", "--password", kPassword, "--cert-dir", (root_ / "cert").string()},
                         root_ / "login.log", 2) &&
           content_->start(CONTENT_DOUBLE_PROGRAM, {}, root_ / "content.log", 1) &&
           voice_->start(VOICE_ACCOUNT_DOUBLE_PROGRAM, {"--user", "ann", "--sip-log", (root_ / "sip.log").string()},
                         root_ / "voice.log", 1);
  }
  void stopServices() {
    for (auto* service : {&messenger_, &login_, &content_, &voice_, &pictures_}) {
      if (*service) (*service)->process.stop();
      service->reset();
    }
  }
  std::vector<std::string> options() const {
    const std::string loopback = "127.0.0.1:";
    const std::string proxy = loopback + std::to_string(proxy_.port());
    return {"--messenger-host", loopback + messenger_->lines[0], "--login-host",    loopback + login_->lines[0],
            "--ca-file",        login_->lines[1],                "--content-host",  loopback + content_->lines[0],
            "--call-host",      proxy,                           "--sip-host",      proxy,
            "--voice-host",     loopback + voice_->lines[0],     "--call-log-host", loopback + voice_->lines[0],
            "--display-image-host", loopback + pictures_->lines[0],
            "--png",            (root_ / "exit.png").string()};
  }
  static void signIn(ProgramRun& run) {
    ASSERT_EQ(run.command("wait Password 90"), "ok");
    ASSERT_EQ(run.command("tap Password"), "ok");
    ASSERT_EQ(run.command(std::string("type ") + kPassword), "ok");
    ASSERT_EQ(run.command("tap Sign In"), "ok");
  }
  static std::string openTab(ProgramRun& run, const std::string& tab) {
    const std::string ready = run.command("ready " + tab + " 90");
    return ready == "ok" ? run.command("tap " + tab) : ready;
  }
  // Opens the conversation from its row in the Messages list.
  static std::string openConversation(ProgramRun& run, const std::string& row) {
    const std::string tab = openTab(run, "Messages");
    if (tab != "ok") return tab;
    const std::string ready = run.command("ready " + row + " 60");
    return ready == "ok" ? run.command("tap " + row) : ready;
  }
  // A line to bob from his open conversation (its text field at the foot of
  // the phone's window, sent with the keyboard's Send), and his answer. The
  // field has no label of its own: the tap waits until the button beside it
  // in the conversation's input bar shows and takes taps, so it lands on the
  // field and not on the list the conversation was opened from.
  static void sayToBob(ProgramRun& run, const std::string& text) {
    ASSERT_EQ(run.command("ready Insert Emoticons, Links or Photos 60"), "ok");
    ASSERT_EQ(run.command("tapat 160 447"), "ok");
    ASSERT_EQ(run.command("type " + text), "ok");
    ASSERT_EQ(run.command("return"), "ok");
    ASSERT_EQ(run.command(std::string("wait ") + kReply + " 60"), "ok");
  }
  // Back to the tabs from the screens pushed over them (the back button at
  // the top left), as far as three screens.
  static std::string backToTabs(ProgramRun& run) {
    for (int i = 0; i < 4; ++i) {
      const std::string ready = run.command(std::string("ready Contacts ") + (i == 0 ? "60" : "3"));
      if (ready == "ok" || i == 3) return ready;
      if (run.command("tapat 40 42") != "ok") return "no back button";
    }
    return "timeout";
  }
  // Once bob has greeted, erin's add request accepted from the Messages tab
  // (she thanks for it), and back to the tabs.
  static void acceptErin(ProgramRun& run) {
    ASSERT_EQ(openTab(run, "Messages"), "ok");
    ASSERT_EQ(run.command(std::string("wait ") + kGreeting + " 90"), "ok");
    for (const char* line : {"ready 1 Add Requests 90", "tap 1 Add Requests", "ready Erin Ek (erin) 30",
                             "tap Erin Ek (erin)", "ready Accept 30", "tap Accept", "wait Thank you! 60"})
      ASSERT_EQ(run.command(line), "ok") << line;
    ASSERT_EQ(backToTabs(run), "ok");
  }
  // Sign Out, at the foot of the settings, and in again.
  static void signOutAndIn(ProgramRun& run) {
    ASSERT_EQ(openTab(run, "Settings"), "ok");
    for (int i = 0; i < 5 && run.command("ready Sign Out 1") != "ok"; ++i)
      ASSERT_EQ(run.command("drag 160 300 -600"), "ok");
    ASSERT_EQ(run.command("tap Sign Out"), "ok");
    signIn(run);
  }
  // The program and its servers stopped and started again on the same home.
  void restartServices() {
    stopServices();
    ASSERT_TRUE(startServices());
    EXPECT_EQ(messenger_->lines[0], std::to_string(messengerPort_)) << "the port of the run before";
  }
  // The answer to `line` while it stays the first one read, asked again and
  // again for `seconds`; the first other answer when one comes.
  static std::string keptFor(ProgramRun& run, const std::string& line, int seconds) {
    const std::string first = run.command(line);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const std::string answer = run.command(line); answer != first) return answer;
    }
    return first;
  }
  // How many times TEXT shows, once it shows.
  static std::string count(ProgramRun& run, const std::string& text) {
    const std::string shown = run.command("wait " + text + " 30");
    return shown == "ok" ? run.command("count " + text) : shown;
  }

  fs::path root_ = fnd::Paths::tmp() / ("across-sessions-" + std::to_string(::getpid()));
  fs::path home_ = root_ / "home";
  int messengerPort_ = 0;
  sttest::KamailioPeer proxy_;
  std::unique_ptr<Double> messenger_, login_, content_, voice_, pictures_;
};

TEST_F(AcrossSessions, SignedOutAndInAgainEveryMessageOnceAndTheUnreadCountKept) {
  ProgramRun run(home_, options(), root_ / "first.log");
  ASSERT_TRUE(run.started());
  signIn(run);
  ASSERT_EQ(openTab(run, "Messages"), "ok");
  ASSERT_EQ(run.command(std::string("wait ") + kGreeting + " 90"), "ok");
  ASSERT_EQ(run.command("wait 1 Add Requests 90"), "ok");
  ASSERT_EQ(run.badgeOnceItReads("ok 2", 30), "ok 2") << "bob's greeting and erin's request";
  ASSERT_EQ(openConversation(run, "Bob Lee"), "ok");
  sayToBob(run, "hello");
  ASSERT_EQ(run.command("png " + (root_ / "before-sign-out.png").string()), "ok");
  EXPECT_EQ(count(run, kGreeting), "ok 1");
  EXPECT_EQ(count(run, kReply), "ok 1");
  ASSERT_EQ(openTab(run, "Messages"), "ok");
  const std::string unread = run.badgeOnceItReads("ok 1", 30);
  ASSERT_EQ(unread, "ok 1") << "erin's request, bob's lines read";

  signOutAndIn(run);

  // Signed in again: the list as it was, bob's lines once, the count kept.
  ASSERT_EQ(openTab(run, "Messages"), "ok");
  ASSERT_EQ(run.command("wait 1 Add Requests 90"), "ok");
  EXPECT_EQ(run.badgeOnceItReads(unread, 30), unread);
  ASSERT_EQ(openConversation(run, "Bob Lee"), "ok");
  ASSERT_EQ(run.command("wait hello 30"), "ok");
  ASSERT_EQ(run.command("png " + (root_ / "signed-in-again.png").string()), "ok");
  EXPECT_EQ(count(run, kGreeting), "ok 1");
  EXPECT_EQ(count(run, kReply), "ok 1");
  ASSERT_EQ(openTab(run, "Messages"), "ok");
  EXPECT_EQ(run.badgeOnceItReads(unread, 30), unread);
}

// bob renamed in his details (sent to the service), then the program and
// its servers stopped and started again on the same home, as `make run`
// does: the saved session goes on, and the list, the details and the
// conversation show "Bobby Lee"; bob's lines are there once and no greeting
// comes again.
TEST_F(AcrossSessions, ARenamedContactKeepsHisNameWhenTheProgramAndItsServersStartAgain) {
  {
    ProgramRun first(home_, options(), root_ / "first.log");
    ASSERT_TRUE(first.started());
    signIn(first);
    // Recents shows bob's call under his name.
    ASSERT_EQ(openTab(first, "Calls"), "ok");
    ASSERT_EQ(first.command("wait Bob Lee 90"), "ok") << "bob's call in Recents";
    ASSERT_EQ(openConversation(first, "Bob Lee"), "ok");
    sayToBob(first, "hello");
    // His details from the conversation's contact button; the name row; "by" after "Bob".
    ASSERT_EQ(first.command("tapat 298 42"), "ok");
    ASSERT_EQ(first.command("tap Contact Details"), "ok");
    ASSERT_EQ(first.command("ready Edit 30"), "ok");
    ASSERT_EQ(first.command("tap Edit"), "ok");
    ASSERT_EQ(first.command("ready Bob Lee 30"), "ok");
    ASSERT_EQ(first.command("tap Bob Lee"), "ok");
    ASSERT_EQ(first.command("ready Save 30"), "ok");
    ASSERT_EQ(first.command("type by"), "ok");
    ASSERT_EQ(first.command("tap Save"), "ok");
    ASSERT_EQ(first.command("ready Done 30"), "ok");
    ASSERT_EQ(first.command("tap Done"), "ok");
    ASSERT_EQ(first.command("wait Bobby Lee 30"), "ok");
    ASSERT_EQ(backToTabs(first), "ok");
    first.stop();  // saves, as Ctrl-C does
  }
  restartServices();

  ProgramRun second(home_, options(), root_ / "second.log");
  ASSERT_TRUE(second.started());
  ASSERT_EQ(backToTabs(second), "ok") << "the saved session opens the tabs";
  ASSERT_EQ(openTab(second, "Contacts"), "ok");
  EXPECT_EQ(second.command("wait Bobby Lee 60"), "ok");
  EXPECT_EQ(second.command("count Bob Lee"), "ok 0");
  ASSERT_EQ(second.command("png " + (root_ / "list-after-restart.png").string()), "ok");
  ASSERT_EQ(openTab(second, "Calls"), "ok");
  EXPECT_EQ(second.command("wait Bobby Lee 90"), "ok") << "bob's call in Recents";
  EXPECT_EQ(second.command("count Bob Lee"), "ok 0");
  ASSERT_EQ(second.command("png " + (root_ / "recents-after-restart.png").string()), "ok");
  ASSERT_EQ(openConversation(second, "Bobby Lee"), "ok");
  EXPECT_EQ(second.command("wait Bobby 30"), "ok") << "the conversation's title";
  EXPECT_EQ(count(second, kGreeting), "ok 1");
  EXPECT_EQ(count(second, kReply), "ok 1");
  ASSERT_EQ(second.command("png " + (root_ / "conversation-after-restart.png").string()), "ok");
  ASSERT_EQ(second.command("tapat 298 42"), "ok");
  ASSERT_EQ(second.command("tap Contact Details"), "ok");
  EXPECT_EQ(second.command("wait Bobby Lee 30"), "ok") << "his details";
  EXPECT_EQ(second.command("count Bob Lee"), "ok 0");
}

// erin, who asks to be added, accepted in the first run (her request gave
// her names) and bob's greeting left unread; a sign-out and sign-in in that
// run, before the program has saved any unread count; then the program and
// its servers started again on the same home, another sign-out and sign-in,
// and one more start. Each time Contacts lists erin by her names with the
// presence the service holds for her (available), and the greeting is still
// unread.
TEST_F(AcrossSessions, AnAcceptedBuddyAndAnUnreadMessageOutlastRestartsAndASignOut) {
  const auto erinListed = [](ProgramRun& run, const char* when) {
    ASSERT_EQ(openTab(run, "Contacts"), "ok") << when;
    EXPECT_EQ(run.command("wait Erin Ek 60"), "ok") << when;
    EXPECT_EQ(run.command("count erin"), "ok 0") << when << ": her row by her ID";
    EXPECT_EQ(run.onceItReads("dot Erin Ek", "ok available", 60), "ok available") << when;
    EXPECT_EQ(run.command("count Bob Lee"), "ok 1") << when;
    EXPECT_EQ(run.badgeOnceItReads("ok 1", 30), "ok 1") << when << ": bob's greeting unread";
  };
  {
    ProgramRun first(home_, options(), root_ / "first.log");
    ASSERT_TRUE(first.started());
    signIn(first);
    acceptErin(first);
    if (HasFatalFailure()) return;
    erinListed(first, "accepted");
    signOutAndIn(first);
    erinListed(first, "signed out and in before anything was saved");
    first.stop();  // saves, as Ctrl-C does
  }
  restartServices();
  {
    ProgramRun second(home_, options(), root_ / "second.log");
    ASSERT_TRUE(second.started());
    ASSERT_EQ(backToTabs(second), "ok") << "the saved session opens the tabs";
    erinListed(second, "after a restart");
    ASSERT_EQ(second.command("png " + (root_ / "contacts-after-restart.png").string()), "ok");
    signOutAndIn(second);
    erinListed(second, "signed out and in again");
    second.stop();
  }
  restartServices();
  ProgramRun third(home_, options(), root_ / "third.log");
  ASSERT_TRUE(third.started());
  ASSERT_EQ(backToTabs(third), "ok") << "the saved session opens the tabs";
  erinListed(third, "after a sign-in and a restart");
}

// bob's greeting left unread (erin accepted first, so that nothing new
// comes at the next sign-in), then Sign Out and Sign In: the own picture is
// the one the first sign-in had, and the greeting, still unread, is read
// once its conversation opens. A line bob says later counts alone, also
// after the program and its servers start again; opening it reads it.
TEST_F(AcrossSessions, AfterASignOutAndInAnOpenedConversationIsReadAndTheOwnPictureShows) {
  const std::string later = "Are you still there?";
  {
    ProgramRun first(home_, options(), root_ / "first.log");
    ASSERT_TRUE(first.started());
    signIn(first);
    acceptErin(first);
    if (HasFatalFailure()) return;
    ASSERT_EQ(first.badgeOnceItReads("ok 1", 30), "ok 1") << "bob's greeting";
    const std::string picture = first.saidSince(0, "[messenger] picture of ann: ", 60);
    EXPECT_EQ(picture, "[messenger] picture of ann: downloaded, 240x240");
    EXPECT_EQ(first.onceItReads("picture", "ok own", 30), "ok own") << "the status bar";

    const size_t signedOut = first.saidCount();
    signOutAndIn(first);
    // The picture came again with the sign-in, and the status bar shows it
    // (or the stored one) from when the tabs show, not only after some later
    // change redraws it.
    EXPECT_EQ(first.saidSince(signedOut, "[messenger] picture of ann: ", 60), picture) << "signed out and in";
    ASSERT_EQ(openTab(first, "Contacts"), "ok");
    EXPECT_EQ(first.onceItReads("picture", "ok own", 30), "ok own") << "the status bar, signed out and in";
    EXPECT_EQ(keptFor(first, "picture", 5), "ok own") << "the status bar, as the contacts are reset";
    ASSERT_EQ(first.command("png " + (root_ / "signed-in-again.png").string()), "ok");
    ASSERT_EQ(openTab(first, "Messages"), "ok");
    EXPECT_EQ(first.badgeOnceItReads("ok 1", 30), "ok 1") << "the greeting, still unread";
    ASSERT_EQ(openConversation(first, "Bob Lee"), "ok");
    ASSERT_EQ(first.command(std::string("wait ") + kGreeting + " 30"), "ok");
    ASSERT_EQ(first.command("tapat 40 42"), "ok") << "back to the list";
    ASSERT_EQ(openTab(first, "Messages"), "ok");
    EXPECT_EQ(first.badgeOnceItReads("ok none", 30), "ok none") << "the opened conversation is read";
    messenger_->process.send("bob " + later);
    ASSERT_EQ(first.command("wait " + later + " 60"), "ok");
    EXPECT_EQ(first.badgeOnceItReads("ok 1", 30), "ok 1") << "the later line alone";
    first.stop();  // saves, as Ctrl-C does
  }
  restartServices();
  ProgramRun second(home_, options(), root_ / "second.log");
  ASSERT_TRUE(second.started());
  ASSERT_EQ(backToTabs(second), "ok") << "the saved session opens the tabs";
  ASSERT_EQ(openTab(second, "Messages"), "ok");
  ASSERT_EQ(second.command("wait " + later + " 60"), "ok");
  EXPECT_EQ(second.badgeOnceItReads("ok 1", 30), "ok 1") << "after a restart";
  ASSERT_EQ(openConversation(second, "Bob Lee"), "ok");
  ASSERT_EQ(second.command("wait " + later + " 30"), "ok");
  ASSERT_EQ(second.command("tapat 40 42"), "ok") << "back to the list";
  ASSERT_EQ(openTab(second, "Messages"), "ok");
  EXPECT_EQ(second.badgeOnceItReads("ok none", 30), "ok none") << "opened after the restart";
}

}  // namespace
