// The messenger program started a second time on the home of an earlier
// run, as `make run` does without RESET=1: the first run signs ann in on
// the sign-in screen, bob's greeting waits unread and erin's add request is
// stored; the program is stopped (it saves) and started again, and the
// second run shows the tabs at once, bob's conversation under erin's request
// and the unread count on the Messages tab; bob's photo offer left
// unanswered is asked about again. The phone and the tablet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fnd/paths.h"
#include "restart_rig.h"
#include "source_tree.h"
#include "ui/image.h"

namespace {

namespace fs = std::filesystem;
using namespace restart_rig;

// The pixels of `image` within 0.1 of `colour` in each channel.
int pixelsOfColour(const ui::Image& image, const ui::Color& colour) {
  int count = 0;
  for (int y = 0; image && y < image.pixelHeight(); ++y) {
    for (int x = 0; x < image.pixelWidth(); ++x) {
      const ui::Color c = image.pixel(x, y);
      if (std::abs(c.r - colour.r) < 0.1 && std::abs(c.g - colour.g) < 0.1 && std::abs(c.b - colour.b) < 0.1) ++count;
    }
  }
  return count;
}

class Restart : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::vector<std::string> account = {"--user", "ann"};
    if (offer_) {
      // bob offers his photo after the log-in, its bytes on the relay, as
      // make run has him do.
      ASSERT_TRUE(relay_.start(FILE_RELAY_DOUBLE_PROGRAM, {"--put", "demo-photo", photo_.string()}, root_ / "relay.log", 1));
      account.insert(account.end(), {"--relay-host", "127.0.0.1:" + relay_.lines[0], "--offer-file", "photo.png",
                                     "--offer-size", std::to_string(fs::file_size(photo_)), "--offer-token",
                                     "demo-photo"});
    }
    ASSERT_TRUE(messenger_.start(MESSENGER_DOUBLE_PROGRAM, account, root_ / "double.log", 1));
    ASSERT_TRUE(login_.start(TOKEN_LOGIN_DOUBLE_PROGRAM,
                             {"--user", "ann", "--password", kPassword, "--cert-dir", (root_ / "cert").string()},
                             root_ / "login.log", 2));
    ASSERT_TRUE(content_.start(CONTENT_DOUBLE_PROGRAM, {}, root_ / "content.log", 1));
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const char* log : {"first.log", "second.log"})
        std::printf("---- %s\n%s\n", log, restartReadText(root_ / log).c_str());
    }
  }
  std::vector<std::string> options() const {
    const std::string loopback = "127.0.0.1:";
    std::vector<std::string> all = {"--messenger-host", loopback + messenger_.lines[0], "--login-host",
                                    loopback + login_.lines[0], "--ca-file", login_.lines[1], "--content-host",
                                    loopback + content_.lines[0], "--call-host", "127.0.0.1:9",
                                    "--png", (root_ / "exit.png").string()};
    if (GetParam()) all.push_back("--tablet");
    return all;
  }

  // Opens the Messages list: a tab of the phone; on the tablet, held
  // upright, a tab of the lists' popover under the "Contacts" button. Each
  // is tapped once a tap would reach it.
  std::string openMessages(ProgramRun& run, int seconds) {
    if (GetParam()) {
      const std::string shown = run.command("ready Contacts " + std::to_string(seconds));
      if (shown != "ok") return shown;
      const std::string tapped = run.command("tap Contacts");
      if (tapped != "ok") return tapped;
      seconds = 10;
    }
    const std::string tabs = run.command("ready Messages " + std::to_string(seconds));
    return tabs == "ok" ? run.command("tap Messages") : tabs;
  }

  // The first run: ann signs in on the sign-in screen, bob's greeting waits
  // unread and erin's request is stored; the program is stopped as Ctrl-C
  // stops it (it saves). The Messages tab's badge when it ended (after
  // `then`, which answers with it, when given).
  std::string firstRunLeavingUnread(const std::function<std::string(ProgramRun&)>& then = {}) {
    ProgramRun first(home_, options(), root_ / "first.log");
    if (!first.started()) return "not started";
    for (const std::string& line : {std::string("wait Password 60"), std::string("tap Password"),
                                    std::string("type ") + kPassword, std::string("tap Sign In")}) {
      if (const std::string answer = first.command(line); answer != "ok") return line + ": " + answer;
    }
    if (const std::string shown = openMessages(first, 90); shown != "ok") return "Messages: " + shown;
    if (first.command(std::string("wait ") + kGreeting + " 90") != "ok") return "no greeting";
    if (first.command("wait 1 Add Requests 90") != "ok") return "no request";
    const std::string unread = then ? then(first) : first.badgeOnceItReads("ok 2", 30);
    first.stop();
    return unread;
  }

  fs::path root_ = fnd::Paths::tmp() / ("restart-" + std::to_string(::getpid()) + (GetParam() ? "-tablet" : "-phone"));
  fs::path home_ = root_ / "home";
  bool offer_ = false;
  const fs::path photo_ = testsupport::sourcePath("tools/file_relay_double/pictures/demo-photo.png");
  Double messenger_, login_, content_, relay_;
};

