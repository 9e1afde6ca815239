// The availability bar controller against an in-memory own status and host
// screens in a navigation controller: the connection's modes, taps, the edit
// layout, the link field and its list, Done and Cancel, calls, host changes,
// the custom-status text from links, and the tablet's my-status popover.
#include "widgets/vl_availability_bar_controller.h"

#include <gtest/gtest.h>

#include "base/application_delegate.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "support/own_status_fakes.h"
#include "ui/navigation_controller.h"
#include "ui/table_view_cell.h"
#include "ui_fixture.h"

namespace contacts {
namespace {

using testing::OwnStatus;
using ui::Rect;

// Compares the printed forms, so a failure shows both rectangles in readable text.
#define EXPECT_RECT(actual, expected) EXPECT_EQ(ui::toString(actual), ui::toString(expected))

// A list screen that hosts a bar as the contact list does: the bar on top of
// its view, in front of the list, and its own navigation items. It holds the
// controller weakly, so that each test's controller ends with the test.
class HostScreen : public ui::ViewController {
 public:
  explicit HostScreen(const std::shared_ptr<widgets::VLAvailabilityBarController>& c, std::string name) : controller_(c) {
    // The titles "Add" and "Edit" are how the tests recognise that the host has its own items back
    // after an edit.
    setTitle(std::move(name));
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle("Add"));
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::withTitle("Edit"));
  }
  // The bar handed over here is made in viewDidLoad, so the view has to be loaded before this is
  // called. Each forwarding method does nothing once the controller is gone.
  void viewWillAppear(bool) override {
    if (auto c = controller_.lock()) c->hostViewWillAppear(shared_from_this(), bar);
  }
  void viewDidAppear(bool animated) override {
    if (auto c = controller_.lock()) c->hostViewDidAppear(animated);
  }
  // Passes the host itself, which lets the controller tell the host that holds the edit from
  // another one that is leaving.
  void viewWillDisappear(bool animated) override {
    if (auto c = controller_.lock()) c->hostViewWillDisappearFrom(shared_from_this(), animated);
  }

  std::weak_ptr<widgets::VLAvailabilityBarController> controller_;
  std::shared_ptr<widgets::VLAvailabilityBar> bar;
  std::shared_ptr<ui::View> list;

 protected:
  void viewDidLoad() override {
    auto v = view();
    // The list goes in first and the bar second, which puts the bar in front. The controller's
    // dimming overlay is later expected between the two.
    list = ui::View::create(v->bounds());
    list->setBackgroundColor(ui::Color::whiteColor());
    v->addSubview(list);
    bar = widgets::VLAvailabilityBar::create(Rect(0, 0, v->bounds().width(), widgets::VLAvailabilityBar::normalHeight()));
    v->addSubview(bar);
    // Comes last, because the controller is given a bar that already exists and sits in the view.
    if (auto c = controller_.lock()) c->hostViewDidLoad(bar);
  }
};

class AvailabilityBarControllerTest : public ui::testing::UiFixture {
 protected:
  AvailabilityBarControllerTest() {
    // The sources are shared by the whole bar class, so they must point at this test's own status
    // before a host creates its bar.
    widgets::VLAvailabilityBar::setSources(own.barSources());
    auto& center = fnd::NotificationCenter::defaultCenter();
    announcements = {center, center.addObserver(widgets::kVLAvailabilityBarModeChanged, nullptr,
                                                [this](const fnd::Notification&) {
                                                  // Records the mode as it reads at the moment of the
                                                  // announcement, so the tests also prove that the new
                                                  // mode is in place before observers hear of it.
                                                  // Without a controller it records -1.
                                                  announced.push_back(controller ? controller->mode() : -1);
                                                })};
  }
  ~AvailabilityBarControllerTest() override {
    // The order matters: the text receiver and the popovers go first, then the window and the
    // screens, then the controller they talk to. The shared sources return to their defaults while
    // own is still alive, since the ones set in the constructor were built from it.
    base::setStatusMessageTextReceiver({});
    ui::PopoverController::dismissAllForTesting();
    window->setRootViewController(nullptr);
    nav.reset();
    host.reset();
    other.reset();
    controller.reset();
    widgets::VLAvailabilityBar::setSources(widgets::VLAvailabilityBarSources::defaults());
  }

