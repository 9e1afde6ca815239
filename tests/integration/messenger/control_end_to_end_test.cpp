// The program's control loop (--control) over the launch against the
// doubles: commands sign in on the screen, open bob's swipe menu and answer
// one line each; the state line without a call; bad commands are answered,
// not acted on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "control.h"
#include "end_to_end_fixture.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"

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

  const std::string png = (fnd::Paths::home() / "control.png").string();
  EXPECT_EQ(send(control, {"png " + png, "state"}),
            (std::vector<std::string>{"ok", "ok status=-1 type=-1 duration=0 muted=0 speaker=0 video=0x0 recents="}));
  EXPECT_TRUE(std::filesystem::exists(png));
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

}  // namespace
