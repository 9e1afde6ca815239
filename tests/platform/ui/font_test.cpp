// The pinned font set, the name table and metrics at 72 dpi.
#include "ui/font.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "ui/text_measurer.h"

namespace ui {
namespace {

TEST(Font, PinnedSetLoadsOnlyTheDejaVuFiles) {
  EXPECT_TRUE(fonts::missingFiles().empty()) << "run scripts/install-deps";
  auto files = fonts::loadedFiles();
  EXPECT_EQ(files.size(), 12u);
  for (auto& f : files) EXPECT_EQ(f.parent_path(), "/usr/share/fonts/truetype/dejavu");
  // Families the system may have installed resolve inside the set anyway.
  for (const char* family : {"Liberation Sans", "Noto Sans", "Arial", "Helvetica", "Sans", "Monospace", "No Such Font"}) {
    auto file = fonts::fileForFamily(family, false, false);
    EXPECT_EQ(file.parent_path(), "/usr/share/fonts/truetype/dejavu") << family;
  }
  for (auto& family : fonts::families()) EXPECT_EQ(family.find("Liberation"), std::string::npos) << family;
}

TEST(Font, NameTableMapsOntoPinnedFaces) {
  struct Row {
    const char* name;
    const char* file;
  } rows[] = {
      {"Helvetica", "DejaVuSans.ttf"},
      {"Helvetica-Bold", "DejaVuSans-Bold.ttf"},
      {"Helvetica-Oblique", "DejaVuSans-Oblique.ttf"},
      {"Helvetica-BoldOblique", "DejaVuSans-BoldOblique.ttf"},
      {"Helvetica Neue", "DejaVuSans.ttf"},
      {"AmericanTypewriter", "DejaVuSansMono.ttf"},
      {"AmericanTypewriter-Bold", "DejaVuSansMono-Bold.ttf"},
  };
  for (const Row& r : rows) {
    auto font = Font::named(r.name, 14);
    ASSERT_TRUE(font) << r.name;
    EXPECT_EQ(font->file().filename(), r.file) << r.name;
  }
  EXPECT_EQ(Font::boldSystem(12).file().filename(), "DejaVuSans-Bold.ttf");
  EXPECT_FALSE(Font::named("Comic Sans", 14));
  EXPECT_FALSE(Font::named("Helvetica", 0));
}

// The key reads "family|bold|oblique|size", the size to four decimals as
// printf's "%.4f" prints it, rounding and the largest sizes included.
TEST(Font, KeyNamesFaceAndSizeToFourDecimals) {
  const double sizes[] = {14, 1, 999999999, 1e9, 1e9 + 1, 15.5, 0.00005, 0.00015, 12.34565, 1.0 / 3, 1e20, 123456789.987654321,
                          std::numeric_limits<double>::max()};
  for (const char* name : {"Helvetica", "Helvetica-BoldOblique", "Courier-Bold", "System-Italic"}) {
    for (double size : sizes) {
      auto font = Font::named(name, size);
      ASSERT_TRUE(font) << name << " " << size;
      std::string expected(400, '\0');
      expected.resize(static_cast<size_t>(std::snprintf(expected.data(), expected.size(), "%s|%d|%d|%.4f",
                                                        font->family().c_str(), font->isBold() ? 1 : 0,
                                                        font->isOblique() ? 1 : 0, size)));
      EXPECT_EQ(font->key(), expected) << name << " " << size;
      EXPECT_EQ(Font::named(name, 9)->withSize(size).key(), expected) << name << " " << size;
    }
  }
  EXPECT_EQ(Font::boldSystem(15).key(), "DejaVu Sans|1|0|15.0000");
  EXPECT_NE(Font::system(15), Font::system(15.00006));
  EXPECT_EQ(Font::system(15), Font::system(15.00004));
}

// Figures taken on the machine that made the reference images; a machine
// with other fonts or hinting would differ in the third decimal or worse.
TEST(Font, MetricsAt72DpiMatchTheReferenceMachine) {
  struct Row {
    const char* name;
    double size, ascender, descender, lineHeight, helloWidth;
  } rows[] = {
      {"Helvetica", 14, 12.9951, -3.3018, 16.2969, 78.4834},
      {"Helvetica-Bold", 14, 12.9951, -3.3018, 16.2969, 89.5781},
      {"Helvetica-Oblique", 14, 12.9951, -3.3018, 16.2969, 78.4834},
      {"AmericanTypewriter", 14, 12.9951, -3.3018, 16.2969, 92.7158},
      {"Helvetica-Bold", 16, 14.8516, -3.7734, 18.6250, 102.375},
  };
  for (const Row& r : rows) {
    Font f = *Font::named(r.name, r.size);
    EXPECT_NEAR(f.ascender(), r.ascender, 1e-3) << r.name;
    EXPECT_NEAR(f.descender(), r.descender, 1e-3) << r.name;
    EXPECT_NEAR(f.lineHeight(), r.lineHeight, 1e-3) << r.name;
    EXPECT_NEAR(TextMeasurer::shared().width("Hello world", f), r.helloWidth, 1e-3) << r.name;
  }
}

TEST(Font, SymbolsComeFromTheSet) {
  // The star and the arrow the screens draw exist in DejaVu Sans: no fallback face.
  Font f = Font::system(14);
  EXPECT_GT(TextMeasurer::shared().width("\u2605", f), 5);
  EXPECT_GT(TextMeasurer::shared().width("\u27B2", f), 5);
}

}  // namespace
}  // namespace ui
