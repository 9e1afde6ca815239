// Drives a window the way a person would, in virtual time: taps, long
// presses and swipes; advancing a manual clock and running the main loop;
// finding views; a textual dump of what is visible; snapshots to PNG.
// Main thread; the test owns the manual clock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/clock.h"
#include "fnd/reachability.h"
#include "ui/application.h"
#include "ui/gesture_recognizer.h"
#include "ui/window.h"

namespace ui {

class ScrollView;
class TableView;
class AlertView;
class ActionSheet;
class PopoverController;
enum class CellEditingStyle;

class TestDriver {
 public:
  TestDriver(std::shared_ptr<Window> window, fnd::ManualClock& clock);

  Window& window() { return *window_; }

  // Touches down and up at the view's centre (in the window). Returns
  // whether the touch landed on the view or inside it.
  bool tap(const View& view);
  bool tap(Point windowPoint);
  // Holds a touch on the view's centre for `seconds` of virtual time.
  bool longPress(const View& view, double seconds = 0.6);
  // A one-finger swipe from the view's centre in a direction, `distance`
  // points long, in 10 moves over 0.1 s of virtual time.
  void swipe(const View& view, SwipeDirection direction, double distance = 100);

  // A drag of the finger by (dx, dy) over a scroll view in 10 moves over
  // 0.1 s of virtual time, released with the finger's velocity (points per
  // second). The deceleration or page settling that follows runs as time advances.
  void drag(ScrollView& sv, double dx, double dy, Point velocity = {});
  // Runs virtual time until the scroll view stops moving (at most 10 s).
  void settle(ScrollView& sv);
  // Two fingers spread (scale > 1) or closed on a zooming scroll view: its
  // zoom is multiplied by scale within its limits. False when it does not
  // zoom or the zoom did not change.
  bool pinch(ScrollView& sv, double scale);
  // Scrolls the row into view and taps its cell. False when there is no such row.
  bool selectRow(TableView& table, int section, int row);
  // Taps the row's accessory (the detail disclosure button).
  bool tapAccessory(TableView& table, int section, int row);
  // Commits the row's editing style by touch: in edit mode through its
  // editing control (and the Delete button), otherwise by a swipe and the
  // Delete button. False when the row cannot be edited.
  bool commitEdit(TableView& table, int section, int row);

  // Keyboard input into the first responder, one character at a time.
  // False when no text input is first responder.
  bool type(std::string_view text);
  bool deleteBackward(int count = 1);
  // Puts the text on the pasteboard and pastes it as one change.
  bool paste(std::string_view text);
  bool pressReturn();

  // Turns the device; the key window's controllers decide whether the interface follows.
  void rotate(DeviceOrientation o);
  // A shake: motion began and ended through the first responder (or the key window).
  void shake();
  void setAppState(ApplicationState s);
  void sendMemoryWarning();
  void sendTermination();
  void setReachable(fnd::Reachability::Status status);

  // The topmost visible alert or action sheet, or null.
  std::shared_ptr<AlertView> alert() const;
  std::shared_ptr<ActionSheet> sheet() const;
  // Taps the button of the topmost alert or sheet by title or index.
  bool clickAlertButton(const std::string& title);
  bool clickAlertButton(int index);
  bool clickSheetButton(const std::string& title);
  bool clickSheetButton(int index);
  // The topmost visible popover, or null; a tap outside it.
  std::shared_ptr<PopoverController> popover() const;
  bool tapOutsidePopover();
  // Taps the first visible view whose text or accessibility label is `text`.
  bool tapText(const std::string& text);

  // Slides the keyboard in or out (Keyboard::show / hide); the did-
  // notifications follow when virtual time passes the slide's duration.
  void showKeyboard();
  void hideKeyboard();

  // Moves virtual time forward in 10 ms steps, running what falls due.
  void advance(double seconds);
  // Runs the main loop until nothing is due now, then lays out the window.
  void runUntilIdle();

  // Visible views (not hidden, in the window's tree) that satisfy pred, depth first.
  std::vector<std::shared_ptr<View>> find(const std::function<bool(const View&)>& pred) const;
  std::shared_ptr<View> findTag(int tag) const;
  std::shared_ptr<View> findLabel(const std::string& accessibilityLabel) const;
  // Texts of visible views that have one (describeContents), depth first.
  std::vector<std::string> visibleTexts() const;
  // Views of the window that show on screen: not hidden, not clipped away by
  // an ancestor that clips, depth first.
  std::vector<std::shared_ptr<View>> onScreen(const std::function<bool(const View&)>& pred) const;

  // The texts drawn cut on the window now (every view drawn afresh): each
  // text that does not fit where it is drawn (ellipsized, clipped at its
  // width, or wrapped with lines left out), once, in drawing order, less
  // those allowed.
  std::vector<std::string> cutTexts();
  // Texts a screen shortens by its own choice (a long message's preview in
  // a row, say): a cut text that begins with one of them is not reported.
  // For the whole process; each call adds.
  static void allowCuts(const std::vector<std::string>& prefixes);
  // Picture names a screen looks up knowing they may be missing (it draws a
  // stand-in of its own): not reported. For the whole process; each call adds.
  static void allowMissingImages(const std::vector<std::string>& names);

  // A text drawn on the window and the box it is drawn in (the rectangle or
  // width its view gave, else its laid-out size), in window points rounded
  // to whole points.
  struct DrawnText {
    std::string text;
    Rect frame;
    bool operator==(const DrawnText&) const = default;
  };
  // Every text drawn on the window now, each view drawn afresh, in the order
  // the window composites them; views hidden, transparent, or clipped away
  // by an ancestor or the window's edges show none.
  std::vector<DrawnText> drawnTexts();
  // The texts one a line, "X Y W H", a tab, then the text with backslashes,
  // tabs and line breaks written as \\, \t, \n and \r.
  static std::string textListing(const std::vector<DrawnText>& texts);

  // One line per visible view, indented by depth: class, frame, then
  // tag, alpha, label and text when set.
  std::string dump() const;
  bool snapshot(const std::filesystem::path& png, double scale = 1);
  // Snapshots and compares with a reference PNG: true when no text is drawn
  // cut (cutTexts(), each named on stderr), the texts drawn are exactly those
  // listed beside the reference (its name with ".texts"; each text changed,
  // gone or new named on stderr), no picture looked up by name since the
  // driver was made or its last golden was missing from the resources (Image::takeMissedNames(), each
  // named on stderr, less those allowed), the mean channel difference is under 1/255
  // and under 0.2% of pixels differ by more than 24/255. The snapshot's own
  // list is written beside it. With UI_UPDATE_REFERENCE set the reference and
  // its list are rewritten first; with UI_UPDATE_TEXTS only the list.
  bool snapshotMatches(const std::filesystem::path& png, const std::filesystem::path& reference, double scale = 1);

 private:
  Point centerOf(const View& view) const;
  bool landedOn(const View& view, Point p) const;
  std::shared_ptr<Window> window_;
  fnd::ManualClock& clock_;
};

}  // namespace ui
