// Fonts by the names the screens use, mapped through the layer's own name
// table onto a pinned DejaVu set, with the metrics layout code needs.
//
// Font values may be copied anywhere; metrics and everything that lays out
// text use the font system, which belongs to the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class Font {
 public:
  // A font by name from the name table ("Helvetica", "Helvetica-Bold",
  // "Helvetica-Oblique", "Helvetica-BoldOblique", "Helvetica Neue",
  // "AmericanTypewriter", ...); nullopt for a name the table does not know or a
  // size that is not positive.
  static std::optional<Font> named(std::string_view name, double pointSize);
  static Font system(double pointSize);
  static Font boldSystem(double pointSize);
  static Font italicSystem(double pointSize);
  static double systemFontSize() { return 14; }
  static double labelFontSize() { return 17; }
  static double smallSystemFontSize() { return 12; }
  static double buttonFontSize() { return 18; }

  // The name the font was asked for ("System" and "System-Bold" for the system fonts).
  const std::string& name() const { return name_; }
  double pointSize() const { return size_; }
  Font withSize(double pointSize) const;

  // The pinned face: family ("DejaVu Sans", "DejaVu Sans Mono"), weight, slant.
  const std::string& family() const { return family_; }
  bool isBold() const { return bold_; }
  bool isOblique() const { return oblique_; }

  // Metrics at 72 dpi (1 point = 1 pixel), unhinted. The descender is
  // negative, as the platform reports it; lineHeight is ascender - descender
  // plus the face's line gap.
  double ascender() const;
  double descender() const;
  double lineHeight() const;

  // The font file this font resolves to in the pinned set.
  std::filesystem::path file() const;

  // A stable key: family, weight, slant and size.
  const std::string& key() const { return key_; }
  bool operator==(const Font& o) const { return key() == o.key(); }

 private:
  Font(std::string name, std::string family, bool bold, bool oblique, double size);
  void makeKey();
  std::string name_;
  std::string family_;
  bool bold_ = false;
  bool oblique_ = false;
  double size_ = 0;
  std::string key_;  // made once: lookups by font are frequent
};

// The application's font set-up: a private fontconfig configuration that loads
// only the pinned DejaVu files, so text measures the same on every machine
// whatever fonts the system has. Main thread.
namespace fonts {
// The files of the pinned set that were loaded.
std::vector<std::filesystem::path> loadedFiles();
// The pinned files that were missing when the set was built (empty when the
// install script has run).
std::vector<std::filesystem::path> missingFiles();
// Every family the set offers.
std::vector<std::string> families();
// The file that fontconfig picks in the set for any family name; with the
// set pinned, every request resolves to one of loadedFiles().
std::filesystem::path fileForFamily(std::string_view family, bool bold, bool oblique);
}  // namespace fonts

}  // namespace ui
