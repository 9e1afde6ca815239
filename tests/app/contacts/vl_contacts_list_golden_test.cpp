// The filled Contacts tab as a person sees it: the navigation bar with its
// items, the user's own availability bar with a status, two buddy groups
// with pictures, availability icons, names and status messages.
#include <gtest/gtest.h>

#include <cmath>

#include "contacts/vl_contacts_table_view_controller.h"
#include "source_tree.h"
#include "support/contacts_fixture.h"
#include "support/own_status_fakes.h"
#include "ui/graphics_context.h"

namespace contacts {
namespace {

// A round face on a coloured ground, drawn so the test needs no files.
ui::Image face(ui::Color ground, ui::Color skin) {
  ui::ImageContext ic({48, 48});
  ui::GraphicsContext& g = ic.context();
  g.setFillColor(ground);
  g.fillRect({0, 0, 48, 48});
  g.setFillColor(skin);
  g.beginPath();
  g.arc({24, 20}, 10, 0, 2 * M_PI, true);
  g.fillPath();
  g.beginPath();
  g.arc({24, 52}, 18, M_PI, 2 * M_PI, false);
  g.closePath();
  g.fillPath();
  return ic.makeImage();
}

class ContactsListGolden : public ui::testing::UiFixture {
 protected:
  ~ContactsListGolden() override {
    window->setRootViewController(nullptr);
    widgets::VLAvailabilityBar::setSources(widgets::VLAvailabilityBarSources::defaults());
  }
};

TEST_F(ContactsListGolden, TheFilledList) {
  auto group = std::make_shared<testing::FakeBuddyGroup>();
  group->add("Co workers", "bob", "Bob", "", 1, "Around today");
  group->add("Co workers", "dave", "Dave", "Miller", 3, "In a meeting until 4");
  group->add("Friends", "bob", "Bob", "", 1, "Around today");
  group->add("Friends", "carol", "Carol", "", 2, "");
  group->add("Friends", "erin", "", "", 5, "");
  testing::SeamLog log;
  log.backendPictures["bob"] = face(ui::Color::rgb(0.55, 0.75, 0.95), ui::Color::rgb(0.96, 0.8, 0.65));
  log.backendPictures["carol"] = face(ui::Color::rgb(0.95, 0.7, 0.75), ui::Color::rgb(0.85, 0.65, 0.5));
  testing::OwnStatus own;
  own.stored = "Working from home";
  own.picture = face(ui::Color::rgb(0.7, 0.9, 0.7), ui::Color::rgb(0.9, 0.75, 0.6));
  widgets::VLAvailabilityBar::setSources(own.barSources());
  auto bar = widgets::VLAvailabilityBarController::create(own.controllerSeams());
  VLContactScreenSeams seams = log.seams();
  seams.messengerGroup = [group] { return group; };
  seams.availabilityBarController = [weak = std::weak_ptr(bar)] { return weak.lock(); };
  auto list = VLContactsTableViewController::create(seams);
  window->setRootViewController(VLContactsNavigationController::create(list));
  driver->advance(2.5);  // connected, then the status shown
  EXPECT_EQ(bar->mode(), 4);

  EXPECT_EQ(driver->find([](const ui::View& v) { return v.className() == "VLContactTableViewCell"; }).size(), 5u);
  const auto reference = testsupport::sourcePath("tests/app/contacts/golden/contact_list.png");
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("contact_list.png"), reference))
      << "see " << ui::testing::outputPath("contact_list.png");
}

}  // namespace
}  // namespace contacts
