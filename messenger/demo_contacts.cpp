// The headless demo's walk through the contact screens: bob's details from
// his row, Edit, the name row ("Bobby"), a work number added, Done, then
// "Merge With…" into Rob Lee of the device address book, bob's name chosen
// among the conflicts, the preview and the merge; back on the list, bob's
// row is awaited under its new name. Each screen leaves a PNG.
#include <optional>

#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contact_merge_view_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "contacts/vl_edit_identity_view_controller.h"
#include "demo.h"

namespace messenger {

namespace {

constexpr const char* kMergeTarget = "Rob Lee";
constexpr const char* kNewFirstName = "Bobby";
constexpr const char* kNewNumber = "415 555 0123";

std::shared_ptr<contacts::VLContactTableViewCell> demoBuddyRow(const std::string& buddy, ui::IndexPath* at) {
  if (!contacts::VLContactsNavigationController::exists()) return nullptr;
  auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
  if (!list || !list->isViewLoaded()) return nullptr;
  auto table = list->tableView();
  for (const auto& cell : table->visibleCells())
    if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
        row && row->identity() && row->identity()->rawID() == buddy) {
      if (at) {
        auto path = table->indexPathForCell(*row);
        if (!path) return nullptr;
        *at = *path;
      }
      return row;
    }
  return nullptr;
}

// Whether the view or one inside it shows `text`.
bool demoShows(const ui::View& view, const std::string& text) {
  if (view.isHidden()) return false;
  if (view.describeContents() == text) return true;
  for (const auto& child : view.subviews())
    if (demoShows(*child, text)) return true;
  return false;
}

// The row that shows `text`, scrolled to the middle of the table (a long
// address book puts it below the bottom edge); nothing when no row shows it.
std::optional<ui::IndexPath> demoScrollToRow(ui::TableView& table, ui::TestDriver& driver, const std::string& text) {
  for (int section = 0; section < table.numberOfSections(); ++section)
    for (int row = 0; row < table.numberOfRows(section); ++row) {
      table.scrollToRow({section, row}, ui::ScrollPosition::Middle, false);
      driver.runUntilIdle();
      if (auto cell = table.cellForRow({section, row}); cell && demoShows(*cell, text)) return ui::IndexPath{section, row};
    }
  return std::nullopt;
}

template <class T>
std::shared_ptr<T> demoTopScreen(const std::shared_ptr<ui::NavigationController>& stack) {
  return stack ? std::dynamic_pointer_cast<T>(stack->topViewController()) : nullptr;
}

}  // namespace

bool Demo::bobsRowRenamed() const {
  auto row = demoBuddyRow("bob", nullptr);
  return row && row->displayName() == std::string(kNewFirstName) + " Lee";
}