  // A controller (connected or not) and one host shown in a navigation controller.
  void start(bool connected = true) {
    // Set before the controller is created, because a connected start picks its mode at once.
    // Tests with rows call start repeatedly; each call replaces the controller, host and
    // navigation controller, but own and announced carry over.
    own.connected = connected;
    controller = widgets::VLAvailabilityBarController::create(own.controllerSeams());
    host = std::make_shared<HostScreen>(controller, "Contacts");
    nav = ui::NavigationController::create(host);
    window->setRootViewController(nav);
    driver->runUntilIdle();
  }
  void post(const char* name) { fnd::NotificationCenter::defaultCenter().post(name); }
  void advance(double seconds) { driver->advance(seconds); }
  // Opens the editor by tapping the bar.
  void edit() {
    // A real tap, so it works only when the bar accepts touches and the mode allows an edit;
    // callers check for mode 6 afterwards.
    driver->tap(*controller->availabilityBar());
    driver->runUntilIdle();
  }
  // Looks up the controller's current bar on each call, so after a change of host it gives the new
  // host's field. There must be a bar, as the pointer is not checked.
  ui::TextField& statusField() { return *controller->availabilityBar()->input(); }
  // Usable only once an edit has created the link field.
  ui::TextField& linkField() { return *controller->urlInput(); }
  std::shared_ptr<ui::NavigationItem> items() { return host->navigationItem(); }
  // Done is a button placed in the item as a custom view, while the host's Add is a plain titled
  // item; this reads the title of either kind.
  std::string rightTitle(const std::shared_ptr<ui::NavigationItem>& item) {
    auto right = item->rightBarButtonItem();
    if (!right) return "(none)";
    if (auto button = std::dynamic_pointer_cast<ui::Button>(right->customView())) return button->currentTitle();
    return right->title();
  }
  // "(none)" is a message that carries no text, which is how a status is cleared; "(null)" would
  // be a missing message.
  std::vector<std::string> sentTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : own.sent) texts.push_back(m ? m->fullText().value_or("(none)") : "(null)");
    return texts;
  }

  // Declared first and therefore destroyed last, after the controller and screens that were given
  // seams and sources made from it.
  OwnStatus own;
  std::shared_ptr<widgets::VLAvailabilityBarController> controller;
  std::shared_ptr<HostScreen> host, other;
  std::shared_ptr<ui::NavigationController> nav;
  std::vector<int> announced;
  fnd::ObserverHandle announcements;
};

// ---- connection ----

