// A contact's details in display mode: which sections and action rows each
// kind of contact gets, what the rows show, and what a tap on each row does
// (conversations, calls, connectors, the telephony rules, the Add SMS number).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contact_detail_cells.h"
#include "fnd/bundle.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_email.h"
#include "support/contacts_fixture.h"
#include "ui/alert_view.h"
#include "ui/navigation_controller.h"

namespace contacts {
namespace {

using model::VLIdentityPtr;

// Puts the details screen in the window in display mode and checks what its table shows and what a
// tap on each row sets off. A test fills the log with the state the screen reads (own account,
// call support, telephony), then show() builds the screen on the log's seams, tap() selects a row,
// and the seam calls recorded in the log are compared. State that shapes the page has to be set
// before show(). Section numbers given to tap(), rowText() and identityRow() are positions in the
// table, which differ from the section types when a kind of identity is absent.
class ContactDetails : public ui::testing::UiFixture {
 protected:
  ContactDetails() {
    bob = model::VLIdentityKIM::identityWithIdentifier("bob");
    bob->setFirstName("Bob");
    bob->setLastName("Lee");
  }
  // This body runs before the fields are destroyed, so the window lets go of the screen while the
  // log its seams come from still exists. The reset drops the localized labels that one test
  // installs, so that "home" reads plainly in the tests after it.
  ~ContactDetails() override {
    window->setRootViewController(nullptr);
    fnd::Bundle::resetOverrides();
  }

  model::VLContactPtr contactWith(const std::vector<VLIdentityPtr>& identities) {
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities(identities);
    return contact;
  }
  std::shared_ptr<model::VLIdentityTelephone> phone(const std::string& number, const std::string& label) {
    auto identity = model::VLIdentityTelephone::identityWithIdentifier(number);
    identity->setLabel(label);
    return identity;
  }

  // The screen on a navigation stack in the window, showing the contact.
  std::shared_ptr<VLContactDetailsViewController> show(const model::VLContactPtr& contact) {
    // Each call makes a new screen, so one test can show several contacts in turn. A table or cell
    // fetched before the call belongs to the previous screen and has to be fetched again.
    details = VLContactDetailsViewController::create(log.seams());
    details->setCurrentContact(contact);
    details->setMode(kVLContactDetailsModeDisplay);
    window->setRootViewController(ui::NavigationController::create(details));
    driver->runUntilIdle();
    return details;
  }
  std::string rowText(int section, int row) {
    auto cell = details->mainTableView()->cellForRow({section, row});
    // A missing cell, or one without a text label, gives an empty string, so a wrong row count
    // shows up as a failed comparison and not as a null dereference.
    return cell && cell->textLabel() ? cell->textLabel()->text() : std::string();
  }
  // Null when there is no such row or the row is of another cell class. The tests dereference the
  // result directly, so it is meant for rows of the identity sections.
  std::shared_ptr<VLFavoritableTableViewCell> identityRow(int section, int row) {
    return std::dynamic_pointer_cast<VLFavoritableTableViewCell>(details->mainTableView()->cellForRow({section, row}));
  }
  bool tap(int section, int row) { return driver->selectRow(*details->mainTableView(), section, row); }

