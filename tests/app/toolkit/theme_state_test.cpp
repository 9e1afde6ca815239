/*
 * Checks what a theme name selects, and the starting values of column settings and layout states
 * built plainly, from another layout or from a theme.
 */
#include <gtest/gtest.h>

#include "toolkit/layout_state.h"
#include "toolkit/theme.h"

using namespace toolkit;

TEST(ThemeTest, NamesPickVariantsExactly) {
  // Matching is by exact case: "Document" and the empty name both fall back to the default theme.
  const std::pair<const char*, ThemeKind> cases[] = {
      {"default", ThemeKind::Default}, {"document", ThemeKind::Document}, {"list", ThemeKind::List},
      {"collection", ThemeKind::Collection}, {"form", ThemeKind::Form}, {"Default", ThemeKind::Default},
      {"", ThemeKind::Default}, {"Document", ThemeKind::Default}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(Theme::themeWithName(name)->kind(), kind) << name;
}

TEST(ThemeTest, HeaderPaddingsByLevel) {
  auto document = Theme::themeWithName("document");
  // Level 7 gets the same 5 as level 3, while levels below 1 get no padding.
  const std::pair<int, int> top[] = {{1, 20}, {2, 10}, {3, 5}, {7, 5}, {0, 0}, {-1, 0}};
  for (auto [level, padding] : top) EXPECT_EQ(document->paddingTopHeader(level), padding) << level;
  auto collection = Theme::themeWithName("collection");
  EXPECT_EQ(collection->paddingBottomHeader(1), 0);
  EXPECT_EQ(collection->paddingBottomHeader(4), 3);
  EXPECT_EQ(Theme().paddingTopHeader(2), 3);
}

TEST(ThemeTest, ColoursSharedByObject) {
  for (const char* name : {"default", "document", "list", "collection", "form"}) {
    auto theme = Theme::themeWithName(name);
    ColorRef before = theme->fontColorCaptionOutsideModules;
    EXPECT_EQ(*before, ui::Color::black()) << name;  // the base default, not the variant's
    // This swaps the pointer in one field. The other fields still hold the old colour object, so
    // they must not turn red.
    theme->defaultColorOutsideModules = makeColor(ui::Color::red());
    EXPECT_EQ(theme->fontColorCaptionOutsideModules, before);
    EXPECT_EQ(theme->colorFilledStarOutsideModules, before);
  }
  auto document = Theme::themeWithName("document");
  EXPECT_EQ(document->colorEmptyStarOutsideModules, document->fontColorSubduedOutsideModules);
  EXPECT_EQ(document->fontColorTitleTwo, document->fontColorTitleOne);
  EXPECT_EQ(document->fontSizeTitleZero, 18);
  EXPECT_FALSE(document->dividers);
  auto collection = Theme::themeWithName("collection");
  EXPECT_FALSE(collection->pageColorBackground);
  EXPECT_TRUE(collection->silver);
}

TEST(LayoutStateTest, InitialisersAndAlignNibbles) {
  auto setting = ColumnSetting::setting();
  EXPECT_TRUE(setting->affectsRowHeight);
  // The low four bits hold the horizontal part and the high four the vertical. The vertical value
  // is passed already shifted: 0x05 with 0x30 gives 0x35, and replacing the low part with 2 gives
  // 0x32.
  setting->align = 0x05;
  setting->setValign(0x30);
  EXPECT_EQ(setting->align, 0x35);
  EXPECT_EQ(setting->halign(), 5);
  EXPECT_EQ(setting->valign(), 0x30);
  setting->setHalign(0x2);
  EXPECT_EQ(setting->align, 0x32);

  LayoutState plain;
  EXPECT_EQ(plain.fontSize, 16);
  EXPECT_EQ(*plain.color, ui::Color::black());
  EXPECT_EQ(*plain.backgroundColor, ui::Color::clear());
  EXPECT_FALSE(plain.backgroundColor2);

  LayoutState copied;
  plain.leftPadding = 7;
  copied.initWithLayout(plain);
  EXPECT_EQ(copied.leftPadding, 7);
  EXPECT_FALSE(copied.backgroundColor2);

  LayoutState themed;
  // A non-zero padding is set first, to show that taking a theme resets it to 0.
  themed.leftPadding = 9;
  themed.initWithTheme(*Theme::themeWithName("collection"));
  EXPECT_FALSE(themed.backgroundColor);
  EXPECT_EQ(themed.fontSize, 15);
  EXPECT_EQ(themed.leftPadding, 0);
}
