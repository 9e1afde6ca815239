// The settings end to end, as a person walks them after the contact
// screens: Privacy's "Ignore Non-Contacts" on (kept on the messenger
// double), Offline Contacts off (dave's row goes), Sign Out and in again
// (both choices as left), a problem report with the logs (the session log at
// Send, the separator and the media log, byte for byte), a photo from the
// library as the own picture (uploaded, shown on the bar), the legal pages
// from the content host, and Reset (the stores, cookies and preferences
// gone, the address book kept, an empty sign-in that a restart keeps).
#include <gtest/gtest.h>

#include <fstream>

#include "base/core_data_manager.h"
#include "calls/kmedia_controller.h"
#include "calls/kvoice_account_table_view_controller.h"
#include "base/session_logger.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "end_to_end_fixture.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_data_cache_images.h"
#include "shell/features_manager.h"
#include "settings/vl_settings_choosers.h"
#include "settings/vl_settings_report_problem_view_controller.h"
#include "settings/vl_settings_tab_footer_view.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "ui/graphics_context.h"
#include "ui/media_services.h"
#include "ui/navigation_item.h"
#include "ui/web_view.h"

namespace {

using settings::VLSettingsTabNavigationController;

// A photo: a coloured ground with a light disc.
ui::Image settingsPhoto(ui::Color ground, double side) {
  ui::ImageContext ic({side, side});
  auto& g = ic.context();
  g.setFillColor(ground);
  g.fillRect(ui::Rect(0, 0, side, side));
  g.setFillColor(ui::Color::rgb255(250, 230, 200));
  g.beginPath();
  g.arc({side / 2, side / 2 + 10}, side / 4, 0, 6.283185307, true);
  g.closePath();
  g.fillPath();
  return ic.makeImage();
}

std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    addressBook_ = (fnd::Paths::home() / "AddressBook.json").string();
    std::ofstream(addressBook_) << "{\"people\": []}\n";
    // Two photos in the home's picture folder, the media SDK's log in the caches.
    const std::filesystem::path pictures = fnd::Paths::home() / "Pictures";
    std::filesystem::create_directories(pictures);
    photo_ = settingsPhoto(ui::Color::rgb255(230, 120, 20), 120);
    ASSERT_TRUE(photo_.writePNG(pictures / "demo-1.png"));
    ASSERT_TRUE(settingsPhoto(ui::Color::rgb255(20, 160, 120), 120).writePNG(pictures / "demo-2.png"));
    voiceLog_ = std::string("voice line 1\nvoice \x01\x02 line 2\n", 29);
    const std::filesystem::path voice = settings::VLSettingsReportProblemViewController::voiceLogPath();
    std::filesystem::create_directories(voice.parent_path());
    std::ofstream(voice, std::ios::binary) << voiceLog_;
  }
  std::map<std::string, std::shared_ptr<contacts::VLContactTableViewCell>> rows() const {
    std::map<std::string, std::shared_ptr<contacts::VLContactTableViewCell>> found;
    if (!contacts::VLContactsNavigationController::exists()) return found;
    auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
    if (!list || !list->isViewLoaded()) return found;
    for (const auto& cell : list->tableView()->visibleCells())
      if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell); row && row->identity())
        found[row->identity()->rawID()] = row;
    return found;
  }
  static std::shared_ptr<VLSettingsTabNavigationController> tab() { return VLSettingsTabNavigationController::sharedController(); }
  static std::shared_ptr<ui::TableView> table() { return tab()->tableViewController()->tableView(); }
  void showTab(int index) {
    launch_->delegate()->selectTabIndex(index);
    driver_->advance(0.5);
  }
  std::shared_ptr<ui::Switch> switchAt(int section, int row) {
    table()->scrollToRow({section, row}, ui::ScrollPosition::Middle, false);
    driver_->runUntilIdle();
    auto cell = std::dynamic_pointer_cast<settings::VLSwitchTableViewCell>(table()->cellForRow({section, row}));
    return cell ? cell->switchControl() : nullptr;
  }
  void showFooter() {
    table()->scrollToRow({3, 3}, ui::ScrollPosition::Top, false);
    driver_->advance(0.3);
  }
  std::string filterOnTheDouble() const {
    const messenger_double::Json prefs = messenger_->preferences();
    if (!prefs.contains("general") || !prefs["general"].contains("filterIMNonBuddies")) return "";
    return prefs["general"]["filterIMNonBuddies"].get<std::string>();
  }
  ui::Image photo_;
  std::string voiceLog_;
};

