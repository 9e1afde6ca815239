/*
 * Runs a line-based command language against the live screens and answers each line once, in
 * order. Lines come from submit() or from a thread reading standard input, which only fills a
 * locked inbox; step(), called repeatedly, moves them into the command queue and runs them on its
 * own thread. Most commands act and answer at once. The waiting ones leave a condition and a
 * deadline in waiting_, which checkWait() tests again on later steps, and no further command
 * starts until that one is answered.
 */
#include "control.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cerrno>
#include <sstream>

#include <unistd.h>

#include "calls/kmedia_call_record.h"
#include "calls/vl_call_history_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "calls/vl_media_controller_delegate.h"
#include "fnd/run_loop.h"
#include "ui/alert_view.h"
#include "ui/control.h"
#include "ui/scroll_view.h"
#include "ui/tab_bar_controller.h"
#include "ui/table_view_cell.h"
#include "widgets/availability_icons.h"
#include "widgets/vl_availability_bar.h"
#include "widgets/vl_availability_bar_controller.h"

namespace messenger {

namespace {

// The command word and the rest of the line after one space.
std::pair<std::string, std::string> controlSplit(const std::string& line) {
  // Only the first space separates, so the argument keeps its other spaces: "tap Call ended" gives
  // "tap" and "Call ended".
  const size_t space = line.find(' ');
  if (space == std::string::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

// "X Y" as a point inside `bounds`; nothing when either number does not
// read in full or the point lies outside.
std::optional<ui::Point> controlPoint(const std::string& text, const ui::Rect& bounds) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno but does not clear it, so it is zeroed once here and tested after both
  // numbers.
  errno = 0;
  const double x = std::strtod(begin, &end);
  if (end == begin || *end != ' ') return std::nullopt;
  begin = end + 1;
  const double y = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || errno != 0) return std::nullopt;
  // Every comparison with NaN is false, so the bounds test below would let "nan" through without
  // this line.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // The far edges are outside: with bounds 320 wide from 0, x = 319.5 passes and x = 320 does not.
  if (x < bounds.minX() || x >= bounds.maxX() || y < bounds.minY() || y >= bounds.maxY()) return std::nullopt;
  return ui::Point{x, y};
}

const char* controlDirection(const calls::VLCallHistoryRecord& row) {
  // The row's own type is tested before its records, so a missed row says "missed" even when its
  // first record is an incoming call. Otherwise the first record speaks for the whole row.
  if (row.callRecordType == 1) return "missed";
  if (row.callRecords.empty()) return "other";
  switch (row.callRecords.front()->recordType()) {
    case calls::KMediaCallRecordTypeIncoming:
      return "incoming";
    case calls::KMediaCallRecordTypeOutgoing:
      return "outgoing";
    default:
      return "other";
  }
}

const char* controlCallType(const calls::VLCallHistoryRecord& row) {
  if (row.callRecords.empty()) return "voice";
  switch (row.callRecords.front()->callType()) {
    case calls::KMediaCallTypePC2PSTN:
      return "phone";
    case calls::KMediaCallTypePC2PCVideo:
      return "video";
    default:
      return "voice";
  }
}

// Whether the view or one inside it shows `text`.
bool controlShows(const ui::View& view, const std::string& text) {
  // A hidden view ends the search for its whole subtree, so text inside it does not count even if
  // the child itself is not marked hidden.
  if (view.isHidden()) return false;
  if (view.describeContents() == text || view.accessibilityLabel() == text) return true;
  for (const auto& child : view.subviews())
    if (controlShows(*child, text)) return true;
  return false;
}

// The state line: "status=S type=T duration=D muted=0|1 speaker=0|1
// video=WxH recents=ROW;ROW..." (video: the remote picture's size) where a
// row is "name,direction,calltype,count" (direction "incoming", "outgoing"
// or "missed"; calltype "voice", "phone" or "video"); status -1 without a call.
std::string callStateLine() {
  std::ostringstream out;
  auto manager = calls::VLMediaControllerDelegate::sharedDelegate();
  auto call = manager ? manager->activeCall() : nullptr;
  if (call) {
    // Brings the duration up to date before it is read below; it is then rounded down, so 12.9
    // seconds prints as 12.
    call->updateDuration();
    out << "status=" << call->status() << " type=" << call->callType()
        << " duration=" << static_cast<long long>(std::floor(call->duration())) << " muted=" << call->isMuted()
        << " speaker=" << call->isAudioPlayingOnSpeaker() << " video="
        << static_cast<int>(call->remoteVideoSize().first) << 'x' << static_cast<int>(call->remoteVideoSize().second);
  } else {
    out << "status=-1 type=-1 duration=0 muted=0 speaker=0 video=0x0";
  }
  out << " recents=";
  bool first = true;
  for (const auto& row : calls::VLCallHistoryController::sharedController()->callRecords()) {
    // Empty entries are skipped before the separator is written, which is why a flag and not the
    // position decides on the ';'.
    if (!row) continue;
    if (!first) out << ';';
    first = false;
    out << (row->remoteIdentity ? row->remoteIdentity->displayID() : std::string("?")) << ','
        << controlDirection(*row) << ',' << controlCallType(*row) << ',' << row->callRecords.size();
  }
  return out.str();
}

// "ok VALUE" for the badge of the tab titled `title`, "ok none" without one.
std::string tabBadge(const Launch& launch, const std::string& title) {
  auto tabs = launch.delegate()->tabBarController();
  if (!tabs || !launch.showingTabs()) return "error no tabs";
  for (const auto& controller : tabs->viewControllers()) {
    if (!controller || controller->tabBarItem().title() != title) continue;
    const auto& badge = controller->tabBarItem().badgeValue();
    return "ok " + badge.value_or("none");
  }
  return "error no tab " + title;
}

// "ok WORD" for the presence dot of the contact row named `name`: the
// availability whose icon the dot shows ("unknown" ... "invisible").
std::string contactDot(const ui::TestDriver& driver, const std::string& name) {
  const auto rows = driver.onScreen([&name](const ui::View& v) {
    auto cell = dynamic_cast<const contacts::VLContactTableViewCell*>(&v);
    return cell && cell->displayName() == name;
  });
  if (rows.empty()) return "error no row " + name;
  // The static cast holds because the filter above let through only views whose dynamic cast to
  // this cell type succeeded.
  const uint64_t shown =
      std::static_pointer_cast<contacts::VLContactTableViewCell>(rows.front())->opiImage().bitmapId();
  // Indexed by availability, so the order must match what iconForAvailability() takes. Both 4 and
  // 7 read "sms". Where two availabilities share an icon, the lower index gives the word.
  static constexpr const char* kWords[] = {"unknown", "available", "idle",      "busy",
                                           "sms",     "offline",   "invisible", "sms"};
  for (int availability = 0; availability < 8; ++availability)
    if (shown != 0 && widgets::iconForAvailability(availability).bitmapId() == shown)
      return std::string("ok ") + kWords[availability];
  return "ok none";
}

}  // namespace

// Reads the delegate's window here, so the launch must already have its delegate when this is
// constructed.
Control::Control(const Launch& launch, fnd::ManualClock& clock, Answer answer)
    : launch_(launch),
      answer_(std::move(answer)),
      driver_(launch.delegate()->window(), clock),
      paced_(clock) {}

Control::~Control() = default;

// Takes no lock, unlike the inbox, so it belongs on the thread that calls step(). The line runs in
// a later pass of step()'s loop, not here.
void Control::submit(std::string line) { commands_.push_back(std::move(line)); }

void Control::readStandardInput() {
  // One reader at most: a second thread on the same descriptor would split lines between the two.
  if (reading_) return;
  reading_ = true;
  // The thread blocks on standard input until the program ends; it only
  // hands lines over, so it is left to the process's exit. It reads the
  // descriptor itself: a blocked stdio read would hold the stream lock that
  // the exit's flush of every stream waits for.
  std::thread([inbox = inbox_] {
    // Kept across reads, since a line may arrive in several pieces and one read may bring several
    // lines.
    std::string pending;
    bool tooLong = false;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of input or a read error ends the thread; a last line without its newline is not
      // handed over.
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          // Past the limit, bytes are dropped but reading goes on to the newline, so memory stays
          // bounded and the rest of a long line is not taken for a new command. A carriage return
          // counts towards the limit here, as it is removed only at the newline.
          if (pending.size() < kMaxLine) {
            pending.push_back(buffer[i]);
          } else {
            tooLong = true;
          }
          continue;
        }
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        std::lock_guard lock(inbox->mutex);
        // The marker takes the line's place in the queue, so its error is answered in turn. run()
        // compares against this exact text; change both together.
        inbox->lines.push_back(tooLong ? std::string("\x01too long") : std::move(pending));
        pending.clear();
        tooLong = false;
      }
    }
  }).detach();
}

