// The first screens end to end, as a person meets them after `make run`:
// an empty home comes up at the sign-in screen; the demo password typed and
// Sign In tapped bring the Contacts tab, whose list fills with bob, carol and
// dave (availability icons, bob's status, their pictures from the
// display-image double) under the availability bar, which shows the
// connected title and then the user's own status; carol's presence changing
// on the messenger double changes her row and nothing else on the screen; a
// status typed into the bar reaches the double; the service's sign-out
// brings the sign-in screen back. Each screen is compared with a golden
// picture, and under the SDL offscreen driver the window shows the pixels
// of the headless picture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "end_to_end_fixture.h"
#include "fnd/notification.h"
#include "fnd/paths.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_connector_im_korvi.h"
#include "source_tree.h"
#include "ui/image.h"

namespace {

using contacts::VLContactTableViewCell;

class FirstScreensEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    auto& center = fnd::NotificationCenter::defaultCenter();
    barModes_ = fnd::ObserverHandle(
        center, center.addObserver(widgets::kVLAvailabilityBarModeChanged, nullptr, [this](const fnd::Notification&) {
          barModes.push_back(widgets::VLAvailabilityBarController::sharedController()->mode());
        }));
  }
  void TearDown() override {
    barModes_.reset();
    ProgramEndToEnd::TearDown();
  }

  std::shared_ptr<contacts::VLContactsTableViewController> list() const {
    return contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
  }
  // The list's visible rows by their buddy's ID.
  std::map<std::string, std::shared_ptr<VLContactTableViewCell>> rows() const {
    std::map<std::string, std::shared_ptr<VLContactTableViewCell>> found;
    auto shown = list();
    if (!shown || !shown->isViewLoaded()) return found;
    for (const auto& cell : shown->tableView()->visibleCells())
      if (auto row = std::dynamic_pointer_cast<VLContactTableViewCell>(cell); row && row->identity())
        found[row->identity()->rawID()] = row;
    return found;
  }
  bool rowHasPicture(const std::string& name) const {
    auto all = rows();
    auto it = all.find(name);
    // The buddy's own picture, not the default one shown until it arrives.
    if (it == all.end() || !it->second->displayImage() || it->second->displayImage().pixelWidth() <= 0) return false;
    return it->second->displayImage().data() != ui::Image::named("default_display_image.png").data();
  }
  // The rows as text, for failure messages.
  std::string describeRows() const {
    std::string text;
    for (const auto& [name, row] : rows())
      text += "[" + name + " " + row->displayName() + ": \"" + row->statusMessage() + "\", picture " +
              std::to_string(row->displayImage() ? row->displayImage().pixelWidth() : 0) + ", picture requests " +
              std::to_string(pictures_.requestCount()) + "] ";
    return text;
  }
  // The three rows with their pictures, and the buddies' presence (one
  // notification brings all three; bob's status shows it came).
  bool listFilled() const {
    for (const char* name : {"bob", "carol", "dave"})
      if (!rowHasPicture(name)) return false;
    return rows().at("bob")->statusMessage() == "Around today";
  }
  // Signs in from the sign-in screen as the user does, and waits for the
  // tabs.
  void signIn() {
    runAsMakeRun();
    ASSERT_TRUE(signInShown());
    driver_->advance(2);  // the controls move in
    auto screen = signInScreen();
    ASSERT_TRUE(driver_->tap(*screen->passwordField()));
    ASSERT_TRUE(driver_->type("secret"));
    ASSERT_TRUE(driver_->tap(*screen->signInButton()));
    ASSERT_TRUE(waitFor([&] {
      driver_->advance(0.1);
      return launch_->showingTabs();
    }));
  }
  // Signs in and waits for the list to fill with the three buddies and
  // their pictures.
  void signInAndWaitForTheList() {
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(waitFor([&] {
      driver_->advance(0.1);
      return listFilled();
    })) << describeRows();
    // The bar's connected title gives way to the status.
    driver_->advance(2);
    driver_->runUntilIdle();
  }
  // Polls the messenger double once more (its next scheduled poll) and waits
  // for the poll to be answered.
  void pollOnce() {
    auto polls = [&] {
      size_t n = 0;
      for (const auto& request : messenger_->requests())
        n += request.method == "GET" && request.decodedPath() == "/v1/notifications";
      return n;
    };
    const size_t before = polls();
    auto backend = messaging::VLBackendIMKorvi::sharedBackend();
    ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
    driver_->advance(33);
    ASSERT_TRUE(waitFor([&] { return polls() > before; }));
    ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
  }

  std::vector<int> barModes;

 private:
  fnd::ObserverHandle barModes_;
};

