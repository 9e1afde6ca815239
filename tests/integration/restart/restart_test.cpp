// The messenger program started a second time on the home of an earlier
// run, as `make run` does without RESET=1: the first run signs ann in on
// the sign-in screen, bob's greeting waits unread and erin's add request is
// stored; the program is stopped (it saves) and started again, and the
// second run shows the tabs at once, bob's conversation under erin's request
// and the unread count on the Messages tab. The phone and the tablet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fnd/paths.h"
#include "restart_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace restart_rig;

class Restart : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_TRUE(messenger_.start(MESSENGER_DOUBLE_PROGRAM, {"--user", "ann"}, root_ / "double.log", 1));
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

  fs::path root_ = fnd::Paths::tmp() / ("restart-" + std::to_string(::getpid()) + (GetParam() ? "-tablet" : "-phone"));
  fs::path home_ = root_ / "home";
  Double messenger_, login_, content_;
};

TEST_P(Restart, TheSecondStartShowsTheTabsTheConversationAndItsUnreadCount) {
  std::string unread;  // the Messages tab's badge when the first run ended
  {
    ProgramRun first(home_, options(), root_ / "first.log");
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.command("wait Password 60"), "ok");
    ASSERT_EQ(first.command("tap Password"), "ok");
    ASSERT_EQ(first.command(std::string("type ") + kPassword), "ok");
    ASSERT_EQ(first.command("tap Sign In"), "ok");
    ASSERT_EQ(openMessages(first, 90), "ok");
    // bob's greeting, unread, and erin's request, kept in the home.
    ASSERT_EQ(first.command(std::string("wait ") + kGreeting + " 90"), "ok");
    ASSERT_EQ(first.command("wait 1 Add Requests 90"), "ok");
    // bob's greeting and erin's request.
    unread = first.badgeOnceItReads("ok 2", 30);
    ASSERT_EQ(unread, "ok 2");
    first.stop();  // saves, as Ctrl-C does
  }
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

INSTANTIATE_TEST_SUITE_P(PhoneAndTablet, Restart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& device) { return device.param ? "Tablet" : "Phone"; });

}  // namespace
