// The Voice Settings screen: its sections by the phone-calls feature, rows
// that follow only the account, forwarding set and cleared from the screen
// against the voice account double, voicemail choices and the profile page,
// taps without network, refresh, and errors reaching the window's alert.
#include "calls/kvoice_account_table_view_controller.h"

#include <gtest/gtest.h>

#include "calls/kmedia_configuration_loaders.h"
#include "calls/kmedia_errors.h"
#include "calls/vl_error_alert_view.h"
#include "fnd/bundle.h"
#include "calls/voice_responder_additions.h"
#include "support/voice_settings_fixture.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/bar_button_item.h"
#include "ui/device.h"
#include "ui/navigation_item.h"

namespace {

using calls::KVoiceAccountTableViewController;
using calls_test::VoiceSettingsFixture;
using ShownRows = std::vector<std::string>;
namespace vad = voice_account_double;

// Opens the settings screen on an account and compares its table with lists of strings, in which a
// leading tick marks the chosen row. Values set on the account reach the rows directly, while taps
// and typing send requests to the voice account double, whose answers come back through the
// account. The rows must change only with those answers, so several tests delay them and read the
// table before and after. Opening the screen sends no request by itself.
constexpr uint32_t kVsPhoneCalls = calls::kVoicePhoneCallsFeature;
// Section indexes with the phone-calls feature.
constexpr int kVsBalanceSection = 0;
// These indexes hold only with the phone-calls feature. Without it voicemail is the sole section
// and has index 0, which is why tests that open(0) use a plain 0.
constexpr int kVsVoicemailSection = 1;
constexpr int kVsForwardingSection = 2;

// Builds the list in the form the account takes: one dictionary per address, in the order given,
// with the address and whether it is the selected one.
fnd::Array vsVoicemailOf(std::initializer_list<std::pair<const char*, bool>> entries) {
  fnd::Array info;
  for (const auto& [email, selected] : entries) info.push_back(fnd::Dict{{"email", email}, {"selected", selected}});
  return info;
}

// A null number gives forwarding switched off with no number key at all; "+1408" gives forwarding
// switched on together with that number.
fnd::Dict vsForwardingTo(const char* number) {
  if (!number) return fnd::Dict{{"forwardIncomingCalls", false}};
  return fnd::Dict{{"forwardIncomingCalls", true}, {"callForwardingNumber", number}};
}

// Adds the typing of a forwarding number to the fixture. The helper's assertions end only the
// helper and not the calling test, which notices through its own checks.
class VoiceSettingsScreenTest : public VoiceSettingsFixture {
 protected:
  // Types into the forwarding section's "Add New..." row and presses Done.
  void typeForwardingNumber(const std::string& number) {
    // The row for a new number is always looked up as the last of the section, since the number
    // rows above it come and go.
    auto table = screen->tableView();
    auto cell = std::dynamic_pointer_cast<calls::AddNewTableViewCell>(
        table->cellForRow({kVsForwardingSection, table->numberOfRows(kVsForwardingSection) - 1}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver->tap(*cell->textField()));
    // Typing goes to whichever field has the keyboard, so the field must have taken it before any
    // text is sent.
    ASSERT_TRUE(cell->textField()->isFirstResponder());
    driver->type(number);
    driver->pressReturn();
  }
};

TEST_F(VoiceSettingsScreenTest, SectionsFollowThePhoneCallsFeatureOfTheMomentItWasMade) {
  open(kVsPhoneCalls);
  EXPECT_EQ(screen->title(), "Voice Settings");
  EXPECT_EQ(shownTitles(), (ShownRows{"Callvane Balance", "Voicemail To:", "Forward Calls:"}));
  // What the balance row shows until the account has been told a balance.
  EXPECT_EQ(shownRows(kVsBalanceSection), ShownRows{"-.--"});
  EXPECT_EQ(shownRows(kVsVoicemailSection), ShownRows{"Add New..."});
  EXPECT_EQ(shownRows(kVsForwardingSection), (ShownRows{"✓ Do not forward Calls", "Add New..."}));

  // The same account gets a second screen, now without the feature: two of the three sections are
  // gone and voicemail has moved up to index 0.
  open(0);
  EXPECT_EQ(shownTitles(), ShownRows{"Voicemail To:"});
  EXPECT_EQ(shownRows(0), ShownRows{"Add New..."});
  // Looked up by its id, the section is absent altogether and not just left out of the table.
  EXPECT_FALSE(screen->sectionWithId(KVoiceAccountTableViewController::kForwardingSection));
  // The account's forwarding and balance reach no section that is not there.
  account->setCallForwardingInfo(vsForwardingTo("+1408"));
  account->handleAccountInformationUpdateWithData("<b><account>Active</account></b>");
  EXPECT_EQ(shownTitles(), ShownRows{"Voicemail To:"});
}

TEST_F(VoiceSettingsScreenTest, ANewScreenStartsFromTheAccountsCurrentValues) {
  // Both values are set before the screen exists, so the rows can only come from the screen
  // reading the account when it is made.
  account->setVoicemailInfo(vsVoicemailOf({{"ann@example.com", false}, {"ann.work@example.com", true}}));
  account->setCallForwardingInfo(vsForwardingTo("+14085551212"));
  open(kVsPhoneCalls);
  EXPECT_EQ(shownRows(kVsVoicemailSection), (ShownRows{"ann@example.com", "✓ ann.work@example.com", "Add New..."}));
  EXPECT_EQ(shownRows(kVsForwardingSection), (ShownRows{"Do not forward Calls", "✓ +14085551212", "Add New..."}));
}

TEST_F(VoiceSettingsScreenTest, ForwardingRowsFollowWhatTheAccountReports) {
  open(kVsPhoneCalls);
  // The steps build on each other and their order matters: numbers gather while forwarding stays
  // on, keeping their order as the tick moves between them. Switching it off drops them all, and a
  // second report of off changes nothing.
  struct Step {
    const char* number;  // null: forwarding off
    ShownRows rows;
  };
  const Step steps[] = {
      {"+1408", {"Do not forward Calls", "✓ +1408", "Add New..."}},
      // A number typed earlier stays while forwarding stays on.
      {"+1650", {"Do not forward Calls", "+1408", "✓ +1650", "Add New..."}},
      {"+1408", {"Do not forward Calls", "✓ +1408", "+1650", "Add New..."}},
      {nullptr, {"✓ Do not forward Calls", "Add New..."}},
      {nullptr, {"✓ Do not forward Calls", "Add New..."}},
  };
  for (const auto& step : steps) {
    account->setCallForwardingInfo(vsForwardingTo(step.number));
    EXPECT_EQ(shownRows(kVsForwardingSection), step.rows) << (step.number ? step.number : "off");
  }
}

TEST_F(VoiceSettingsScreenTest, ForwardingSetAndClearedFromTheScreenReachesTheServer) {
  open(kVsPhoneCalls);
  // The answers are held back so that the taps' own runs of the loop cannot
  // take them in before the rows are read.
  double_->delay("", vad::kForwardingSetRoute, std::chrono::milliseconds(1000));
  // Typed with spaces, while the account and the row later show it as +14085551212. Until the
  // answer comes, the row keeps the text exactly as typed.
  typeForwardingNumber("+1 408 555 1212");
  // Nothing changes before the server's answer but the typed text.
  EXPECT_EQ(shownRows(kVsForwardingSection), (ShownRows{"✓ Do not forward Calls", "+1 408 555 1212"}));
  // With the answer the number gets a row of its own with the tick, and an empty row for the next
  // number returns below it.
  ASSERT_TRUE(waitForRows(kVsForwardingSection, {"Do not forward Calls", "✓ +14085551212", "Add New..."}))
      << testing::PrintToString(shownRows(kVsForwardingSection));
  // Read from the double itself, so the setting is known to have arrived and not merely to be
  // shown.
  EXPECT_TRUE(double_->account().forwarding);
  EXPECT_EQ(double_->account().forwardingNumber, "+14085551212");

  double_->delay("", vad::kForwardingOffRoute, std::chrono::milliseconds(1000));
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), kVsForwardingSection, 0));
  // Row 0 was chosen, but the tick stays with the number until the server has confirmed the
  // change.
  EXPECT_EQ(shownRows(kVsForwardingSection), (ShownRows{"Do not forward Calls", "✓ +14085551212", "Add New..."}));
  ASSERT_TRUE(waitForRows(kVsForwardingSection, {"✓ Do not forward Calls", "Add New..."}))
      << testing::PrintToString(shownRows(kVsForwardingSection));
  EXPECT_FALSE(double_->account().forwarding);
  // Each change takes two requests, one for the crumb and then the one that uses it, and a crumb
  // is fetched anew for the second change. Comparing the full list also rules out extra requests.
  EXPECT_EQ(requestLines(), (ShownRows{"GET /callforward/justcrumb.php", "POST /callforward/api.php?_method=set",
                                  "GET /callforward/justcrumb.php", "POST /callforward/api.php?_method=off"}));
}