std::filesystem::path golden(const char* name) {
  return testsupport::sourcePath(std::string("tests/integration/messenger/golden/") + name);
}

// The bounding box of the pixels that differ between two pictures of one
// size; empty when none do.
ui::Rect differingBox(const ui::Image& a, const ui::Image& b) {
  int left = a.pixelWidth(), top = a.pixelHeight(), right = -1, bottom = -1;
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth(); ++x)
      if (!(a.pixel(x, y) == b.pixel(x, y))) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return {};
  return ui::Rect(left, top, right - left + 1, bottom - top + 1);
}

TEST_F(FirstScreensEndToEnd, FromAnEmptyHomeToTheFilledListUnderTheBarAndBackToSignIn) {
  runAsMakeRun();
  EXPECT_TRUE(said("screen: sign-in"));
  ASSERT_TRUE(signInShown());
  driver_->advance(2);
  EXPECT_TRUE(driver_->snapshotMatches(testsupport::outputPath("first_screens_sign_in.png"), golden("sign_in.png")));
  auto screen = signInScreen();
  EXPECT_EQ(screen->usernameField()->text(), "ann");
  ASSERT_TRUE(driver_->tap(*screen->passwordField()));
  ASSERT_TRUE(driver_->type("secret"));
  ASSERT_TRUE(driver_->tap(*screen->signInButton()));
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return launch_->showingTabs();
  }));
  // The list fills under the bar, which shows the connected title for a
  // moment (the clock stands still meanwhile).
  ASSERT_TRUE(waitFor([&] {
    driver_->runUntilIdle();
    return listFilled();
  })) << describeRows();
  auto barController = widgets::VLAvailabilityBarController::sharedController();
  auto bar = std::dynamic_pointer_cast<widgets::VLAvailabilityBar>(list()->availabilityBar());
  ASSERT_TRUE(bar) << "the list hosts the bar";
  EXPECT_EQ(barController->availabilityBar(), bar);
  EXPECT_EQ(barController->currentViewController(), list());
  EXPECT_TRUE(bar->window());
  EXPECT_EQ(barController->mode(), widgets::kVLAvailabilityBarModeConnected);
  EXPECT_TRUE(driver_->snapshotMatches(testsupport::outputPath("first_screens_contacts_connected.png"), golden("contacts_connected.png")));
  driver_->advance(2);
  driver_->runUntilIdle();

  // The list: three rows with their icons, bob's status and the pictures.
  auto shown = rows();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown["bob"]->statusMessage(), "Around today");
  for (const auto& [name, row] : shown) EXPECT_GT(row->opiImage().pixelWidth(), 0) << name;
  EXPECT_NE(shown["bob"]->displayImage().data(), shown["carol"]->displayImage().data()) << "each buddy's own picture";
  for (const char* user : {"korvi/bob", "korvi/carol", "korvi/dave"}) {
    bool asked = false;
    for (const auto& request : pictures_.requests()) asked |= request.path.find(user) != std::string::npos;
    EXPECT_TRUE(asked) << user;
  }
  // The bar: connecting, the connected title, then the status (none set: 3).
  ASSERT_GE(barModes.size(), 2u);
  EXPECT_EQ(barModes[barModes.size() - 2], widgets::kVLAvailabilityBarModeConnected);
  EXPECT_EQ(barModes.back(), widgets::kVLAvailabilityBarModeNormal);
  EXPECT_TRUE(driver_->snapshotMatches(testsupport::outputPath("first_screens_contacts.png"), golden("contacts.png")));

  // carol's presence changes on the double: her row changes, nothing else.
  const std::string before = (fnd::Paths::home() / "before.png").string();
  ASSERT_TRUE(launch_->snapshot(before));
  const std::string carolStatus = shown["carol"]->statusMessage();
  const auto carolIcon = shown["carol"]->opiImage().data();
  messenger_->advanceClock(std::chrono::seconds(60));
  pollOnce();
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    auto now = rows();
    return now.count("carol") &&
           (now["carol"]->statusMessage() != carolStatus || now["carol"]->opiImage().data() != carolIcon);
  }));
  driver_->runUntilIdle();
  EXPECT_EQ(rows()["carol"]->statusMessage(), "In a meeting");
  const std::string after = (fnd::Paths::home() / "after.png").string();
  ASSERT_TRUE(launch_->snapshot(after));
  // What changed lies in carol's row, which is the last: her status text's
  // descenders may reach into the empty list below it, nowhere else.
  auto table = list()->tableView();
  auto carol = rows()["carol"];
  const ui::Rect carolRow = carol->convertRectTo(carol->bounds(), nullptr);
  const ui::Rect tableRect = table->convertRectTo(table->bounds(), nullptr);
  const ui::Rect carolAndBelow(carolRow.x(), carolRow.y(), carolRow.width(), tableRect.maxY() - carolRow.y());
  const ui::Rect changed = differingBox(ui::Image::load(before), ui::Image::load(after));
  EXPECT_FALSE(changed.isEmpty());
  EXPECT_TRUE(carolAndBelow.contains(changed)) << "carol's row " << carolRow.x() << "," << carolRow.y() << " "
                                               << carolRow.width() << "x" << carolRow.height() << "; changed "
                                               << changed.x() << "," << changed.y() << " " << changed.width() << "x"
                                               << changed.height();
  for (const auto& [id, row] : rows()) {
    if (id == "carol") continue;
    EXPECT_FALSE(changed.intersects(row->convertRectTo(row->bounds(), nullptr))) << id;
  }
  EXPECT_EQ(rows()["bob"]->statusMessage(), "Around today");
  EXPECT_TRUE(driver_->snapshotMatches(testsupport::outputPath("first_screens_carol_changed.png"), golden("carol_changed.png")));

  // A status set from the bar: tapped, typed, Done; the double has it.
  ASSERT_TRUE(driver_->tap(*bar));
  ASSERT_EQ(barController->mode(), widgets::kVLAvailabilityBarModeEditing);
  ASSERT_TRUE(bar->input());
  if (!bar->input()->isFirstResponder()) {
    ASSERT_TRUE(driver_->tap(*bar->input()));
  }
  ASSERT_TRUE(driver_->type("Out for lunch"));
  ASSERT_TRUE(driver_->tapText("Done"));
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return messenger_->ownPresence().value("presenceMessage", std::string()) == "Out for lunch";
  })) << messenger_->ownPresence().dump();
  driver_->advance(1);
  driver_->runUntilIdle();
  EXPECT_EQ(barController->mode(), widgets::kVLAvailabilityBarModeStatus);
  EXPECT_TRUE(driver_->snapshotMatches(testsupport::outputPath("first_screens_status_set.png"), golden("status_set.png")));

  // The service ends the session: the sign-in screen comes back.
  messenger_->script("GET", "/v1/notifications", {401, R"({"error":{"code":28}})"}, 5);
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.5);
    return signInShown();
  }));
  EXPECT_FALSE(launch_->showingTabs());
  EXPECT_EQ(signInScreen()->usernameField()->text(), "ann");
}

