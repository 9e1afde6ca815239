// The contact list: sections and rows from the buddy group, what a row
// shows for good and bad data, the dirty flag and the main thread, pictures
// while dragging, the swipe menu, opening conversations and details.
#include <gtest/gtest.h>

#include "base/application_delegate.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "fnd/thread.h"
#include "messaging/vl_backend_display_images.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "support/contacts_fixture.h"

namespace contacts {
namespace {

using model::VLStatusMessage;

// Checks the contact list against a fake buddy group and a log that both answers the list's seams
// and records what it asks for or opens. A test usually fills the group, calls show(), then posts
// notifications or drives touches, and reads back the rows, the log and the group's call counters.
// Whether the loop runs between an action and its check matters: a check made straight after a
// post proves the effect was immediate, or that it was held back. The shared contact controller
// and the notification center outlive a single test, so the destructor disposes of the controller.
class ContactsList : public ui::testing::UiFixture {
 protected:
  ContactsList() { group = std::make_shared<testing::FakeBuddyGroup>(); }
  ~ContactsList() override {
    // nav is null in the test that adds the list's view to the window directly; that test removes
    // the view itself.
    if (nav) window->setRootViewController(nullptr);
    // The rows' swipe menus made the shared controller (with the messenger
    // cache it found then): the next test starts without it.
    model::VLContactController::disposeForTesting();
  }
  // The lambda holds the group that is current at this call. Replacing the group member later has
  // no effect on a list already made, so a test that swaps it must build new seams and a new list.
  VLContactScreenSeams seams() {
    VLContactScreenSeams s = log.seams();
    s.messengerGroup = [g = group] { return g; };
    return s;
  }
  // The list in the Contacts tab's navigation controller, on screen.
  void show() {
    list = VLContactsTableViewController::create(seams());
    nav = VLContactsNavigationController::create(list);
    window->setRootViewController(nav);
    driver->runUntilIdle();
  }
  // Four rows for three people, in the order of the calls: dave {0, 0}, Bob {0, 1}, Bob again {1,
  // 0}, Carol {1, 1}. Many tests rely on these positions. Dave has no name, so his row falls back
  // to his identifier.
  void demo() {
    group->add("Co workers", "dave", "", "", 3);
    group->add("Co workers", "bob", "Bob", "", 1, "Around today");
    group->add("Friends", "bob", "Bob", "", 1, "Around today");
    group->add("Friends", "carol", "Carol", "Smith", 2, "Lunch at noon");
  }
  std::shared_ptr<VLContactTableViewCell> row(int section, int r) {
    return std::dynamic_pointer_cast<VLContactTableViewCell>(list->tableView()->cellForRow({section, r}));
  }
  // Any value other than 0, 1 or 2 gives the busy icon here, so this helper must not be used for
  // the expected icon of an out-of-range availability.
  static ui::Image icon(int availability) {
    return ui::Image::named(availability == 0   ? "availability_indicator_unknown.png"
                            : availability == 1 ? "availability_indicator_available.png"
                            : availability == 2 ? "availability_indicator_idle.png"
                                                : "availability_indicator_busy.png");
  }

