// The abuse report form: the categories, the transcript, the POST as it
// goes out, and what follows sending.
#include "chat/vl_report_abuse_view_controller.h"

#include <gtest/gtest.h>

#include "model/vl_identity_im_networks.h"
#include "source_tree.h"
#include "ui/navigation_controller.h"
#include "ui_fixture.h"

namespace chat {
namespace {

// The fixture serves as the form's delegate as well as its surroundings. The seams capture this
// and read online, buddy and meID when they are called, so a test can flip a flag between two
// sends on the same form. Requests end up in sent and the delegate's answer in outcome.
class ReportAbuseTest : public ui::testing::UiFixture, public VLReportAbuseViewControllerDelegate {
 protected:
  VLReportAbuseSeams seams() {
    VLReportAbuseSeams s;
    s.isNetworkAvailable = [this] { return online; };
    s.messengerServerAddress = [] { return std::string("127.0.0.1:4080"); };
    // The slash and the plus are there to be escaped: the URL must carry cr%2Fu%2Bmb.
    s.crumb = [] { return std::optional<std::string>("cr/u+mb"); };
    s.cookies = [] { return std::optional<fnd::Dict>(fnd::Dict{{"K", std::string("kk")}, {"T", std::string("tt")}}); };
    s.displayName = [](const model::VLIdentityPtr& i) { return i ? i->rawID() : std::string(); };
    s.isBuddy = [this](const model::VLIdentityPtr&) { return buddy; };
    s.me = [this] { return meID; };
    s.myFullName = [] { return std::string(); };
    // Requests are only recorded and no reply is ever fed back, so what the tests see after
    // sending does not depend on an answer.
    s.send = [this](const fnd::HttpRequest& r) { sent.push_back(r); };
    return s;
  }
  std::shared_ptr<VLReportAbuseViewController> show() {
    auto form = VLReportAbuseViewController::create(seams());
    form->setReportee(model::VLIdentityKIM::identityWithIdentifier("spammer"));
    // The deleter does nothing because gtest owns the fixture; an ordinary one would destroy it a
    // second time.
    self = std::shared_ptr<VLReportAbuseViewControllerDelegate>(this, [](auto*) {});
    form->setDelegate(self);
    nav = ui::NavigationController::create(form);
    window->setRootViewController(nav);
    driver->runUntilIdle();
    return form;
  }
  // Runs before the members and the base fixture go, so the form leaves the window while the flags
  // and lists its seams point to still exist.
  ~ReportAbuseTest() override { window->setRootViewController(nullptr); }
  void reportAbuseViewControllerIgnoreUser(VLReportAbuseViewController&) override { outcome = "ignore"; }
  void reportAbuseViewControllerCancelAnimated(VLReportAbuseViewController&, bool) override { outcome = "cancel"; }
  model::VLInstantMessagePtr message(const std::string& text, double date) {
    // The date is in seconds from the start of 2001 UTC: 60.0 * 16 = 960 comes out as 00:16:00 in
    // the transcript.
    auto m = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(
        text, model::VLIdentityKIM::identityWithIdentifier("spammer"), meID, false);
    m->setDate({date});
    return m;
  }

