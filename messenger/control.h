// The program driven line by line (--control): each command works the
// launch's window through the UI test driver, on a manual clock that follows
// real time, and gets one answer line.
//
//   tap LABEL          taps the visible view (or alert or sheet button) whose
//                      text or accessibility label is LABEL ("error off"
//                      when it is a button that is switched off)
//   tapat X Y          taps the window at the point (X, Y), in points; "error
//                      tapat X Y" when the numbers do not read or lie outside
//   type TEXT          types TEXT into the first responder
//   return             presses the keyboard's return key (Send in a
//                      conversation)
//   swipe ROW          swipes right over the table row that shows ROW
//   drag X Y DY        drags the scroll view under the point (X, Y) by DY
//                      points (negative: towards its end) and lets it settle
//   count TEXT         "ok N": how many views on screen show TEXT (the
//                      innermost of views inside each other that show it)
//   wait TEXT SECONDS  answers once TEXT is visible, or "timeout" after
//                      SECONDS (at most kMaxWaitSeconds)
//   gone TEXT SECONDS  answers once TEXT is no longer visible, or "timeout"
//                      after SECONDS
//   ready LABEL SECONDS
//                      answers once a view showing LABEL is visible, not a
//                      switched-off button (nor inside one) and a tap on it
//                      would land on it; "alert TITLE" at once while an alert
//                      without such a button covers the window; "timeout"
//                      after SECONDS
//   call STATUS SECONDS
//                      answers "ok <state line>" once the active call's
//                      status is STATUS (-1: no call), "timeout <state line>"
//                      after SECONDS
//   alert              the title of the alert in front ("ok none" without one)
//   png FILE           draws the window to FILE
//   state              the active call's status, type and whole seconds,
//                      and the Recents rows
//   badge TAB          the badge of the tab titled TAB ("ok 2", "ok none")
//   picture            the status bar's picture: "ok own" when it shows the
//                      user's own picture, "ok default" for the default one
//   dot NAME           the availability the presence dot of the contact row
//                      named NAME shows ("ok available", "ok offline" ...;
//                      "ok none" without a dot, "error no row NAME")
//
// Answers are "ok", "ok <detail>", "timeout" or "error <why>". Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fnd/clock.h"
#include "launch.h"
#include "paced_clock.h"
#include "ui/test_driver.h"

namespace messenger {

class Control {
 public:
  using Answer = std::function<void(const std::string&)>;
  static constexpr double kMaxWaitSeconds = 600;
  // Longest command line read; a longer one is answered "error too long".
  static constexpr size_t kMaxLine = 4096;

  // Moves the clock along with real time from now on; the clock must have
  // been installed before anything scheduled a timer.
  Control(const Launch& launch, fnd::ManualClock& clock, Answer answer);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // A command line to run after those before it.
  void submit(std::string line);
  // Brings the clock up to real time, runs the main loop and works on the
  // commands waiting; called for as long as the program runs.
  void step();
  // Reads standard input on a thread of its own, a command a line.
  void readStandardInput();

 private:
  // Runs one command; false while it waits for its text.
  bool run(const std::string& line);
  bool checkWait();
  // Starts a wait of the kind on `argument` ("SUBJECT SECONDS"); false while
  // it waits.
  enum class WaitKind { Text, Gone, Ready, Call };
  bool startWait(WaitKind kind, const std::string& argument, const std::string& usage);
  // Whether LABEL's view would take a tap now; the covering alert's title.
  bool ready(const std::string& label, std::string& coveringAlert);

  const Launch& launch_;
  Answer answer_;
  ui::TestDriver driver_;
  PacedClock paced_;
  std::deque<std::string> commands_;
  // The wait in progress: what it waits for and its end in real time.
  struct Wait {
    WaitKind kind = WaitKind::Text;
    std::string text;
    int status = 0;
    int64_t untilMs = 0;
  };
  std::optional<Wait> waiting_;
  // Lines from the reader thread.
  struct Inbox {
    std::mutex mutex;
    std::deque<std::string> lines;
  };
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  bool reading_ = false;
};

}  // namespace messenger