  // Members are destroyed in reverse order, so the fixture lets go of nav and list before the log
  // and group that their seams were built from.
  testing::QuietBarSources quietBar;
  std::shared_ptr<testing::FakeBuddyGroup> group;
  testing::SeamLog log;
  std::shared_ptr<VLContactsTableViewController> list;
  std::shared_ptr<VLContactsNavigationController> nav;
};

TEST_F(ContactsList, SectionsAndRowsComeFromTheBuddyGroup) {
  demo();
  show();
  auto table = list->tableView();
  EXPECT_EQ(list->currentGroup(), group);
  EXPECT_TRUE(list->showStatusMessages());
  ASSERT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(list->titleForHeader(*table, 0), "Co workers");
  EXPECT_EQ(list->titleForHeader(*table, 1), "Friends");
  EXPECT_EQ(table->numberOfRows(0), 2);
  EXPECT_EQ(table->numberOfRows(1), 2);
  EXPECT_EQ(table->rectForRow({0, 1}).height(), 48);
  // The answer is 0 even though "Friends", the section starting with F, is section 1.
  EXPECT_EQ(list->sectionForSectionIndexTitle(*table, "F", 1), 0);
  struct Expected {
    int section, row;
    const char* name;
    const char* status;
    int availability;
  };
  const Expected rows[] = {{0, 0, "dave", "", 3},
                           {0, 1, "Bob", "Around today", 1},
                           {1, 0, "Bob", "Around today", 1},
                           {1, 1, "Carol Smith", "Lunch at noon", 2}};
  for (const Expected& e : rows) {
    SCOPED_TRACE(e.name);
    auto cell = row(e.section, e.row);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->displayName(), e.name);
    EXPECT_EQ(cell->statusMessage(), e.status);
    EXPECT_EQ(cell->opiImage().data(), icon(e.availability).data());
    EXPECT_EQ(cell->displayImage().data(), ui::Image::named("default_display_image.png").data()) << "no picture yet";
    ASSERT_NE(cell->identity(), nullptr);
  }
  EXPECT_EQ(list->navigationItem()->leftBarButtonItem()->accessibilityLabel(), "Add Contact");
  EXPECT_EQ(list->navigationItem()->rightBarButtonItem()->accessibilityLabel(), "New message");
  // The bar's lower edge is at 38 and the table starts at 36, which gives the overlap of 2 checked
  // next.
  EXPECT_EQ(list->availabilityBar()->frame(), ui::Rect(0, 0, 320, 38));
  EXPECT_EQ(table->frame().y(), 36) << "the bar overlaps the table by 2 points";
}

// Row numbers follow the order of the add calls, so names[r] belongs to the r-th buddy added, and
// the last entry to the null identity pushed after them.
TEST_F(ContactsList, NamesFallBackAndOddDataShowsDefaults) {
  group->add("A", "ann.lee", "Ann", "Lee");
  group->add("A", "ann.only", "Ann", "");
  group->add("A", "lee.only", "", "Lee");
  group->add("A", "nobody", "", "");
  // A first name of one space counts as a name: the row shows that space and does not fall back to
  // the identifier, which has two.
  group->add("A", "  ", " ", "", 99, " ");
  group->add("A", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xE2\x80\x8F", 1);
  // Pushed straight into the section, since add() takes an identifier and this row must have no
  // identity at all.
  group->sections[0].identities.push_back(nullptr);  // a row the group cannot name
  group->status["nobody"] = VLStatusMessage::initWithText("");
  group->status["ann.lee"] = VLStatusMessage::initWithText("see http://example.com/a");
  // Long enough to be cut: of the 300 characters the row shows the first 32 followed by three
  // dots.
  group->status["ann.only"] = VLStatusMessage::initWithText(std::string(300, 'x'));
  group->status["lee.only"] = VLStatusMessage::initWithText("\xff\xfe broken \xc3");
  show();
  EXPECT_EQ(row(0, 0)->statusMessage(), group->status["ann.lee"]->text()) << "the display form, link mark and all";
  EXPECT_EQ(row(0, 1)->statusMessage(), std::string(32, 'x') + "...");
  EXPECT_FALSE(row(0, 2)->statusMessage().empty()) << "bytes that are no text still show something";
  const char* names[] = {"Ann Lee", "Ann", "Lee", "nobody", " ", "\xF0\x9F\x98\x80 \xE2\x80\x8F", ""};
  for (int r = 0; r < 7; ++r) {
    SCOPED_TRACE(r);
    auto cell = row(0, r);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->displayName(), names[r]);
  }
  EXPECT_EQ(row(0, 3)->statusMessage(), "") << "an empty status shows nothing";
  EXPECT_EQ(row(0, 4)->opiImage().data(), ui::Image::named("availability_indicator_unknown.png").data())
      << "an availability out of range shows the unknown icon";
  auto hole = row(0, 6);
  EXPECT_EQ(hole->identity(), nullptr);
  EXPECT_EQ(hole->displayImage().data(), ui::Image::named("default_display_image.png").data());
  EXPECT_EQ(hole->opiImage().data(), icon(0).data());
  EXPECT_EQ(hole->statusMessage(), "");
  // Taps and swipes on the row without identity do no harm.
  ASSERT_TRUE(driver->selectRow(*list->tableView(), 0, 6));
  // The selection itself was delivered, so an empty log means the list dropped it for want of an
  // identity.
  EXPECT_TRUE(log.chatsShown.empty());
}

// Covers two different states: first a group that exists but has no sections, then no group at
// all. The table reports one section without rows for both, and without a group the header has no
// title.
TEST_F(ContactsList, AnEmptyOrMissingGroupIsOneEmptySection) {
  show();
  auto table = list->tableView();
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(table->numberOfRows(0), 0);
  // The loop does not run after this, so the table must answer for the missing group at once.
  list->setCurrentGroup(nullptr);
  EXPECT_FALSE(list->showStatusMessages());
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(table->numberOfRows(0), 0);
  EXPECT_EQ(list->titleForHeader(*table, 0), std::nullopt);
}

// The buddies' own availabilities are 3, 1, 1 and 2, so four unknown icons can only come from the
// connection state.
TEST_F(ContactsList, DisconnectedRowsShowAvailabilityZero) {
  demo();
  log.connected = false;
  show();
  for (int s = 0; s < 2; ++s)
    for (int r = 0; r < 2; ++r) EXPECT_EQ(row(s, r)->opiImage().data(), icon(0).data()) << s << r;
  log.connected = true;
  // Setting the flag in the log notifies nobody; this call makes the list read its rows again, and
  // Carol's availability of 2 shows through.
  list->updateTableViewForSearchString();
  EXPECT_EQ(row(1, 1)->opiImage().data(), icon(2).data());
}

TEST_F(ContactsList, MissingStatusAsksTheContactControllerButNotWhileDragging) {
  // Thirty rows of 48 points make 1440 points, enough that many rows are still off screen when the
  // drag starts.
  for (int i = 0; i < 30; ++i) group->add("Many", "b" + std::to_string(i), "Buddy", std::to_string(i));
  auto first = group->contactForSectionIndexForce(0, 0, true);
  // The store is keyed by the contact's address, so the test holds the contact in first for as
  // long as the entry is used.
  log.contactStatus[first.get()] = VLStatusMessage::initWithText("From the store");
  show();
  EXPECT_EQ(row(0, 0)->statusMessage(), "From the store");
  // Taken after the first load, so that the later comparison covers only the rows the drag brings
  // in.
  const int asked = log.contactStatusAsked;
  EXPECT_GT(asked, 0);
  auto table = list->tableView();
  table->beginDrag();
  // 300 points at 48 a row is a little over six rows, so new cells are certain to be asked for
  // during the drag.
  table->dragBy({0, -300});
  driver->runUntilIdle();
  EXPECT_EQ(log.contactStatusAsked, asked) << "rows coming in during the drag skip the fallback";
  table->endDrag({0, 0});
  driver->runUntilIdle();
}

TEST_F(ContactsList, ChangesOffScreenSetDirtyAndReloadOnAppear) {
  demo();
  list = VLContactsTableViewController::create(seams());
  // Asking for the view loads it without putting it in a window, which leaves the list off screen
  // with a working table.
  list->view();
  // Nothing has appeared yet, so the group is handed over by the test.
  list->setCurrentGroup(group);
  EXPECT_FALSE(list->isDirty());
  auto& center = fnd::NotificationCenter::defaultCenter();
  for (const char* name : {model::kVLContactDidChangeNotification, model::kVLContactPresenceValuesChangedNotification}) {
    SCOPED_TRACE(name);
    // The group counts how often it is asked for its number of sections. A table reload asks for
    // that, so an unchanged count means no reload took place.
    const int reloads = group->sectionCountCalls;
    center.post(name);
    driver->runUntilIdle();
    EXPECT_TRUE(list->isDirty());
    EXPECT_EQ(group->sectionCountCalls, reloads) << "nothing reloads off screen";
    // An explicit update reloads and clears the flag even off screen, which gives the second
    // notification a clean start.
    list->updateTableViewForSearchString();
    EXPECT_FALSE(list->isDirty());
  }
  // Posted before the list goes on screen, so that appearing has a change to catch up with.
  center.post(model::kVLContactWasCreatedNotification);
  nav = VLContactsNavigationController::create(list);
  window->setRootViewController(nav);
  driver->runUntilIdle();
  EXPECT_FALSE(list->isDirty()) << "appearing reloaded";

  // On screen: presence reloads at once, contact changes on the next turn.
  int before = group->sectionCountCalls;
  // The count is compared without running the loop, so the reload must happen inside the post
  // itself.
  center.post(model::kVLContactPresenceValuesChangedNotification);
  EXPECT_GT(group->sectionCountCalls, before);
  before = group->sectionCountCalls;
  // The opposite of the presence case: the count must stay the same until the loop runs, then
  // grow.
  center.post(model::kVLContactDidChangeNotification);
  EXPECT_EQ(group->sectionCountCalls, before);
  driver->runUntilIdle();
  EXPECT_GT(group->sectionCountCalls, before);
  EXPECT_FALSE(list->isDirty());
}

TEST_F(ContactsList, NotificationsFromAnotherThreadTouchTheTableOnlyOnTheMainThread) {
  demo();
  show();
  const int before = group->sectionCountCalls;
  // The worker posts 20 rounds of three notifications, covering the presence, contact and picture
  // handlers. The main loop stands still meanwhile, so work handed to the main thread has to wait.
  auto worker = fnd::Thread::start("presence", [] {
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (int i = 0; i < 20; ++i) {
      center.post(model::kVLContactPresenceValuesChangedNotification);
      center.post(model::kVLContactDidChangeNotification);
      center.post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr, {},
                  model::VLIdentityKIM::identityWithIdentifier("bob"));
    }
  });
  worker.reset();  // joins
  // The group counts calls made away from the main thread. Zero here shows the handlers left it
  // alone on the worker, and the same check after the loop covers the queued work.
  EXPECT_EQ(group->offMainCalls, 0);
  EXPECT_EQ(group->sectionCountCalls, before) << "nothing ran on the worker";
  driver->runUntilIdle();
  EXPECT_GT(group->sectionCountCalls, before) << "the reloads ran on the main thread";
  EXPECT_EQ(group->offMainCalls, 0);