TEST_P(Restart, TheSecondStartShowsTheTabsTheConversationAndItsUnreadCount) {
  // bob's greeting and erin's request.
  const std::string unread = firstRunLeavingUnread();
  ASSERT_EQ(unread, "ok 2");
  ProgramRun second(home_, options(), root_ / "second.log");
  ASSERT_TRUE(second.started());
  // The stored session opens the tabs without the sign-in screen, and the
  // list shows bob's saved message, erin's request and the unread count.
  ASSERT_EQ(openMessages(second, 60), "ok") << "no tabs: the launch is stuck";
  EXPECT_EQ(second.command(std::string("wait ") + kGreeting + " 30"), "ok");
  EXPECT_EQ(second.command("wait 1 Add Requests 30"), "ok");
  EXPECT_EQ(second.badgeOnceItReads(unread, 30), unread);
  EXPECT_EQ(second.command("png " + (root_ / "second.png").string()), "ok");
}

// Once erin has her answer nothing new comes after the second start (as in
// `make run` after a first session that answered her): the badge comes from
// the saved conversations alone, at once, not with a later change of the list.
// The phone's walk to erin's request; the start that follows is the tablet's too.
class RestartAfterAnAnswer : public Restart {};

TEST_P(RestartAfterAnAnswer, TheSavedUnreadCountShowsWithoutAnyChangeFromTheServer) {
  const std::string unread = firstRunLeavingUnread([this](ProgramRun& run) {
    for (const char* line : {"tap 1 Add Requests", "ready Erin Ek (erin) 30", "tap Erin Ek (erin)", "ready Accept 30",
                             "tap Accept", "wait Thank you! 60"}) {
      if (const std::string answer = run.command(line); answer != "ok") return std::string(line) + ": " + answer;
    }
    // Back on the list (the back button at the top left), so that the next
    // start opens no conversation of its own.
    for (int back = 0; run.command("ready Bob Lee 3") != "ok" || run.command("ready Messages 1") != "ok"; ++back) {
      if (back == 3 || run.command("tapat 40 42") != "ok") return std::string("not back on the list");
    }
    return run.badgeOnceItReads("ok 1", 30);
  });
  ASSERT_EQ(unread, "ok 1") << "bob's greeting";
  ProgramRun second(home_, options(), root_ / "second.log");
  ASSERT_TRUE(second.started());
  ASSERT_EQ(openMessages(second, 60), "ok") << "no tabs: the launch is stuck";
  ASSERT_EQ(second.command(std::string("wait ") + kGreeting + " 30"), "ok");
  EXPECT_EQ(second.badgeOnceItReads(unread, 10), unread);
}

