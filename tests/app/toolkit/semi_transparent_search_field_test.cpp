// The search field over its search-bar picture: where its text and clear
// button go, and when the clear button shows.
#include <gtest/gtest.h>

#include "toolkit/semi_transparent_search_field.h"
#include "ui_fixture.h"

namespace toolkit {
namespace {

class SearchField : public ui::testing::UiFixture {};

TEST_F(SearchField, TheTextStaysInTheWellAlsoWhileEditing) {
  auto field = VFSemiTransparentSearchField::create({0, 0, 320, 43});
  // The text runs from 38 to 280 of the 320 points, which leaves 38 on the left for the magnifier
  // and 40 on the right.
  EXPECT_EQ(field->textRectForBounds(field->bounds()), (ui::Rect{38, 12, 242, 35}));
  EXPECT_EQ(field->editingRectForBounds(field->bounds()), (ui::Rect{38, 12, 242, 35}));
  // The qualified call skips the override and gives the platform's own rectangle, which the field
  // then moves 12 points to the left.
  const ui::Rect platform = field->ui::TextField::clearButtonRectForBounds(field->bounds());
  EXPECT_EQ(field->clearButtonRectForBounds(field->bounds()),
            (ui::Rect{platform.x() - 12, platform.y(), platform.width(), platform.height()}));
  EXPECT_EQ(field->placeholder(), "Search");
  EXPECT_TRUE(field->image()) << "searchfield_background.png";
  EXPECT_EQ(field->font().pointSize(), 18);
}

TEST_F(SearchField, TheClearButtonShowsOnlyWhileEditing) {
  auto field = VFSemiTransparentSearchField::create({0, 0, 320, 43});
  window->addSubview(field);
  // The text is set first, so the hidden button can only be due to the field not being edited, not
  // to it being empty.
  field->setText("bob");
  EXPECT_FALSE(field->showsClearButton());
  ASSERT_TRUE(field->becomeFirstResponder());
  EXPECT_TRUE(field->showsClearButton());
  // Checked again with the clear button showing, since neither editing nor the button may shift
  // the text.
  EXPECT_EQ(field->editingRectForBounds(field->bounds()), field->textRectForBounds(field->bounds()));
  field->resignFirstResponder();
  EXPECT_FALSE(field->showsClearButton());
}

}  // namespace
}  // namespace toolkit
