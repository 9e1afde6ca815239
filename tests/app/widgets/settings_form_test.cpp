// The settings form builder: group boxes from the items, the golden picture
// of a small form, and return moving between the text fields.
#include "widgets/settings_view_controller.h"

#include <gtest/gtest.h>

#include "source_tree.h"
#include "ui/keyboard.h"
#include "ui_fixture.h"

namespace widgets {
namespace {

// A form made the way a subclass makes one: in loadView.
class Form : public VLSettingsViewController {
 public:
  explicit Form(std::function<void(Form&)> build) : build_(std::move(build)) {}
  void loadView() override {
    // The base loadView comes first and completeLoadView last, with the form's items added between
    // the two.
    VLSettingsViewController::loadView();
    build_(*this);
    completeLoadView();
  }
  int taps = 0;

 private:
  std::function<void(Form&)> build_;
};

class SettingsForm : public ui::testing::UiFixture {
 protected:
  // Making the form the window's root and running the driver until idle takes the form through
  // loadView, so its boxes and heights can be read as soon as this returns.
  std::shared_ptr<Form> show(std::function<void(Form&)> build) {
    auto form = std::make_shared<Form>(std::move(build));
    window->setRootViewController(form);
    driver->runUntilIdle();
    return form;
  }
  using Boxes = std::vector<std::pair<double, int>>;
  // Reduces each container to its position and row count, so that a whole form compares in one
  // EXPECT_EQ. {44, 2} is a box of two rows that starts at 44.
  static Boxes boxes(const Form& form) {
    Boxes out;
    for (const auto& box : form.containerView()->containers()) out.emplace_back(box.position, box.rows);
    return out;
  }
};

TEST_F(SettingsForm, ControlsInARowShareABoxAndSeparatorsSplitThem) {
  struct Case {
    const char* name;
    std::function<void(Form&)> build;
    Boxes expected;
    double height;
  };
  // A row counts 44 in these sums. The first form is 44 for the label, 2 * 44 for the fields, 42
  // for the button and 10 at the end, 184 in all; the button adds height but no box.
  const std::vector<Case> cases = {
      {"label, two fields, button",
       [](Form& f) {
         f.addGroupLabel("Account");
         f.addTextField("id", "ID", "name");
         f.addTextField("pw", "Password", "secret");
         f.addButton("Save", {}, {});
       },
       {{44, 2}}, 44 + 88 + 42 + 10},
      {"two switches split by a small separator",
       [](Form& f) {
         // Without a label the first box starts at 10. The small separator ends that box, so the
         // next switch opens a second one at 10 + 44 = 54; the separator's own 10 shows in the
         // total height, 118.
         f.addSwitch("a", "Sounds");
         f.addSeparator(true);
         f.addSwitch("b", "Vibrate");
       },
       {{10, 1}, {54, 1}}, 10 + 44 + 10 + 44 + 10},
      {"three rows", [](Form& f) { for (const char* id : {"x", "y", "z"}) f.addSwitch(id, id); }, {{10, 3}}, 10 + 132 + 10},
      {"the slider adds only the margin", [](Form& f) { EXPECT_EQ(f.addSlider("s", "Volume"), nullptr); }, {}, 10},
      {"an empty form", [](Form&) {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = show(c.build);
    EXPECT_EQ(boxes(*form), c.expected);
    EXPECT_DOUBLE_EQ(form->contentHeight(), c.height);
    EXPECT_DOUBLE_EQ(form->containerView()->frame().height(), c.height);
  }
}

TEST_F(SettingsForm, ASmallFormLooksRight) {
  auto form = show([](Form& f) {
    f.addGroupLabel("Account");
    f.addTextField("id", "ID", "your name");
    f.addTextField("pw", "Password", "secret");
    f.addSignInButton("Sign In", {}, {});
    f.addSeparator(false);
    f.addGroupLabel("Alerts");
    f.addSwitch("sound", "Sounds");
    f.addSeparator(true);
    f.addSwitch("vibrate", "Vibrate");
    f.addButton("Reset", {}, {});
    f.addLongText("Changes take effect at the next sign-in.", 2);
  });
  // The casts check both that the identifier is known and that the item is of the expected kind,
  // since a lookup that finds nothing gives null.
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::Switch>(form->itemForIdentifier("sound")));
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::TextField>(form->itemForIdentifier("pw")));
  EXPECT_EQ(form->itemForIdentifier("missing"), nullptr);
  const auto reference = testsupport::sourcePath("tests/app/widgets/golden/settings_form.png");
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("settings_form.png"), reference))
      << "see " << ui::testing::outputPath("settings_form.png");
}

TEST_F(SettingsForm, ReturnMovesToTheNextFieldAndTheLastOneDismisses) {
  auto form = show([](Form& f) {
    f.addTextField("a", "A", "");
    // A switch between the two fields: return has to pass over it, from a to b.
    f.addSwitch("s", "S");
    f.addTextField("b", "B", "");
  });
  auto a = std::static_pointer_cast<ui::TextField>(form->itemForIdentifier("a"));
  auto b = std::static_pointer_cast<ui::TextField>(form->itemForIdentifier("b"));
  ASSERT_TRUE(driver->tap(*a));
  driver->advance(0.5);
  EXPECT_TRUE(a->isFirstResponder());
  // The form is shifted up while a field is being edited, and the shift has to be back at exactly
  // 0 once the last field gives up the focus.
  EXPECT_GT(form->movedUpAmount(), 0);
  driver->pressReturn();
  driver->advance(0.5);
  EXPECT_TRUE(b->isFirstResponder());
  driver->pressReturn();
  driver->advance(0.5);
  EXPECT_FALSE(b->isFirstResponder());
  EXPECT_EQ(form->movedUpAmount(), 0);
}

TEST_F(SettingsForm, ReturnOnTheOnlyFieldKeepsTheKeyboard) {
  auto form = show([](Form& f) { f.addTextField("a", "A", ""); });
  auto a = std::static_pointer_cast<ui::TextField>(form->itemForIdentifier("a"));
  ASSERT_TRUE(driver->tap(*a));
  driver->advance(0.5);
  // Measured while the field is already active, so the check after return compares two heights
  // from the same state and notices a form that resized.
  const double frameHeight = form->view()->frame().height();
  driver->pressReturn();
  driver->advance(0.5);
  EXPECT_TRUE(a->isFirstResponder());
  EXPECT_TRUE(ui::Keyboard::shared().isVisible());
  EXPECT_EQ(form->view()->frame().height(), frameHeight);
}

}  // namespace
}  // namespace widgets