TEST_F(AvailabilityBarControllerTest, ALoginConnectsShowsTheTitleAndAfterAMomentTheStatus) {
  // Each row runs the same path: mode 0 while disconnected, 1 once the starter notification
  // arrives, 2 when the status comes in, and finalMode after 1.8 s.
  struct Row {
    const char* name;
    const char* starter;
    int32_t availability;
    std::optional<std::string> status;
    int finalMode;
    std::string finalText;  // the label's, or the field's placeholder in mode 3
  };
  const std::vector<Row> rows = {
      {"backend logs in, no status", messaging::kVLConnectorIMKorviConnecting, 1, std::nullopt, 3,
       "What are you doing?"},
      {"password login, a status", messaging::kVLCredentialManagerLoginAttemptStartedNotification, 2, "Out", 4, "Out"},
      {"invisible", messaging::kVLConnectorIMKorviConnecting, 6, "Out", 4, "Invisible to Everyone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start(false);
    EXPECT_EQ(controller->mode(), 0) << "nothing decided while disconnected";
    post(row.starter);
    EXPECT_EQ(controller->mode(), 1);
    EXPECT_EQ(host->bar->label()->text(), "Connecting\u2026");
    EXPECT_TRUE(host->bar->activityIndicator()->isAnimating());
    EXPECT_FALSE(host->bar->userIconView()->isEnabled());

    own.connected = true;
    // Availability decides the title in mode 2, while the status text plays no part until the
    // moment is over. In the invisible row even the final label ignores the stored "Out".
    own.changeTo(row.availability, row.status);
    EXPECT_EQ(controller->mode(), 2);
    EXPECT_EQ(host->bar->label()->text(), widgets::VLAvailabilityBar::titleForAvailability(row.availability));
    // The two steps bracket the limit: 1.79 s is still inside the 1.8 s, and 1.79 + 0.02 = 1.81 s
    // is past it.
    advance(1.79);
    EXPECT_EQ(controller->mode(), 2) << "the title stays for 1.8 s";
    advance(0.02);
    EXPECT_EQ(controller->mode(), row.finalMode);
    // Without a status the prompt is the input's placeholder; with one the text is in the label,
    // so each mode is checked in its own place.
    if (row.finalMode == 3) EXPECT_EQ(host->bar->input()->placeholder(), row.finalText);
    else EXPECT_EQ(host->bar->label()->text(), row.finalText);
    // Comparing the whole list also catches a repeated or an extra announcement, such as a detour
    // through another mode.
    EXPECT_EQ(announced, (std::vector<int>{1, 2, row.finalMode}));
    // The list belongs to the fixture, so it is emptied before the next row starts a new
    // controller.
    announced.clear();
    window->setRootViewController(nullptr);
  }
}

TEST_F(AvailabilityBarControllerTest, AConnectedStartDecidesAtOnceAndANewAttemptRestartsTheMoment) {
  // Stored before the start, so the controller goes straight to mode 4 without the connecting and
  // title steps.
  own.stored = "Out";
  start(true);
  EXPECT_EQ(controller->mode(), 4);
  post(messaging::kVLConnectorIMKorviConnecting);
  own.changeTo(1, "Out");
  EXPECT_EQ(controller->mode(), 2);
  // The first moment began at 0 s and would end at 1.8 s. The new attempt comes at 1.0 s and the
  // check at 2.0 s, so a timer left running would already have moved the mode on from 1.
  advance(1.0);
  post(messaging::kVLConnectorIMKorviConnecting);  // dropped again before the moment ended
  advance(1.0);
  EXPECT_EQ(controller->mode(), 1) << "the earlier moment does not end the new attempt";
  own.changeTo(1, "Out");
  advance(1.81);
  EXPECT_EQ(controller->mode(), 4);
}

TEST_F(AvailabilityBarControllerTest, AnEditOpenedDuringTheConnectedMomentOutlastsIt) {
  start(false);
  post(messaging::kVLConnectorIMKorviConnecting);
  own.connected = true;
  // There is no status, so the timer would lead to mode 3 if it were still allowed to act when it
  // ends.
  own.changeTo(1, std::nullopt);
  ASSERT_EQ(controller->mode(), 2);
  base::sendStatusMessageText("Just arrived");
  ASSERT_EQ(controller->mode(), 6);
  // Two seconds is past the 1.8 s moment, so the edit has really been exposed to its end.
  advance(2);
  EXPECT_EQ(controller->mode(), 6);
  EXPECT_EQ(statusField().text(), "Just arrived");
}

TEST_F(AvailabilityBarControllerTest, ModeFiveIsAnnouncedAndReadBackAsFour) {
  start(true);
  ASSERT_EQ(controller->mode(), 3);
  // Drops what the start announced, so the counts below cover only the calls made here.
  announced.clear();
  controller->setMode(5);
  EXPECT_EQ(controller->mode(), 4);
  EXPECT_EQ(announced, (std::vector<int>{4}));
  controller->setMode(4);
  EXPECT_EQ(announced.size(), 1u) << "no change, no announcement";
  // Asking for 5 while 4 is kept still restores the height.
  ui::Rect tall = host->bar->frame();
  // 74 is the height the bar has while editing, and 38 its normal height.
  tall.size.height = 74;
  host->bar->setFrame(tall);
  controller->setMode(5);
  EXPECT_EQ(host->bar->frame().height(), 38);
  // The mode reads 4 before and after, yet asking for 5 is announced again, whereas asking for 4 a
  // second time was not.
  EXPECT_EQ(announced.size(), 2u);
}

// ---- taps ----

TEST_F(AvailabilityBarControllerTest, TapsEditOnlyInNormalAndStatusModesWhileReachable) {
  struct Row {
    int mode;
    int32_t availability;
    bool connected;
    bool edits;
  };
  // Mode, availability and connection each can refuse on their own: availability 6 refuses even in
  // mode 4, a lost connection refuses in mode 3, and modes 1 and 2 refuse although connected.
  const std::vector<Row> rows = {
      {3, 1, true, true},  {4, 2, true, true},  {4, 3, true, true},   {4, 6, true, false},
      {3, 1, false, false}, {2, 1, true, false}, {1, 1, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " availability " + std::to_string(row.availability));
    start(true);
    // Plain assignments with no notification posted, so the controller does not react to them and
    // stays in the mode forced by setMode.
    own.availability = row.availability;
    own.connected = row.connected;
    controller->setMode(row.mode);
    // Called directly instead of tapping, because the bar takes no touches while the transition
    // begun by setMode runs.
    controller->availabilityBarTapped();
    EXPECT_EQ(controller->mode() == 6, row.edits);
    if (controller->mode() == 6) controller->cancelSetStatusMessage();
    window->setRootViewController(nullptr);
  }
}

// ---- editing ----

TEST_F(AvailabilityBarControllerTest, TheEditLayoutAndWhatIsRestoredAfter) {
  // One stored string holds both parts; the editor has to split it at the link and fill two
  // fields.
  own.stored = "Out for lunch http://example.com/menu";
  start(true);
  ASSERT_EQ(controller->mode(), 4);
  // Kept so that the end of the test can compare the very same item objects, not just equal
  // titles.
  auto addItem = items()->rightBarButtonItem();
  auto editItem = items()->leftBarButtonItem();
  edit();
  ASSERT_EQ(controller->mode(), 6);
  const auto& bar = host->bar;
  EXPECT_EQ(bar->frame().height(), 74);
  // Both fields leave 4 points on either side of a 320 point bar (4 + 312 + 4). The status field
  // ends at 2 + 31 = 33 and the link field starts at 37 and ends at 68, inside the height of 74.
  EXPECT_RECT(statusField().frame(), Rect(4, 2, 312, 31));
  EXPECT_EQ(statusField().text(), "Out for lunch");
  EXPECT_TRUE(statusField().isFirstResponder());
  ASSERT_NE(controller->urlInput(), nullptr);
  EXPECT_EQ(linkField().superview(), bar.get());
  EXPECT_RECT(linkField().frame(), Rect(4, 37, 312, 31));
  EXPECT_EQ(linkField().alpha(), 1);
  EXPECT_EQ(linkField().text(), "http://example.com/menu");
  EXPECT_EQ(linkField().placeholder(), "Link to a web page\u2026");
  EXPECT_EQ(linkField().clearButtonMode(), ui::TextFieldViewMode::WhileEditing);
  // The host dims under the bar.
  const auto& overlay = controller->overlayView();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->alpha(), 0.8);
  EXPECT_EQ(overlay->superview(), host->view().get());
  const auto& siblings = host->view()->subviews();
  // Subviews run from back to front, so the bar following the overlay means the list is dimmed
  // while the bar stays clear and can be used.
  auto at = std::find(siblings.begin(), siblings.end(), overlay);
  ASSERT_NE(at, siblings.end());
  EXPECT_EQ(*(at + 1), bar) << "just below the bar";
  EXPECT_RECT(overlay->frame(), host->view()->bounds());
  // Done and Cancel replace the host's items.
  EXPECT_EQ(rightTitle(items()), "Done");
  EXPECT_EQ(items()->leftBarButtonItem()->title(), "Cancel");

  ASSERT_TRUE(items()->leftBarButtonItem()->sendAction());
  // The status field still held "Out for lunch", so cancelling returns to the status mode; see
  // CancelRules for the other outcomes.
  EXPECT_EQ(controller->mode(), 4);
  EXPECT_EQ(items()->rightBarButtonItem(), addItem);
  EXPECT_EQ(items()->leftBarButtonItem(), editItem);
  EXPECT_EQ(bar->frame().height(), 38);
  // The overlay and the link field are faded out and stay reachable from the controller, so a
  // later check must look at alpha and not at null.
  EXPECT_EQ(overlay->alpha(), 0);
  EXPECT_EQ(linkField().alpha(), 0);
  EXPECT_FALSE(statusField().isFirstResponder());
  EXPECT_TRUE(own.sent.empty());
}

