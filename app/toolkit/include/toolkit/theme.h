// The visual defaults a rich-text view lays out and draws from: font faces
// and sizes, text and background colours, paddings and three switches, in
// five named variants. Colours are shared objects: a default given "as the
// same colour as another value" holds that very object, so a later change of
// the other value does not carry over.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/color.h"
#include "ui/image.h"

namespace toolkit {

using ColorRef = std::shared_ptr<const ui::Color>;
inline ColorRef makeColor(ui::Color color) { return std::make_shared<const ui::Color>(color); }

enum class ThemeKind { Default, Document, List, Collection, Form };

class Theme {
 public:
  // "default", "document", "list", "collection" or "form" (exact); any other
  // name gives the default variant.
  static std::shared_ptr<Theme> themeWithName(std::string_view name);
  explicit Theme(ThemeKind kind = ThemeKind::Default);

  ThemeKind kind() const { return kind_; }
  // Header paddings by level: levels 1-3 their entry, 4 and more the third, 0 or less 0.
  int paddingTopHeader(int level) const { return headerPadding(paddingTopHeader_, level); }
  int paddingBottomHeader(int level) const { return headerPadding(paddingBottomHeader_, level); }

  std::string fontDefault = "Helvetica";
  std::string fontBold = "Helvetica-Bold";
  std::string fontItalic = "Helvetica-Oblique";
  std::string fontBoldItalic = "Helvetica-BoldOblique";
  int fontSizeDefault = 15;
  int fontSizeCaption = 12;
  int fontSizeSubText = 14;
  int fontSizeSmall = 12;
  int fontSizeTitleZero = 17;
  int fontSizeTitleOne = 17;
  int fontSizeTitleTwo = 16;
  int fontSizeTitleThree = 16;
  uint8_t fontStyleNormal = 0;
  uint8_t fontStyleStrong = 1;
  uint8_t fontStyleItalics = 2;

  ColorRef defaultColorOutsideModules;
  ColorRef fontColorSubTextOutsideModules;
  ColorRef fontColorLinkOutsideModules;
  ColorRef fontColorSubduedOutsideModules;
  ColorRef fontColorImportantOutsideModules;
  ColorRef fontColorNegativeOutsideModules;
  ColorRef fontColorPositiveOutsideModules;
  ColorRef fontColorRedOutsideModules;
  ColorRef fontColorBlueOutsideModules;
  ColorRef fontColorGreyOutsideModules;
  ColorRef fontColorValueOutsideModules;
  ColorRef fontColorCaptionOutsideModules;
  ColorRef colorFilledStarOutsideModules;
  ColorRef colorEmptyStarOutsideModules;

  ColorRef defaultColorInModules;
  ColorRef fontColorSubTextInModules;
  ColorRef fontColorLinkInModules;
  ColorRef fontColorSubduedInModules;
  ColorRef fontColorImportantInModules;
  ColorRef fontColorNegativeInModules;
  ColorRef fontColorPositiveInModules;
  ColorRef fontColorRedInModules;
  ColorRef fontColorBlueInModules;
  ColorRef fontColorGreyInModules;
  ColorRef fontColorValueInModules;
  ColorRef fontColorCaptionInModules;
  ColorRef colorFilledStarInModules;
  ColorRef colorEmptyStarInModules;

  ColorRef fontColorTitleZero;
  ColorRef fontColorTitleOne;
  ColorRef fontColorTitleTwo;
  ColorRef fontColorTitleThree;

  ColorRef pageColorBackground;
  ColorRef divColorCurrent;
  ColorRef divColorCurrentTwoA;
  ColorRef divColorCurrentTwoB;
  ColorRef divColorCurrentWithSub;
  ColorRef imageColorBackground;
  ui::Image pageImageBackground;
  ui::Image pageLoadingImageBackground;

  int marginTopModule = 10;
  int marginBottomModule = 3;
  int paddingLeftBlock = 10;
  int paddingRightBlock = 10;
  bool roundRectModules = false;
  bool silver = false;
  bool dividers = true;

 private:
  static int headerPadding(const std::array<int, 3>& paddings, int level);
  void applyVariant();

  ThemeKind kind_;
  std::array<int, 3> paddingTopHeader_{3, 3, 3};
  std::array<int, 3> paddingBottomHeader_{3, 3, 3};
};

}  // namespace toolkit