  // Off screen, from a worker: the flag is set on the main thread.
  window->setRootViewController(nullptr);
  driver->runUntilIdle();
  worker = fnd::Thread::start("contacts", [] { fnd::NotificationCenter::defaultCenter().post(model::kVLContactDidChangeNotification); });
  worker.reset();
  // Joining the worker guarantees that the post has returned, but the main loop has not run yet,
  // so the flag must still be clear.
  EXPECT_FALSE(list->isDirty());
  driver->runUntilIdle();
  EXPECT_TRUE(list->isDirty());
}

TEST_F(ContactsList, PicturesFromMemoryWhileDraggingFetchedWhenScrollingStops) {
  for (int i = 0; i < 40; ++i) {
    const std::string id = "b" + std::to_string(i);
    group->add("Many", id, "Buddy", std::to_string(i));
    log.backendPictures[id] = testing::picture(4, 4, 0xFF0000FFu);
    // Odd numbers have a green picture in memory and a red one in the backend; even numbers have
    // only the backend's. The colour therefore tells which source a row used.
    if (i % 2) log.memoryPictures[id] = testing::picture(4, 4, 0xFF00FF00u);
  }
  show();
  auto table = list->tableView();
  // The rows filled before the drag already hold backend pictures, so they are remembered here and
  // left out of the check made while dragging.
  const auto onScreen = table->indexPathsForVisibleRows();
  ASSERT_FALSE(onScreen.empty());
  EXPECT_EQ(row(0, 0)->displayImage().data(), log.backendPictures["b0"].data()) << "not dragging: the backend";
  // Forgets the requests of the first load; anything found here during the drag was asked for by
  // the drag.
  log.backendAsked.clear();

  table->beginDrag();
  table->dragBy({0, -400});
  driver->runUntilIdle();
  EXPECT_TRUE(table->isDragging());
  EXPECT_TRUE(log.backendAsked.empty()) << "only memory while the finger moves";
  ASSERT_FALSE(log.memoryAsked.empty());
  ASSERT_FALSE(list->imageRequestQueue().empty());
  for (const auto& queued : list->imageRequestQueue()) {
    // The number follows the leading letter, so "b12" gives 12. Even numbers are the ones memory
    // lacks.
    const int n = std::stoi(queued->rawID().substr(1));
    EXPECT_EQ(n % 2, 0) << "only identities memory does not know are queued";
  }
  for (const auto& ip : table->indexPathsForVisibleRows()) {
    auto cell = row(ip.section, ip.row);
    const std::string& id = cell->identity()->rawID();
    const bool inMemory = log.memoryPictures.count(id) > 0;
    // A row from before the drag may show the backend's picture even for an odd number, so the
    // memory rule does not apply to it.
    if (std::find(onScreen.begin(), onScreen.end(), ip) != onScreen.end()) continue;
    EXPECT_EQ(cell->displayImage().data(),
              inMemory ? log.memoryPictures[id].data() : ui::Image::named("default_display_image.png").data())
        << id;
  }
  table->endDrag({0, 0});  // no speed: no deceleration
  driver->runUntilIdle();
  // Once scrolling stops, the queue must be worked off completely, with the backend asked for the
  // pictures.
  EXPECT_TRUE(list->imageRequestQueue().empty());
  EXPECT_FALSE(log.backendAsked.empty());
  for (const auto& ip : table->indexPathsForVisibleRows()) {
    auto cell = row(ip.section, ip.row);
    const std::string& id = cell->identity()->rawID();
    // Rows that memory knows are skipped, because they may rightly show either picture depending
    // on when they came in.
    if (!log.memoryPictures.count(id)) {
      EXPECT_EQ(cell->displayImage().data(), log.backendPictures[id].data()) << id;
    }
  }

  // A memory warning drops what is queued.
  table->beginDrag();
  // Dragging back the other way brings rows in again, and the even ones have to be queued once
  // more because memory still lacks them.
  table->dragBy({0, 400});
  driver->runUntilIdle();
  ASSERT_FALSE(list->imageRequestQueue().empty());
  fnd::NotificationCenter::defaultCenter().post(model::kApplicationDidReceiveMemoryWarningNotification);
  // Checked before the loop runs: the queue is emptied by the notification itself. The drag is
  // still going on, so the end of scrolling cannot have done it.
  EXPECT_TRUE(list->imageRequestQueue().empty());
  table->endDrag({0, 0});
  driver->runUntilIdle();
}