// Voice Settings under Options opens the voice account's screen, as the
// program composes it: grouped, on the media controller's account, with the
// voicemail section only while phone calls are off.
TEST_F(SettingsEndToEnd, VoiceSettingsOpensTheVoiceAccountsScreen) {
  run();
  ASSERT_TRUE(waitOn([&] { return launch_->showingTabs(); }));
  showTab(3);
  ASSERT_TRUE(driver_->selectRow(*table(), 2, 1));
  driver_->advance(0.5);
  auto voice = std::dynamic_pointer_cast<calls::KVoiceAccountTableViewController>(tab()->topViewController());
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->title(), "Voice Settings");
  EXPECT_EQ(voice->tableView()->style(), ui::TableViewStyle::Grouped);
  EXPECT_EQ(voice->accountInfo(), calls::KMediaController::sharedController()->userAccount());
  ASSERT_EQ(voice->sections().size(), 1u);
  EXPECT_EQ(voice->sections()[0]->sectionId, calls::KVoiceAccountTableViewController::kVoicemailSection);
  tab()->popViewController(false);
  driver_->advance(0.5);
  EXPECT_NE(std::dynamic_pointer_cast<calls::KVoiceAccountTableViewController>(tab()->topViewController()), voice);

  // Phone calls allowed: opened again, it has the balance and forwarding too.
  shell::VLFeaturesManager::sharedManager()->setSwitchAllowsPSTN(true);
  ASSERT_TRUE(driver_->selectRow(*table(), 2, 1));
  driver_->advance(0.5);
  voice = std::dynamic_pointer_cast<calls::KVoiceAccountTableViewController>(tab()->topViewController());
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->sections().size(), 3u);
  tab()->popViewController(false);
  shell::VLFeaturesManager::sharedManager()->setSwitchAllowsPSTN(false);
}

