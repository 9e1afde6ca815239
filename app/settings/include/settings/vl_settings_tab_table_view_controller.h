// The Settings tab: the own details, the availability choice, the options
// with their preferences and the about rows in one grouped table, with the
// sign-out and reset footer under it. VLSettingsTabNavigationController is
// the tab's (or the tablet's settings popover's) navigation controller.
// Main thread.
//
// The table's presenceState() is a row (0 Available, 1 Busy, 2 Invisible);
// the stored "presenceState" preference holds the availability value sent
// (1, 3, 6).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/vl_display_image_well.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "fnd/notification.h"
#include "settings/vl_settings_seams.h"
#include "ui/button.h"
#include "ui/switch.h"
#include "ui/table_view_cell.h"
#include "ui/table_view_controller.h"
#include "widgets/navigation_controller.h"
#include "widgets/string_form_view_controller.h"

namespace settings {

inline constexpr const char* kVLContactsSortOrderChangedNotification = "VLContactsSortOrderChangedNotification";
// The tab's index on the phone.
inline constexpr int kSettingsTabIndex = 3;

// A row with a switch as its accessory and no selection highlight.
class VLSwitchTableViewCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<VLSwitchTableViewCell> initWithReuseIdentifier(const std::string& identifier);
  explicit VLSwitchTableViewCell(const std::string& identifier);
  const std::shared_ptr<ui::Switch>& switchControl() const { return switchControl_; }
  std::string className() const override { return "VLSwitchTableViewCell"; }
  // A name that would shrink visibly to fit one line beside the switch goes
  // on two lines at the rows' size (smaller only as far as two lines need to
  // fit the row).
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::Switch> switchControl_;
  ui::Font rowFont_;
};

// The own-details row: the picture in a gradient button, the name and the ID.
class VLSettingsMyDetailsTableViewCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<VLSettingsMyDetailsTableViewCell> initWithReuseIdentifier(const std::string& identifier);
  explicit VLSettingsMyDetailsTableViewCell(const std::string& identifier);
  const std::shared_ptr<contacts::VLDisplayImageWell>& displayImageWell() const { return displayImageWell_; }
  const std::shared_ptr<ui::Button>& displayImageButton() const { return displayImageButton_; }
  void setImage(const ui::Image& image);
  void layoutSubviews() override;
  std::string className() const override { return "VLSettingsMyDetailsTableViewCell"; }

 private:
  std::shared_ptr<contacts::VLDisplayImageWell> displayImageWell_;
  std::shared_ptr<ui::Button> displayImageButton_;
};

class VLSettingsTabTableViewController : public ui::TableViewController,
                                         public widgets::VLStringFormViewControllerDelegate,
                                         public contacts::VLMyStatusTableViewControllerDelegate {
 public:
  enum Section { kSectionMyDetails = 0, kSectionAvailability = 1, kSectionOptions = 2, kSectionAbout = 3, kSectionDebug = 4 };
  static constexpr double kMyDetailsRowHeight = 80;
  static constexpr double kRowHeight = 48;

  static std::shared_ptr<VLSettingsTabTableViewController> initWithStyle(VLSettingsSeams seams);
  explicit VLSettingsTabTableViewController(VLSettingsSeams seams);

  const std::vector<std::vector<std::string>>& items() const { return items_; }
  int presenceState() const { return presenceState_; }
  const VLSettingsSeams& seams() const { return seams_; }

  // ---- table ----
  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<ui::IndexPath> willSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;

  std::shared_ptr<ui::TableViewCell> dequeueReusableCellWithIdentifier(ui::TableView& tv, const std::string& identifier);
  std::optional<std::string> sortLabelTextForIndexPath(ui::IndexPath ip) const;
  void updateMyDetailsTableViewCell(VLSettingsMyDetailsTableViewCell& cell);
  void updateKMSDKLogsTableViewCellDetailedText(ui::TableViewCell& cell);
  void switchValueChangeOptions(ui::Switch& control);
  void switchValueChangeAbout(ui::Switch& control);
  void displayImageTapped();
  void dismissMyStatusTableViewController(contacts::VLMyStatusTableViewController& screen) override;
  void availabilityDidChange();
  void displayImageChanged(const fnd::Notification& note);
  void stringFormSaveValue(widgets::VLStringFormViewController& form, const std::string& value) override;
  void stringFormCancelWithAnimation(widgets::VLStringFormViewController& form, bool animated) override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;

 protected:
  void loadView() override;

 private:
  std::shared_ptr<ui::TableViewCell> cellForSectionOptionsAtRow(ui::TableView& tv, int row);
  void didSelectSectionOptionsAtRow(int row);
  std::shared_ptr<ui::TableViewCell> switchCell(ui::TableView& tv, const char* identifier, int tag, bool on, bool about);
  void push(std::shared_ptr<ui::ViewController> screen);

  VLSettingsSeams seams_;
  std::vector<std::vector<std::string>> items_;
  int presenceState_ = 0;
  std::vector<fnd::ObserverHandle> observers_;
  std::shared_ptr<fnd::Timer> reloadTimer_;
};

class VLSettingsTabNavigationController : public widgets::NavigationController {
 public:
  // The single controller, made on first use with settingsSeams().
  static std::shared_ptr<VLSettingsTabNavigationController> sharedController();
  static bool exists();
  // Forgets the shared controller (tests, reset).
  static void resetShared();

  std::shared_ptr<VLSettingsTabTableViewController> tableViewController() const { return table_; }
  // Not used by the tab itself.
  std::weak_ptr<ui::PopoverController> popoverController;
  model::VLContactPtr currentContact;

  // Pops back to the table when the Settings tab is not the one selected.
  void viewWillAppear(bool animated) override;

 private:
  friend class widgets::NavigationController;
  std::shared_ptr<VLSettingsTabTableViewController> table_;
};

}  // namespace settings