bool Demo::walkContactScreens() {
  auto fail = [this](const std::string& what) {
    say_("demo: " + what + "; the walk through the contact screens stops");
    return false;
  };
  auto navigation = contacts::VLContactsNavigationController::sharedController();
  ui::IndexPath bobsPath{0, 0};
  auto bobsRow = demoBuddyRow("bob", &bobsPath);
  if (!bobsRow) return fail("no row for bob");

  // Bob's details: his picture, his status, his mobile.
  driver_.tapAccessory(*navigation->contactsTableViewController()->tableView(), bobsPath.section, bobsPath.row);
  driver_.advance(0.6);
  auto details = demoTopScreen<contacts::VLContactDetailsViewController>(navigation);
  if (!details) return fail("bob's details did not open");
  picture("6-bob-details.png");

  // Edit; the name row; the first name typed over; Save.
  if (!driver_.tap(*details->editButton()->view())) return fail("no Edit button");
  driver_.advance(0.6);
  picture("7-edit-contact.png");
  driver_.selectRow(*details->headerAddTableView(), 0, 0);
  driver_.advance(0.6);
  auto names = demoTopScreen<contacts::VLEditIdentityContactViewController>(navigation);
  if (!names) return fail("the name editor did not open");
  driver_.deleteBackward(static_cast<int>(names->firstNameTextField()->text().size()));
  driver_.type(kNewFirstName);
  picture("8-name-typed.png");
  driver_.tap(*names->navigationItem()->rightBarButtonItem()->view());
  driver_.advance(0.6);

  // "Add new Phone/SMS": the label "work", the number typed, Save as the bar shows it.
  if (!driver_.tapText("Add new Phone/SMS")) return fail("no \"Add new Phone/SMS\" row");
  driver_.advance(0.6);
  auto phone = demoTopScreen<contacts::VLEditIdentityTelephoneViewController>(navigation);
  if (!phone) return fail("the phone editor did not open");
  driver_.selectRow(*phone->tableView(), 1, 0);
  driver_.advance(0.6);
  driver_.tapText("work");
  driver_.advance(0.6);
  driver_.tap(*phone->rawIDTextField());
  driver_.type(kNewNumber);
  picture("9-number-typed.png");
  if (!driver_.tapText("Save")) return fail("no Save button");
  driver_.advance(0.6);
  if (demoTopScreen<contacts::VLEditIdentityTelephoneViewController>(navigation) == phone)
    return fail("Save did not take the typed number");
  picture("10-contact-edited.png");
  if (!driver_.tapText("Done")) return fail("no Done button");
  driver_.advance(0.6);

  // "Merge With…" (below the rows), Rob Lee, bob's name kept, the preview, Merge.
  auto table = details->mainTableView();
  const auto& merge = details->mergeButton();
  if (!merge) return fail("no \"Merge With\u2026\" button");
  table->scrollRectToVisible(merge->convertRectTo(merge->bounds(), table.get()), false);
  driver_.runUntilIdle();
  picture("11-details-edited.png");
  driver_.tap(*merge);
  driver_.advance(1);
  auto stack = std::dynamic_pointer_cast<ui::NavigationController>(navigation->modalViewController());
  if (!demoTopScreen<contacts::VLContactChooserMergeIntoTableViewController>(stack))
    return fail("the chooser did not open");
  picture("12-merge-chooser.png");
  auto chooser = demoTopScreen<contacts::VLContactChooserMergeIntoTableViewController>(stack);
  const auto target = demoScrollToRow(*chooser->tableView(), driver_, kMergeTarget);
  if (!target || !driver_.selectRow(*chooser->tableView(), target->section, target->row))
    return fail(std::string("no ") + kMergeTarget + " to merge with");
  driver_.advance(1);
  auto screen = demoTopScreen<contacts::VLContactMergeViewController>(stack);
  if (!screen) return fail("the merge screen did not open");
  // Among the conflicts, the second row of each is bob's: his name wins.
  auto conflicts = screen->conflictViewController() ? screen->conflictViewController()->tableView() : nullptr;
  if (conflicts) {
    for (int section = 0; section < conflicts->numberOfSections(); ++section)
      if (auto cell = conflicts->cellForRow({section, 1});
          cell && cell->textLabel()->text() == std::string(kNewFirstName) + " Lee")
        driver_.selectRow(*conflicts, section, 1);
  }
  driver_.advance(0.6);
  picture("13-merge-conflicts.png");
  auto segments = screen->segmentedControl();
  const ui::Rect bar = segments->convertRectTo(segments->bounds(), nullptr);
  driver_.tap(ui::Point{bar.x() + bar.width() * 0.75, bar.y() + bar.height() / 2});
  driver_.advance(0.6);
  picture("14-merge-preview.png");
  driver_.tap(*screen->navigationItem()->rightBarButtonItem()->view());
  driver_.advance(1);
  if (navigation->modalViewController()) return fail("the merge did not end");
  picture("15-merged-details.png");

  // Back to the list.
  navigation->popViewController(true);
  driver_.advance(0.6);
  return true;
}

}  // namespace messenger
