// The availability bar's pixels: the connected, normal and status modes one
// above the other (a long status in a smaller font), and the editor over a list screen with its link list.
// With UI_UPDATE_REFERENCE set the references are written first.
#include <gtest/gtest.h>

#include "widgets/vl_availability_bar_controller.h"
#include "source_tree.h"
#include "support/own_status_fakes.h"
#include "ui/label.h"
#include "ui/navigation_controller.h"
#include "ui_fixture.h"

namespace contacts {
namespace {

using testing::OwnStatus;

class BarPixels : public ui::testing::UiFixture {
 protected:
  BarPixels() {
    own.picture = portrait();
    widgets::VLAvailabilityBar::setSources(own.barSources());
  }
  ~BarPixels() override {
    window->setRootViewController(nullptr);
    widgets::VLAvailabilityBar::setSources(widgets::VLAvailabilityBarSources::defaults());
  }
  static ui::Image portrait() { return ui::testing::drawnPortrait(ui::Color::rgb255(70, 120, 190)); }
  std::filesystem::path reference(const char* name) {
    return testsupport::sourcePath(std::string("tests/app/contacts/golden/") + name);
  }

  OwnStatus own;
};

TEST_F(BarPixels, ConnectedNormalAndStatusModes) {
  auto page = ui::View::create(window->bounds());
  page->setBackgroundColor(ui::Color::white(0.9));
  window->addSubview(page);
  // Read in step with the statuses below, entry by entry. Mode 4 comes twice, once with a link and
  // once with a text too long for the normal font.
  const std::vector<std::pair<int, const char*>> modes = {
      {2, "2 connected"}, {3, "3 normal"}, {4, "4 status with a link"}, {4, "4 long status: smaller, then cut"}};
  const std::vector<std::optional<std::string>> statuses = {
      std::nullopt, std::nullopt, "Out for lunch, back at two http://lunch.example.com/menu",
      "Working from the garden office all of today"};
  size_t i = 0;
  double y = 30;
  for (const auto& [mode, caption] : modes) {
    auto text = ui::Label::create(ui::Rect(8, y, 304, 18));
    text->setFont(ui::Font::system(12));
    text->setText(caption);
    page->addSubview(text);
    // Set before configureForMode, which takes the status text from the fake; set later, the bar
    // would show the previous row's status.
    own.stored = statuses[i++];
    auto bar = widgets::VLAvailabilityBar::create(ui::Rect(0, y + 20, 320, widgets::VLAvailabilityBar::normalHeight()));
    bar->configureForMode(mode);
    page->addSubview(bar);
    // Captions land at y = 30, 110, 190 and 270, each bar 20 below its caption. At 38 high, a bar
    // ends 22 above the next caption.
    y += 80;
  }
  driver->runUntilIdle();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("availability_bar_modes.png"),
                                      reference("availability_bar_modes.png")));
}

// A list screen with a title and two navigation buttons, so the picture shows what the editor does
// to its surroundings. Like any host, it forwards load and appear to the controller, held weakly.
class ListScreen : public ui::ViewController {
 public:
  explicit ListScreen(const std::shared_ptr<widgets::VLAvailabilityBarController>& c) : controller_(c) {
    setTitle("Contacts");
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle("Add"));
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::withTitle("Edit"));
  }
  void viewWillAppear(bool) override {
    if (auto c = controller_.lock()) c->hostViewWillAppear(shared_from_this(), bar);
  }
  std::weak_ptr<widgets::VLAvailabilityBarController> controller_;
  std::shared_ptr<widgets::VLAvailabilityBar> bar;

 protected:
  void viewDidLoad() override {
    auto v = view();
    v->setBackgroundColor(ui::Color::whiteColor());
    // Rows of a list under the bar, to show the dimming.
    for (int i = 0; i < 8; ++i) {
      // Rows start at y = 40, 44 apart and 43 high, so the first begins just under the 38-high bar
      // and the last at 348.
      auto row = ui::Label::create(ui::Rect(12, 40 + i * 44, 296, 43));
      row->setText(std::vector<const char*>{"bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan"}[i]);
      v->addSubview(row);
    }
    // Added after the rows, so the bar lies in front of them.
    bar = widgets::VLAvailabilityBar::create(ui::Rect(0, 0, v->bounds().width(), widgets::VLAvailabilityBar::normalHeight()));
    v->addSubview(bar);
    if (auto c = controller_.lock()) c->hostViewDidLoad(bar);
  }
};

TEST_F(BarPixels, TheEditorWithItsLinkList) {
  own.stored = "Out for lunch";
  auto controller = widgets::VLAvailabilityBarController::create(own.controllerSeams());
  auto screen = std::make_shared<ListScreen>(controller);
  window->setRootViewController(ui::NavigationController::create(screen));
  driver->runUntilIdle();
  driver->tap(*screen->bar);
  ASSERT_EQ(controller->mode(), 6);
  // The link field needs the focus before typing, or "ex" would go into the status text and bring
  // up no link list.
  ASSERT_TRUE(controller->urlInput()->becomeFirstResponder());
  driver->type("ex");
  driver->runUntilIdle();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("availability_bar_editing.png"),
                                      reference("availability_bar_editing.png")));
  // Leaves the editor without sending anything, before the fixture removes the screen.
  controller->cancelSetStatusMessage();
}

}  // namespace
}  // namespace contacts
