/*
 * Builds a set of colors, sizes, margins and paddings for one of five theme kinds. The constructor
 * fills in a common baseline and then lets applyVariant replace what differs for its kind, so a
 * value set in neither place keeps its member's initial state. Some color members are null in
 * certain kinds, and readers of them must allow for that.
 */
#include "toolkit/theme.h"

namespace toolkit {

using ui::Color;

std::shared_ptr<Theme> Theme::themeWithName(std::string_view name) {
  // Names match exactly, including case, so an empty or unknown name, or "List", gives the default
  // theme instead of a null pointer.
  ThemeKind kind = ThemeKind::Default;
  if (name == "document") kind = ThemeKind::Document;
  else if (name == "list") kind = ThemeKind::List;
  else if (name == "collection") kind = ThemeKind::Collection;
  else if (name == "form") kind = ThemeKind::Form;
  return std::make_shared<Theme>(kind);
}

Theme::Theme(ThemeKind kind) : kind_(kind) {
  defaultColorOutsideModules = makeColor(Color::black());
  fontColorSubTextOutsideModules = makeColor(Color::rgb(0.384, 0.443, 0.627));
  fontColorLinkOutsideModules = makeColor(Color::rgb(0.0, 0.431, 0.761));
  fontColorImportantOutsideModules = makeColor(Color::rgb(0.702, 0.008, 0.0));
  fontColorNegativeOutsideModules = makeColor(Color::rgb(0.737, 0.165, 0.129));
  fontColorPositiveOutsideModules = makeColor(Color::rgb(0.0, 0.643, 0.0));
  fontColorRedOutsideModules = makeColor(Color::rgb(0.737, 0.165, 0.129));
  fontColorBlueOutsideModules = makeColor(Color::rgb(0.251, 0.322, 0.533));
  fontColorGreyOutsideModules = makeColor(Color::white(0.569));
  fontColorValueOutsideModules = makeColor(Color::rgb(0.251, 0.322, 0.533));
  // Taken from the baseline black here. A variant that later replaces defaultColorOutsideModules
  // does not change the caption or filled star color, so both stay black in the document theme.
  fontColorCaptionOutsideModules = defaultColorOutsideModules;
  colorFilledStarOutsideModules = defaultColorOutsideModules;
  pageColorBackground = makeColor(Color::rgb(0.773, 0.808, 0.847));
  divColorCurrent = makeColor(Color::rgb(0.0, 0.0, 0.0, 0.03));
  divColorCurrentTwoA = makeColor(Color::rgb(0.937, 0.937, 0.937));
  divColorCurrentTwoB = makeColor(Color::rgb(0.98, 0.98, 0.98));
  divColorCurrentWithSub = makeColor(Color::whiteColor());
  imageColorBackground = makeColor(Color::rgb(0.0, 1.0, 0.0, 0.3));
  // Has to come last: the assignments above would otherwise overwrite the variant's values, such
  // as its page background.
  applyVariant();
}

void Theme::applyVariant() {
  // Sets all four title sizes together, in order from level zero to level three.
  auto titleSizes = [this](int zero, int one, int two, int three) {
    fontSizeTitleZero = zero;
    fontSizeTitleOne = one;
    fontSizeTitleTwo = two;
    fontSizeTitleThree = three;
  };
  // Keeps the empty star in the same color as subdued text, so a variant sets both with one call.
  auto subdued = [this](ui::Color color) {
    fontColorSubduedOutsideModules = makeColor(color);
    colorEmptyStarOutsideModules = fontColorSubduedOutsideModules;
  };
  // The default kind changes nothing. A new kind without a case here would likewise keep the plain
  // baseline.
  switch (kind_) {
    case ThemeKind::Default:
      break;
    case ThemeKind::Document:
      pageColorBackground = makeColor(Color::whiteColor());
      dividers = false;
      // The array is indexed by header level minus one: 20 for level 1, 10 for level 2 and 5 for
      // level 3 and deeper.
      paddingTopHeader_ = {20, 10, 5};
      paddingLeftBlock = paddingRightBlock = 15;
      fontColorSubTextOutsideModules = makeColor(Color::rgb(0.722, 0.529, 0.0));
      defaultColorOutsideModules = makeColor(Color::white(0.243));
      subdued(Color::white(0.62));
      fontColorTitleZero = makeColor(Color::rgb(0.663, 0.22, 0.153));
      fontColorTitleOne = makeColor(Color::rgb(0.267, 0.396, 0.494));
      // Levels two and three reuse the color of level one, which must therefore be assigned first.
      fontColorTitleTwo = fontColorTitleThree = fontColorTitleOne;
      titleSizes(18, 16, 16, 16);
      break;
    case ThemeKind::List:
      pageColorBackground = makeColor(Color::whiteColor());
      marginTopModule = marginBottomModule = 0;
      defaultColorOutsideModules = makeColor(Color::white(0.325));
      subdued(Color::white(0.62));
      fontColorTitleZero = makeColor(Color::black());
      fontColorTitleOne = makeColor(Color::whiteColor());
      fontColorTitleTwo = makeColor(Color::whiteColor());
      fontColorTitleThree = makeColor(Color::whiteColor());
      titleSizes(16, 16, 13, 13);
      break;
    case ThemeKind::Collection:
      // Null removes the baseline page color; this kind has a page image and a separate loading
      // image instead.
      pageColorBackground = nullptr;
      pageImageBackground = ui::Image::named("vexaFrame/pagebkgd-coll.png");
      pageLoadingImageBackground = ui::Image::named("vexaFrame/pagebkgd_empty.png");
      roundRectModules = silver = true;
      paddingTopHeader_ = {15, 3, 3};
      paddingBottomHeader_ = {0, 3, 3};
      // Only the bottom margin is cleared; the top margin keeps its initial value, unlike in the
      // list theme, which clears both.
      marginBottomModule = 0;
      subdued(Color::rgb(0.455, 0.533, 0.612));
      fontColorGreyOutsideModules = makeColor(Color::rgb(0.91, 0.929, 0.945));
      fontColorValueOutsideModules = makeColor(Color::rgb(0.357, 0.376, 0.427));
      // The colors for use inside modules are set by this kind alone; the other kinds leave them
      // at their initial state.
      fontColorSubTextInModules = makeColor(Color::rgb(0.22, 0.29, 0.376));
      defaultColorInModules = makeColor(Color::black());
      fontColorLinkInModules = makeColor(Color::rgb(0.0, 0.431, 0.761));
      fontColorValueInModules = makeColor(Color::rgb(0.263, 0.349, 0.527));
      fontColorGreyInModules = makeColor(Color::white(0.659));
      fontColorTitleZero = makeColor(Color::black());
      // Level one has no color of its own in this kind, although its size is still set below.
      fontColorTitleOne = nullptr;
      fontColorTitleTwo = makeColor(Color::whiteColor());
      fontColorTitleThree = makeColor(Color::whiteColor());
      titleSizes(16, 16, 13, 13);
      break;
    case ThemeKind::Form:
      pageColorBackground = makeColor(Color::rgb(0.851, 0.878, 0.914));
      roundRectModules = true;
      paddingTopHeader_ = {15, 3, 3};
      // The first entry is 0, so a level 1 header gets no bottom padding while deeper levels get
      // 3.
      paddingBottomHeader_ = {0, 3, 3};
      marginBottomModule = 0;
      subdued(Color::white(0.404));
      fontColorTitleZero = makeColor(Color::rgb(0.243, 0.431, 0.529));
      fontColorTitleOne = makeColor(Color::rgb(0.243, 0.431, 0.529));
      fontColorTitleTwo = makeColor(Color::whiteColor());
      fontColorTitleThree = makeColor(Color::whiteColor());
      titleSizes(16, 16, 13, 13);
      break;
  }
}

// Level 0 or below has no padding, and levels above 3 share the last entry: with {15, 3, 3}, level
// 1 gives 15 and level 7 gives 3. The clamp also keeps the index within the three entries.
int Theme::headerPadding(const std::array<int, 3>& paddings, int level) {
  if (level <= 0) return 0;
  return paddings[static_cast<size_t>(std::min(level, 3) - 1)];
}

}  // namespace toolkit