void Control::step() {
  paced_.pace();
  {
    // The lock covers only the move into commands_, so the reader is not held up while commands
    // run.
    std::lock_guard lock(inbox_->mutex);
    while (!inbox_->lines.empty()) {
      commands_.push_back(std::move(inbox_->lines.front()));
      inbox_->lines.pop_front();
    }
  }
  // A pending wait blocks the queue, which keeps the answers in the order of the commands.
  if (waiting_ && !checkWait()) return;
  while (!commands_.empty()) {
    const std::string line = std::move(commands_.front());
    // Removed before it runs: if the command turns into a wait, later steps go on with waiting_
    // and do not start the line again.
    commands_.pop_front();
    if (!run(line)) return;
  }
}

// Returns true once the wait is answered and cleared, false while it is still pending. waiting_
// must hold a wait. An empty answer after the switch means that the condition is not met yet.
bool Control::checkWait() {
  driver_.runUntilIdle();
  const Wait& wait = *waiting_;
  std::string answer;
  switch (wait.kind) {
    case WaitKind::Text:
    case WaitKind::Gone: {
      const std::string& text = wait.text;
      // Part of a view's contents is enough here, while an accessibility label must match in full.
      // Tap, ready and count want the full text in both.
      const bool shown = !driver_.onScreen([&text](const ui::View& v) {
                           return v.describeContents().find(text) != std::string::npos ||
                                  v.accessibilityLabel() == text;
                         }).empty();
      // One test for both kinds: Text ends when the text is shown, Gone when it is not.
      if (shown == (wait.kind == WaitKind::Text)) answer = "ok";
      break;
    }
    case WaitKind::Ready: {
      std::string alert;
      if (ready(wait.text, alert)) {
        answer = "ok";
      } else if (!alert.empty()) {
        // An alert without the wanted button ends the wait at once and is named in the answer,
        // instead of letting the time run out behind it.
        answer = "alert " + alert;
      }
      break;
    }
    case WaitKind::Call: {
      auto manager = calls::VLMediaControllerDelegate::sharedDelegate();
      auto call = manager ? manager->activeCall() : nullptr;
      // No call counts as status -1, so "call -1 10" waits up to ten seconds for the call to be
      // gone.
      if ((call ? call->status() : -1) == wait.status) answer = "ok " + callStateLine();
      break;
    }
  }
  if (answer.empty()) {
    // The deadline is looked at only after the condition, so a condition met on the last check
    // still wins, and a wait of 0 seconds gets one check.
    if (fnd::Clock::monotonicMs() < wait.untilMs) return false;
    answer = wait.kind == WaitKind::Call ? "timeout " + callStateLine() : std::string("timeout");
  }
  // `wait` refers into waiting_, so the answer is complete before this reset.
  waiting_.reset();
  answer_(answer);
  return true;
}