TEST_F(ContactsList, PictureNotificationsReachTheVisibleRowsOfTheirIdentity) {
  demo();
  show();
  auto& center = fnd::NotificationCenter::defaultCenter();
  const ui::Image red = testing::picture(4, 4, 0xFFFF0000u);
  // This notification carries only the identity, so the list gets the picture from the backend,
  // which must have it before the post.
  log.backendPictures["carol"] = red;
  center.post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr, {},
              model::VLIdentityKIM::identityWithIdentifier("carol"));
  EXPECT_EQ(row(1, 1)->displayImage().data(), red.data());
  // Bob's row in the same section must not take Carol's picture.
  EXPECT_NE(row(1, 0)->displayImage().data(), red.data());

  const ui::Image green = testing::picture(4, 4, 0xFF00FF00u);
  fnd::Dict info;
  // The dictionary holds objects, so the image travels in a VLImageObject, cast to the base type
  // that fnd::Value is given here.
  info.set("image", fnd::Value(std::static_pointer_cast<fnd::Object>(std::make_shared<messaging::VLImageObject>(green))));
  // The backend has no picture for Bob in this test, so green can only have come from the
  // notification.
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, info,
              model::VLIdentityKIM::identityWithIdentifier("bob"));
  EXPECT_EQ(row(0, 1)->displayImage().data(), green.data()) << "bob is in both groups";
  EXPECT_EQ(row(1, 0)->displayImage().data(), green.data());
  // Without an image in the dictionary, the notification means the picture is gone, and the row
  // returns to the default.
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, {},
              model::VLIdentityKIM::identityWithIdentifier("bob"));
  EXPECT_EQ(row(1, 0)->displayImage().data(), ui::Image::named("default_display_image.png").data());
}

