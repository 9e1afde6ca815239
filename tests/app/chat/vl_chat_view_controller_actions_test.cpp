// The conversation screen's contact options: which choices each sheet
// offers, what each index does, clearing, ignoring and reporting spam.
#include <gtest/gtest.h>

#include "chat/vl_chat_actions_view.h"
#include "chat/vl_chat_view.h"
#include "chat/vl_contact_action_sheet.h"
#include "fnd/error.h"
#include "support/chat_screen_fixture.h"
#include "ui/action_sheet.h"
#include "ui/alert_view.h"
#include "ui/bar_button_item.h"
#include "ui/button.h"
#include "ui/navigation_item.h"

namespace chat {
namespace {

using testing::ChatScreenTest;

// Drives the conversation screen as a person would: a test opens a sheet, clicks a button by its
// index, and checks what the fixture recorded, such as deletions, ignored people, spam reports and
// opened contact screens. This helper returns the visible sheet if there is exactly one and null
// otherwise, so a sheet left open by an earlier step shows up as a failure. Tests that loop over
// cases share one fixture, so they reset the records they check at the start of each round.
std::shared_ptr<ui::ActionSheet> onlySheet() {
  auto sheets = ui::ActionSheet::visibleSheets();
  return sheets.size() == 1 ? sheets.front() : nullptr;
}

// Titles come in index order, so a title's position in the list is the index to click for it.
std::vector<std::string> titlesOf(const ui::ActionSheet& sheet) {
  std::vector<std::string> titles;
  for (int i = 0; i < sheet.numberOfButtons(); ++i) titles.push_back(sheet.buttonTitleAtIndex(i));
  return titles;
}

class ChatActionsTest : public ChatScreenTest {
 protected:
  // A received message carrying the service's spam hash.
  void receiveReportable() {
    auto m = incoming("buy now");
    m->setExternalHash("h1");
    chat->addInstantMessage(m, false);
  }
};

// The tag tells the sheets apart: 0 for a buddy, 1 for a stranger, and 2 for a stranger whose
// messages can be reported as spam.
struct OptionsCase {
  const char* name;
  bool buddy;
  bool reportable;
  int tag;
  std::vector<std::string> titles;
};

// Being a buddy outweighs the hash: the first case has a reportable message and still gets no
// "Report Spam".
TEST_F(ChatActionsTest, ContactOptionsOfferChoicesByRelationship) {
  const std::vector<OptionsCase> cases{
      {"buddy", true, true, 0, {"Clear Conversation", "Contact Details", "Send Photo", "Report Abuse", "Cancel"}},
      {"stranger", false, false, 1,
       {"Clear Conversation", "Add to Contact List", "Add to Ignore List", "Send Photo", "Report Abuse", "Cancel"}},
      {"spammer", false, true, 2,
       {"Clear Conversation", "Add to Contact List", "Add to Ignore List", "Send Photo", "Report Abuse",
        "Report Spam", "Cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the hash left by the round before; with it, the plain stranger would be offered the
    // spammer's sheet.
    chat->clearAllMessages();
    buddy = c.buddy;
    if (c.reportable) receiveReportable();
    auto screen = show();
    auto button = ui::Button::create();
    screen->showContactOptions(button);
    auto sheet = onlySheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->tag(), c.tag);
    EXPECT_EQ(titlesOf(*sheet), c.titles);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    // Cancel comes last, so its index moves with the number of choices: 4 for the buddy, 5 for the
    // stranger and 6 for the spammer.
    EXPECT_EQ(sheet->cancelButtonIndex(), static_cast<int>(c.titles.size()) - 1);
    auto contactSheet = std::dynamic_pointer_cast<VLContactActionSheet>(sheet);
    ASSERT_TRUE(contactSheet);
    EXPECT_EQ(contactSheet->originalSender(), button);
    EXPECT_TRUE(screen->isActionSheetUp());
    // Cancelling has to take the sheet down and leave every record empty, since the other choices
    // act on the conversation or the contact.
    sheet->clickButtonAtIndex(sheet->cancelButtonIndex());
    EXPECT_FALSE(screen->isActionSheetUp());
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().empty());
    EXPECT_EQ(deletions, 0);
    EXPECT_TRUE(ignored.empty());
    EXPECT_TRUE(spamReports.empty());
  }
}

// "Contact Details" (a buddy), "Add to Contact List" (a stranger) and the
// actions bar's "Add Contact" open the contact screens for the other side's
// contact, anchored at the pressed control; the add screen lowers the bar.
TEST_F(ChatActionsTest, ContactChoicesOpenTheContactScreensForTheOtherSide) {
  struct Case {
    const char* name;
    bool isBuddy;
    bool fromActionsBar;
    const char* which;
  };
  for (const Case c : {Case{"buddy: Contact Details", true, false, "details"},
                       Case{"stranger: Add to Contact List", false, false, "add"},
                       Case{"stranger: the actions bar's Add Contact", false, true, "add"}}) {
    SCOPED_TRACE(c.name);
    contactScreens.clear();
    buddy = c.isBuddy;
    auto screen = show(0);
    driver->advance(0.25);
    // The insertion panel is up when the person chooses.
    ASSERT_TRUE(driver->tap(*screen->inputBar()->insertButton()));
    ASSERT_TRUE(screen->isKeyboardUp());
    std::shared_ptr<ui::View> pressed;
    if (c.fromActionsBar) {
      // The bar is put up without animation, so it can be found by its tag and tapped straight
      // away.
      screen->chatView()->configureActionsViewWithAnimation(false);
      auto bar = std::dynamic_pointer_cast<VLChatActionsView>(screen->chatView()->viewWithTag(VLChatView::kActionsViewTag));
      ASSERT_TRUE(bar);
      pressed = bar->leftButton();
      ASSERT_TRUE(driver->tap(*bar->leftButton()));
    } else {
      pressed = ui::Button::create();
      screen->showContactOptions(pressed);
      // Index 1 is "Contact Details" on a buddy's sheet and "Add to Contact List" on a stranger's,
      // so one click serves both cases.
      onlySheet()->clickButtonAtIndex(1);
    }
    ASSERT_EQ(contactScreens.size(), 1u);
    EXPECT_EQ(contactScreens[0].which, c.which);
    EXPECT_EQ(contactScreens[0].contact, contact);
    // The contact screen must receive the control that was pressed first, not the sheet that came
    // in between.
    EXPECT_EQ(contactScreens[0].sender, pressed);
    // The lowered bar is checked for the add screen alone: no upward shift, no insertion panel,
    // and no text field holding the keyboard.
    if (std::string_view(c.which) == "add") {
      EXPECT_EQ(screen->movedUpAmount(), 0);
      EXPECT_FALSE(screen->inputBar()->isInserting());
      EXPECT_FALSE(screen->inputBar()->textInput()->isFirstResponder());
    }
    EXPECT_TRUE(ignored.empty());
    EXPECT_EQ(deletions, 0);
  }
}

// The phone's navigation bar carries the contact-options button; its view
// is the control the sheet remembers.
TEST_F(ChatActionsTest, ThePhonesOptionsButtonOpensTheContactOptions) {
  auto screen = show();
  auto button = screen->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(button);
  EXPECT_EQ(button->width(), 33);
  EXPECT_EQ(button->image().data(), ui::Image::named("contact_options_icon.png").data());
  ASSERT_TRUE(button->sendAction());
  auto sheet = std::dynamic_pointer_cast<VLContactActionSheet>(onlySheet());
  ASSERT_TRUE(sheet);
  // Tag 0 is the buddy's sheet, so the fixture's contact counts as a buddy unless a test says
  // otherwise.
  EXPECT_EQ(sheet->tag(), 0);
  EXPECT_EQ(sheet->originalSender(), button->view());
}

TEST_F(ChatActionsTest, ClearConversationEmptiesTheAreaAndDeletesTheMessages) {
  for (bool isBuddy : {true, false}) {
    SCOPED_TRACE(isBuddy ? "buddy" : "stranger");
    buddy = isBuddy;
    deletions = 0;
    chat->addInstantMessage(incoming("hello"), false);
    auto screen = show();
    driver->advance(0.25);
    // Makes sure there is a message to clear; without it, the empty area at the end would prove
    // nothing.
    ASSERT_TRUE(screen->chatView()->lastMessage());
    screen->showContactOptions(ui::Button::create());
    // "Clear Conversation" stands first on the buddy's and the stranger's sheet alike, so the
    // index does not depend on the relationship.
    onlySheet()->clickButtonAtIndex(0);
    EXPECT_EQ(deletions, 1);
    EXPECT_FALSE(screen->chatView()->lastMessage());
  }
}

// The choices that lead to ignoring: only the confirmation's "Ignore User" ignores.
TEST_F(ChatActionsTest, IgnoringAsksForConfirmationFirst) {
  struct Case {
    const char* name;
    bool fromSafety;  // else the options' "Add to Ignore List"
    bool confirm;
  };
  // Both ways lead to the same confirmation, and the choice happens to be at index 2 on each
  // sheet: "Ignore User" under safety and "Add to Ignore List" under the options.
  for (const Case c : {Case{"safety, confirmed", true, true}, Case{"safety, cancelled", true, false},
                       Case{"options, confirmed", false, true}, Case{"options, cancelled", false, false}}) {
    SCOPED_TRACE(c.name);
    ignored.clear();
    buddy = false;
    auto screen = show();
    if (c.fromSafety) {
      screen->showSafetyOptions();
      auto safety = onlySheet();
      ASSERT_TRUE(safety);
      EXPECT_EQ(safety->tag(), 3);
      EXPECT_EQ(titlesOf(*safety), (std::vector<std::string>{"Report Spam", "Report Abuse", "Ignore User", "Cancel"}));
      safety->clickButtonAtIndex(2);
    } else {
      screen->showContactOptions(ui::Button::create());
      onlySheet()->clickButtonAtIndex(2);
    }
    // Picking the choice must not ignore anyone yet; it just replaces the first sheet with the
    // confirmation, tag 4.
    EXPECT_TRUE(ignored.empty());
    auto confirmation = onlySheet();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->tag(), 4);
    EXPECT_EQ(confirmation->title(), "This person will no longer be able to contact you using Korvi! Zevavorad.");
    EXPECT_EQ(titlesOf(*confirmation), (std::vector<std::string>{"Ignore User", "Cancel"}));
    confirmation->clickButtonAtIndex(c.confirm ? 0 : confirmation->cancelButtonIndex());
    EXPECT_EQ(ignored, c.confirm ? std::vector<std::string>{"bob"} : std::vector<std::string>{});
  }
}

TEST_F(ChatActionsTest, ATelephoneNumberIsNeverIgnored) {
  auto numberOnly = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  // The contact's sole identity is a telephone number, which leaves ignoreUser nothing it may
  // ignore. The chat is replaced before show(), so the screen is built on it.
  numberOnly->setIdentities({mobile});
  chat = model::VLChat::chatAsIdentityToRemoteIdentity(me, numberOnly);
  auto screen = show();
  screen->ignoreUser();
  EXPECT_TRUE(ignored.empty());
}

// "Spam Report Sent" appears only when a report went out; otherwise the
// user goes straight to the offer to ignore.
TEST_F(ChatActionsTest, SpamReportClaimsSuccessOnlyWhenSent) {
  struct Case {
    const char* name;
    bool goesOut;
    bool fromSafety;
  };
  for (const Case c : {Case{"sent from options", true, false}, Case{"sent from safety", true, true},
                       Case{"not sent", false, true}}) {
    SCOPED_TRACE(c.name);
    spamReports.clear();
    ignored.clear();
    // Sets whether the fixture lets the report go out. The attempt is recorded either way, so the
    // list of reports holds bob even in the "not sent" case.
    spamReportGoesOut = c.goesOut;
    buddy = false;
    chat->clearAllMessages();
    receiveReportable();
    auto screen = show();
    if (c.fromSafety) {
      screen->showSafetyOptions();
      onlySheet()->clickButtonAtIndex(0);
    } else {
      screen->showContactOptions(ui::Button::create());
      // Index 5 is "Report Spam" only on the seven-button sheet, which needs the hash and a
      // contact who is not a buddy. On the stranger's six-button sheet the same index is Cancel.
      onlySheet()->clickButtonAtIndex(5);
    }
    EXPECT_EQ(spamReports, std::vector<std::string>{"bob"});
    auto alerts = ui::AlertView::visibleAlerts();
    if (c.goesOut) {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title(), "Spam Report Sent");
      EXPECT_EQ(alerts[0]->message(), "Add this person to your Ignore List?");
      EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "No");
      EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), "Ignore");
      // The alert already makes the offer to ignore, so no sheet may be up beside it. Its "Ignore"
      // button acts at once, without the further confirmation.
      EXPECT_TRUE(ui::ActionSheet::visibleSheets().empty());
      alerts[0]->clickButtonAtIndex(1);
      EXPECT_EQ(ignored, std::vector<std::string>{"bob"});
    } else {
      EXPECT_TRUE(alerts.empty());
      auto offer = onlySheet();
      ASSERT_TRUE(offer);
      EXPECT_EQ(offer->tag(), 4);
    }
    // The "not sent" round ends with its offer still open. Left there, it would make two sheets in
    // a following round, and onlySheet() would return null.
    ui::ActionSheet::dismissAllForTesting();
    ui::AlertView::dismissAllForTesting();
  }
}