bool Control::ready(const std::string& label, std::string& coveringAlert) {
  // While an alert is up only its buttons can be ready. Its title goes back through coveringAlert,
  // with a word for an empty one, because checkWait() takes an empty string to mean no alert.
  if (auto alert = driver_.alert()) {
    if (alert->indexOfButtonWithTitle(label) >= 0) return true;
    coveringAlert = alert->title().empty() ? std::string("(untitled)") : alert->title();
    return false;
  }
  const auto named = driver_.onScreen([&label](const ui::View& v) {
    return v.describeContents() == label || v.accessibilityLabel() == label;
  });
  ui::Window& window = driver_.window();
  for (const auto& view : named) {
    // Neither it nor a button it sits in switched off.
    bool off = false;
    for (const ui::View* v = view.get(); v && !off; v = v->superview()) {
      const auto* control = dynamic_cast<const ui::Control*>(v);
      off = control && !control->isEnabled();
    }
    if (off) continue;
    // Nothing in front of it: a tap at its middle reaches it or what it sits in.
    const ui::Point middle = view->convertPointTo(view->bounds().center(), nullptr);
    const auto hit = window.hitTest(middle, nullptr);
    if (!hit) continue;
    if (hit->isDescendantOf(*view)) return true;
    // A hit on something beside the view means it is covered. A hit on the window itself does not
    // count either, although the view sits in it.
    if (hit.get() == &window || !view->isDescendantOf(*hit)) continue;
    // What it sits in takes the tap only through views that take touches: a
    // bar that takes none (the tab bar while the messenger connects) passes
    // the tap on to the screen behind it.
    bool through = true;
    for (const ui::View* v = view->superview(); v && v != hit.get() && through; v = v->superview())
      through = v->isUserInteractionEnabled();
    if (through) return true;
  }
  return false;
}

