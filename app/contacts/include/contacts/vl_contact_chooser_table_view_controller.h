// The searchable list of every contact from which a screen picks one: all
// contacts in the sections of the all-contacts group with an alphabetical
// index, or, while a search text is typed, at most 100 whose names match.
// What a choice does, and the bar items, are the subclasses'. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/vl_contact_screen_seams.h"
#include "fnd/notification.h"
#include "model/vl_identity_contact.h"
#include "toolkit/semi_transparent_search_field.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

namespace contacts {

class VLContactChooserTableViewController : public ui::ViewController,
                                            public ui::TableViewDataSource,
                                            public ui::TableViewDelegate,
                                            public ui::TextFieldDelegate {
 public:
  static constexpr int kSearchLimit = 100;
  static constexpr double kSearchFieldHeight = 43;
  // The list shrinks this long after editing of the search begins.
  static constexpr double kShrinkDelay = 0.5;

  struct Section {
    std::string name;  // empty: no header
    std::vector<model::VLIdentityPtr> identities;
  };

  explicit VLContactChooserTableViewController(VLContactScreenSeams seams);
  ~VLContactChooserTableViewController() override;

  // Rebuilds the sections from the search text and reloads the list.
  virtual void updateTableViewForSearchString();
  // Nothing here; subclasses put their bar items.
  virtual void setupBarButtonItems() {}

  const std::vector<Section>& filteredContactIdentities() const { return filtered_; }
  const std::shared_ptr<toolkit::VFSemiTransparentSearchField>& searchField() { view(); return searchField_; }
  const std::shared_ptr<ui::TableView>& tableView() { view(); return tableView_; }
  double keyboardHeight() const { return keyboardHeight_; }
  // The contact identity at a row of the list, or none.
  model::VLIdentityPtr identityAtIndexPath(ui::IndexPath ip) const;

  // ---- table ----
  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::vector<std::string> sectionIndexTitles(ui::TableView& tv) override;
  int sectionForSectionIndexTitle(ui::TableView& tv, const std::string& title, int index) override;

  // ---- search field ----
  void textFieldDidBeginEditing(ui::TextField& field) override;
  void textFieldDidEndEditing(ui::TextField& field) override;

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 protected:
  void loadView() override;
  const VLContactScreenSeams& seams() const { return seams_; }
  std::vector<Section> filtered_;

 private:
  void keyboardWillShow(const fnd::Notification& note);

  VLContactScreenSeams seams_;
  std::shared_ptr<toolkit::VFSemiTransparentSearchField> searchField_;
  std::shared_ptr<ui::TableView> tableView_;
  double keyboardHeight_ = 0;
  fnd::ObserverHandle textChanges_;
  fnd::ObserverHandle keyboard_;
};

}  // namespace contacts
