// Merging a contact into another: the chooser of the contact to merge into
// (every contact but the one merged), then the merge screen, which lists
// the values the two contacts disagree on (the target's winning unless the
// user picks the other's) beside a preview of the result, and merges.
// Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contacts/vl_contact_chooser_table_view_controller.h"
#include "contacts/vl_display_image_well.h"
#include "ui/label.h"
#include "ui/segmented_control.h"

namespace contacts {

// What the merge screen and its two parts share: the target (it stays),
// the contact merged into it (it goes), the conflicting keys in the order
// found and, for each, the contact whose value wins.
struct VLContactMergeState {
  model::VLContactPtr currentContact;
  model::VLContactPtr otherContact;
  std::vector<std::string> conflictKeys;
  std::map<std::string, model::VLContactPtr> preferredContactForConflicts;
  // Ends the merge flow with the contact to show.
  std::function<void(const model::VLContactPtr&)> finish;
};

class VLContactChooserMergeIntoTableViewController : public VLContactChooserTableViewController {
 public:
  VLContactChooserMergeIntoTableViewController(VLContactScreenSeams seams,
                                               std::function<void(const model::VLContactPtr&)> finish);
  const model::VLContactPtr& currentContact() const { return currentContact_; }
  void setCurrentContact(model::VLContactPtr contact);
  // Where the merged contact was taken out of the list; -1, -1 while searching.
  ui::IndexPath indexPathOfCurrentContact() const { return removedAt_; }

  void updateTableViewForSearchString() override;
  void setupBarButtonItems() override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void cancelButtonPressed();

 private:
  // The contact identity of the user's own card, as the contact store finds
  // it from the user's messenger identity; none without one.
  model::VLIdentityPtr ownContactIdentity() const;
  // Whether the row's contact is the user's own card.
  bool isOwnContact(const model::VLIdentityPtr& identity, const model::VLIdentityPtr& own) const;
  model::VLContactPtr currentContact_;
  ui::IndexPath removedAt_{-1, -1};
  std::function<void(const model::VLContactPtr&)> finish_;
};

class VLContactMergeConflictViewController;
class VLContactMergePreviewViewController;

class VLContactMergeViewController : public ui::ViewController {
 public:
  static constexpr double kSegmentBarHeight = 44;

  VLContactMergeViewController(VLContactScreenSeams seams, std::function<void(const model::VLContactPtr&)> finish);
  // The target: its coalesced contact.
  void setCurrentContact(const model::VLContactPtr& contact);
  void setOtherContact(model::VLContactPtr contact) { state_->otherContact = std::move(contact); }
  const model::VLContactPtr& currentContact() const { return state_->currentContact; }
  const model::VLContactPtr& otherContact() const { return state_->otherContact; }
  const std::vector<std::string>& conflictKeys() const { return state_->conflictKeys; }
  const std::map<std::string, model::VLContactPtr>& preferredContactForConflicts() const {
    return state_->preferredContactForConflicts;
  }
  bool hasConflicts() const { return !state_->conflictKeys.empty(); }

  void checkForConflicts();
  void segmentSelected();
  void showConflictsView();
  void showPreviewView();
  void executeMerge();
  void cancelButtonPressed();

  const std::shared_ptr<ui::SegmentedControl>& segmentedControl() { view(); return segmentedControl_; }
  const std::shared_ptr<VLContactMergeConflictViewController>& conflictViewController() const { return conflicts_; }
  const std::shared_ptr<VLContactMergePreviewViewController>& previewViewController() const { return preview_; }

  void viewWillAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  void showPart(const std::shared_ptr<ui::ViewController>& part);
  VLContactScreenSeams seams_;
  std::shared_ptr<VLContactMergeState> state_;
  std::shared_ptr<ui::SegmentedControl> segmentedControl_;
  std::shared_ptr<ui::View> content_;
  std::shared_ptr<VLContactMergeConflictViewController> conflicts_;
  std::shared_ptr<VLContactMergePreviewViewController> preview_;
};

// One section per conflicting key: the target's value and the other's, the
// winner checked; a tap makes that row's contact the winner.
class VLContactMergeConflictViewController : public ui::ViewController,
                                             public ui::TableViewDataSource,
                                             public ui::TableViewDelegate {
 public:
  explicit VLContactMergeConflictViewController(std::shared_ptr<VLContactMergeState> state);
  ~VLContactMergeConflictViewController() override;
  const std::shared_ptr<ui::TableView>& tableView() { view(); return tableView_; }
  // What a row shows for the key: the display name for the name, else the value.
  static std::string valueForConflictKey(const model::VLContact& contact, const std::string& key);

  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void viewWillAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  std::shared_ptr<VLContactMergeState> state_;
  std::shared_ptr<ui::TableView> tableView_;
};

// The merged result: a header with the winning name, title and company,
// and the phone numbers, e-mail addresses and IM accounts of both (the
// target's first, each identity once).
class VLContactMergePreviewViewController : public ui::ViewController,
                                            public ui::TableViewDataSource,
                                            public ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 38;
  enum SectionType : int { kPhoneNumbers = 1, kEmailAddresses = 2, kAddresses = 3, kIMAccounts = 4, kSocialNetworks = 5 };

  explicit VLContactMergePreviewViewController(std::shared_ptr<VLContactMergeState> state);
  ~VLContactMergePreviewViewController() override;
  const std::shared_ptr<ui::TableView>& tableView() { view(); return tableView_; }
  const std::vector<int>& tableSectionTypeIdentifiers() const { return sectionTypes_; }
  const std::vector<model::VLIdentityPtr>& displayedPhoneNumbers() const { return phones_; }
  const std::vector<model::VLIdentityPtr>& displayedEmailAddresses() const { return emails_; }
  const std::vector<model::VLIdentityPtr>& displayedIMAccounts() const { return ims_; }
  const std::shared_ptr<ui::Label>& nameLabel() { view(); return nameLabel_; }
  const std::shared_ptr<ui::Label>& titleLabel() { view(); return titleLabel_; }
  const std::shared_ptr<ui::Label>& companyLabel() { view(); return companyLabel_; }

  // Rebuilds the header and the lists (each time the preview comes to the front).
  void segmentWillAppear();
  void updateConflictsDisplay();
  void updatePreviewTable();
  // Appends the identities of `from` not equal to one already in `to`.
  static void addUniqueValuesFromArray(const std::vector<model::VLIdentityPtr>& from,
                                       std::vector<model::VLIdentityPtr>& to);

  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<double> heightForRow(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void viewWillAppear(bool animated) override;

 protected:
  void loadView() override;

 private:
  void displayValueForConflictKey(const std::string& key, ui::Label& label);
  const std::vector<model::VLIdentityPtr>* listForSection(int section) const;
  std::shared_ptr<VLContactMergeState> state_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<VLDisplayImageWell> imageWell_;
  std::shared_ptr<ui::Label> nameLabel_, titleLabel_, companyLabel_;
  std::vector<int> sectionTypes_;
  std::vector<model::VLIdentityPtr> phones_, emails_, ims_;
};

}  // namespace contacts
