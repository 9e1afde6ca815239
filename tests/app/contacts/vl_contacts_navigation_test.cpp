// The Contacts tab's navigation, the tablet's list, turning and the logo.
#include <gtest/gtest.h>

#include "contacts/vl_contacts_table_view_controller.h"
#include "support/contacts_fixture.h"
#include "support/own_status_fakes.h"
#include "ui/device.h"
#include "ui/tab_bar_controller.h"

namespace contacts {
namespace {

// Puts the contacts list and its navigation controller into a test window and checks the stack,
// the logo, the bar items, the turning and the availability bar. The list is built from seams that
// write to a log and hand out a fake group, so the tests read results from the log or from the
// controllers. The device profile and the shared navigation controller outlive a test, so the
// destructor puts them back. Tests for the tablet set the idiom before they read what depends on
// it.
class ContactsTab : public ui::testing::UiFixture {
 protected:
  ~ContactsTab() override {
    // The window lets go of its controllers first, so none is on screen while the profile and the
    // shared controller are reset.
    window->setRootViewController(nullptr);
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
    VLContactsNavigationController::resetShared();
  }
  std::shared_ptr<VLContactsTableViewController> makeList() {
    // One buddy in one group gives the list a row at section 0, row 0, which the tablet test reads
    // and selects.
    group->add("Friends", "bob", "Bob", "", 1);
    VLContactScreenSeams seams = log.seams();
    // The group is captured by value, so the seam shares ownership and does not reach back into
    // the fixture.
    seams.messengerGroup = [g = group] { return g; };
    return VLContactsTableViewController::create(seams);
  }
  testing::QuietBarSources quietBar;
  std::shared_ptr<testing::FakeBuddyGroup> group = std::make_shared<testing::FakeBuddyGroup>();
  testing::SeamLog log;
};

TEST_F(ContactsTab, ShownAgainFromAnotherTabItPopsBackToTheList) {
  auto list = makeList();
  auto nav = VLContactsNavigationController::create(list);
  EXPECT_EQ(nav->title(), "Contacts");
  EXPECT_EQ(VLContactsTableViewController::sharedController(), list);
  auto other = std::make_shared<ui::ViewController>();
  auto tabs = std::make_shared<ui::TabBarController>();
  tabs->setViewControllers({nav, other});
  window->setRootViewController(tabs);
  driver->runUntilIdle();
  // The extra controller makes the stack two deep, so a pop to the list can be told from a stack
  // left alone.
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  driver->runUntilIdle();
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  nav->viewWillAppear(false);
  EXPECT_EQ(nav->viewControllers().size(), 2u) << "the Contacts tab is selected: the stack stays";
  // With index 1 selected the same call to viewWillAppear now pops; the selected tab is the only
  // thing that differs from the check above.
  tabs->setSelectedIndex(1);
  driver->runUntilIdle();
  nav->viewWillAppear(false);
  EXPECT_EQ(nav->topViewController(), list);
}

TEST_F(ContactsTab, TheLogoHidesWhileTheStatusIsEdited) {
  auto nav = VLContactsNavigationController::create(makeList());
  EXPECT_FALSE(nav->needsKorviLogo()) << "never on the phone";
  ui::DeviceProfile profile = ui::Device::current().profile();
  // Only the idiom changes in the copied profile. The navigation controller made before the change
  // still answers by the new idiom, so it looks the device up at each question.
  profile.idiom = ui::Idiom::Pad;
  ui::Device::current().setProfile(profile);
  EXPECT_TRUE(nav->needsKorviLogo());
  // Mode 6 is the open status editor and mode 3 is connected without a status, as the availability
  // bar test below shows.
  nav->availabilityBarChanged(6);
  EXPECT_FALSE(nav->needsKorviLogo());
  nav->availabilityBarChanged(3);
  EXPECT_TRUE(nav->needsKorviLogo());
}

TEST_F(ContactsTab, TheTabletListHasNoItemsDetailsButtonOrSwipeAndClosesItsPopover) {
  // The idiom is set before the list is made and its view loads, so a choice made at either moment
  // sees the tablet.
  ui::DeviceProfile profile = ui::Device::current().profile();
  profile.idiom = ui::Idiom::Pad;
  ui::Device::current().setProfile(profile);
  auto list = makeList();
  window->setRootViewController(VLContactsNavigationController::create(list));
  driver->runUntilIdle();
  EXPECT_EQ(list->navigationItem()->leftBarButtonItem(), nullptr);
  EXPECT_EQ(list->navigationItem()->rightBarButtonItem(), nullptr);
  EXPECT_EQ(list->swipeGestureRecognizer(), nullptr);
  auto cell = std::dynamic_pointer_cast<VLContactTableViewCell>(list->tableView()->cellForRow({0, 0}));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->accessoryView(), nullptr);
  EXPECT_TRUE(list->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft));

