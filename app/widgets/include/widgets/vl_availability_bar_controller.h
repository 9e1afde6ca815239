// VLAvailabilityBarController: the single object that decides what the
// availability bar shows and runs the editing of the user's own status
// message. It follows the backend's connection and the user's availability
// and status through notifications, keeps one mode number, drives whichever
// bar the visible host screen (the contact list or the conversation list)
// has handed it, turns the host's navigation bar into a Done/Cancel editor
// while the status is edited, and offers recently used links for the status
// link. Every mode change is announced with VLAvailabilityBarModeChanged.
// Main thread: notifications, the delayed steps and the animation callback
// all arrive on the main run loop.
//
// How a host screen uses it (VLAvailabilityBarHost):
//   viewDidLoad:        make a bar (host width, normalHeight high, at the top
//                       of the view) and hostViewDidLoad(bar)
//   viewWillAppear:     hostViewWillAppear(self, bar)   (the host takes over;
//                       an edit in progress moves to this host and bar)
//   viewDidAppear:      hostViewDidAppear(animated)
//   viewWillDisappear:  hostViewWillDisappearFrom(self, animated) (cancels
//                       an edit unless another host has taken it over)
// The bar must be a direct subview of the host's view, in front of the list:
// the dimming overlay and the link list are inserted just below it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/vl_availability_bar.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "model/vl_status_message.h"
#include "ui/bar_button_item.h"
#include "ui/popover_controller.h"
#include "ui/table_view.h"
#include "ui/text_field.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace widgets {

// Posted (object: none, sender: the controller) after every mode change.
inline constexpr const char* kVLAvailabilityBarModeChanged = "VLAvailabilityBarModeChanged";
// Posted without object by the call layer when a call is placed or arrives;
// an edit in progress is then cancelled.
inline constexpr const char* kVLMediaControllerDelegateDidStartCalling = "VLMediaControllerDelegateDidStartCalling";
// The reuse identifier of the link list's rows.
inline constexpr const char* kVLStatusBarURLInsertionCell = "VLStatusBarURLInsertionCell";

// What the controller asks of the rest of the application. An empty function
// answers none (or NO) and does nothing; defaultSeams() wires what exists.
struct VLAvailabilityBarControllerSeams {
  // The messenger connector's connection.
  std::function<bool()> isConnected;
  // The chat controller's own availability and status message, and the
  // setter that stores, sends (or signs in first) and announces it.
  std::function<int32_t()> selfAvailabilityState;
  std::function<model::VLStatusMessagePtr()> selfStatusMessage;
  std::function<void(const model::VLStatusMessagePtr&)> setSelfStatusMessage;
  // The application delegate's reachability; when it answers NO the
  // delegate shows its own no-connection alert. Empty: the network is up.
  std::function<bool()> isNetworkAvailable;
  // The recent links the link list offers (the URL parser's stored links).
  std::function<std::vector<std::string>()> storedURLStrings;
  // The my-status screen behind the bar's picture (the shared screen, set to
  // show its presence section, closed again through
  // dismissMyStatusTableViewController of the shared controller); the
  // contact screens fill it. Empty or null: the picture opens nothing.
  // It is shown in a navigation controller: in a popover from the picture
  // on the tablet, modally on the phone.
  std::function<std::shared_ptr<ui::ViewController>()> myStatusScreen;
  // Who presents it on the phone: the visible screen of the selected tab.
  // Empty: the current host's navigation controller (or the host).
  std::function<std::shared_ptr<ui::ViewController>()> modalPresenter;

  // Everything but the my-status screen, which lies above this layer.
  static VLAvailabilityBarControllerSeams defaultSeams();
};

// What host screens call, in the order given at the top of this file.
class VLAvailabilityBarHost {
 public:
  virtual ~VLAvailabilityBarHost() = default;
  virtual void hostViewDidLoad(const std::shared_ptr<VLAvailabilityBar>& bar) = 0;
  virtual void hostViewWillAppear(const std::shared_ptr<ui::ViewController>& host,
                                  const std::shared_ptr<VLAvailabilityBar>& bar) = 0;
  virtual void hostViewDidAppear(bool animated) = 0;
  // The host that is about to disappear; nothing happens unless it is the
  // current host (another may have taken the edit over).
  virtual void hostViewWillDisappearFrom(const std::shared_ptr<ui::ViewController>& host, bool animated) = 0;
  // As hostViewWillDisappearFrom for whichever host is current.
  virtual void hostViewWillDisappear(bool animated) = 0;
};

