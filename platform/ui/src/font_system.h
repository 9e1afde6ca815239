// The pinned font map and the Pango contexts built on it (main thread).
#pragma once

#include <pango/pangocairo.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ui/font.h"

namespace ui::detail {

struct FontMetrics {
  double ascent = 0, descent = 0, height = 0;
};

class FontSystem {
 public:
  static FontSystem& instance();

  // A new context at 72 dpi with hint metrics and hinting off; the caller unrefs it.
  PangoContext* newContext() const;
  // Description for a font, owned by the system.
  const PangoFontDescription* description(const Font& font);
  FontMetrics metrics(const Font& font);
  std::filesystem::path fileFor(const PangoFontDescription* desc);

  const std::vector<std::filesystem::path>& loaded() const { return loaded_; }
  const std::vector<std::filesystem::path>& missing() const { return missing_; }
  PangoFontMap* fontMap() const { return map_; }

  FontSystem(const FontSystem&) = delete;
  FontSystem& operator=(const FontSystem&) = delete;

 private:
  FontSystem();
  ~FontSystem();
  PangoFontMap* map_ = nullptr;
  PangoContext* metricsContext_ = nullptr;
  std::vector<std::filesystem::path> loaded_, missing_;
  std::map<std::string, PangoFontDescription*> descriptions_;
  std::map<std::string, FontMetrics> metrics_;
};

}  // namespace ui::detail