TEST_F(VoiceSettingsScreenTest, TypingDeselectsTheChosenRowAndAnEmptyNumberSendsNothing) {
  account->setVoicemailInfo(vsVoicemailOf({{"ann@example.com", false}}));
  open(kVsPhoneCalls);
  // Holds back the voicemail answer, so that the chosen row is still selected when the typing
  // begins.
  double_->delay("", vad::kVoicemailPath, std::chrono::milliseconds(1000));
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), kVsVoicemailSection, 0));
  ASSERT_TRUE(screen->tableView()->indexPathForSelectedRow());
  // Taps the field and presses Done without text: beginning to type takes the selection away, and
  // the empty number must not be sent.
  typeForwardingNumber("");
  EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());
  EXPECT_FALSE(account->callForwardingLoader()->isLoading());
  // Waits for the voicemail request that the tap did cause; after that, any other path in the list
  // would be a forwarding request.
  ASSERT_TRUE(double_->waitForRequests(1, std::chrono::seconds(5)));
  for (const auto& request : double_->requests()) EXPECT_EQ(request.path, vad::kVoicemailPath);
}

// An error reported on a view is passed up through its parents until a window shows it. The report
// is made on the inner view, two levels below the window.
TEST_F(VoiceSettingsScreenTest, ReportsFromAnyViewClimbToItsWindow) {
  auto outer = ui::View::create(ui::Rect(0, 0, 100, 100));
  auto inner = ui::View::create(ui::Rect(0, 0, 10, 10));
  outer->addSubview(inner);
  auto error = fnd::Error::make(calls::kKMediaErrorDomain, 3001);
  // The views are not in a window yet, so the report has nowhere to go: no alert comes back and
  // none is shown. The cast makes the call go to the version that takes a responder.
  EXPECT_FALSE(calls::reportError(static_cast<ui::Responder&>(*inner), error));
  EXPECT_FALSE(driver->alert());
  window->addSubview(outer);
  auto alert = calls::reportError(static_cast<ui::Responder&>(*inner), error);
  ASSERT_TRUE(alert);
  EXPECT_EQ(driver->alert(), alert);
  EXPECT_EQ(alert->error(), error);
}