  testing::SeamLog log;
  std::shared_ptr<model::VLIdentityKIM> bob;
  std::shared_ptr<VLContactDetailsViewController> details;
};

// The sections are the expected type identifiers in table order: 0 actions, 1 calls, 2 IM
// accounts, 3 phone numbers, 4 e-mail addresses. The actions are the expected texts of the rows in
// section 0, from the top.
struct RowCase {
  const char* name;
  bool im, email, phone, own;
  std::vector<int> sections;
  std::vector<std::string> actions;
};

TEST_F(ContactDetails, SectionsAndActionRowsFollowTheKindOfContact) {
  const std::vector<RowCase> cases = {
      {"IM only", true, false, false, false, {0, 1, 2}, {"Send IM", "Send SMS"}},
      {"IM and e-mail", true, true, false, false, {0, 1, 2, 4}, {"Send IM", "Send SMS", "Send Email"}},
      {"no IM", false, false, true, false, {0, 1, 3}, {"Send SMS"}},
      {"no IM, e-mail", false, true, true, false, {0, 1, 3, 4}, {"Send SMS", "Send Email"}},
      {"own contact", true, false, false, true, {0, 1, 2}, {}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VLIdentityPtr> identities;
    if (c.im) identities.push_back(bob);
    if (c.email) identities.push_back(model::VLIdentityEmail::identityWithIdentifier("bob@example.com"));
    if (c.phone) identities.push_back(phone("4155550100", "work"));
    auto contact = contactWith(identities);
    // Both are set again for each case, because the log outlives the screens and an own contact
    // left over would change the next case.
    log.me = c.own ? bob : nullptr;
    log.meContact = c.own ? contact : nullptr;
    // Calls are supported in every case, so an empty calls section must come from the missing IM
    // account or from the contact being the user's own.
    log.callSupport["bob"] = {true, true};
    show(contact);
    // A kind without identities drops out and the later ones move up, while the actions and calls
    // sections stay even when they have no rows. For "no IM" the list is 0, 1, 3: the phone
    // numbers sit at table position 2 although their type is 3.
    EXPECT_EQ(details->tableSectionTypeIdentifiers(), c.sections);
    auto table = details->mainTableView();
    ASSERT_EQ(table->numberOfRows(0), static_cast<int>(c.actions.size()));
    for (size_t row = 0; row < c.actions.size(); ++row) EXPECT_EQ(rowText(0, static_cast<int>(row)), c.actions[row]);
    EXPECT_EQ(details->title(), c.own ? "My Details" : "Details");
    // The own contact offers no calls and no merge.
    EXPECT_EQ(table->numberOfRows(1), c.own || !c.im ? 0 : 2);
    EXPECT_EQ(details->mergeButton() != nullptr, !c.own);
    EXPECT_EQ(details->isMe(), c.own);
  }
}

TEST_F(ContactDetails, CallRowsFollowWhatTheMessengerAccountSupports) {
  struct CallCase {
    bool voice, video;
    std::vector<std::string> rows;
  };
  for (const CallCase& c : std::vector<CallCase>{{true, false, {"Voice Call"}},
                                                 {false, true, {"Video Call"}},
                                                 {true, true, {"Voice Call", "Video Call"}},
                                                 {false, false, {}}}) {
    // Rows close up when a kind of call is missing: with video alone, "Video Call" is row 0, and
    // with both it is row 1. A row number by itself therefore doesn't tell the kind of call.
    log.callSupport["bob"] = {c.voice, c.video};
    show(contactWith({bob}));
    ASSERT_EQ(details->mainTableView()->numberOfRows(1), static_cast<int>(c.rows.size()));
    for (size_t row = 0; row < c.rows.size(); ++row) EXPECT_EQ(rowText(1, static_cast<int>(row)), c.rows[row]);
  }
  // A tap calls bob by his ID.
  log.callSupport["bob"] = {true, true};
  // The last case above left a screen without call rows, so a new one is shown after the support
  // is changed.
  show(contactWith({bob}));
  ASSERT_TRUE(tap(1, 0));
  ASSERT_TRUE(tap(1, 1));
  EXPECT_EQ(log.voiceCalls, std::vector<std::string>{"bob"});
  EXPECT_EQ(log.videoCalls, std::vector<std::string>{"bob"});
}

TEST_F(ContactDetails, IdentityRowsShowTheirLabelsValuesAndStars) {
  auto home = phone("4155550100", "home");
  home->setIsFavorite(true);
  auto boat = phone("4155550101", "boat");
  auto bare = phone("4155550102", "");
  auto mail = model::VLIdentityEmail::identityWithIdentifier("bob@example.com");
  mail->setLabel("work");
  show(contactWith({bob, home, boat, bare, mail}));
  ASSERT_EQ(details->tableSectionTypeIdentifiers(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(identityRow(2, 0)->value(), "bob");
  EXPECT_EQ(identityRow(2, 0)->label(), bob->networkDisplayName());
  std::vector<std::string> labels, values;
  for (int row = 0; row < 3; ++row) {
    labels.push_back(identityRow(3, row)->label());
    values.push_back(identityRow(3, row)->value());
  }
  // "home" and no label read "home"; another label stays as it is.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"boat", "home", "home"}));
  // The value shown may be formatted, so only a run of digits common to the three numbers is
  // looked for.
  for (const auto& value : values) EXPECT_NE(value.find("555"), std::string::npos) << value;
  EXPECT_EQ(identityRow(4, 0)->label(), "work");
  EXPECT_EQ(identityRow(4, 0)->value(), "bob@example.com");
  int stars = 0;
  // Adds one for each starred row, so the check holds wherever the favourite number stands: only
  // the first phone was marked, and the sum is 1.
  for (int row = 0; row < 3; ++row) stars += identityRow(3, row)->favorited();
  EXPECT_EQ(stars, 1);

  // The labels are looked up under their own keys.
  fnd::Bundle::setLocalized("Localizable", "home phone", "home (phone)");
  // Phones and addresses use separate keys for the same word, so an empty label becomes "home
  // (phone)" for a number and "home (mail)" for an address. Labels without a text of their own,
  // such as "school", come back unchanged.
  fnd::Bundle::setLocalized("Localizable", "home e-mail", "home (mail)");
  EXPECT_EQ(VLContactDetailsViewController::phoneLabelText("home"), "home (phone)");
  EXPECT_EQ(VLContactDetailsViewController::phoneLabelText(""), "home (phone)");
  EXPECT_EQ(VLContactDetailsViewController::phoneLabelText("mobile"), "mobile");
  EXPECT_EQ(VLContactDetailsViewController::emailLabelText(""), "home (mail)");
  EXPECT_EQ(VLContactDetailsViewController::emailLabelText("other"), "other");
  EXPECT_EQ(VLContactDetailsViewController::emailLabelText("school"), "school");
}

TEST_F(ContactDetails, OddTextIsShownAsTyped) {
  // Quotes, an apostrophe and a character outside the basic plane, to show that the value is
  // neither escaped nor cut on its way to the cell. The ID below does the same for length.
  const std::string quoted = "\"O'Neil\" 😀";
  const std::string longID(1000, 'x');
  auto odd = model::VLIdentityKIM::identityWithIdentifier(longID);
  auto mail = model::VLIdentityEmail::identityWithIdentifier(quoted);
  show(contactWith({odd, mail}));
  EXPECT_EQ(identityRow(2, 0)->value(), longID);
  EXPECT_EQ(identityRow(3, 0)->value(), quoted) << "section 3 is the e-mail one here (no phone numbers)";
}

TEST_F(ContactDetails, InstantMessagesOnlyOnChatNetworksAndNeverToOneself) {
  auto jabber = model::VLIdentityIM::identityWithIdentifierAndNetworkSpecifier("bob@jabber.org", "jabber");
  auto msn = model::VLIdentityMSN::identityWithIdentifier("bob@hotmail.com");
  show(contactWith({jabber, msn}));
  auto accounts = details->currentContact()->IMAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  // Both rows are tapped, so the test need not know which account comes first. The single record
  // that follows shows that the jabber tap was accepted by the table but performed nothing.
  for (int row = 0; row < 2; ++row) ASSERT_TRUE(tap(2, row));
  ASSERT_EQ(log.performed.size(), 1u) << "only the msn account chats";
  EXPECT_EQ(log.performed[0].first, model::kVLCapabilitySendInstantMessage);
  EXPECT_EQ(log.performed[0].second->rawID(), "bob@hotmail.com");

  // On My Details the user's own ID does nothing.
  log.performed.clear();
  // Bob's account opens a chat from another person's page; here it is both the user's identity and
  // part of the user's contact, and the same tap must leave the log empty.
  auto own = contactWith({bob});
  log.me = bob;
  log.meContact = own;
  show(own);
  ASSERT_TRUE(tap(2, 0));
  EXPECT_TRUE(log.performed.empty());
}

TEST_F(ContactDetails, PhoneNumbersWithoutTelephonyTextMobilesAndRefuseOthers) {
  auto mobile = phone("4155550100", "mobile");
  auto work = phone("4155550101", "work");
  auto contact = contactWith({mobile, work});
  // In these cases a telephony value of 1 is enough to perform the call; otherwise the lowest bit
  // of the features decides. So -1 with features 3 performs, while 0 with features 2, where that
  // bit is clear, does not.
  struct Case {
    int telephony;
    uint64_t features;
    bool performs;
  };
  for (const Case& c : std::vector<Case>{{0, 0, false}, {-1, 0, false}, {1, 0, true}, {0, 1, true}, {-1, 3, true},
                                         {0, 2, false}}) {
    SCOPED_TRACE(::testing::Message() << "telephony " << c.telephony << " features " << c.features);
    log.telephony = c.telephony;
    log.remoteFeatures = c.features;
    // The log is shared by the cases, so the records of the previous one are dropped before the
    // counts are checked.
    log.performed.clear();
    log.smsChats.clear();
    show(contact);
    // Sections: actions, calls, phone numbers.
    const auto numbers = details->currentContact()->phoneNumbers();
    ASSERT_EQ(numbers.size(), 2u);
    // Finds the mobile by asking the contact, since the order of its numbers is not assumed. With
    // two numbers the other row is 1 minus this one.
    const int mobileRow = numbers[0]->isMobile() ? 0 : 1;
    ASSERT_TRUE(tap(2, mobileRow));
    ASSERT_TRUE(tap(2, 1 - mobileRow));
    // When calls can be made, both numbers are called, the mobile included, and no conversation
    // opens. Otherwise the two taps part ways: the mobile falls back to SMS and the work number
    // brings up the alert.
    if (c.performs) {
      ASSERT_EQ(log.performed.size(), 2u);
      EXPECT_EQ(log.performed[0].first, model::kVLCapabilityCallTelephone);
      EXPECT_TRUE(log.smsChats.empty());
      EXPECT_FALSE(driver->alert());
    } else {
      EXPECT_TRUE(log.performed.empty());
      ASSERT_EQ(log.smsChats.size(), 1u) << "the mobile opens the SMS conversation";
      EXPECT_EQ(std::get<0>(log.smsChats[0]), log.smsMe);
      EXPECT_EQ(std::get<1>(log.smsChats[0]), details->currentContact());
      ASSERT_TRUE(driver->alert()) << "the work number cannot be called";
      EXPECT_EQ(driver->alert()->title(), "Phone calls not supported");
      EXPECT_EQ(driver->alert()->message(), "This device is not capable of making phone calls.");
      // The alert has to be gone before the next case, because a case that performs the calls
      // expects none on the screen.
      EXPECT_TRUE(driver->clickAlertButton("OK"));
    }
  }
}

TEST_F(ContactDetails, ADisabledRowDoesNothingAndTapsAreDeselectedAfterAFifthOfASecond) {
  auto mail = model::VLIdentityEmail::identityWithIdentifier("bob@example.com");
  show(contactWith({mail}));
  auto table = details->mainTableView();
  // Sections: actions, calls, e-mail.
  ASSERT_TRUE(tap(2, 0));
  ASSERT_EQ(log.performed.size(), 1u);
  EXPECT_EQ(log.performed[0].first, model::kVLCapabilitySendEmail);
  // The selection lasts 0.2 s: at 0.15 s the row is still selected, and the next 0.1 s brings the
  // time to 0.25 s, past the limit.
  driver->advance(0.15);
  EXPECT_EQ(table->indexPathForSelectedRow(), (ui::IndexPath{2, 0})) << "still selected";
  driver->advance(0.1);
  EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);

  // The flag is set on the cell and not on the identity. The tap still selects the row and the
  // selection still fades, but the count of performed actions stays at 1.
  identityRow(2, 0)->setDisabled(true);
  ASSERT_TRUE(tap(2, 0));
  EXPECT_EQ(log.performed.size(), 1u) << "a disabled favourite performs nothing";
  driver->advance(0.25);
  EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);

  // "Send Email" is the address's default capability too.
  ASSERT_TRUE(tap(0, details->sendEmailRowIndex()));
  EXPECT_EQ(log.performed.size(), 2u);
}

TEST_F(ContactDetails, SendSMSTextsTheMobileOrAsksForANumber) {
  auto contact = contactWith({bob, phone("4155550100", "mobile")});
  show(contact);
  // The row is asked for by its meaning, because the action rows depend on the identities the
  // contact has.
  ASSERT_TRUE(tap(0, details->sendSMSRowIndex()));
  ASSERT_EQ(log.smsChats.size(), 1u);
  EXPECT_EQ(std::get<0>(log.smsChats[0]), log.smsMe);
  EXPECT_EQ(log.addSMSForms, 0);

  log.smsChats.clear();
  // A number labelled "work" does not count as one that can be texted, so having a phone number is
  // not enough to skip the form.
  show(contactWith({bob, phone("4155550101", "work")}));
  ASSERT_TRUE(tap(0, details->sendSMSRowIndex()));
  EXPECT_TRUE(log.smsChats.empty());
  EXPECT_EQ(log.addSMSForms, 1) << "no mobile: the Add SMS form";
}

TEST_F(ContactDetails, AnAddedSMSNumberIsAMobileOfTheContactAndOpensItsConversation) {
  show(contactWith({bob}));
  const auto contact = details->currentContact();
  int changes = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Only notifications about this contact are counted. The handle is declared after the counter
  // and the contact, so it leaves scope before the two locals its lambda refers to.
  fnd::ObserverHandle watch(center, center.addObserver(model::kVLContactDidChangeNotification, nullptr,
                                                       [&](const fnd::Notification& n) {
                                                         changes += n.object == contact;
                                                       }));
  // Refused: the network is down, or the text is no number (an alert says so).
  log.networkAvailable = false;
  // The number is a good one, so the refusal comes from the network alone, and it gives no alert
  // of this screen's own.
  EXPECT_FALSE(details->addSMSNumber("415 555 0123"));
  EXPECT_FALSE(driver->alert());
  log.networkAvailable = true;
  // Letters, nothing at all, and punctuation common in phone numbers but without a single digit:
  // each must be refused with an alert and leave no trace in the log.
  for (const char* bad : {"bob", "", "()- +."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(details->addSMSNumber(bad));
    ASSERT_TRUE(driver->alert());
    driver->clickAlertButton("OK");
  }
  EXPECT_TRUE(log.identitiesAdded.empty());
  EXPECT_TRUE(log.smsChats.empty());
  EXPECT_EQ(changes, 0);

  EXPECT_TRUE(details->addSMSNumber("415 555 0123"));
  ASSERT_EQ(log.identitiesAdded.size(), 1u);
  EXPECT_EQ(log.identitiesAdded[0].second, contact);
  auto number = std::dynamic_pointer_cast<model::VLIdentityTelephone>(log.identitiesAdded[0].first);
  ASSERT_TRUE(number);
  // Compared with an identity made from bare digits, so the spaces typed by the user must not lead
  // to a different ID.
  EXPECT_EQ(number->rawID(), model::VLIdentityTelephone::identityWithIdentifier("4155550123")->rawID());
  EXPECT_TRUE(number->isMobile());
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(log.smsChats.size(), 1u);
  EXPECT_EQ(std::get<0>(log.smsChats[0]), log.smsMe) << "from the user's own SMS identity";
  EXPECT_EQ(std::get<1>(log.smsChats[0]), contact);
  EXPECT_FALSE(std::get<2>(log.smsChats[0])) << "without animation";
}

TEST_F(ContactDetails, TheContactShownIsTheMergedOne) {
  auto merged = contactWith({bob, phone("4155550100", "mobile")});
  auto partial = contactWith({bob});
  auto seams = log.seams();
  // The seam knows only the partial contact's identity and answers null for others. It refers to
  // local variables, so it must not be called after this test ends.
  seams.coalescedContactWithIdentity = [&](const VLIdentityPtr& identity) {
    return identity == partial->identity() ? merged : nullptr;
  };
  auto screen = VLContactDetailsViewController::create(seams);
  screen->setCurrentContact(partial);
  EXPECT_EQ(screen->currentContact(), merged);
  // Null clears the contact instead of being looked up as an identity or leaving the merged
  // contact in place.
  screen->setCurrentContact(nullptr);
  EXPECT_EQ(screen->currentContact(), nullptr);
}

TEST_F(ContactDetails, MergeWithAsksForTheChooserAndATapClosesThePopover) {
  show(contactWith({bob}));
  ASSERT_TRUE(details->mergeButton());
  EXPECT_EQ(details->mergeButton()->currentTitle(), "Merge With\u2026");
  ASSERT_TRUE(driver->tap(*details->mergeButton()));
  ASSERT_EQ(log.mergesAsked.size(), 1u);
  EXPECT_EQ(log.mergesAsked[0], details->currentContact());

  // Shown in a popover, a row's action closes it; the Add SMS form does not.
  auto content = std::make_shared<ui::ViewController>();
  // The popover is made and handed over by the test, since show() puts the screen in a plain
  // window. The screen needs the reference to close it after a row's action.
  auto popover = ui::PopoverController::create(content);
  popover->presentFromRect({0, 0, 10, 10}, window, ui::kPopoverArrowLeft, false);
  details->setPopoverController(popover);
  // The popover lies over the window here: the rows are selected directly.
  details->mainTableView()->selectRowByUser({0, details->sendSMSRowIndex()});
  // Bob has no mobile here, so Send SMS leads to the form, and the popover must stay. Send IM
  // comes second because it closes the popover, which would spoil the check if the order were
  // turned round.
  EXPECT_EQ(log.addSMSForms, 1);
  EXPECT_EQ(details->popoverController(), popover);
  details->mainTableView()->selectRowByUser({0, details->sendIMRowIndex()});
  EXPECT_EQ(details->popoverController(), nullptr);
  EXPECT_FALSE(popover->isPopoverVisible());
}

}  // namespace
}  // namespace contacts