TEST_F(AvailabilityBarControllerTest, TheLinkFieldKeepsItsSchemeAndFiltersTheRecentLinks) {
  start(true);
  edit();
  ASSERT_EQ(controller->mode(), 6);
  // Focus on an empty link field does two things: it fills in the scheme and brings up the list of
  // recent links.
  ASSERT_TRUE(linkField().becomeFirstResponder());
  EXPECT_EQ(linkField().text(), "http://");
  ASSERT_NE(controller->urlTable(), nullptr);
  EXPECT_EQ(controller->urlTable()->alpha(), 1);
  EXPECT_RECT(controller->urlTable()->frame(), Rect(0, 72, 320, 128));
  // The bare scheme does not filter, so the four recent links of the fake status are listed.
  EXPECT_EQ(controller->urlTable()->numberOfRows(0), 4);
  // With only the scheme there is nothing to clear, so the button stays away until something has
  // been typed after it.
  EXPECT_EQ(linkField().clearButtonMode(), ui::TextFieldViewMode::Never);

  // Deletes at the end of the text, where each step would cut into the scheme and must be refused.
  driver->deleteBackward(3);
  EXPECT_EQ(linkField().text(), "http://") << "the scheme cannot be deleted";

  driver->type("NEWS");
  EXPECT_EQ(linkField().text(), "http://NEWS");
  EXPECT_EQ(controller->matchingURLs(),
            (std::vector<std::string>{"http://news.example.com/today", "https://Newsroom.example.net/a"}));
  EXPECT_EQ(controller->urlTable()->numberOfRows(0), 2);
  EXPECT_EQ(linkField().clearButtonMode(), ui::TextFieldViewMode::WhileEditing);
  auto cell = controller->urlTable()->cellForRow({0, 1});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textLabel()->text(), "https://Newsroom.example.net/a");
  EXPECT_EQ(cell->reuseIdentifier(), widgets::kVLStatusBarURLInsertionCell);
  EXPECT_EQ(cell->textLabel()->lineBreakMode(), ui::LineBreak::MiddleTruncation);

  // Choosing a row replaces the whole text, scheme included, so an http field can turn into an
  // https one. The row is deselected afterwards.
  ASSERT_TRUE(driver->selectRow(*controller->urlTable(), 0, 1));
  EXPECT_EQ(linkField().text(), "https://Newsroom.example.net/a");
  EXPECT_FALSE(controller->urlTable()->indexPathForSelectedRow().has_value());

  // A secure link can be pasted over the whole text; another scheme cannot.
  EXPECT_TRUE(linkField().replace({0, ui::text_input::length(linkField().text())}, "https://secure.example.com/"));
  EXPECT_EQ(linkField().text(), "https://secure.example.com/");
  // The replacement is refused as a whole, shown by the false result.
  EXPECT_FALSE(linkField().replace({0, ui::text_input::length(linkField().text())}, "ftp://files.example.com"));

  // Clearing goes back to the scheme and the whole list.
  linkField().clearByUser();
  EXPECT_EQ(linkField().text(), "http://");
  EXPECT_EQ(controller->matchingURLs().size(), 4u);
  EXPECT_EQ(linkField().clearButtonMode(), ui::TextFieldViewMode::Never);

  // Leaving the field with only the scheme empties it and hides the list.
  ASSERT_TRUE(statusField().becomeFirstResponder());
  // Only a bare scheme is removed here, so that a field that was merely visited does not count as
  // a link.
  EXPECT_EQ(linkField().text(), "");
  // The list is hidden but still exists; it is dropped when the edit ends.
  EXPECT_EQ(controller->urlTable()->alpha(), 0);
}