TEST_F(VoiceSettingsScreenTest, ChoosingAnotherForwardingRowAsksForIt) {
  // The double starts with forwarding to +1408, while the account on this side is given its values
  // separately below.
  double_->setAccount({"ann", "kv", true, "+1408", {}});
  open(kVsPhoneCalls);
  // Two reports in a row leave two number rows, with the tick on +1650. Row 1 is then +1408, a
  // known number that is not the chosen one.
  account->setCallForwardingInfo(vsForwardingTo("+1408"));
  account->setCallForwardingInfo(vsForwardingTo("+1650"));
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), kVsForwardingSection, 1));
  ASSERT_TRUE(waitForRows(kVsForwardingSection, {"Do not forward Calls", "✓ +1408", "+1650", "Add New..."}))
      << testing::PrintToString(shownRows(kVsForwardingSection));
  EXPECT_EQ(double_->account().forwardingNumber, "+1408");
}

TEST_F(VoiceSettingsScreenTest, ChoosingAVoicemailAddressSelectsItOnTheServer) {
  // The double and the account are given the same two addresses, so the choice made on the screen
  // is one the server knows.
  double_->setAccount({"ann", "kv", false, "", {{"ann@example.com", true}, {"ann.work@example.com", false}}});
  account->setVoicemailInfo(vsVoicemailOf({{"ann@example.com", true}, {"ann.work@example.com", false}}));
  open(0);
  double_->delay("", vad::kVoicemailPath, std::chrono::milliseconds(1000));
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), 0, 1));
  // The tick must wait for the answer, as it does for forwarding.
  EXPECT_EQ(shownRows(0), (ShownRows{"✓ ann@example.com", "ann.work@example.com", "Add New..."}));
  ASSERT_TRUE(waitForRows(0, {"ann@example.com", "✓ ann.work@example.com", "Add New..."}))
      << testing::PrintToString(shownRows(0));
  // The request carries the chosen address itself, not its place in the list.
  EXPECT_EQ(double_->requests().back().field("em"), "ann.work@example.com");
}

