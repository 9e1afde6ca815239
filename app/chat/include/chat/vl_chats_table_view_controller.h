// The Messages tab: the user's conversations as one table section, newest
// activity first, one row per conversation holding at least one message,
// under the user's own availability bar; while conversations hold add
// requests a bar with their number heads the table. The tab's navigation
// controller keeps the tab and application icon badges and opens what the
// notification bar asks for. Main thread (the unread summary may arrive on
// any thread and is moved to the main thread).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/vl_add_chat_view_controller.h"
#include "chat/vl_chat_table_cell.h"
#include "fnd/notification.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_contact.h"
#include "ui/action_sheet.h"
#include "ui/bar_button_item.h"
#include "ui/button.h"
#include "ui/graphics_context.h"
#include "ui/label.h"
#include "ui/popover_controller.h"
#include "ui/view_controller.h"
#include "widgets/navigation_additions.h"
#include "widgets/navigation_controller.h"
#include "widgets/vl_availability_bar_controller.h"

namespace chat {

// What the list reaches outside the chat screens; empty members leave
// those parts out.
struct VLChatsListSeams {
  std::function<std::shared_ptr<messaging::VLChatController>()> chatController;
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> contactForIdentity;
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> coalescedContactForIdentity;
  // The contact's own picture, or an empty image.
  std::function<ui::Image(const model::VLContactPtr&)> displayImageForContact;
  std::function<ui::Image(const model::VLIdentityPtr&)> availabilityIconForIdentity;
  // The controller of the availability bar the list hosts at its top (the
  // Contacts tab's too); empty or null: no bar.
  std::function<std::shared_ptr<widgets::VLAvailabilityBarController>()> availabilityBarController;
  // What the new-message screen searches.
  VLAddChatSeams addChatSeams;
  // The add-request list, and whether a screen is one.
  std::function<std::shared_ptr<ui::ViewController>()> makeAddRequestList;
  std::function<bool(const ui::ViewController&)> isAddRequestList;

