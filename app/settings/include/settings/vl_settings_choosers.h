// The small screens the settings table pushes: the sort-order chooser, the
// value selector (with an optional typed-in "custom" row), the legal pages
// and the privacy switch. All are grouped tables on the window background
// and take 320 x 480 in a popover. Main thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/vl_settings_seams.h"
#include "ui/switch.h"
#include "ui/table_view.h"
#include "ui/table_view_controller.h"
#include "ui/web_view.h"
#include "widgets/string_form_view_controller.h"

namespace settings {

// Mode 0 chooses the contact sort order ("contactsSortOrdering"), any other
// the display-name order ("displayNameOrdering"); 0 first name first.
class VLNameOrderingTableViewController : public ui::TableViewController {
 public:
  static std::shared_ptr<VLNameOrderingTableViewController> initWithMode(int mode);
  explicit VLNameOrderingTableViewController(int mode);
  int mode() const { return mode_; }

  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  long storedValue() const;
  int mode_;
};

class VLValueSelectorViewController : public ui::TableViewController,
                                      public widgets::VLStringFormViewControllerDelegate {
 public:
  using SelectionBlock = std::function<void(int index, const std::optional<std::string>& value)>;
  static std::shared_ptr<VLValueSelectorViewController> initWithTitle(std::string title, bool allowCustomInput,
                                                                      SelectionBlock block);
  VLValueSelectorViewController(std::string title, bool allowCustomInput, SelectionBlock block);

  void setItems(std::vector<std::string> items) { items_ = std::move(items); }
  const std::vector<std::string>& items() const { return items_; }
  void setSelectedItem(int item) { selectedItem_ = item; }
  int selectedItem() const { return selectedItem_; }
  int customSelection() const { return customSelection_; }
  void showStringFormViewController();

  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void stringFormSaveValue(widgets::VLStringFormViewController& form, const std::string& value) override;
  void stringFormCancelWithAnimation(widgets::VLStringFormViewController& form, bool animated) override;
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  void mark(ui::TableView& tv, int row);
  std::vector<std::string> items_;
  int selectedItem_ = 0;
  bool allowCustomInput_;
  int customSelection_ = -1;
  SelectionBlock selectionBlock_;
};

// The built-in addresses of the legal pages; the "URLs" table may replace
// each (keyed by this very text).
inline constexpr std::array<const char*, 3> kVLLegalPageAddresses = {
    "http://www.korvi.example/legal/terms.txt", "http://www.korvi.example/legal/privacy.txt",
    "http://www.korvi.example/legal/copyright.txt"};

class VLSettingsLegalViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate {
 public:
  static std::shared_ptr<VLSettingsLegalViewController> initWithNibNameBundle();
  VLSettingsLegalViewController();
  // The page address of a row, through the "URLs" table.
  static std::string pageAddressForRow(int row);
  const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }

  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  std::shared_ptr<ui::TableView> tableView_;
};

class VLSettingsPrivacyViewController : public ui::TableViewController {
 public:
  static std::shared_ptr<VLSettingsPrivacyViewController> init(VLSettingsSeams seams);
  explicit VLSettingsPrivacyViewController(VLSettingsSeams seams);

  int numberOfRows(ui::TableView& tv, int section) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void switchValueChangeOptions(ui::Switch& control);
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  VLSettingsSeams seams_;
};

}  // namespace settings