// The pictures come from their own server and may come after the list has
// shown its rows with the default picture: the rows then look as they do
// when the pictures came first.
TEST_F(FirstScreensEndToEnd, PicturesArrivingAfterTheRowsLeaveTheListAsWhenTheyCameFirst) {
  pictures_.holdRequests(true);
  // Also when the test stops early: the program's picture loads must end.
  struct Release {
    display_image_double::DisplayImageDouble& pictures;
    ~Release() { pictures.holdRequests(false); }
  } release{pictures_};
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(waitFor([&] {
    driver_->runUntilIdle();
    const auto shown = rows();
    return shown.size() == 3 && shown.count("bob") && shown.at("bob")->statusMessage() == "Around today";
  })) << describeRows();
  for (const char* name : {"bob", "carol", "dave"}) EXPECT_FALSE(rowHasPicture(name)) << name;
  pictures_.holdRequests(false);
  ASSERT_TRUE(waitFor([&] {
    driver_->runUntilIdle();
    return listFilled();
  })) << describeRows();
  EXPECT_TRUE(driver_->snapshotMatches(testsupport::outputPath("first_screens_pictures_last.png"),
                                       golden("contacts_connected.png")));
}

// The filled list in a window under the SDL offscreen driver shows the
// pixels of the headless picture.
TEST_F(FirstScreensEndToEnd, TheOffscreenWindowShowsTheFilledListAsThePNG) {
  messenger_e2e::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
  signInAndWaitForTheList();
  auto host = launch_->openWindow(true);
  ASSERT_TRUE(host->isOpen()) << host->error();
  EXPECT_EQ(differsFromHeadless(*host, "contacts-window.png"), 0);
  host.reset();
}

}  // namespace