TEST_F(AvailabilityBarControllerTest, TheListOnlyAppearsWhenTheLinkFieldStartsEmpty) {
  own.stored = "Reading http://example.com/book";
  start(true);
  edit();
  ASSERT_TRUE(linkField().becomeFirstResponder());
  EXPECT_EQ(linkField().text(), "http://example.com/book");
  // The list is created on demand, and a field that already has a link never asks for it, so the
  // pointer is still null.
  EXPECT_EQ(controller->urlTable(), nullptr);
}

// The text and link fields are joined by one space, unless one is empty or both hold the same
// link. The rows also show that a link is not checked for validity before sending, and that the
// bare scheme counts as empty.
TEST_F(AvailabilityBarControllerTest, DoneSendsWhatWasTyped) {
  struct Row {
    const char* name;
    std::string text, link;
    std::string sent;  // full text, "(none)" for no status
    int mode;
  };
  const std::vector<Row> rows = {
      {"text", "Gone fishing", "", "Gone fishing", 4},
      {"text and link", "Gone fishing", "http://lake.example.com/", "Gone fishing http://lake.example.com/", 4},
      {"a link alone is sent once", "", "http://lake.example.com/", "http://lake.example.com/", 4},
      {"a secure link alone", "", "https://lake.example.com/", "https://lake.example.com/", 4},
      {"the link typed in both fields", "http://lake.example.com/", "http://lake.example.com/",
       "http://lake.example.com/", 4},
      {"a link that is none stays as typed", "", "http://bad link", "http://bad link", 4},
      {"nothing clears the status", "", "", "(none)", 3},
      {"the bare scheme is no link", "", "http://", "(none)", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fake empties sent, so each row can compare the complete list. The bar's sources are
    // made again from it before the next host is built.
    own = OwnStatus();
    own.stored = "Old news";
    widgets::VLAvailabilityBar::setSources(own.barSources());
    start(true);
    edit();
    ASSERT_EQ(controller->mode(), 6);
    // The fields are set directly, without focus or typing, so the rows can hold values such as a
    // bare scheme exactly as written.
    statusField().setText(row.text);
    linkField().setText(row.link);
    announced.clear();
    rightTitle(items());
    // Done is a button inside the item, so it is triggered by a control event, unlike Cancel,
    // which is an ordinary item with an action.
    auto done = std::dynamic_pointer_cast<ui::Button>(items()->rightBarButtonItem()->customView());
    ASSERT_NE(done, nullptr);
    done->sendActionsForControlEvents(ui::kTouchUpInside);
    // Exactly one message is expected in each row. Clearing the status also sends one, without
    // text, so an empty list would be a failure there.
    EXPECT_EQ(sentTexts(), std::vector<std::string>{row.sent});
    EXPECT_EQ(controller->mode(), row.mode);
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back(), row.mode);
    EXPECT_EQ(rightTitle(items()), "Add");
    EXPECT_EQ(host->bar->frame().height(), 38);
    // Finishing the edit drops the list of links altogether.
    EXPECT_EQ(controller->urlTable(), nullptr);
    window->setRootViewController(nullptr);
  }
}

TEST_F(AvailabilityBarControllerTest, ReturnInEitherFieldSendsAndNoNetworkKeepsTheEditor) {
  start(true);
  edit();
  // Switched off after the editor is open, so it is the sending that fails and not the opening.
  own.networkAvailable = false;
  driver->type("Lunch");
  ASSERT_TRUE(driver->pressReturn());
  EXPECT_EQ(controller->mode(), 6) << "the delegate shows its alert; the edit stays";
  EXPECT_EQ(statusField().text(), "Lunch");
  // Nothing is queued for later: when the network returns, a second Return is needed to send.
  EXPECT_TRUE(own.sent.empty());
  own.networkAvailable = true;
  ASSERT_TRUE(linkField().becomeFirstResponder());
  ASSERT_TRUE(driver->pressReturn());
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"Lunch"});
  EXPECT_EQ(controller->mode(), 4);
  EXPECT_EQ(host->bar->label()->text(), "Lunch");
}