// bob's photo offer left unanswered (his conversation never opened) when the
// program stops: at the next start his conversation asks about it again,
// and Accept brings the photo from the relay. The phone and the tablet; on
// the phone, the start after that does not say the photo's transfer again.
class RestartWithAnOffer : public Restart {
 protected:
  void SetUp() override {
    offer_ = true;
    Restart::SetUp();
  }
};

TEST_P(RestartWithAnOffer, AnOfferLeftUnansweredAsksAgainAndItsPhotoArrives) {
  const std::string offer = "[messenger] file photo.png from bob, " + std::to_string(fs::file_size(photo_)) +
                            " bytes: Receiving photo.png";
  const std::string offered = firstRunLeavingUnread([&offer](ProgramRun& run) {
    const std::string said = run.saidSince(0, offer, 90);
    return said == offer ? std::string("offered") : "no offer: " + said;
  });
  ASSERT_EQ(offered, "offered");
  ProgramRun second(home_, options(), root_ / "second.log");
  ASSERT_TRUE(second.started());
  ASSERT_EQ(openMessages(second, 60), "ok") << "no tabs: the launch is stuck";
  ASSERT_EQ(second.command("ready Bob Lee 30"), "ok");
  ASSERT_EQ(second.command("tap Bob Lee"), "ok");
  EXPECT_EQ(second.command("ready Accept 30"), "ok") << "the offer asks again";
  EXPECT_EQ(second.command("alert"), "ok Incoming File Transfer");
  ASSERT_EQ(second.command("png " + (root_ / "asked-again.png").string()), "ok");
  ASSERT_EQ(second.command("tap Accept"), "ok");
  const std::string received = "[messenger] file photo.png from bob, " + std::to_string(fs::file_size(photo_)) +
                               " bytes: Received photo.png";
  EXPECT_EQ(second.saidSince(0, received, 60).substr(0, received.size()), received) << "the photo over the relay";
  EXPECT_EQ(second.command("wait Received photo.png 30"), "ok") << "the bubble";
  // The photo itself, not the placeholder of a picture that was not
  // decoded: on the phone, tapping its bubble opens the photo's viewer,
  // which a bubble without a picture does not; the window then shows the
  // photo's sun (more than the emoticon button's few pixels of that yellow).
  if (GetParam()) return;
  const ui::Image photo = ui::Image::load(photo_);
  ASSERT_TRUE(photo);
  const ui::Color sun = photo.pixel(photo.pixelWidth() * 23 / 32, photo.pixelHeight() * 7 / 24);
  const fs::path window = root_ / "received.png";
  int sunPixels = 0;
  for (int tap = 0; tap < 30 && sunPixels < 1000; ++tap) {
    if (tap > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(second.command("tap Received photo.png"), "ok");
    ASSERT_EQ(second.command("png " + window.string()), "ok");
    sunPixels = pixelsOfColour(ui::Image::load(window), sun);
  }
  EXPECT_GE(sunPixels, 1000) << "the photo is not shown: see " << window;

  second.stop();
  ProgramRun third(home_, options(), root_ / "third.log");
  ASSERT_TRUE(third.started());
  // The photo received in the run before is not said again: the start's
  // unread summary, which the restored chats' transfers follow, has been
  // said without it.
  ASSERT_NE(third.saidSince(0, "[messenger] unread: ", 90), "nothing said");
  EXPECT_EQ(third.saidSince(0, "[messenger] file photo.png", 0), "nothing said") << "an earlier run's transfer";
}

INSTANTIATE_TEST_SUITE_P(PhoneAndTablet, RestartWithAnOffer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& device) { return device.param ? "Tablet" : "Phone"; });

INSTANTIATE_TEST_SUITE_P(PhoneAndTablet, Restart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& device) { return device.param ? "Tablet" : "Phone"; });

INSTANTIATE_TEST_SUITE_P(Phone, RestartAfterAnAnswer, ::testing::Values(false));

}  // namespace
