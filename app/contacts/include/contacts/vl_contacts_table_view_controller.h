// The Contacts tab: the messenger buddy list in one table section per buddy
// group, one row per buddy (picture, availability icon, name, status), under
// the user's own availability bar. A tap opens the conversation, the details
// button the contact's details, and on the phone a sideways swipe slides the
// quick-action menu over a row. The list holds no contact data of its own:
// every section, row and value comes from the buddy-list group.
//
// Threads: the list lives on the main thread. Contact and presence
// notifications may be posted on any thread; the list always handles them
// on the main thread (a notification from another thread is handed to the
// main run loop first), so the table is never touched elsewhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/vl_availability_bar.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contact_screen_seams.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "calls/vl_swipe_menu_view_controller.h"
#include "fnd/notification.h"
#include "model/vl_data_cache_messenger.h"
#include "model/vl_group.h"
#include "ui/gesture_recognizer.h"
#include "ui/popover_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"
#include "widgets/navigation_controller.h"

namespace contacts {

class VLContactsTableViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate,
                                      public calls::VLSwipeMenuDelegate {
 public:
  static constexpr double kRowHeight = 48;
  // The table starts 36 points down: the availability bar (38 high) on top
  // overlaps it by 2 points.
  static constexpr double kTableTop = 36;

  // A list observing the contact notifications; it becomes the shared list.
  static std::shared_ptr<VLContactsTableViewController> create(VLContactScreenSeams seams);
  // The list made last, or null.
  static std::shared_ptr<VLContactsTableViewController> sharedController();
  explicit VLContactsTableViewController(VLContactScreenSeams seams);
  ~VLContactsTableViewController() override;

  // What the list reaches outside itself (the details it opens take them too).
  const VLContactScreenSeams& seams() const { return seams_; }

  // ---- contents ----
  // Shows the group (its status messages too when the group is also the
  // presence cache) and reloads.
  void setCurrentGroup(model::VLGroupPtr group);
  const model::VLGroupPtr& currentGroup() const { return currentGroup_; }
  model::VLDataCacheMessenger* messengerCache() const { return messengerCache_; }
  bool showStatusMessages() const { return showStatusMessages_; }
  // The one reload entry: reloads the table and clears the dirty flag.
  void updateTableViewForSearchString();
  void reloadTable();
  // Data changed while the table was off screen; the next appearance reloads.
  bool isDirty() const { return isDirty_; }

  // ---- parts ----
  std::shared_ptr<ui::TableView> tableView();
  // The user's own availability bar at the top, and the controller that
  // drives it (held weakly; none when the seams give none).
  std::shared_ptr<widgets::VLAvailabilityBar> availabilityBar();
  std::shared_ptr<widgets::VLAvailabilityBarController> availabilityBarController() const { return barController_.lock(); }
  // Identities whose pictures were missing while the table was dragged.
  const std::vector<model::VLIdentityPtr>& imageRequestQueue() const { return imageRequestQueue_; }
  std::optional<ui::IndexPath> currentSwipeMenuIndexPath() const { return currentSwipeMenuIndexPath_; }
  const std::shared_ptr<calls::VLSwipeMenuViewController>& swipeMenuViewController() const { return swipeMenu_; }
  const std::shared_ptr<ui::SwipeGestureRecognizer>& swipeGestureRecognizer() const { return swipeRecognizer_; }
  // The tablet popover the list is shown in, set by its presenter.
  const std::shared_ptr<ui::PopoverController>& popoverController() const { return popoverController_; }
  void setPopoverController(std::shared_ptr<ui::PopoverController> pc) { popoverController_ = std::move(pc); }

  // ---- table ----
  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  int sectionForSectionIndexTitle(ui::TableView& tv, const std::string& title, int index) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<double> heightForRowsInSection(ui::TableView& tv, int section) override;
  std::optional<ui::IndexPath> willSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void accessoryButtonTapped(ui::TableView& tv, ui::IndexPath ip) override;
  // Fills a row's cell as the list does (benchmarks configure rows directly).
  void configureCell(VLContactTableViewCell& cell, ui::IndexPath ip);

  // ---- scrolling ----
  void scrollViewWillBeginDragging(ui::ScrollView& sv) override;
  void scrollViewDidEndDragging(ui::ScrollView& sv, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView& sv) override;
  // Serves the pictures queued while dragging to the visible rows.
  void updateVisibleCellsAfterScrollingEnds();

  // ---- swipe menu ----
  void pictureButtonPressed() override;
  void voiceButtonPressed() override;
  void smsButtonPressed() override;
  void videoButtonPressed() override;
  void handleSwipe(ui::GestureRecognizer& recognizer);
  void removeCurrentSwipeMenu();

  // ---- actions ----
  void beginAddNewContact();
  void addChat();
  // The details button of a row: the row under the event's touch.
  void checkButtonTapped(ui::Control& button, const ui::Event* event);

  // ---- appearance ----
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void start();
  // The view entered or left a window; appearance calls that did not come
  // from a host are made up here.
  void viewMovedToWindow(bool inWindow);
  void observe(const char* name, void (VLContactsTableViewController::*handler)(const fnd::Notification&));
  bool tableIsOnScreen() const;
  bool tableIsDragging() const;
  model::VLContactPtr contactForRow(ui::IndexPath ip);
  void showChatForIndexPath(ui::IndexPath ip, bool pictureMode);
  std::shared_ptr<VLContactTableViewCell> menuCell() const;
  void addGestureRecognizer();
  void removeGestureRecognizer();

  // Notification handlers, on the main thread.
  void updateContactsDisplay(const fnd::Notification& note);
  void presenceValuesChanged(const fnd::Notification& note);
  void displayImageUpdate(const fnd::Notification& note);
  void displayImageChanged(const fnd::Notification& note);
  void resetView(const fnd::Notification& note);
  void imKorviDisconnected(const fnd::Notification& note);
  void memoryWarning(const fnd::Notification& note);

  VLContactScreenSeams seams_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<widgets::VLAvailabilityBar> availabilityBar_;
  std::weak_ptr<widgets::VLAvailabilityBarController> barController_;
  model::VLGroupPtr currentGroup_;
  model::VLDataCacheMessenger* messengerCache_ = nullptr;  // the current group itself, or null
  std::vector<model::VLIdentityPtr> imageRequestQueue_;
  std::shared_ptr<calls::VLSwipeMenuViewController> swipeMenu_;
  std::optional<ui::IndexPath> currentSwipeMenuIndexPath_;
  std::shared_ptr<ui::SwipeGestureRecognizer> swipeRecognizer_;
  std::shared_ptr<ui::PopoverController> popoverController_;
  bool isDirty_ = false;
  bool showStatusMessages_ = false;
  bool appeared_ = false;  // between viewWillAppear and viewWillDisappear
  std::vector<fnd::ObserverHandle> observers_;
};

class VLContactDetailsViewController;

// The Contacts tab's navigation controller, with the list at its root.
class VLContactsNavigationController : public widgets::NavigationController {
 public:
  // Made on first use with a list on the shared seams (the default seams
  // unless set before); kept for the process.
  static std::shared_ptr<VLContactsNavigationController> sharedController();
  // Whether the shared controller has been made (the Contacts tab was shown).
  static bool exists();
  static void setSharedSeams(VLContactScreenSeams seams);
  // The seams the shared list is (or will be) made with.
  static VLContactScreenSeams sharedSeams();
  // Forgets the shared controller (tests).
  static void resetShared();
  // A tab titled "Contacts" with the list at its root.
  static std::shared_ptr<VLContactsNavigationController> create(std::shared_ptr<VLContactsTableViewController> list);