TEST_F(VoiceSettingsScreenTest, VoicemailAddNewOpensTheProfilePageThroughTheURLsTable) {
  open(kVsPhoneCalls);
  // The account has no addresses here, so row 0 is already "Add New...".
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), kVsVoicemailSection, 0));
  ASSERT_FALSE(ui::Application::shared().openedURLs().empty());
  // With no entry in the table the key itself is opened as the address.
  EXPECT_EQ(ui::Application::shared().openedURLs().back(), calls::kVoiceProfileEmailPage);
  EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());

  // An entry in the "URLs" table replaces the page, and it is looked up at each tap: the screen
  // already open uses the new one.
  fnd::Bundle::setLocalized("URLs", calls::kVoiceProfileEmailPage, "http://127.0.0.1:9/profile");
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), kVsVoicemailSection, 0));
  EXPECT_EQ(ui::Application::shared().openedURLs().back(), "http://127.0.0.1:9/profile");
  // The page is opened by the application, so nothing is asked of the voice account's server.
  EXPECT_EQ(double_->requestCount(), 0u);
}

TEST_F(VoiceSettingsScreenTest, WithoutNetworkTapsOnlyDeselectAndTypingIsRefused) {
  account->setVoicemailInfo(vsVoicemailOf({{"ann@example.com", true}}));
  account->setCallForwardingInfo(vsForwardingTo("+1408"));
  open(kVsPhoneCalls);
  // Switched off after the screen has opened, so it is each action that has to look at the
  // network, not only the screen's creation.
  app->network = false;
  // One row of every kind: the balance, a voicemail address, the voicemail's "Add New...",
  // forwarding off, and a number.
  const ui::IndexPath taps[] = {{kVsBalanceSection, 0}, {kVsVoicemailSection, 0}, {kVsVoicemailSection, 1}, {kVsForwardingSection, 0}, {kVsForwardingSection, 1}};
  for (auto ip : taps) {
    ASSERT_TRUE(driver->selectRow(*screen->tableView(), ip.section, ip.row));
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow()) << ip.section << "." << ip.row;
  }
  auto cell = std::dynamic_pointer_cast<calls::AddNewTableViewCell>(screen->tableView()->cellForRow({kVsForwardingSection, 2}));
  ASSERT_TRUE(cell);
  driver->tap(*cell->textField());
  // Without network the field refuses the keyboard, so no number can be typed that could not be
  // sent.
  EXPECT_FALSE(cell->textField()->isFirstResponder());
  screen->navigationItem()->rightBarButtonItem()->sendAction();
  // Lets anything the refresh button may have started run, so that the checks below would see it.
  driver->runUntilIdle();
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
  EXPECT_FALSE(account->callForwardingLoader()->isLoading());
  EXPECT_FALSE(account->voicemailLoader()->isLoading());
  EXPECT_EQ(double_->requestCount(), 0u);
  EXPECT_EQ(shownRows(kVsForwardingSection), (ShownRows{"Do not forward Calls", "✓ +1408", "Add New..."}));
}