// A picture that arrives for a row already on screen lays the row out
// again: the platform layout sizes the texts by the picture, so the row
// must look as a reload with that picture lays it out.
TEST_F(ContactsList, APictureArrivingForAShownRowLaysTheRowOutAgain) {
  demo();
  show();
  auto& center = fnd::NotificationCenter::defaultCenter();
  struct Case {
    const char* id;
    int section, row;
    bool carried;  // the picture rides in the notification; else the backend has it
  };
  // One buddy for each route: Carol's picture is fetched from the backend, Dave's comes in the
  // notification.
  for (const Case& c : {Case{"carol", 1, 1, false}, Case{"dave", 0, 0, true}}) {
    SCOPED_TRACE(c.id);
    // The same cell is kept until the picture has arrived, so the checks see that cell change in
    // place. The row after the reload is asked for anew.
    auto cell = row(c.section, c.row);
    ASSERT_EQ(cell->identity()->rawID(), c.id);
    const double before = cell->textLabel()->frame().width();
    const ui::Image larger = testing::picture(64, 64, 0xFFFF0000u);  // the default one is 48 wide
    // Set for Dave too, although his notification carries the picture: the reload below reads the
    // backend and would otherwise fall back to the default.
    log.backendPictures[c.id] = larger;
    auto identity = model::VLIdentityKIM::identityWithIdentifier(c.id);
    if (c.carried) {
      fnd::Dict info;
      info.set("image",
               fnd::Value(std::static_pointer_cast<fnd::Object>(std::make_shared<messaging::VLImageObject>(larger))));
      center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, info, identity);
    } else {
      center.post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr, {}, identity);
    }
    driver->runUntilIdle();
    ASSERT_EQ(cell->displayImage().data(), larger.data());
    // Measured before the reload, since the reload would hide a layout that had not been redone.
    const double arrived = cell->textLabel()->frame().width();
    list->tableView()->reloadData();
    driver->runUntilIdle();
    const double reloaded = row(c.section, c.row)->textLabel()->frame().width();
    // Keeps the next check meaningful: if the picture's width did not move the texts, equal widths
    // would prove nothing.
    EXPECT_NE(reloaded, before) << "the picture's width moves the texts";
    EXPECT_EQ(arrived, reloaded);
  }
}