TEST_F(ChatActionsTest, ANoAnswerToSpamReportSentIgnoresNobody) {
  buddy = false;
  auto screen = show();
  // Called directly, without a sheet, and the report counts as sent, so the alert appears and its
  // first button, "No", can be tried.
  screen->reportSpam();
  auto alerts = ui::AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  alerts[0]->clickButtonAtIndex(0);
  EXPECT_TRUE(ignored.empty());
}

// Every sheet's "Report Abuse" opens the form about the other side.
TEST_F(ChatActionsTest, ReportAbuseOpensTheFormAboutTheOtherSide) {
  struct Case {
    const char* name;
    bool isBuddy;
    bool safety;
    int index;
  };
  // The index differs because a stranger's sheet has "Add to Ignore List" as an extra entry before
  // "Report Abuse", which moves it from 3 to 4. On the safety sheet it is 1.
  for (const Case c : {Case{"buddy options", true, false, 3}, Case{"stranger options", false, false, 4},
                       Case{"safety", false, true, 1}}) {
    SCOPED_TRACE(c.name);
    buddy = c.isBuddy;
    chat->clearAllMessages();
    // This message carries no hash, so the stranger keeps the sheet without "Report Spam".
    chat->addInstantMessage(incoming("hey"), false);
    auto screen = show();
    if (c.safety)
      screen->showSafetyOptions();
    else
      screen->showContactOptions(ui::Button::create());
    onlySheet()->clickButtonAtIndex(c.index);
    auto form = std::dynamic_pointer_cast<VLReportAbuseViewController>(nav->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->reportee(), bob);
    EXPECT_EQ(form->category(), kVLAbuseCategorySelect);
    EXPECT_FALSE(screen->isKeyboardUp());
    // Closed without animation, so the conversation is on top again at once and the next round
    // starts from a clean stack.
    screen->reportAbuseViewControllerCancelAnimated(*form, false);
    EXPECT_EQ(nav->topViewController(), screen);
    EXPECT_TRUE(ignored.empty());
  }
}