TEST_F(VoiceSettingsScreenTest, TheRefreshButtonReloadsBothSettings) {
  // Only the double knows these settings; the account has none, so the rows can show them only
  // after a reload.
  double_->setAccount({"ann", "kv", true, "+14085551212", {{"ann@example.com", true}}});
  open(kVsPhoneCalls);
  auto refresh = screen->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->systemItem(), ui::SystemItem::Refresh);
  ASSERT_TRUE(refresh->sendAction());
  // One press loads both, in either order, so each section is waited for on its own.
  ASSERT_TRUE(waitForRows(kVsForwardingSection, {"Do not forward Calls", "✓ +14085551212", "Add New..."}));
  ASSERT_TRUE(waitForRows(kVsVoicemailSection, {"✓ ann@example.com", "Add New..."}));
}

TEST_F(VoiceSettingsScreenTest, ABalanceShowsAtTheTablesNextReload) {
  open(kVsPhoneCalls);
  account->handleAccountInformationUpdateWithData(
      "<billing><account>Active</account><callvane><bal><currency>$</currency><amount>12.50</amount></bal>"
      "</callvane></billing>");
  // The account has the balance by now, but a balance alone does not reload the table, so the row
  // still shows the placeholder.
  EXPECT_EQ(shownRows(kVsBalanceSection), ShownRows{"-.--"});
  // A voicemail change does reload the table, and the balance row then shows the currency followed
  // by the amount.
  account->setVoicemailInfo(vsVoicemailOf({{"ann@example.com", true}}));
  EXPECT_EQ(shownRows(kVsBalanceSection), ShownRows{"$12.50"});
}

TEST_F(VoiceSettingsScreenTest, ServerErrorsReachTheWindowsAlertAndTheRowsStay) {
  account->setCallForwardingInfo(vsForwardingTo("+1408"));
  open(kVsPhoneCalls);
  // The server will answer the request to stop forwarding with the result -6, which reaches the
  // alert as the error code 2006.
  double_->misbehave("POST", vad::kForwardingOffRoute, {vad::Misbehaviour::Kind::Result, -6});
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), kVsForwardingSection, 0));
  // The alert comes only after the requests have run, so it is waited for and not read at once.
  ASSERT_TRUE(waitFor([&] { return driver->alert() != nullptr; }));
  auto alert = std::dynamic_pointer_cast<calls::VLErrorAlertView>(driver->alert());
  ASSERT_TRUE(alert);
  ASSERT_TRUE(alert->error());
  EXPECT_EQ(alert->error()->code(), 2006);
  EXPECT_EQ(alert->message(), calls::errorAlertMessage(alert->error()));
  // The refused change leaves the tick where it was.
  EXPECT_EQ(shownRows(kVsForwardingSection), (ShownRows{"Do not forward Calls", "✓ +1408", "Add New..."}));
}

// Both screens use the same account, which has one delegate. The newer screen has taken that
// place, so the older one may give it up only if it still holds it; otherwise errors would reach
// nobody.
TEST_F(VoiceSettingsScreenTest, AnOlderScreenReleasedLaterLeavesTheNewerOneTheAccountsDelegate) {
  auto older = KVoiceAccountTableViewController::initWithStyle(seams(kVsPhoneCalls));
  open(kVsPhoneCalls);
  older.reset();
  // The cast gives the address of the delegate part of the screen, which can differ from that of
  // the whole object.
  ASSERT_EQ(account->delegate().get(), static_cast<calls::KMediaAccountDelegate*>(screen.get()));
  // Called directly on the remaining screen, to show that it still turns an account error into an
  // alert.
  screen->mediaAccountDidFailUpdatingWithError(*account, fnd::Error::make(calls::kKMediaErrorDomain, 2000));
  EXPECT_TRUE(driver->alert());
}