// Cancel returns to mode 4 only when there is a stored status and the field is not blank. With an
// emptied field the bar shows the prompt in mode 3, although the stored status is untouched.
TEST_F(AvailabilityBarControllerTest, CancelRules) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    std::string typed;
    int mode;
  };
  const std::vector<Row> rows = {
      {"status kept", "Out", "Out", 4},
      {"field emptied", "Out", "", 3},
      {"only blanks and tabs", "Out", " \t ", 3},
      {"typed without a stored status", std::nullopt, "Something", 3},
      {"typed over an empty status", "", "Something", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // own is reused from row to row without a reset, which works because no row may send anything.
    own.stored = row.stored;
    start(true);
    edit();
    ASSERT_EQ(controller->mode(), 6);
    statusField().setText(row.typed);
    controller->cancelSetStatusMessage();
    EXPECT_EQ(controller->mode(), row.mode);
    EXPECT_TRUE(own.sent.empty());
    EXPECT_EQ(own.stored, row.stored) << "nothing changes";
    window->setRootViewController(nullptr);
  }
}

TEST_F(AvailabilityBarControllerTest, AStartingCallCancelsAnEditAndOnlyAnEdit) {
  own.stored = "Out";
  start(true);
  // Not editing yet: the call must leave the status mode alone.
  post(widgets::kVLMediaControllerDelegateDidStartCalling);
  EXPECT_EQ(controller->mode(), 4);
  edit();
  driver->type(" and about");
  post(widgets::kVLMediaControllerDelegateDidStartCalling);
  // The stored "Out" is back and the typed addition is lost, as with Cancel.
  EXPECT_EQ(controller->mode(), 4);
  EXPECT_TRUE(own.sent.empty());
  EXPECT_EQ(rightTitle(items()), "Add");
}

TEST_F(AvailabilityBarControllerTest, AHostThatLeavesCancelsItsEdit) {
  start(true);
  edit();
  driver->type("Half");
  // Pushing another screen makes the host disappear, and its viewWillDisappear is what reaches the
  // controller. With no stored status the bar falls back to mode 3.
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  driver->runUntilIdle();
  EXPECT_EQ(controller->mode(), 3);
  EXPECT_TRUE(own.sent.empty());
  EXPECT_EQ(items()->leftBarButtonItem()->title(), "Edit");
}

TEST_F(AvailabilityBarControllerTest, ANewHostTakesOverAnEdit) {
  own.stored = "Out";
  start(true);
  edit();
  statusField().setText("Half typed");
  // A second list comes into view while the first still shows.
  other = std::make_shared<HostScreen>(controller, "Messages");
  // Loading the view builds the bar, which viewWillAppear then hands to the controller. Both are
  // called by hand because this screen is in no navigation controller.
  other->view();
  other->viewWillAppear(false);
  // From here the controller works on the second bar: the typed text, the link field, the overlay
  // and the Done item all move there.
  EXPECT_EQ(controller->availabilityBar(), other->bar);
  EXPECT_EQ(controller->mode(), 6);
  EXPECT_EQ(other->bar->input()->text(), "Half typed");
  EXPECT_EQ(other->bar->frame().height(), 74);
  EXPECT_EQ(controller->urlInput()->superview(), other->bar.get());
  EXPECT_EQ(controller->overlayView()->superview(), other->view().get());
  EXPECT_EQ(rightTitle(other->navigationItem()), "Done");
  EXPECT_EQ(rightTitle(items()), "Add") << "the first host has its own items back";
  EXPECT_EQ(host->bar->frame().height(), 38);
  // The first bar shows the stored status and not the half-typed text, which now belongs to the
  // second bar.
  EXPECT_EQ(host->bar->label()->text(), "Out");
  // The first host leaving does not end the edit the second one holds.
  host->viewWillDisappear(false);
  // The controller ignores a disappearing host that no longer holds the edit; otherwise the typed
  // text would be lost when the first list finishes leaving.
  EXPECT_EQ(controller->mode(), 6);
  auto done = std::dynamic_pointer_cast<ui::Button>(other->navigationItem()->rightBarButtonItem()->customView());
  done->sendActionsForControlEvents(ui::kTouchUpInside);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"Half typed"});
  EXPECT_EQ(rightTitle(other->navigationItem()), "Add");
}