TEST_F(ChatActionsTest, TheAbuseFormsIgnoreClosesItAndIgnores) {
  auto screen = show();
  screen->reportAbuse(nullptr);
  auto form = std::dynamic_pointer_cast<VLReportAbuseViewController>(nav->topViewController());
  ASSERT_TRUE(form);
  screen->reportAbuseViewControllerIgnoreUser(*form);
  // The form closes over time here, so the clock is moved on before the top screen is checked.
  // Ignoring from the form needs no second confirmation.
  driver->advance(1);
  EXPECT_EQ(nav->topViewController(), screen);
  EXPECT_EQ(ignored, std::vector<std::string>{"bob"});
}

TEST_F(ChatActionsTest, ANumberOnlyConversationHasNoAbuseForm) {
  auto numberOnly = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  numberOnly->setIdentities({mobile});
  chat = model::VLChat::chatAsIdentityToRemoteIdentity(me, numberOnly);
  auto screen = show();
  screen->reportAbuse(nullptr);
  // With nothing but a telephone number on the other side there is no one to report, so the call
  // returns without pushing the form.
  EXPECT_EQ(nav->topViewController(), screen);
}

TEST_F(ChatActionsTest, AFailedOperationShowsItsReasonAndDescription) {
  struct Case {
    const char* name;
    bool withReason;
    const char* title;
  };
  for (const Case c : {Case{"with reason", true, "Not Delivered"}, Case{"without reason", false, ""}}) {
    SCOPED_TRACE(c.name);
    auto screen = show();
    fnd::Dict info;
    info.set(fnd::kLocalizedDescriptionKey, "The message could not be sent.");
    // The failure reason becomes the alert's title and the description its message. Without a
    // reason the title is empty, and the description is not moved up to fill it.
    if (c.withReason) info.set("NSLocalizedFailureReason", "Not Delivered");
    screen->handleError(fnd::Error::make("VLErrorDomain", 3, info));
    auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), c.title);
    EXPECT_EQ(alerts[0]->message(), "The message could not be sent.");
    EXPECT_EQ(alerts[0]->numberOfButtons(), 1);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Continue");
    EXPECT_EQ(alerts[0]->tag(), 2);
    // "Continue" just closes the alert. The empty records show that this alert's tag, 2, is not
    // mistaken for one whose buttons act, and closing it lets the next round count exactly one
    // alert again.
    alerts[0]->clickButtonAtIndex(0);
    EXPECT_TRUE(ignored.empty());
    EXPECT_TRUE(responses.empty());
  }
}

}  // namespace
}  // namespace chat