  const std::shared_ptr<VLContactsTableViewController>& contactsTableViewController() const { return list_; }
  // The tablet shows the logo bar except while the status is being edited.
  bool needsKorviLogo() const override;
  static bool logoFlag();
  // The availability bar's new mode: 6 (editing) hides the logo.
  void availabilityBarChanged(int mode);
  void availabilityBarChanged(const fnd::Notification& note);

  // Pops back to the list when the Contacts tab is not the one selected.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The merge flow for the contact of the details screen, presented over
  // this controller; it ends by showing the resulting (or unchanged)
  // contact in those details.
  void showMergeIntoNavigationControllerForContact(const model::VLContactPtr& contact,
                                                   std::shared_ptr<VLContactDetailsViewController> details);
  void hideMergeIntoNavigationControllerWithMergedContact(const model::VLContactPtr& contact);
  // The details screen the merge flow returns to (the add screen's root for
  // the add-contact controller).
  const std::shared_ptr<VLContactDetailsViewController>& contactDetailsViewController() const { return details_; }

 protected:
  std::shared_ptr<VLContactDetailsViewController> details_;

 private:
  std::shared_ptr<VLContactsTableViewController> list_;
  fnd::ObserverHandle barObserver_;
};

// The navigation controller of the add-contact screen: its root is a
// details screen, given a new empty contact (or the contact given) to fill.
class VLAddContactNavigationController : public VLContactsNavigationController {
 public:
  // With no contact, the details' seams make a new empty one.
  static std::shared_ptr<VLAddContactNavigationController> create(
      std::shared_ptr<VLContactDetailsViewController> details, model::VLContactPtr newContact = nullptr);
  bool needsKorviLogo() const override { return false; }
};

}  // namespace contacts
