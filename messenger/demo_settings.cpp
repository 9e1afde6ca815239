// The headless demo's walk through the settings after the contact screens:
// the Settings tab, Privacy's "Ignore Non-Contacts" on, Offline Contacts off
// (dave's row goes), Sign Out and in again, a problem report typed and sent
// (the messenger double names the file it wrote), the bar's picture, a
// photo from the home's picture folder, Done (the bar shows it), and Reset
// (an empty sign-in). Each screen leaves a PNG.
#include "contacts/vl_account_settings_view_controller.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "demo.h"
#include "settings/vl_settings_choosers.h"
#include "settings/vl_settings_report_problem_view_controller.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "ui/action_sheet.h"
#include "ui/media_services.h"
#include "ui/navigation_item.h"

namespace messenger {

namespace {

constexpr double kSettingsSignInLimit = 30;  // signing in again, and the list after it
constexpr double kSettingsPhotoPicked = 30;  // the picked photo decoded
constexpr double kSettingsPhotoSettle = 5;   // the upload reaching the bar
constexpr double kSettingsResetLimit = 10;   // the sign-in screen after Reset

std::shared_ptr<settings::VLSettingsTabNavigationController> settingsTab() {
  return settings::VLSettingsTabNavigationController::sharedController();
}

std::shared_ptr<ui::TableView> settingsTable() { return settingsTab()->tableViewController()->tableView(); }

// Whether the list on the screen shows the buddy's row (the rows of a list
// off the screen are left as they were until it comes back).
bool demoListShows(const std::string& buddy) {
  if (!contacts::VLContactsNavigationController::exists()) return false;
  auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
  if (!list || !list->isViewLoaded() || !list->tableView()->window()) return false;
  for (const auto& cell : list->tableView()->visibleCells())
    if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
        row && row->identity() && row->identity()->rawID() == buddy)
      return true;
  return false;
}

}  // namespace

bool Demo::walkSettingsOptions() {
  // The conversation walk left bob's conversation open over the contact
  // list: back to the list, which signing in again brings back.
  if (contacts::VLContactsNavigationController::exists())
    contacts::VLContactsNavigationController::sharedController()->popToRootViewController(false);
  launch_.delegate()->selectTabIndex(settings::kSettingsTabIndex);
  driver_.advance(0.6);
  picture("38-settings.png");
  if (!driver_.selectRow(*settingsTable(), 2, 0)) return false;
  driver_.advance(0.6);
  auto privacy = std::dynamic_pointer_cast<settings::VLSettingsPrivacyViewController>(settingsTab()->topViewController());
  if (!privacy) return false;
  auto ignore = std::dynamic_pointer_cast<ui::Switch>(privacy->tableView()->cellForRow({0, 0})->accessoryView());
  if (!ignore || !driver_.tap(*ignore)) return false;
  driver_.advance(0.3);
  picture("39-privacy.png");
  settingsTab()->popViewController(true);
  driver_.advance(0.6);
  settingsTable()->scrollToRow({2, 3}, ui::ScrollPosition::Middle, false);
  driver_.runUntilIdle();
  auto offline = std::dynamic_pointer_cast<settings::VLSwitchTableViewCell>(settingsTable()->cellForRow({2, 3}));
  if (!offline || !driver_.tap(*offline->switchControl())) return false;
  driver_.advance(0.3);
  picture("40-offline-contacts-off.png");
  settingsTable()->scrollToRow({3, 3}, ui::ScrollPosition::Top, false);
  driver_.advance(0.3);
  picture("41-sign-out.png");
  return driver_.tapText("Sign Out");
}

bool Demo::sendProblemReportAndChoosePhoto() {
  launch_.delegate()->selectTabIndex(settings::kSettingsTabIndex);
  driver_.advance(0.6);
  if (!driver_.selectRow(*settingsTable(), 3, 2)) return false;
  driver_.advance(0.6);
  auto report = std::dynamic_pointer_cast<settings::VLSettingsReportProblemViewController>(settingsTab()->topViewController());
  if (!report) return false;
  driver_.type("The buzz sound plays twice when a buddy signs in.");
  picture("43-report-problem.png");
  if (!report->navigationItem()->rightBarButtonItem()->sendAction()) return false;
  say_("demo: problem report sent (the messenger double names the file it wrote)");
  driver_.advance(0.6);

  launch_.delegate()->selectTabIndex(0);
  driver_.advance(0.6);
  auto bar = widgets::VLAvailabilityBarController::sharedController()->availabilityBar();
  if (!bar || !driver_.tap(*bar->userIconView())) return false;
  driver_.advance(0.6);
  if (!contacts::VLMyStatusTableViewController::exists()) return false;
  auto status = contacts::VLMyStatusTableViewController::sharedController();
  picture("44-my-status.png");
  const auto& items = status->displayImageItems();
  const auto choose = std::find(items.begin(), items.end(), contacts::VLMyStatusTableViewController::kItemChooseExisting);
  if (choose == items.end() || !driver_.selectRow(*status->tableView(), 0, static_cast<int>(choose - items.begin())))
    return false;
  driver_.advance(0.6);
  auto picker = status->imagePicker();
  if (!picker || picker->libraryButtons().empty()) {
    say_("demo: no photos in " + ui::ImagePickerController::libraryFolder().string());
    return false;
  }
  picture("45-photo-library.png");
  // The picked photo is decoded away from the window's thread; the walk
  // goes on when it has come.
  return driver_.tap(*picker->libraryButtons().front());
}