  auto popover = ui::PopoverController::create(std::make_shared<ui::ViewController>());
  // The popover is only handed over, not presented; selecting the row must both show the chat and
  // drop this reference.
  list->setPopoverController(popover);
  ASSERT_TRUE(driver->selectRow(*list->tableView(), 0, 0));
  EXPECT_EQ(log.chatsShown.size(), 1u);
  EXPECT_EQ(list->popoverController(), nullptr) << "opening a conversation closes the popover";
}

TEST_F(ContactsTab, ThePhoneTurnsToLandscapeOnlyWhenAllowed) {
  bool allowed = false;
  VLContactScreenSeams seams = log.seams();
  // The flag is captured by reference and asked for at each question, so flipping it below changes
  // the answer of the same list.
  seams.allowChatLandscape = [&] { return allowed; };
  auto list = VLContactsTableViewController::create(seams);
  EXPECT_TRUE(list->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::Portrait));
  EXPECT_FALSE(list->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeRight));
  EXPECT_FALSE(list->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::PortraitUpsideDown));
  allowed = true;
  EXPECT_TRUE(list->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeRight));
  EXPECT_FALSE(list->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::PortraitUpsideDown));
}

TEST_F(ContactsTab, TheListHostsTheAvailabilityBarAndLeavingItCancelsAnEdit) {
  testing::OwnStatus own;
  // The sources are static on the bar class and come from a local object, so they are set before
  // the list makes its bar and replaced at the end of the test.
  widgets::VLAvailabilityBar::setSources(own.barSources());
  auto controller = widgets::VLAvailabilityBarController::create(own.controllerSeams());
  group->add("Friends", "bob", "Bob", "", 1);
  VLContactScreenSeams seams = log.seams();
  seams.messengerGroup = [g = group] { return g; };
  // Held weakly: the controller holds its host, which holds these seams.
  seams.availabilityBarController = [weak = std::weak_ptr(controller)] { return weak.lock(); };
  auto list = VLContactsTableViewController::create(seams);
  auto nav = VLContactsNavigationController::create(list);
  window->setRootViewController(nav);
  driver->advance(2.5);
  auto bar = list->availabilityBar();
  EXPECT_EQ(controller->availabilityBar(), bar);
  EXPECT_EQ(controller->currentViewController(), list);
  EXPECT_EQ(list->availabilityBarController(), controller);
  EXPECT_EQ(bar->superview(), list->view().get());
  EXPECT_EQ(bar->frame(), ui::Rect(0, 0, 320, 38));
  EXPECT_EQ(controller->mode(), 3) << "connected, no status";

  ASSERT_TRUE(driver->tap(*bar));
  driver->advance(0.5);
  EXPECT_EQ(controller->mode(), 6) << "the tap opens the status editor";
  EXPECT_FALSE(VLContactsNavigationController::logoFlag()) << "no logo while editing";
  // The call is made by hand while the list stays in the window, so the cancelled edit comes from
  // this method and not from a controller being torn down.
  list->viewWillDisappear(false);
  driver->advance(0.5);
  EXPECT_NE(controller->mode(), 6) << "leaving the list cancels the edit";
  EXPECT_TRUE(VLContactsNavigationController::logoFlag());
  // The screens go while the own status and the bar controller, both locals, still exist.
  window->setRootViewController(nullptr);
  widgets::VLAvailabilityBar::setSources({});
}

}  // namespace
}  // namespace contacts