TEST_F(VoiceSettingsScreenTest, TheForwardingFieldIsADoneFieldLikeItsSiblingsThatStartsEmpty) {
  open(kVsPhoneCalls);
  auto table = screen->tableView();
  // With forwarding off, row 1 is the one for a new number, right below "Do not forward Calls".
  auto cell = std::dynamic_pointer_cast<calls::AddNewTableViewCell>(table->cellForRow({kVsForwardingSection, 1}));
  ASSERT_TRUE(cell);
  auto field = cell->textField();
  EXPECT_EQ(cell->reuseIdentifier(), "AddNewCell");
  EXPECT_EQ(cell->selectionStyle(), ui::CellSelectionStyle::None);
  EXPECT_EQ(field->traits().returnKeyType, ui::ReturnKeyType::Done);
  EXPECT_EQ(field->traits().autocapitalization, ui::Autocapitalization::None);
  // Its text is drawn like every other row's: the same font as the labels
  // of the rows above it (the voicemail's "Add New..." among them), starting
  // where they start, centred in the row.
  for (ui::IndexPath sibling : {ui::IndexPath{kVsForwardingSection, 0}, ui::IndexPath{kVsVoicemailSection, 0}}) {
    auto row = table->cellForRow(sibling);
    ASSERT_TRUE(row);
    EXPECT_EQ(field->font(), row->textLabel()->font()) << sibling.section;
    EXPECT_EQ(field->frame().x(), row->textLabel()->frame().x()) << sibling.section;
  }
  // The frame's middle is compared with that of the content view, so the check holds for any row
  // height.
  EXPECT_DOUBLE_EQ(field->frame().midY(), cell->contentView()->bounds().midY());
  // A field lower than one line of its font would cut the text it shows.
  EXPECT_GE(field->frame().height(), field->font().lineHeight());
  ASSERT_TRUE(driver->tap(*field));
  // "Add New..." is only what the resting row shows; once tapped, the field holds no text that
  // would have to be deleted first.
  EXPECT_EQ(field->text(), "");
}

TEST_F(VoiceSettingsScreenTest, OnTheTabletTheScreenAsksForThePopoversSize) {
  // Set before the screen is made, so the size it asks for is that of the tablet.
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  open(0);
  EXPECT_EQ(screen->contentSizeForViewInPopover(), (ui::Size{320, 480}));
}

// Builds its own navigation controller in place of open(), because the bar has to be hidden before
// the settings screen is pushed.
TEST_F(VoiceSettingsScreenTest, TheNavigationBarHiddenBeforeIsShownAndHiddenAgain) {
  auto root = std::make_shared<ui::ViewController>();
  navigation = ui::NavigationController::create(root);
  navigation->setNavigationBarHidden(true);
  window->setRootViewController(navigation);
  driver->runUntilIdle();
  screen = KVoiceAccountTableViewController::initWithStyle(seams(kVsPhoneCalls));
  navigation->pushViewController(screen, false);
  driver->advance(0.5);
  // The screen remembers how it found the bar, which is hidden, while the bar itself is shown for
  // as long as the screen is on top.
  EXPECT_TRUE(screen->isNavigationBarHidden());
  EXPECT_FALSE(navigation->isNavigationBarHidden());
  // Leaving puts back the remembered state, so the screen below gets its hidden bar again.
  navigation->popViewController(false);
  driver->advance(0.5);
  EXPECT_TRUE(navigation->isNavigationBarHidden());
}

}  // namespace