// Splits "TEXT SECONDS" at the last space, so the text may hold spaces: "Call ended 5" waits five
// seconds for "Call ended". Returns as run() does: true when already answered, bad usage included,
// false when the wait stays pending.
bool Control::startWait(WaitKind kind, const std::string& argument, const std::string& usage) {
  const size_t space = argument.rfind(' ');
  char* end = nullptr;
  const double seconds = space == std::string::npos ? -1 : std::strtod(argument.c_str() + space + 1, &end);
  Wait wait{kind, space == std::string::npos ? std::string() : argument.substr(0, space), 0, 0};
  // Without a space, seconds is -1 and end stays null, so both tests turn the line down. NaN fails
  // the range test as well.
  bool good = space != std::string::npos && end && *end == '\0' && seconds >= 0 && seconds <= kMaxWaitSeconds &&
              !wait.text.empty();
  if (good && kind == WaitKind::Call) {
    char* statusEnd = nullptr;
    errno = 0;
    const long status = std::strtol(wait.text.c_str(), &statusEnd, 10);
    good = *statusEnd == '\0' && errno == 0 && status >= -1 && status <= 100;
    wait.status = static_cast<int>(status);
  }
  if (!good) {
    answer_("error " + usage);
    return true;
  }
  // Fractions of a second count: 2.5 becomes 2500 ms from now.
  wait.untilMs = fnd::Clock::monotonicMs() + static_cast<int64_t>(seconds * 1000);
  waiting_ = std::move(wait);
  // Checked at once, so a condition that already holds is answered in this step and the next
  // command can follow.
  return checkWait();
}