TEST_F(AvailabilityBarControllerTest, ACustomStatusFromALinkOpensTheEditorWithItsText) {
  start(true);
  base::sendStatusMessageText("");
  EXPECT_EQ(controller->mode(), 3) << "an empty text changes nothing";
  base::sendStatusMessageText("At the beach");
  EXPECT_EQ(controller->mode(), 6);
  EXPECT_EQ(statusField().text(), "At the beach");
  statusField().setText("At the beach, typing");
  base::sendStatusMessageText("Another");
  // A text from a link is dropped during an edit, so it cannot overwrite what the user has typed.
  EXPECT_EQ(statusField().text(), "At the beach, typing") << "an edit in progress keeps what was typed";
  controller->cancelSetStatusMessage();

  // Opened while no list shows (the settings tab hands over no bar): the
  // next list to appear gets the edit and the text.
  window->setRootViewController(nullptr);
  // With no screen and no bar the controller has to keep both the mode and the text itself, so the
  // mode is checked here and the field only once a new host has appeared.
  controller->setCurrentViewController(nullptr);
  controller->setAvailabilityBar(nullptr);
  base::sendStatusMessageText("From a link");
  EXPECT_EQ(controller->mode(), 6);
  other = std::make_shared<HostScreen>(controller, "Contacts again");
  window->setRootViewController(ui::NavigationController::create(other));
  driver->runUntilIdle();
  EXPECT_EQ(other->bar->input()->text(), "From a link");
  EXPECT_EQ(rightTitle(other->navigationItem()), "Done");
  controller->setStatusMessageTextAndSend("Sent at once", true);
  // The text passed in the call is not used, because an edit is open and its field wins.
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"From a link"}) << "already editing: the typed text goes";
}

TEST_F(AvailabilityBarControllerTest, ADroppedConnectionWindsAnEditDown) {
  start(true);
  edit();
  // Brings up the list too, so the drop has everything an edit can show to clear away.
  ASSERT_TRUE(linkField().becomeFirstResponder());
  ASSERT_NE(controller->urlTable(), nullptr);
  post(messaging::kVLConnectorIMKorviConnecting);
  // The connecting mode takes over at once, without waiting for Cancel, and nothing of the edit
  // remains in the bar.
  EXPECT_EQ(controller->mode(), 1);
  EXPECT_EQ(host->bar->frame().height(), 38);
  EXPECT_EQ(controller->overlayView()->alpha(), 0);
  EXPECT_EQ(controller->urlTable(), nullptr);
  EXPECT_EQ(rightTitle(items()), "Add");
  EXPECT_EQ(host->bar->label()->text(), "Connecting\u2026");
}

TEST_F(AvailabilityBarControllerTest, TheBarIgnoresTouchesWhileItsTransitionRuns) {
  start(true);
  // A change of mode starts a transition during which the bar refuses touches; it is over after
  // 0.25 s. A test that taps soon after a change has to wait that long first.
  controller->setMode(4);
  EXPECT_FALSE(host->bar->isUserInteractionEnabled());
  advance(0.25);
  EXPECT_TRUE(host->bar->isUserInteractionEnabled());
}

TEST_F(AvailabilityBarControllerTest, OddTextsAreSentAsTypedAndNeverBreakTheEditor) {
  // A very long text, bytes that are not valid UTF-8, a line break, colons, and a link between two
  // emoji, where splitting off the link could go wrong.
  const std::vector<std::string> texts = {
      std::string(20000, 'x'), "\xff\xfe not text", "line\nbreak", "a:b:c",
      "\xF0\x9F\x98\x80 http://example.com/ \xF0\x9F\x98\x80"};
  start(true);
  for (const std::string& text : texts) {
    // Each pass ends in mode 4, so the next text opens a new editor instead of being dropped as it
    // would be during an edit.
    base::sendStatusMessageText(text);
    ASSERT_EQ(controller->mode(), 6);
    ASSERT_TRUE(linkField().becomeFirstResponder());
    // Odd links are filtered and kept like any other.
    EXPECT_TRUE(linkField().replace({0, ui::text_input::length(linkField().text())}, "http://" + text));
    // Back to the bare scheme, so that no link is added to the message and its length can be
    // compared with the text alone.
    EXPECT_TRUE(linkField().replace({0, ui::text_input::length(linkField().text())}, "http://"));
    controller->setStatusMessage();
    driver->runUntilIdle();
    EXPECT_EQ(controller->mode(), 4);
  }
  ASSERT_EQ(own.sent.size(), texts.size());
  // Lengths are in bytes. "\xff\xfe not text" has 2 + 9 = 11; swapping each bad byte for the
  // three-byte replacement character would give 15 and fail.
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(own.sent[i]->fullText().value_or("").size(), texts[i].size()) << i;
  // Blanks are sent as typed; the editor does not judge the text.
  base::sendStatusMessageText(" \t ");
  linkField().setText("");
  controller->setStatusMessage();
  // Sending keeps blanks, while cancelling treats a field of blanks as empty.
  EXPECT_EQ(own.sent.back()->fullText(), std::optional<std::string>(" \t "));
}