TEST_F(ContactsList, SignOutEmptiesTheTableUntilTheReset) {
  demo();
  show();
  auto& center = fnd::NotificationCenter::defaultCenter();
  // The fake group still holds its four rows, so the empty table is the list's own doing. The rows
  // are back straight after the reset, with no turn of the loop.
  center.post(model::kConnectorIMKorviDisconnected);
  EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
  center.post(model::kVLContactControllerResetNotification);
  EXPECT_EQ(list->tableView()->numberOfRows(0), 2);
}

TEST_F(ContactsList, TapsOpenTheConversationAndTheDetails) {
  demo();
  show();
  auto table = list->tableView();
  ASSERT_TRUE(driver->selectRow(*table, 1, 1));
  ASSERT_EQ(log.chatsShown.size(), 1u);
  // The log keeps the contact and whether picture mode was asked for, so the very object the group
  // holds for Carol is compared.
  EXPECT_EQ(log.chatsShown[0].first, group->contacts["carol"]);
  EXPECT_FALSE(log.chatsShown[0].second) << "not in picture mode";
  // Gives the deselection time to finish before the selection is read.
  driver->advance(0.5);
  EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt) << "deselected after opening";

  ASSERT_TRUE(driver->tap(*row(0, 0)->detailsButton()));
  ASSERT_EQ(log.detailsShown.size(), 1u);
  EXPECT_EQ(log.detailsShown[0], group->contacts["dave"]);
  // The details come from the row: a popover on the tablet points at it.
  EXPECT_EQ(log.detailsSenders[0].view, table);
  EXPECT_TRUE(log.detailsSenders[0].isTableView);
  // The rectangle must be that of the tapped row, {0, 0}, in the table's coordinates.
  EXPECT_EQ(log.detailsSenders[0].rowRect, table->rectForRow({0, 0}));

  list->navigationItem()->leftBarButtonItem()->sendAction();
  list->navigationItem()->rightBarButtonItem()->sendAction();
  EXPECT_EQ(log.addContacts, 1);
  EXPECT_EQ(log.newMessages, 1);
}