bool Demo::resetEverything() {
  launch_.delegate()->selectTabIndex(settings::kSettingsTabIndex);
  driver_.advance(0.6);
  settingsTab()->popToRootViewController(false);
  settingsTable()->scrollToRow({3, 3}, ui::ScrollPosition::Top, false);
  driver_.advance(0.3);
  if (!driver_.tapText("Reset Korvi! Zevavorad")) return false;
  driver_.advance(0.4);
  picture("48-reset-sheet.png");
  return driver_.clickSheetButton("Reset Korvi! Zevavorad");
}

void Demo::stepSettings() {
  auto signIn = std::dynamic_pointer_cast<contacts::VLAccountSettingsViewController>(
      launch_.delegate()->loginViewController());
  const bool signInShown = signIn && signIn->isViewLoaded() && launch_.delegate()->shownView() == signIn->view();
  // The sign-in screen's controls have moved in (slower after the tabs).
  auto controlsIn = [&] {
    if (!signInShown) return false;
    const auto field = signIn->passwordField();
    const ui::Rect at = field->convertRectTo(field->bounds(), nullptr);
    return at.maxY() < launch_.delegate()->window()->bounds().height();
  };
  auto stop = [this](const std::string& why) {
    say_("demo: " + why + "; the walk through the settings stops");
    next(Stage::Done);
  };
  switch (stage_) {
    case Stage::Settings:
      if (walkSettingsOptions()) {
        next(Stage::SignedOut);
      } else {
        stop("a settings screen was not as expected");
      }
      break;
    case Stage::SignedOut:
      if (controlsIn()) {
        driver_.advance(1);
        // The ID stays; the password is typed again.
        if (signIn->usernameField()->text().empty()) {
          driver_.tap(*signIn->usernameField());
          driver_.type("ann");
        }
        driver_.tap(*signIn->passwordField());
        driver_.type(password_);
        picture("42-signed-out.png");
        driver_.tap(*signIn->signInButton());
        next(Stage::SignedInAgain);
      } else if (waitedFor(kSettingsSignInLimit)) {
        stop("the sign-in screen did not come after Sign Out");
      }
      break;
    case Stage::SignedInAgain:
      // The tabs come back on the contact list.
      if (launch_.showingTabs() && launch_.delegate()->selectedTabIndex() != 0) launch_.delegate()->selectTabIndex(0);
      if (launch_.showingTabs() && demoListShows("bob") && !demoListShows("dave")) {
        driver_.advance(1);
        picture("42-signed-in-again.png");
        if (sendProblemReportAndChoosePhoto()) {
          next(Stage::PhotoPicked);
        } else {
          stop("the report or the picture screens were not as expected");
        }
      } else if (waitedFor(kSettingsSignInLimit)) {
        stop(std::string("signing in again did not bring the list back without dave (tabs ") +
             (launch_.showingTabs() ? "shown" : "not shown") + ", bob " + (demoListShows("bob") ? "shown" : "missing") +
             ", dave " + (demoListShows("dave") ? "shown" : "gone") + ")");
      }
      break;
    case Stage::PhotoPicked: {
      // The picker closes when the picked photo has come.
      auto status = contacts::VLMyStatusTableViewController::exists()
                        ? contacts::VLMyStatusTableViewController::sharedController()
                        : nullptr;
      if (status && !status->imagePicker()) {
        driver_.advance(0.6);
        picture("46-photo-chosen.png");
        if (driver_.tapText("Done")) {
          next(Stage::PhotoChosen);
        } else {
          stop("the status screen had no Done after the photo was chosen");
        }
      } else if (!status || waitedFor(kSettingsPhotoPicked)) {
        stop("the chosen photo did not come");
      }
      break;
    }
    case Stage::PhotoChosen:
      if (waitedFor(kSettingsPhotoSettle)) {
        picture("47-photo-on-bar.png");
        if (resetEverything()) {
          next(Stage::ResetDone);
        } else {
          stop("the reset sheet was not as expected");
        }
      }
      break;
    case Stage::ResetDone:
      if (controlsIn()) {
        driver_.advance(1);
        picture("49-reset-sign-in.png");
            next(Stage::Done);
      } else if (waitedFor(kSettingsResetLimit)) {
        stop("the sign-in screen did not come after Reset");
      }
      break;
    default:
      break;
  }
}

}  // namespace messenger