// ---- the my-status screen ----

TEST_F(AvailabilityBarControllerTest, ThePictureOpensMyStatusAndTheTabletPopoverOutlivesABriefAbsence) {
  // Chosen before the start; the tablet gets a popover where the phone gets a modal screen.
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  own.myStatusScreen = std::make_shared<ui::ViewController>();
  start(true);
  driver->tap(*host->bar->userIconView());
  auto popover = controller->myStatusPopoverContainer();
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isPopoverVisible());
  EXPECT_EQ(popover->contentSize(), (ui::Size{320, 400}));
  EXPECT_EQ(popover->arrowDirections(), ui::kPopoverArrowUp);
  EXPECT_EQ(popover->anchorView(), host->bar);
  EXPECT_RECT(popover->anchorRect(), host->bar->userIconView()->frame());
  // The screen is wrapped in a navigation controller of its own, and the popover shows that
  // wrapper.
  auto container = std::dynamic_pointer_cast<ui::NavigationController>(popover->contentViewController());
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->topViewController(), own.myStatusScreen);

  // Away and back within 5 s: opened again.
  host->viewWillDisappear(false);
  // The popover is closed, but the controller keeps hold of it as a note to open it again if the
  // host returns in time.
  EXPECT_FALSE(popover->isPopoverVisible());
  EXPECT_EQ(controller->myStatusPopoverContainer(), popover);
  // 4 s is within the 5 s limit, so the host's return opens my-status again in a new popover
  // object.
  advance(4);
  host->viewDidAppear(false);
  ASSERT_NE(controller->myStatusPopoverContainer(), nullptr);
  EXPECT_NE(controller->myStatusPopoverContainer(), popover) << "a new popover";
  EXPECT_TRUE(controller->myStatusPopoverContainer()->isPopoverVisible());

  // Away for longer: forgotten.
  host->viewWillDisappear(false);
  // Just past 5 s the kept popover is let go, even before the host returns.
  advance(5.01);
  EXPECT_EQ(controller->myStatusPopoverContainer(), nullptr);
  // Counting the requests for the screen shows that the return does not even ask for it, a
  // stronger check than finding no popover.
  const int asked = own.myStatusAsked;
  host->viewDidAppear(false);
  EXPECT_EQ(own.myStatusAsked, asked);

  // A tap outside forgets it too; the screen's own close as well.
  driver->tap(*host->bar->userIconView());
  ASSERT_NE(controller->myStatusPopoverContainer(), nullptr);
  ASSERT_TRUE(driver->tapOutsidePopover());
  EXPECT_EQ(controller->myStatusPopoverContainer(), nullptr);
  driver->tap(*host->bar->userIconView());
  auto shown = controller->myStatusPopoverContainer();
  ASSERT_NE(shown, nullptr);
  // The path used by the screen's own close: it hides the popover and forgets it in one call,
  // without the 5 s wait.
  controller->dismissMyStatusTableViewController();
  EXPECT_FALSE(shown->isPopoverVisible());
  EXPECT_EQ(controller->myStatusPopoverContainer(), nullptr);
}

TEST_F(AvailabilityBarControllerTest, OnThePhoneThePictureOpensMyStatusModally) {
  own.myStatusScreen = std::make_shared<ui::ViewController>();
  start(true);
  driver->tap(*host->bar->userIconView());
  EXPECT_EQ(controller->myStatusPopoverContainer(), nullptr);
  // The modal is presented from the host's navigation controller, and here too the screen sits in
  // a wrapper.
  auto modal = std::dynamic_pointer_cast<ui::NavigationController>(nav->modalViewController());
  ASSERT_NE(modal, nullptr);
  EXPECT_EQ(modal->topViewController(), own.myStatusScreen);
  controller->dismissMyStatusTableViewController();
  // Gives the dismissal time to finish before the modal is checked.
  driver->advance(1);
  EXPECT_EQ(nav->modalViewController(), nullptr);

  // While connecting the picture reaches nobody; without a screen nothing opens.
  post(messaging::kVLConnectorIMKorviConnecting);
  // In mode 1 the picture is disabled, so the tap must not even ask for the screen.
  const int asked = own.myStatusAsked;
  driver->tap(*host->bar->userIconView());
  EXPECT_EQ(own.myStatusAsked, asked);
  own.connected = true;
  own.changeTo(1, std::nullopt);
  own.myStatusScreen.reset();
  advance(0.3);  // past the transition, which holds the bar's touches
  driver->tap(*host->bar->userIconView());
  // The screen was asked for once and there was none, so nothing is presented. Only 0.3 s have
  // passed, so this happens during the 1.8 s title moment, when the picture already works again.
  EXPECT_EQ(own.myStatusAsked, asked + 1);
  EXPECT_EQ(nav->modalViewController(), nullptr);
}

}  // namespace
}  // namespace contacts