// The presence thread rebuilds the group while the table still shows the
// rows of before (it reloads on a later pass): a tap, and the details
// button, act for the buddy the touched row shows, whatever the group now
// holds at that index.
TEST_F(ContactsList, ATapWhileTheGroupChangesUnderTheTableActsForTheRowShown) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeBuddyGroup&)> change;
  };
  const Case cases[] = {
      {"sections cleared as a sign-in's buddy list comes in", [](auto& g) { g.sections.clear(); }},
      {"another buddy now at that index", [](auto& g) { std::swap(g.sections[1].identities[0], g.sections[1].identities[1]); }},
      {"the section gone", [](auto& g) { g.sections.pop_back(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each change damages the group, so each case starts with a fresh one, and with seams and a
    // list built on it.
    group = std::make_shared<testing::FakeBuddyGroup>();
    demo();
    log.chatsShown.clear();
    log.detailsShown.clear();
    auto seamsWithContacts = seams();
    // The program resolves a drawn identity through the contact controller,
    // which gives the same contact the group's row gave.
    seamsWithContacts.contactWithIdentity = [g = group](const model::VLIdentityPtr& identity) -> model::VLContactPtr {
      auto found = g->contacts.find(identity->rawID());
      // An identity the group does not know gives no contact.
      return found == g->contacts.end() ? nullptr : found->second;
    };
    list = VLContactsTableViewController::create(seamsWithContacts);
    nav = VLContactsNavigationController::create(list);
    window->setRootViewController(nav);
    driver->runUntilIdle();
    auto table = list->tableView();
    ASSERT_EQ(row(1, 0)->identity()->rawID(), "bob");
    // Bob is looked up before the change, because afterwards {1, 0} no longer leads to him: the
    // swap puts Carol there, and the other two cases leave no section 1.
    const auto bob = group->contactForSectionIndexForce(1, 0, true);
    // The group changes without a notification or a turn of the loop, so the table still shows the
    // rows it drew earlier.
    c.change(*group);

    ASSERT_TRUE(driver->selectRow(*table, 1, 0));
    ASSERT_EQ(log.chatsShown.size(), 1u);
    EXPECT_EQ(log.chatsShown[0].first, bob);
    // The details button is checked in the same state, after the tap on the row, and must lead to
    // Bob as well.
    ASSERT_TRUE(driver->tap(*row(1, 0)->detailsButton()));
    ASSERT_EQ(log.detailsShown.size(), 1u);
    EXPECT_EQ(log.detailsShown[0], bob);
    // Takes this list off the window before the next case replaces it.
    window->setRootViewController(nullptr);
    driver->runUntilIdle();
  }
}

TEST_F(ContactsList, SwipeMenuMovesIsRemovedByScrollingAndBlocksItsRow) {
  demo();
  show();
  auto table = list->tableView();
  ASSERT_NE(list->swipeGestureRecognizer(), nullptr);
  // One menu view serves all rows. Its superview tells which row it is in, and is null when the
  // menu is closed.
  auto menu = list->swipeMenuViewController()->swipeMenuView();
  driver->swipe(*row(1, 0), ui::kSwipeRight);
  ASSERT_EQ(list->currentSwipeMenuIndexPath(), (ui::IndexPath{1, 0}));
  EXPECT_EQ(menu->superview(), row(1, 0)->contentView().get());
  EXPECT_EQ(list->swipeMenuViewController()->identity()->rawID(), "bob");
  // The details button gives way while the menu covers the row, and comes back when the menu moves
  // on.
  EXPECT_EQ(row(1, 0)->accessoryView(), nullptr);

  driver->swipe(*row(1, 0), ui::kSwipeLeft);
  EXPECT_EQ(list->currentSwipeMenuIndexPath(), (ui::IndexPath{1, 0})) << "the same row again: nothing";
  EXPECT_EQ(list->willSelectRow(*table, {1, 0}), std::nullopt) << "the menu's row cannot be selected";
  EXPECT_EQ(list->willSelectRow(*table, {1, 1}), (ui::IndexPath{1, 1}));
  // Goes through the selection as a user's touch would, to show that the refusal above really
  // keeps the chat from opening.
  table->selectRowByUser({1, 0});
  EXPECT_TRUE(log.chatsShown.empty());

  driver->swipe(*row(1, 1), ui::kSwipeLeft);
  EXPECT_EQ(list->currentSwipeMenuIndexPath(), (ui::IndexPath{1, 1})) << "moved to the other row";
  EXPECT_EQ(menu->superview(), row(1, 1)->contentView().get());
  EXPECT_EQ(row(1, 0)->accessoryView(), row(1, 0)->detailsButton()) << "the first row has its button back";

  // Starting the drag is enough; the table has not moved and the loop has not run when the menu is
  // checked.
  table->beginDrag();
  EXPECT_EQ(list->currentSwipeMenuIndexPath(), std::nullopt) << "scrolling removes it";
  EXPECT_EQ(menu->superview(), nullptr);
  table->endDrag({0, 0});
  driver->runUntilIdle();
}

TEST_F(ContactsList, SwipeMenuButtonsActForTheirRowAndCloseTheMenu) {
  // A device that makes voice and video calls, so the menu enables them.
  const model::VLContactController::Seams saved = model::VLContactController::seams();
  // A copy of the current seams, so only the device features differ from what the other tests use.
  model::VLContactController::Seams calling = saved;
  calling.deviceFeatures = [] { return 3; };
  // Has to come before show(), so that the list and its menu are made with these features in
  // place.
  model::VLContactController::setSeams(calling);
  demo();
  show();
  auto menu = list->swipeMenuViewController();
  // The index in this array is the button number used by the cases: 0 picture, 1 voice, 2 SMS, 3
  // video.
  const std::shared_ptr<ui::Button> buttons[] = {menu->pictureButton(), menu->voiceButton(), menu->smsButton(),
                                                 menu->videoButton()};
  struct Case {
    int button;
    std::function<void()> check;
  };
  // The cases share one log and must run in this order. The picture button opens the first chat
  // and the SMS button the second, so the SMS check looks at chatsShown[1] and expects a size of
  // 2.
  const Case cases[] = {
      {0, [&] { ASSERT_EQ(log.chatsShown.size(), 1u); EXPECT_TRUE(log.chatsShown[0].second) << "picture mode"; }},
      {1, [&] { EXPECT_EQ(log.voiceCalls, std::vector<std::string>{"carol"}); }},
      {2, [&] { ASSERT_EQ(log.chatsShown.size(), 2u); EXPECT_FALSE(log.chatsShown[1].second); EXPECT_EQ(log.smsSwitches, 1); }},
      {3, [&] { EXPECT_EQ(log.videoCalls, std::vector<std::string>{"carol"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Every press closes the menu, so each case opens it again on Carol's row.
    driver->swipe(*row(1, 1), ui::kSwipeRight);
    driver->advance(0.3);
    ASSERT_EQ(list->currentSwipeMenuIndexPath(), (ui::IndexPath{1, 1}));
    ASSERT_TRUE(driver->tap(*buttons[c.button]));
    // The press reaches the list at the next turn of the loop.
    driver->runUntilIdle();
    c.check();
    EXPECT_EQ(list->currentSwipeMenuIndexPath(), std::nullopt);
  }
  // Leaving the list takes the menu away too.
  driver->swipe(*row(0, 0), ui::kSwipeRight);
  ASSERT_TRUE(list->currentSwipeMenuIndexPath());
  // Called directly, without taking the list off the window, so the menu's removal is tied to this
  // call alone.
  list->viewWillDisappear(false);
  EXPECT_EQ(list->currentSwipeMenuIndexPath(), std::nullopt);
  // The seams are shared by the whole process and the fixture's destructor drops only the
  // controller, so the test puts them back itself.
  model::VLContactController::setSeams(saved);
}

}  // namespace
}  // namespace contacts

namespace contacts {
namespace {

TEST_F(ContactsList, PutOnScreenWithoutAppearanceCallsTheListIsStillFilled) {
  demo();
  list = VLContactsTableViewController::create(seams());
  // No root view controller is set, so the list has to fill itself on the strength of its view
  // entering the window.
  window->addSubview(list->view());  // as the launch's flip to the tabs does
  driver->runUntilIdle();
  EXPECT_EQ(list->currentGroup(), group);
  EXPECT_EQ(list->tableView()->numberOfSections(), 2);
  fnd::NotificationCenter::defaultCenter().post(model::kVLContactPresenceValuesChangedNotification);
  // A clear flag shows the list counts itself as on screen and reloaded at once; off screen the
  // same post sets the flag, as checked below.
  EXPECT_FALSE(list->isDirty());
  ASSERT_NE(row(1, 1), nullptr);
  EXPECT_EQ(row(1, 1)->displayName(), "Carol Smith");
  // Taken away the same way: the swipe menu goes, and changes wait.
  driver->swipe(*row(1, 1), ui::kSwipeRight);
  ASSERT_TRUE(list->currentSwipeMenuIndexPath());
  // Removing the view has to close the menu immediately, because no disappearance call follows.
  list->view()->removeFromSuperview();
  EXPECT_EQ(list->currentSwipeMenuIndexPath(), std::nullopt);
  fnd::NotificationCenter::defaultCenter().post(model::kVLContactPresenceValuesChangedNotification);
  EXPECT_TRUE(list->isDirty());
  // Coming back must reload and clear the flag within this call; the loop does not run before the
  // check.
  window->addSubview(list->view());
  EXPECT_FALSE(list->isDirty()) << "back on screen: reloaded";
  // nav was never set, so the destructor will not clear the window, and the view is taken out
  // here.
  list->view()->removeFromSuperview();
}

}  // namespace
}  // namespace contacts

namespace contacts {
namespace {

// The tablet's application delegate as far as the add button asks it.
class AddPopoverDelegate : public base::ApplicationDelegate {
 public:
  // The list compares what is visible with the add screen's popover. The test sets both to the
  // same object to say that the add screen is open.
  std::shared_ptr<ui::PopoverController> current, adding;
  int cleared = 0;
  std::shared_ptr<ui::PopoverController> currentVisiblePopoverController() const override { return current; }
  std::shared_ptr<ui::PopoverController> addContactPopoverController() const override { return adding; }
  void clearAddContactPopover() override {
    // Counts the calls and drops both references, so that a later press of the add button finds no
    // popover.
    ++cleared;
    current.reset();
    adding.reset();
  }
};

TEST_F(ContactsList, TheAddButtonClosesTheAddScreensPopoverItOpened) {
  show();
  auto delegate = std::make_shared<AddPopoverDelegate>();
  base::setApplicationDelegate(delegate);
  delegate->adding = ui::PopoverController::create(std::make_shared<ui::ViewController>());
  // Presented for real, so that the popover is visible beforehand and the check for its closing
  // means something.
  delegate->adding->presentFromRect({0, 0, 10, 10}, window, ui::kPopoverArrowUp, false);
  delegate->current = delegate->adding;
  // The delegate lets go of its references when it is cleared; this one keeps the popover alive
  // for the check.
  auto popover = delegate->adding;
  list->beginAddNewContact();
  EXPECT_FALSE(popover->isPopoverVisible());
  EXPECT_EQ(delegate->cleared, 1);
  EXPECT_EQ(log.addContacts, 0) << "closed, not opened again";
  // Nothing is open any more, so the same call now goes on to open the add screen and the count
  // rises from 0 to 1.
  list->beginAddNewContact();
  EXPECT_EQ(log.addContacts, 1);
  // The delegate is global and must not stay behind for the next test.
  base::setApplicationDelegate(nullptr);
}

}  // namespace
}  // namespace contacts