TEST_F(SettingsEndToEnd, PrivacyOfflineSignOutReportPhotoAndReset) {
  run();
  ASSERT_TRUE(waitOn([&] { return launch_->showingTabs() && rows().count("dave") && rows().count("bob"); }));

  // Privacy: "Ignore Non-Contacts" on, kept on the messenger double.
  showTab(3);
  ASSERT_TRUE(driver_->selectRow(*table(), 2, 0));
  driver_->advance(0.5);
  auto privacy = std::dynamic_pointer_cast<settings::VLSettingsPrivacyViewController>(tab()->topViewController());
  ASSERT_TRUE(privacy);
  auto ignore = std::dynamic_pointer_cast<ui::Switch>(privacy->tableView()->cellForRow({0, 0})->accessoryView());
  ASSERT_TRUE(ignore && driver_->tap(*ignore));
  ASSERT_TRUE(waitOn([&] { return filterOnTheDouble() == "yes"; }));
  tab()->popViewController(false);
  driver_->advance(0.5);

  // Busy and back to Available: the double hears each.
  ASSERT_TRUE(driver_->selectRow(*table(), 1, 1));
  ASSERT_TRUE(waitOn([&] { return messenger_->ownPresence().value("presenceState", -1) == 2; }))
      << messenger_->ownPresence().dump();
  ASSERT_TRUE(driver_->selectRow(*table(), 1, 0));
  ASSERT_TRUE(waitOn([&] { return messenger_->ownPresence().value("presenceState", -1) == 0; }))
      << messenger_->ownPresence().dump();

  // Offline Contacts off: dave (offline) leaves the list.
  auto offline = switchAt(2, 3);
  ASSERT_TRUE(offline && offline->isOn());
  ASSERT_TRUE(driver_->tap(*offline));
  showTab(0);
  ASSERT_TRUE(waitOn([&] { return rows().count("bob") && !rows().count("dave"); }));

  // The legal pages come from the content host, as text.
  showTab(3);
  ASSERT_TRUE(driver_->selectRow(*table(), 3, 1));
  driver_->advance(0.5);
  auto legal = std::dynamic_pointer_cast<settings::VLSettingsLegalViewController>(tab()->topViewController());
  ASSERT_TRUE(legal);
  ASSERT_TRUE(driver_->selectRow(*legal->tableView(), 0, 1));
  driver_->advance(0.5);
  auto page = std::dynamic_pointer_cast<ui::WebView>(tab()->topViewController()->view());
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitOn([&] { return !page->shownText().empty(); }));
  EXPECT_EQ(page->shownText().rfind("Privacy Policy", 0), 0u);
  tab()->popToRootViewController(false);
  driver_->advance(0.5);

  // Sign Out (one endpoint, ask every time: here, at once).
  showFooter();
  ASSERT_TRUE(driver_->tapText("Sign Out"));
  ASSERT_TRUE(waitOn([&] { return signInShown(); }));
  // The log-off goes out on the service's queue, not before the screen turns.
  ASSERT_TRUE(waitOn([&] { return !requestsTo("DELETE", "/v1/session").empty(); }));
  auto logoffs = requestsTo("DELETE", "/v1/session");
  EXPECT_NE(logoffs.back().body.find("\"logoffType\":0"), std::string::npos) << logoffs.back().body;
  EXPECT_FALSE(messaging::VLCredentialManagerKorvi::defaultManager()->haveCredentials());
  EXPECT_EQ(fnd::UserDefaults::standard().integer("fullPresenceState"), 0);

  // Signed in again: both choices as left, the flag from the login's preferences.
  signInOnTheScreen();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(signInScreen()->isSigningIn()) << "user " << signInScreen()->usernameField()->text() << " enabled "
                                             << signInScreen()->signInButton()->isEnabled();
  // The tabs open on Settings, the tab left; the list, off the screen until
  // then, is filled when Contacts is shown.
  ASSERT_TRUE(waitOn([&] { return launch_->showingTabs(); }));
  EXPECT_EQ(launch_->delegate()->selectedTabIndex(), settings::kSettingsTabIndex);
  showTab(0);
  ASSERT_TRUE(waitOn([&] { return rows().count("bob") && !rows().count("dave"); }))
      << "rows " << rows().size() << ", said:\n" << saidStartingWith("");
  EXPECT_TRUE(base::VLAppPreferences::sharedPreferences()->filterNonBuddyIMs());
  EXPECT_FALSE(base::VLAppPreferences::sharedPreferences()->displayOfflineContacts());
  EXPECT_EQ(filterOnTheDouble(), "yes");

  // Report Problem: the session log at Send, the separator and the media log.
  showTab(3);
  ASSERT_TRUE(driver_->selectRow(*table(), 3, 2));
  driver_->advance(0.5);
  auto report = std::dynamic_pointer_cast<settings::VLSettingsReportProblemViewController>(tab()->topViewController());
  ASSERT_TRUE(report);
  ASSERT_TRUE(driver_->type("The buzz plays twice"));
  const std::filesystem::path sessionLog = settings::VLSettingsReportProblemViewController::sessionLogPath();
  const std::string before = fileBytes(sessionLog);
  ASSERT_TRUE(report->navigationItem()->rightBarButtonItem()->sendAction());
  ASSERT_TRUE(waitOn([&] { return !requestsTo("POST", "/upload").empty(); }));
  const messenger_double::RecordedRequest sent = requestsTo("POST", "/upload").front();
  EXPECT_EQ(sent.queryValues("r"), std::vector<std::string>{"The buzz plays twice"});
  const size_t separator = sent.body.find(settings::kVLVoiceLogSeparator);
  ASSERT_NE(separator, std::string::npos);
  const std::string sessionPart = sent.body.substr(0, separator);
  EXPECT_GE(sessionPart.size(), before.size());
  EXPECT_EQ(fileBytes(sessionLog).compare(0, sessionPart.size(), sessionPart), 0) << "a prefix of the log after";
  // The media log as it was at Send: the lines it held before, then what the
  // SDK itself has written to it since it started.
  const std::string voicePart = std::string(settings::kVLVoiceLogSeparator) + voiceLog_;
  EXPECT_EQ(sent.body.compare(separator, voicePart.size(), voicePart), 0) << sent.body.substr(separator);
  EXPECT_NE(sent.body.find("Starting logging", separator), std::string::npos) << "the SDK's own log lines";

  // The bar's picture: a library photo, Done; uploaded, and the bar shows it.
  showTab(0);
  // The tab's switch and the bar settle on the main loop first: the picture
  // is tapped once it takes the tap (dimmed while the bar is connecting).
  std::shared_ptr<widgets::VLAvailabilityBar> bar;
  ASSERT_TRUE(waitOn([&] {
    bar = widgets::VLAvailabilityBarController::sharedController()->availabilityBar();
    return bar && bar->userIconView()->isEnabled() && driver_->tap(*bar->userIconView());
  }));
  ASSERT_TRUE(waitOn([] { return contacts::VLMyStatusTableViewController::exists(); }))
      << "picture enabled " << bar->userIconView()->isEnabled() << ", said:\n" << saidStartingWith("");
  auto status = contacts::VLMyStatusTableViewController::sharedController();
  const auto& items = status->displayImageItems();
  const int choose = static_cast<int>(std::find(items.begin(), items.end(), 2) - items.begin());
  ASSERT_TRUE(driver_->selectRow(*status->tableView(), 0, choose));
  driver_->advance(0.5);
  auto picker = status->imagePicker();
  ASSERT_TRUE(picker && picker->libraryButtons().size() == 2);
  ASSERT_TRUE(driver_->tap(*picker->libraryButtons()[0]));
  // The picked photo is decoded away from the window's thread.
  ASSERT_TRUE(waitOn([&] { return bool(status->newDisplayImage()); }));
  driver_->advance(0.5);
  ASSERT_TRUE(driver_->tapText("Done"));
  ASSERT_TRUE(waitOn([&] {
    for (const auto& request : pictures_.requests())
      if (request.method == "POST" && request.path == "/v1/displayImage/custom/korvi/ann") return true;
    return false;
  })) << "the custom upload";
  EXPECT_EQ(base::VLAppPreferences::sharedPreferences()->displayImageState(), 2);
  ASSERT_TRUE(waitOn([&] {
    const ui::Image shown = bar->userIconView()->currentBackgroundImage();
    if (!shown) return false;
    const ui::Color c = shown.pixel(shown.pixelWidth() / 4, shown.pixelHeight() / 4);
    return c.r > 0.8 && c.g > 0.35 && c.g < 0.6 && c.b < 0.25;  // the photo's orange ground
  })) << "the bar shows the photo: " << [&] {
    const ui::Image shown = bar->userIconView()->currentBackgroundImage();
    if (!shown) return std::string("none");
    const ui::Color c = shown.pixel(shown.pixelWidth() / 4, shown.pixelHeight() / 4);
    return std::to_string(shown.pixelWidth()) + "x" + std::to_string(shown.pixelHeight()) + " " + std::to_string(c.r) +
           "," + std::to_string(c.g) + "," + std::to_string(c.b);
  }();

  // Reset: the stores, cookies and preferences go; the address book stays.
  const std::filesystem::path contactsStore = model::VLDataCacheContacts::defaultCache()->databasePath();
  const std::filesystem::path imageStore = model::VLDataCacheImages::defaultCache()->databasePath();
  const std::filesystem::path objectStore = base::VLCoreDataManager::applicationDocumentsDirectory() /
                                            base::VLCoreDataManager::sharedManager().databaseFileName();
  const std::string book = fileBytes(addressBook_);
  ASSERT_TRUE(std::filesystem::exists(contactsStore));
  showTab(3);
  showFooter();
  ASSERT_TRUE(driver_->tapText("Reset Korvi! Zevavorad"));
  ASSERT_TRUE(driver_->sheet());
  ASSERT_TRUE(driver_->clickSheetButton("Reset Korvi! Zevavorad"));
  ASSERT_TRUE(waitOn([&] { return signInShown(); }));
  EXPECT_FALSE(std::filesystem::exists(contactsStore));
  EXPECT_FALSE(std::filesystem::exists(imageStore));
  EXPECT_FALSE(std::filesystem::exists(objectStore));
  EXPECT_FALSE(std::filesystem::exists(fnd::Paths::library() / "Cookies" / "Cookies.plist"));
  EXPECT_EQ(fnd::UserDefaults::standard().integer("fullPresenceState"), 0);
  EXPECT_FALSE(fnd::UserDefaults::standard().string("lastUserName"));
  EXPECT_EQ(fileBytes(addressBook_), book);
  EXPECT_EQ(signInScreen()->usernameField()->text(), "");

  // A restart stays at the empty sign-in.
  endRun();
  runWithoutPassword();
  driver_->advance(2);
  EXPECT_TRUE(signInShown());
  EXPECT_EQ(signInScreen()->usernameField()->text(), "");
  // The launch's address-book import ends before the process does.
  EXPECT_TRUE(waitOn([&] { return said("address book imported"); }));
}

// Two endpoints signed in (the login reply's count): Sign Out asks where,
// and "Sign out everywhere" logs off with type 2.
TEST_F(SettingsEndToEnd, TwoEndpointsAskWhereAndEverywhereLogsOffAll) {
  messenger_->setEndpoints(2);
  run();
  ASSERT_TRUE(waitOn([&] { return launch_->showingTabs() && rows().count("bob"); }));
  showTab(3);
  showFooter();
  ASSERT_TRUE(driver_->tapText("Sign Out"));
  auto sheet = driver_->sheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->tag(), settings::kSignOutSheetTag);
  EXPECT_TRUE(requestsTo("DELETE", "/v1/session").empty()) << "nothing before the answer";
  ASSERT_TRUE(driver_->clickSheetButton("Sign out everywhere"));
  ASSERT_TRUE(waitOn([&] { return !requestsTo("DELETE", "/v1/session").empty(); }));
  EXPECT_EQ(requestsTo("DELETE", "/v1/session").back().body, R"({"logoffType":2})");
  ASSERT_TRUE(waitOn([&] { return signInShown(); }));
  EXPECT_FALSE(messaging::VLCredentialManagerKorvi::defaultManager()->haveCredentials());
}

}  // namespace