// Returns true when the line has been answered and the next may run, false when it left a wait
// pending. The screens are brought to rest before a command looks at them, and again after those
// that act on them, so the answer follows the action's effects.
bool Control::run(const std::string& line) {
  if (line == "\x01too long") {
    answer_("error too long");
    return true;
  }
  const auto [command, argument] = controlSplit(line);
  driver_.runUntilIdle();
  if (command == "tap") {
    // A button that shows the label but is off is not tapped: said so, to be tried again.
    const auto named = driver_.onScreen([&argument](const ui::View& v) {
      return v.describeContents() == argument || v.accessibilityLabel() == argument;
    });
    // The emptiness test is needed because all_of is true for an empty range; a label shown
    // nowhere would otherwise answer "off" instead of "no". One match that is enabled, or is not a
    // control, lets the tap go ahead.
    const bool allOff = !named.empty() && std::all_of(named.begin(), named.end(), [](const auto& v) {
      auto control = std::dynamic_pointer_cast<ui::Control>(v);
      return control && !control->isEnabled();
    });
    if (allOff) {
      answer_("error off " + argument);
      return true;
    }
    bool tapped = driver_.tapText(argument);
    // The alert's and then the sheet's buttons are tried only when the tap on the screen found
    // nothing.
    if (!tapped && driver_.alert()) tapped = driver_.clickAlertButton(argument);
    if (!tapped && driver_.sheet()) tapped = driver_.clickSheetButton(argument);
    driver_.runUntilIdle();
    answer_(tapped ? "ok" : "error no " + argument);
  } else if (command == "tapat") {
    // A tap on a point: what brings back controls that hid over a picture.
    const std::optional<ui::Point> point = controlPoint(argument, driver_.window().bounds());
    if (!point) {
      answer_("error tapat X Y");
      return true;
    }
    driver_.tap(*point);
    driver_.runUntilIdle();
    answer_("ok");
  } else if (command == "type") {
    const bool typed = driver_.type(argument);
    driver_.runUntilIdle();
    answer_(typed ? "ok" : "error nothing takes text");
  } else if (command == "return") {
    const bool pressed = driver_.pressReturn();
    driver_.runUntilIdle();
    answer_(pressed ? "ok" : "error nothing takes text");
  } else if (command == "swipe") {
    // Any visible text inside the row can name it; the first matching row is swiped.
    auto cells = driver_.onScreen([&argument](const ui::View& v) {
      return dynamic_cast<const ui::TableViewCell*>(&v) != nullptr && controlShows(v, argument);
    });
    if (cells.empty()) {
      answer_("error no row " + argument);
    } else {
      driver_.swipe(*cells.front(), ui::kSwipeRight);
      driver_.runUntilIdle();
      answer_("ok");
    }
  } else if (command == "drag") {
    // "X Y DY": the point, then the distance after it.
    const size_t space = argument.rfind(' ');
    char* end = nullptr;
    const double dy = space == std::string::npos ? NAN : std::strtod(argument.c_str() + space + 1, &end);
    const std::optional<ui::Point> point =
        space == std::string::npos ? std::nullopt : controlPoint(argument.substr(0, space), driver_.window().bounds());
    std::shared_ptr<ui::View> under = point ? driver_.window().hitTest(*point, nullptr) : nullptr;
    // Climbs from the view under the point, itself included, to the nearest scroll view; `under`
    // ends null when there is none.
    while (under && !std::dynamic_pointer_cast<ui::ScrollView>(under)) {
      ui::View* up = under->superview();
      under = up ? up->shared_from_this() : nullptr;
    }
    auto scroll = std::dynamic_pointer_cast<ui::ScrollView>(under);
    // Bad arguments are reported first, since a point that did not parse also leaves scroll null.
    if (!point || !end || *end != '\0' || !std::isfinite(dy)) {
      answer_("error drag X Y DY");
    } else if (!scroll) {
      answer_("error nothing scrolls there");
    } else {
      driver_.drag(*scroll, 0, dy);
      driver_.settle(*scroll);
      driver_.runUntilIdle();
      answer_("ok");
    }
  } else if (command == "count") {
    auto shows = [&argument](const ui::View& v) {
      return v.describeContents() == argument || v.accessibilityLabel() == argument;
    };
    // Counts only the innermost views showing the text. A row labelled "Ann" around a visible
    // label "Ann" counts once, because the row is dropped in favour of its child.
    const auto shown = driver_.onScreen([&](const ui::View& v) {
      if (!shows(v)) return false;
      for (const auto& child : v.subviews())
        if (controlShows(*child, argument)) return false;
      return true;
    });
    answer_("ok " + std::to_string(shown.size()));
  } else if (command == "wait") {
    return startWait(WaitKind::Text, argument, "wait TEXT SECONDS");
  } else if (command == "gone") {
    return startWait(WaitKind::Gone, argument, "gone TEXT SECONDS");
  } else if (command == "ready") {
    return startWait(WaitKind::Ready, argument, "ready LABEL SECONDS");
  } else if (command == "call") {
    return startWait(WaitKind::Call, argument, "call STATUS SECONDS");
  } else if (command == "alert") {
    const auto alert = driver_.alert();
    // An alert without a title still differs from no alert: "(untitled)" against "none".
    answer_("ok " + (!alert ? std::string("none") : alert->title().empty() ? std::string("(untitled)") : alert->title()));
  } else if (command == "png") {
    answer_(!argument.empty() && launch_.snapshot(argument) ? "ok" : "error cannot draw " + argument);
  } else if (command == "state") {
    answer_("ok " + callStateLine());
  } else if (command == "badge") {
    answer_(tabBadge(launch_, argument));
  } else if (command == "picture") {
    auto bar = widgets::VLAvailabilityBarController::sharedController()->availabilityBar();
    answer_(!bar ? std::string("error no bar") : bar->showsOwnPicture() ? std::string("ok own") : std::string("ok default"));
  } else if (command == "dot") {
    answer_(contactDot(driver_, argument));
  } else {
    // An unknown word, an empty line included, is answered too, so a sender that waits for one
    // answer per line does not hang.
    answer_("error unknown " + command);
  }
  return true;
}

}  // namespace messenger
