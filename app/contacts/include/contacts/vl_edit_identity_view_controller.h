// The editors a contact's details push while editing: one telephone
// number, e-mail address or IM address with its label (the identity
// editors, which hand what was typed to their caller's save block), the
// label chooser they push, and the contact's name editor. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contacts/vl_contact_screen_seams.h"
#include "fnd/notification.h"
#include "model/vl_contact.h"
#include "model/vl_identity.h"
#include "ui/bar_button_item.h"
#include "ui/table_view.h"
#include "ui/text_field.h"
#include "ui/view_controller.h"

namespace contacts {

class VLEditIdentityLabelViewController;

class VLEditIdentityViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public ui::TextFieldDelegate {
 public:
  // Identity class, the typed value, the stored label.
  using SaveBlock = std::function<void(const std::string&, const std::string&, const std::string&)>;

  // The editor of exactly "VLIdentityTelephone", "VLIdentityEmail" or
  // "VLIdentityIM" (every IM kind); none for another class.
  static std::shared_ptr<VLEditIdentityViewController> viewControllerForIdentityClass(const std::string& identityClass,
                                                                                      SaveBlock saveBlock);
  // The stored form of a label as shown (its localised text): "home" for
  // the "home phone" and "home e-mail" keys; one matching no key unchanged.
  static std::string storedLabelForShownLabel(const std::string& shown);

  VLEditIdentityViewController();
  ~VLEditIdentityViewController() override;

  // ---- what the caller sets before pushing ----
  const model::VLIdentityPtr& currentIdentity() const { return currentIdentity_; }
  void setCurrentIdentity(model::VLIdentityPtr identity) { currentIdentity_ = std::move(identity); }
  const std::string& currentRawID() const { return currentRawID_; }
  void setCurrentRawID(std::string rawID) { currentRawID_ = std::move(rawID); }
  const std::string& currentLabel() const { return currentLabel_; }
  void setCurrentLabel(std::string label) { currentLabel_ = std::move(label); }
  // The IM editor's duplicate check (the contact controller's answer).
  void setIsIdentityInBuddyList(std::function<bool(const model::VLIdentityPtr&)> check) {
    isIdentityInBuddyList_ = std::move(check);
  }

  const std::string& identityClass() const { return identityClass_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::shared_ptr<ui::TextField>& rawIDTextField() { view(); return rawIDTextField_; }
  const std::shared_ptr<ui::TableView>& tableView() { view(); return tableView_; }
  const std::shared_ptr<ui::BarButtonItem>& saveButton() const { return saveButton_; }
  const std::shared_ptr<VLEditIdentityLabelViewController>& labelViewController() const { return labelViewController_; }

  // Save: nothing unless the value is valid; else the save block gets the
  // class, the value and the stored label.
  virtual void saveIdentity();
  virtual bool validateIdentity() { return true; }

  // ---- table and field ----
  int numberOfSections(ui::TableView&) override { return 2; }
  int numberOfRows(ui::TableView&, int) override { return 1; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<ui::IndexPath> willSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  bool textFieldShouldReturn(ui::TextField& field) override;

  void viewWillAppear(bool animated) override;
  // The value field takes the keyboard.
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;
  // Each change of the value field.
  virtual void rawIDTextFieldDidChange();
  // Shows a label in the label row (an empty one is ignored).
  void populateEditLabelCellWithText(const std::string& label);

  std::string identityClass_;
  std::vector<std::string> labels_;
  std::string placeholder_;
  ui::KeyboardType keyboardType_ = ui::KeyboardType::Default;
  double valueFieldHeight_ = 20;
  double valueRowHeight_ = 44;
  double valueFontSize_ = 17;
  model::VLIdentityPtr currentIdentity_;
  std::string currentRawID_;
  std::string currentLabel_;
  std::function<bool(const model::VLIdentityPtr&)> isIdentityInBuddyList_;

 private:
  SaveBlock saveBlock_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::TextField> rawIDTextField_;
  std::shared_ptr<ui::TableViewCell> labelCell_;
  std::shared_ptr<ui::BarButtonItem> saveButton_;
  std::shared_ptr<VLEditIdentityLabelViewController> labelViewController_;
  fnd::ObserverHandle changes_;
};

class VLEditIdentityTelephoneViewController : public VLEditIdentityViewController {
 public:
  VLEditIdentityTelephoneViewController();
};

class VLEditIdentityEmailViewController : public VLEditIdentityViewController {
 public:
  VLEditIdentityEmailViewController();
};

// IM addresses: an address at one of the MSN network's mail domains is
// suggested as "Windows Live (MSN)", any other as "Korvi!"; the label
// decides the class saved; an address already on the buddy list is refused.
class VLEditIdentityIMViewController : public VLEditIdentityViewController {
 public:
  VLEditIdentityIMViewController();
  int currentLabelIndex() const { return currentLabelIndex_; }
  // Whether the address's domain (after its first "@") is an MSN one.
  static bool looksLikeMSNAddress(const std::string& address);
  bool validateIdentity() override;
  void saveIdentity() override;

 protected:
  void rawIDTextFieldDidChange() override;

 private:
  std::string classForCurrentLabel() const;
  int currentLabelIndex_ = 0;
};

// The list of labels, the current one checked; a tap checks another and
// leaves 0.2 s later with it as the current label.
class VLEditIdentityLabelViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
 public:
  static constexpr double kLeaveDelay = 0.2;
  VLEditIdentityLabelViewController(std::vector<std::string> labels, std::string currentLabel, int selectedRow);
  ~VLEditIdentityLabelViewController() override;
  const std::string& currentLabel() const { return currentLabel_; }
  int selectedRow() const { return selectedRow_; }
  const std::shared_ptr<ui::TableView>& tableView() { view(); return tableView_; }

  int numberOfRows(ui::TableView&, int) override { return static_cast<int>(labels_.size()); }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  std::vector<std::string> labels_;
  std::string currentLabel_;
  int selectedRow_;
  std::shared_ptr<ui::TableView> tableView_;
};

// The contact's first and last name; Save (or return in the last name)
// stores them and takes the coalesced contact back.
class VLEditIdentityContactViewController : public ui::ViewController,
                                            public ui::TableViewDataSource,
                                            public ui::TableViewDelegate,
                                            public ui::TextFieldDelegate {
 public:
  explicit VLEditIdentityContactViewController(VLContactScreenSeams seams);
  ~VLEditIdentityContactViewController() override;
  const model::VLContactPtr& currentContact() const { return currentContact_; }
  void setCurrentContact(model::VLContactPtr contact) { currentContact_ = std::move(contact); }
  const std::shared_ptr<ui::TextField>& firstNameTextField() const { return firstName_; }
  const std::shared_ptr<ui::TextField>& lastNameTextField() const { return lastName_; }
  const std::shared_ptr<ui::TableView>& tableView() { view(); return tableView_; }

  void saveContactIdentity();

  int numberOfSections(ui::TableView&) override { return 2; }
  int numberOfRows(ui::TableView&, int) override { return 1; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<ui::IndexPath> willSelectRow(ui::TableView&, ui::IndexPath) override { return std::nullopt; }
  bool textFieldShouldReturn(ui::TextField& field) override;
  void viewWillAppear(bool animated) override;
  // The first-name field takes the keyboard.
  void viewDidAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  VLContactScreenSeams seams_;
  model::VLContactPtr currentContact_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::TextField> firstName_;
  std::shared_ptr<ui::TextField> lastName_;
};

}  // namespace contacts
