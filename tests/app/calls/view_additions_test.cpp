// Resigning the first responder found anywhere in a view tree.
#include "calls/view_additions.h"

#include <gtest/gtest.h>

#include "ui/text_field.h"
#include "ui_fixture.h"

namespace calls {
namespace {

class ViewAdditionsTest : public ui::testing::UiFixture {};

// The field sits two levels down, and a sibling without a text field is added first, so the search
// has to go past a branch that holds no responder. The final call returns false because the one
// before it really resigned the field, not merely found it.
TEST_F(ViewAdditionsTest, TheFirstResponderDeepInATreeIsFoundAndResigned) {
  auto outer = ui::View::create({0, 0, 320, 200});
  auto inner = ui::View::create({0, 0, 320, 100});
  auto field = ui::TextField::create({10, 10, 200, 30});
  inner->addSubview(field);
  outer->addSubview(ui::View::create({0, 100, 320, 100}));
  outer->addSubview(inner);
  window->addSubview(outer);
  EXPECT_FALSE(findAndResignFirstResponder(*outer)) << "nobody is first responder";
  ASSERT_TRUE(field->becomeFirstResponder());
  EXPECT_TRUE(findAndResignFirstResponder(*outer));
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(findAndResignFirstResponder(*outer));
}

}  // namespace
}  // namespace calls
