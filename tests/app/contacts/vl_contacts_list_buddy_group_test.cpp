// The list over the real buddy-list group, filled by the contact
// controller's presence processing as the messenger does at sign-in, and
// following a buddy's later change.
#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/user_name_source.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "fnd/paths.h"
#include "model/log.h"
#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_group_smart_kmsgr.h"
#include "support/contacts_fixture.h"

namespace contacts {
namespace {

using namespace model;

// Drives the contact list over a real VLGroupSmartKMsgr, with buddies fed in through the shared
// VLContactController. The constructor hands one group object to the controller as its messenger
// cache, and the test hands the same object to the list, so what the controller processes is what
// the table reads. The test runs the loop after each asynchronous call and only then looks at the
// rows. Much of the setup is process-wide (home path, user name source, log sink, controller
// seams), so the destructor takes it down in a fixed order.
class ListOverBuddyGroup : public ui::testing::UiFixture {
 protected:
  ListOverBuddyGroup() {
    previousHome_ = fnd::Paths::home();
    // A directory of its own below the old home lets the destructor delete everything there
    // without touching the previous home.
    fnd::Paths::setHome(previousHome_ / "buddy-group");
    base::setUserNameSource([] { return std::optional<std::string>("alice"); });
    previousSink_ = setLogSink([](int, std::string_view, std::string_view) {});
    base::VLAppPreferences::sharedPreferences()->setDisplayOfflineContacts(true);
    group = VLGroupSmartKMsgr::create("Korvi! Zevavorad");
    // The shared controller keeps the messenger cache it first found: one an
    // earlier test made would never see this group.
    VLContactController::disposeForTesting();
    VLContactController::Seams seams;
    seams.messengerCache = [g = group] { return g; };
    VLContactController::setSeams(seams);
  }
  ~ListOverBuddyGroup() override {
    // The screen and list go first, and one turn of the loop runs while the group and controller
    // still exist for work already queued.
    window->setRootViewController(nullptr);
    list.reset();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    // The flush has to come before the home directory is removed and the old path is put back.
    group->flushWritesNow();
    group.reset();
    VLContactController::disposeForTesting();
    VLContactController::setSeams({});
    VLDataCacheContacts::dispose();
    VLDataCacheImages::dispose();
    base::setUserNameSource(nullptr);
    setLogSink(previousSink_);
    std::error_code ec;
    std::filesystem::remove_all(fnd::Paths::home(), ec);
    fnd::Paths::setHome(previousHome_);
  }
  // An empty group list gives a dictionary without the vlci_labels key, not one with an empty
  // array. An empty status leaves the identity's status unset.
  static VLPresenceEntry buddy(const std::string& id, const std::string& first, int32_t availability,
                               const std::string& status, std::vector<std::string> groups) {
    auto b = VLIdentityKIM::identityWithIdentifier(id);
    b->setFirstName(first);
    b->setAvailability(availability);
    if (!status.empty()) b->setStatus(VLStatusMessage::initWithText(status));
    // A presence change carries no groups; the sign-in's full list does.
    if (groups.empty()) return {b, fnd::Dict{}};
    fnd::Array labels;
    for (auto& g : groups) labels.push_back(g);
    return {b, fnd::Dict{{vlci_labels, labels}}};
  }
  std::shared_ptr<VLContactTableViewCell> row(int section, int r) {
    return std::dynamic_pointer_cast<VLContactTableViewCell>(list->tableView()->cellForRow({section, r}));
  }

  testing::QuietBarSources quietBar;
  std::shared_ptr<VLGroupSmartKMsgr> group;
  testing::SeamLog log;
  std::shared_ptr<VLContactsTableViewController> list;

 private:
  std::filesystem::path previousHome_;
  LogSink previousSink_;
};

TEST_F(ListOverBuddyGroup, SignInFillsTheSectionsAndOneBuddysChangeReachesItsRows) {
  VLContactScreenSeams seams = log.seams();
  seams.messengerGroup = [g = group]() -> VLGroupPtr { return g; };
  list = VLContactsTableViewController::create(seams);
  window->setRootViewController(VLContactsNavigationController::create(list));
  driver->runUntilIdle();
  EXPECT_EQ(list->tableView()->numberOfSections(), 1) << "no buddies yet: one empty section";
  EXPECT_EQ(list->tableView()->numberOfRows(0), 0);

  auto controller = VLContactController::sharedController();
  // Three buddies make four rows because Bob has two labels. The sections come out as "Co
  // workers", then "Friends", although Bob lists "Friends" first.
  controller->processPresenceAndGroupsForIdentitiesAsync({buddy("bob", "Bob", 1, "Around today", {"Friends", "Co workers"}),
                                                          buddy("carol", "Carol", 1, "", {"Friends"}),
                                                          buddy("dave", "Dave", 3, "", {"Co workers"})});
  driver->runUntilIdle();
  auto table = list->tableView();
  ASSERT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(list->titleForHeader(*table, 0), "Co workers");
  EXPECT_EQ(list->titleForHeader(*table, 1), "Friends");
  EXPECT_EQ(row(0, 0)->displayName(), "Bob");
  EXPECT_EQ(row(0, 0)->statusMessage(), "Around today");
  EXPECT_EQ(row(1, 1)->displayName(), "Carol");
  EXPECT_EQ(row(1, 1)->opiImage().data(), ui::Image::named("availability_indicator_available.png").data());

  // With no groups given, Carol must stay at row {1, 1} while her availability goes from 1 to 3
  // and her status from nothing to "Busy now".
  controller->processPresenceAndGroupsForIdentitiesAsync({buddy("carol", "Carol", 3, "Busy now", {})});
  driver->runUntilIdle();
  ASSERT_NE(row(1, 1), nullptr);
  EXPECT_EQ(row(1, 1)->opiImage().data(), ui::Image::named("availability_indicator_busy.png").data());
  EXPECT_EQ(row(1, 1)->statusMessage(), "Busy now");
  EXPECT_EQ(row(1, 0)->statusMessage(), "Around today") << "bob's row is as it was";
  EXPECT_FALSE(list->isDirty());
}

}  // namespace
}  // namespace contacts
