// The font name table, font metrics and the pinned set's diagnostics.
#include "ui/font.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <set>

#include "font_system.h"

namespace ui {

namespace {

struct TableEntry {
  const char* name;
  const char* family;
  bool bold;
  bool oblique;
};

// Every name the screens ask for, onto the pinned faces. Sans for the
// Helvetica family and the system font, Mono for the typewriter face.
constexpr TableEntry kTable[] = {
    {"Helvetica", "DejaVu Sans", false, false},
    {"Helvetica-Bold", "DejaVu Sans", true, false},
    {"Helvetica-Oblique", "DejaVu Sans", false, true},
    {"Helvetica-BoldOblique", "DejaVu Sans", true, true},
    {"Helvetica Neue", "DejaVu Sans", false, false},
    {"HelveticaNeue", "DejaVu Sans", false, false},
    {"HelveticaNeue-Bold", "DejaVu Sans", true, false},
    {"AmericanTypewriter", "DejaVu Sans Mono", false, false},
    {"AmericanTypewriter-Bold", "DejaVu Sans Mono", true, false},
    {"Courier", "DejaVu Sans Mono", false, false},
    {"Courier-Bold", "DejaVu Sans Mono", true, false},
    {"System", "DejaVu Sans", false, false},
    {"System-Bold", "DejaVu Sans", true, false},
    {"System-Italic", "DejaVu Sans", false, true},
};

}  // namespace

Font::Font(std::string name, std::string family, bool bold, bool oblique, double size)
    : name_(std::move(name)), family_(std::move(family)), bold_(bold), oblique_(oblique), size_(size) {
  makeKey();
}

void Font::makeKey() {
  // "family|bold|oblique|size" with the size to four decimals, as "%.4f"
  // prints it; every view's font makes one, so no printf and one allocation.
  // Room for the longest: the largest double has 309 digits before the point.
  char size[330];
  char* end;
  if (size_ > 0 && size_ <= 1e9 && size_ == static_cast<double>(static_cast<int64_t>(size_))) {
    // A whole size (nearly every font asked for) is its digits and ".0000".
    end = std::to_chars(size, size + sizeof size, static_cast<int64_t>(size_)).ptr;
    end = std::copy_n(".0000", 5, end);
  } else {
    end = std::to_chars(size, size + sizeof size, size_, std::chars_format::fixed, 4).ptr;
  }
  key_.clear();
  key_.reserve(family_.size() + 5 + static_cast<size_t>(end - size));
  key_ += family_;
  key_ += bold_ ? "|1|" : "|0|";
  key_ += oblique_ ? "1|" : "0|";
  key_.append(size, static_cast<size_t>(end - size));
}

std::optional<Font> Font::named(std::string_view name, double pointSize) {
  if (!(pointSize > 0)) return std::nullopt;
  for (const TableEntry& e : kTable)
    if (name == e.name) return Font(e.name, e.family, e.bold, e.oblique, pointSize);
  return std::nullopt;
}

Font Font::system(double s) { return *named("System", s > 0 ? s : systemFontSize()); }
Font Font::boldSystem(double s) { return *named("System-Bold", s > 0 ? s : systemFontSize()); }
Font Font::italicSystem(double s) { return *named("System-Italic", s > 0 ? s : systemFontSize()); }

Font Font::withSize(double pointSize) const {
  Font f = *this;
  if (pointSize > 0) {
    f.size_ = pointSize;
    f.makeKey();
  }
  return f;
}

double Font::ascender() const { return detail::FontSystem::instance().metrics(*this).ascent; }
double Font::descender() const { return -detail::FontSystem::instance().metrics(*this).descent; }
double Font::lineHeight() const { return detail::FontSystem::instance().metrics(*this).height; }

std::filesystem::path Font::file() const {
  auto& fs = detail::FontSystem::instance();
  return fs.fileFor(fs.description(*this));
}


namespace fonts {

std::vector<std::filesystem::path> loadedFiles() { return detail::FontSystem::instance().loaded(); }
std::vector<std::filesystem::path> missingFiles() { return detail::FontSystem::instance().missing(); }

std::vector<std::string> families() {
  PangoFontFamily** list = nullptr;
  int n = 0;
  pango_font_map_list_families(detail::FontSystem::instance().fontMap(), &list, &n);
  std::set<std::string> names;
  for (int i = 0; i < n; ++i) names.insert(pango_font_family_get_name(list[i]));
  g_free(list);
  return {names.begin(), names.end()};
}

std::filesystem::path fileForFamily(std::string_view family, bool bold, bool oblique) {
  PangoFontDescription* d = pango_font_description_new();
  std::string fam(family);
  pango_font_description_set_family(d, fam.c_str());
  pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, oblique ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(d, 12 * PANGO_SCALE);
  auto file = detail::FontSystem::instance().fileFor(d);
  pango_font_description_free(d);
  return file;
}

}  // namespace fonts

}  // namespace ui