class VLAvailabilityBarController : public VLAvailabilityBarHost,
                                    public VLAvailabilityBarDelegate,
                                    public ui::TextFieldDelegate,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ui::PopoverControllerDelegate,
                                    public std::enable_shared_from_this<VLAvailabilityBarController> {
 public:
  // The process's controller, made on first use with the seams last given to
  // setSharedSeams (defaultSeams() when none were).
  static std::shared_ptr<VLAvailabilityBarController> sharedController();
  static void setSharedSeams(VLAvailabilityBarControllerSeams seams);
  static VLAvailabilityBarControllerSeams sharedSeams();
  // Drops the shared controller (tests).
  static void resetShared();
  // A controller of its own (tests): reads the connection at once and starts
  // observing.
  static std::shared_ptr<VLAvailabilityBarController> create(VLAvailabilityBarControllerSeams seams);

  explicit VLAvailabilityBarController(VLAvailabilityBarControllerSeams seams);
  ~VLAvailabilityBarController() override;
  VLAvailabilityBarController(const VLAvailabilityBarController&) = delete;
  VLAvailabilityBarController& operator=(const VLAvailabilityBarController&) = delete;

  // ---- host screens ----
  // Takes the bar (none allowed), becomes its delegate and brings it into the
  // current mode without animation; an edit in progress moves to it.
  void setAvailabilityBar(const std::shared_ptr<VLAvailabilityBar>& bar);
  const std::shared_ptr<VLAvailabilityBar>& availabilityBar() const { return availabilityBar_; }
  // The host over whose view the overlay and link list lie (none allowed).
  // During an edit the new host takes over the Done and Cancel items and the
  // previous host gets its own items back.
  void setCurrentViewController(const std::shared_ptr<ui::ViewController>& host);
  std::shared_ptr<ui::ViewController> currentViewController() const { return currentViewController_; }
  // VLAvailabilityBarHost.
  void hostViewDidLoad(const std::shared_ptr<VLAvailabilityBar>& bar) override { setAvailabilityBar(bar); }
  void hostViewWillAppear(const std::shared_ptr<ui::ViewController>& host,
                          const std::shared_ptr<VLAvailabilityBar>& bar) override;
  // Re-opens a my-status popover hidden while the host was away.
  void hostViewDidAppear(bool animated) override;
  // Cancels an edit in progress and hides a my-status popover, which is
  // forgotten unless the host comes back within 5 s.
  void hostViewWillDisappear(bool animated) override;
  // As hostViewWillDisappear, for the host that says who it is: a host that
  // is no longer the current one (another took the edit over) changes nothing.
  void hostViewWillDisappearFrom(const std::shared_ptr<ui::ViewController>& host, bool animated) override;

  const VLAvailabilityBarControllerSeams& seams() const { return seams_; }

  // ---- modes ----
  // The current mode (never 5).
  int mode() const { return mode_; }
  // Changes the mode: nothing when equal; else the transition (animated),
  // the new mode stored (4 for 5) and VLAvailabilityBarModeChanged posted.
  void setMode(int mode);

  // ---- editing ----
  // Leaves edit mode without sending: mode 5 when the status field holds
  // text and a status message is stored, else 3.
  void cancelSetStatusMessage();
  // A non-empty text opens the editor (unless already editing, where the
  // typed text is left alone) and is put into the status field.
  void setStatusMessageText(const std::string& text);
  void setStatusMessageTextAndSend(const std::string& text, bool send);
  // The link field and the link list (null until first edit).
  const std::shared_ptr<ui::TextField>& urlInput() const { return urlInput_; }
  const std::shared_ptr<ui::TableView>& urlTable() const { return urlTable_; }
  const std::shared_ptr<ui::View>& overlayView() const { return overlayView_; }
  const std::vector<std::string>& matchingURLs() const { return matchingURLs_; }
  const std::vector<std::string>& allURLs() const { return allURLs_; }
  std::shared_ptr<ui::PopoverController> myStatusPopoverContainer() const { return myStatusPopover_; }

  // ---- the my-status screen ----
  // Closes it: the held popover on the tablet, the modal screen on the phone.
  void dismissMyStatusTableViewController();

  // ---- the bar's delegate ----
  // Opens the editor in modes 3 and 4 unless offline or invisible.
  void availabilityBarTapped() override;
  // Opens the my-status screen.
  void displayImageTapped(ui::Button& button) override;
  // Sends the status field's text and link (also Done, and return in the
  // link field); stays in edit mode while the network is down.
  void setStatusMessage() override;

  // ---- the link field ----
  void textFieldDidBeginEditing(ui::TextField& tf) override;
  bool shouldChangeCharacters(ui::TextField& tf, ui::TextRange range, const std::string& replacement) override;
  bool textFieldShouldClear(ui::TextField& tf) override;
  void textFieldDidEndEditing(ui::TextField& tf) override;

  // ---- the link list ----
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;

  // ---- the my-status popover ----
  void popoverControllerDidDismissPopover(ui::PopoverController& pc) override;

 private:
  void start();
  void contactAvailabilityDidChange();
  int decidedMode() const;
  void transitionToModeFromMode(int mode, int from, bool animate);
  void transitionViewControllerToMode(int mode);
  void transitionToEditModeAnimated(bool animated);
  void restoreHostItems();
  void putEditItemsOnHost();
  void endLinkEditing();
  // The status field's text while editing (carried when there is no bar).
  std::optional<std::string> editedText() const;
  void cleanup();
  void displayImageTappedAnimated(ui::Button& button, bool animated);
  void filterURLs(const std::string& text);
  int32_t selfAvailabilityState() const;
  model::VLStatusMessagePtr selfStatusMessage() const;

  VLAvailabilityBarControllerSeams seams_;
  int mode_ = 0;
  std::shared_ptr<VLAvailabilityBar> availabilityBar_;
  std::shared_ptr<ui::ViewController> currentViewController_;
  // The host whose items Done and Cancel replaced, and its own items.
  std::weak_ptr<ui::ViewController> editingHost_;
  std::shared_ptr<ui::BarButtonItem> previousRightItem_, previousLeftItem_;
  bool itemsSaved_ = false;
  // Text for the status field of an edit that has no bar yet (opened from a
  // link while no list is shown); the next bar taken over shows it.
  std::optional<std::string> carriedText_;
  std::shared_ptr<ui::TextField> urlInput_;
  std::shared_ptr<ui::TableView> urlTable_;
  std::shared_ptr<ui::View> overlayView_;
  std::vector<std::string> allURLs_;
  std::vector<std::string> matchingURLs_;
  std::shared_ptr<ui::PopoverController> myStatusPopover_;
  std::weak_ptr<ui::ViewController> myStatusPresenter_;
  std::shared_ptr<fnd::Timer> invisiblePopoverTimer_;
  std::shared_ptr<fnd::Timer> connectedTimer_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace widgets