  // On the shared chat controller and contact controller.
  static VLChatsListSeams defaultSeams();
};

// The bar at the head of the table while add requests exist: the count in
// a badge, then "Add Requests"; a tap opens the inbox.
class KPAddRequestInfoBar : public ui::Control {
 public:
  static constexpr double kHeight = 32;
  static std::shared_ptr<KPAddRequestInfoBar> create(const ui::Rect& frame);
  explicit KPAddRequestInfoBar(const ui::Rect& frame);
  // Stores the count and redraws when it changed.
  void setRequestCount(unsigned count);
  unsigned requestCount() const { return count_; }
  // Where the badge and the count are drawn: the badge at (10, 5) as wide as
  // the count's text plus 10 but at least 20; the count at x 17 in the
  // narrowest badge, else at x 15.
  ui::Rect badgeRect() const;
  ui::Point countOrigin() const;
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  double countTextWidth() const;
  unsigned count_ = 0;
};

class VLChatsTableViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::ActionSheetDelegate,
                                   public VLAddChatViewControllerDelegate {
 public:
  static constexpr double kRowHeight = 62;
  static constexpr double kTableTop = 37;
  static constexpr const char* kCachedAvailabilityIcon = "cachedAvailabilityIcon";

  // A list observing the chats and the notifications; it becomes the shared list.
  static std::shared_ptr<VLChatsTableViewController> create(VLChatsListSeams seams);
  static std::shared_ptr<VLChatsTableViewController> sharedController();
  explicit VLChatsTableViewController(VLChatsListSeams seams);
  ~VLChatsTableViewController() override;
  const VLChatsListSeams& seams() const { return seams_; }

  std::shared_ptr<VFAnimatingTableView> tableView();
  const std::shared_ptr<widgets::VLAvailabilityBar>& availabilityBar() const { return availabilityBar_; }
  const std::shared_ptr<KPAddRequestInfoBar>& addRequestInfoBar() const { return addRequestInfoBar_; }
  // The rows' conversations (rebuilt on first use after a change).
  const std::vector<model::VLChatPtr>& displayableChats();
  bool isOnScreen() const { return isOnScreen_; }
  bool isDirty() const { return isDirty_; }
  // Cached availability icons by the contact's own identity (absent: not
  // cached; an empty image: the row has no messenger identity).
  std::optional<ui::Image> cachedAvailabilityIcon(const model::VLContactPtr& contact) const;
  size_t displayCacheCount() const { return displayCache_.size(); }
  int reloadCount() const { return reloadCount_; }
  const std::shared_ptr<ui::PopoverController>& popoverController() const { return popoverController_; }
  void setPopoverController(std::shared_ptr<ui::PopoverController> pc) { popoverController_ = std::move(pc); }

  // ---- actions ----
  void showAddRequestList();
  void toggleEditMode();
  void clearAll();
  // New Message; on the tablet in a popover that points at `from`, else at
  // the list's own bar button (which a list without rows does not have).
  void addChat(const std::shared_ptr<ui::BarButtonItem>& from = nullptr);
  void setupNavigationBarButtonsForEditing(bool editing);
  // Delete All's sheet: "Delete" (index 0) removes every conversation.
  void clickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;
  // The new-message screen presented by another screen (the contact list's
  // compose button), with this list as its delegate.
  void presentNewMessageFrom(ui::ViewController& presenter, const widgets::PushSender& sender);
  // The new-message screen's choice: a telephone identity opens an SMS
  // conversation with its contact, any other identity a conversation with
  // it; the screen is dismissed either way.
  void addChatViewControllerDismissAnimated(VLAddChatViewController& screen, bool animated) override;
  void addChatViewControllerBeginChatWithIdentity(VLAddChatViewController& screen,
                                                  const model::VLIdentityPtr& identity) override;
  // The "chats" of the chat controller changed.
  void chatsChanged();

  // ---- table ----
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void commitEditingStyle(ui::TableView& tv, ui::CellEditingStyle style, ui::IndexPath ip) override;
  bool respondsToCommitEditingStyle() const override { return true; }
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<double> heightForRowsInSection(ui::TableView& tv, int section) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void willBeginEditingRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didEndEditingRow(ui::TableView& tv, ui::IndexPath ip) override;
  // Fills a row's cell as the list does (the benchmark configures rows directly).
  void configureCell(VLChatTableCell& cell, const model::VLChatPtr& chat);
  // The conversation's one contact as it is now (through its remote identity).
  model::VLContactPtr currentContact(const model::VLChatPtr& chat) const;

  // ---- notifications ----
  void presenceValuesChanged(const fnd::Notification& note);
  void displayImageChanged(const fnd::Notification& note);
  void connectedSuccessfully(const fnd::Notification& note);
  void imKorviDisconnected(const fnd::Notification& note);
  void memoryWarning(const fnd::Notification& note);
  void contactsChanged(const fnd::Notification& note);

  // ---- appearance ----
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;
  // Whether the phone may turn the list to landscape (the shell's switch).
  static void setAllowLandscape(std::function<bool()> allow);

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void start();
  void observe(const char* name, void (VLChatsTableViewController::*handler)(const fnd::Notification&));
  void reloadTable();
  void updateTableHeader();
  void removeTableHeader();
  void updateCacheForContact(const model::VLContactPtr& contact);
  void resetCachedPresenceValues();
  bool chatExistsWithContact(const model::VLContactPtr& contact);
  std::string cacheKey(const model::VLContactPtr& contact) const;
  void viewMovedToWindow(bool inWindow);

  VLChatsListSeams seams_;
  std::shared_ptr<VFAnimatingTableView> tableView_;
  std::shared_ptr<widgets::VLAvailabilityBar> availabilityBar_;
  std::weak_ptr<widgets::VLAvailabilityBarController> barController_;
  std::shared_ptr<KPAddRequestInfoBar> addRequestInfoBar_;
  std::map<std::string, ui::Image> displayCache_;  // the cached availability icons
  // The rows' conversations, read again after a change; the vector keeps its
  // storage between readings.
  std::vector<model::VLChatPtr> displayableChatsCache_;
  bool displayableChatsValid_ = false;
  // Scratch of chatsChanged, kept to spare allocations: the rows shown before
  // an arrival other than its own, and where they are after it.
  std::vector<std::pair<int, model::VLChatPtr>> shownBefore_;
  std::vector<ui::TableView::RowMove> unchangedRows_;
  std::shared_ptr<ui::PopoverController> popoverController_;
  bool isOnScreen_ = false;
  bool isDirty_ = false;
  bool appeared_ = false;
  bool connected_ = true;
  int reloadCount_ = 0;
  // The editing state and whether there were rows when the bar buttons were
  // last made: a change of the list makes them again only when either moved.
  std::optional<std::pair<bool, bool>> buttonsMadeFor_;
  uint64_t chatsToken_ = 0;
  std::weak_ptr<messaging::VLChatController> observedController_;
  std::vector<fnd::ObserverHandle> observers_;
  std::weak_ptr<ui::ViewController> newMessagePresenter_;
};

// The Messages tab's navigation controller, with the list at its root.
class VLChatsNavigationController : public widgets::NavigationController {
 public:
  static constexpr int kTabIndex = 1;
  static std::shared_ptr<VLChatsNavigationController> sharedController();
  static bool exists();
  static void setSharedSeams(VLChatsListSeams seams);
  static VLChatsListSeams sharedSeams();
  static void resetShared();
  static std::shared_ptr<VLChatsNavigationController> create(std::shared_ptr<VLChatsTableViewController> list);
  ~VLChatsNavigationController() override;

  const std::shared_ptr<VLChatsTableViewController>& chatsTableViewController() const { return list_; }
  bool needsKorviLogo() const override;

  void bringChatToFront(const model::VLChatPtr& chat);
  // {"count": n}: the tab badge "%d" (cleared at 0) and the icon badge n.
  void updateUnreadChatsBadge(const fnd::Notification& note);
  // The notification bar's tap: a contact's conversation, the add requests
  // only, or the most recent unread conversation.
  void displayRequestedChat(const fnd::Notification& note);
  model::VLChatPtr gotoMostRecentChat();

  void pushViewController(std::shared_ptr<ui::ViewController> vc, bool animated) override;
  std::shared_ptr<ui::ViewController> popViewController(bool animated) override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void start();
  bool isAddRequestList(const std::shared_ptr<ui::ViewController>& vc) const;
  std::shared_ptr<VLChatsTableViewController> list_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace chat