  model::VLIdentityPtr meID = model::VLIdentityKIM::identityWithIdentifier("ann");
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<VLReportAbuseViewControllerDelegate> self;  // the fixture, not owned
  std::vector<fnd::HttpRequest> sent;
  std::string outcome;
  bool online = true;
  bool buddy = false;
};

TEST_F(ReportAbuseTest, CategoriesAndTheirValues) {
  for (int c : {0, 1, 2, 3, 4, 6, 7}) EXPECT_TRUE(VLReportAbuseViewController::infoForAbuseCategory(c)) << c;
  // 5 is a gap inside the range, so a plain bounds check on the category would not do.
  for (int c : {-1, 5, 8}) EXPECT_FALSE(VLReportAbuseViewController::infoForAbuseCategory(c)) << c;
  EXPECT_EQ(VLReportAbuseViewController::infoForAbuseCategory(1)->get("desc").toString(), "spam");
  EXPECT_EQ(VLReportAbuseViewController::infoForAbuseCategory(0)->get("locDesc").toString(), "Unwanted Add Request");
}

TEST_F(ReportAbuseTest, SelectAndBootingAreRefusedWithCategoryRequired) {
  auto form = show();
  // Both values have an info entry, yet neither can be sent. The alert is closed in each pass so
  // that the next pass cannot mistake the old one for its own.
  for (int c : {6, 7}) {
    form->setCategory(c);
    form->sendReport();
    ASSERT_TRUE(driver->alert()) << c;
    EXPECT_EQ(driver->alert()->title(), "Category Required");
    driver->clickAlertButton("OK");
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(ReportAbuseTest, ThePostGoesOutByteForByteWithFormEscaping) {
  auto form = show();
  EXPECT_EQ(form->reporterEmail(), "ann@korvi.com");
  std::vector<model::VLInstantMessagePtr> messages;
  // With the one added below there are 26 messages, and the transcript keeps the last ten: m16 to
  // m24 and the one with the special characters. That is why it starts at minute 16.
  for (int i = 0; i < 25; ++i) messages.push_back(message("m" + std::to_string(i), 60.0 * i));
  messages.push_back(message("a&b=c+d", 3600));
  form->setRecentMessages(messages);
  form->setCategory(1);
  // An empty description is posted as "(not provided)", escaped.
  form->setDescription("");
  form->setReporterName("Ann & Co");
  const auto lines = form->formattedChatTranscript();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "2001-01-01 00:16:00 +0000 spammer: m16\n");
  EXPECT_EQ(lines.back(), "2001-01-01 01:00:00 +0000 spammer: a&b=c+d\n");
  form->sendReport();
  ASSERT_EQ(sent.size(), 1u);
  const fnd::HttpRequest& r = sent[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://127.0.0.1:4080/app/abuse/1.0/report?c=cr%2Fu%2Bmb");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; it
  // ends inside the first transcript line.
  EXPECT_EQ(r.body.rfind("entity-type=person&entity-id=spammer&reporter-name=Ann%20%26%20Co&reporter-email=ann%40korvi.com"
                         "&category=spam&description=%28not%20provided%29&transcript=2001-01-01%2000%3A16%3A00",
                         0),
            0u)
      << r.body;
  // Left raw, the & and = would split the field and the + would be read as a space. The closing
  // %0A is the line's own newline.
  EXPECT_NE(r.body.find("a%26b%3Dc%2Bd%0A"), std::string::npos) << r.body;
  bool cookie = false;
  for (const auto& [name, value] : r.headers) cookie = cookie || (name == "Cookie" && value == "K=kk; T=tt");
  EXPECT_TRUE(cookie);
  EXPECT_FALSE(r.handleCookies);
  // Not a buddy: the ignore offer; Ignore asks the delegate to ignore.
  ASSERT_TRUE(driver->alert());
  EXPECT_EQ(driver->alert()->title(), "Abuse Report Sent");
  driver->clickAlertButton("Ignore");
  EXPECT_EQ(outcome, "ignore");
}

TEST_F(ReportAbuseTest, ABuddyClosesWithoutTheOfferAndNoNetworkSendsNothing) {
  auto form = show();
  form->setCategory(4);
  // The refused attempt must leave the form usable, since the same form sends a few lines further
  // on.
  online = false;
  form->sendReport();
  EXPECT_TRUE(sent.empty());
  online = true;
  buddy = true;
  form->sendReport();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_FALSE(driver->alert());
  EXPECT_EQ(outcome, "cancel");
  // No messages were set, so the transcript takes the same filler text as an empty description.
  EXPECT_NE(sent[0].body.find("transcript=%28not%20provided%29"), std::string::npos) << sent[0].body;
}

TEST_F(ReportAbuseTest, TheFormAndTheCategoriesAsAPersonSeesThem) {
  auto form = show();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("abuse_form.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/abuse_form.png")));
  // Section 1, row 0 of the form opens the category list; row 1 of that list is category 1, spam.
  // The form must hold the choice as soon as the row is selected.
  ASSERT_TRUE(driver->selectRow(*form->tableView(), 1, 0));
  driver->runUntilIdle();
  auto list = std::dynamic_pointer_cast<VLAbuseCategoriesViewController>(nav->topViewController());
  ASSERT_TRUE(list);
  ASSERT_TRUE(driver->selectRow(*list->tableView(), 0, 1));
  driver->runUntilIdle();
  EXPECT_EQ(form->category(), 1);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("abuse_categories.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/abuse_categories.png")));
}

}  // namespace
}  // namespace chat
