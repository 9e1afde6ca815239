// The pinned DejaVu font set: a private fontconfig configuration holding only
// the listed files, and a Pango font map over it at 72 dpi without hinting.
#include "font_system.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <cstdio>

namespace ui::detail {

namespace {

// Core provides the upright faces; the oblique faces come from the extra package.
constexpr const char* kPinnedFiles[] = {
    "DejaVuSans.ttf",          "DejaVuSans-Bold.ttf",         "DejaVuSans-Oblique.ttf",
    "DejaVuSans-BoldOblique.ttf", "DejaVuSansMono.ttf",       "DejaVuSansMono-Bold.ttf",
    "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf", "DejaVuSerif.ttf",
    "DejaVuSerif-Bold.ttf",    "DejaVuSerif-Italic.ttf",      "DejaVuSerif-BoldItalic.ttf",
};

cairo_font_options_t* pinnedOptions() {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  return o;
}

// Where the system's own font configuration has each font file, by file
// name; the pinned set is then taken from there, wherever the packages put it.
std::map<std::string, std::filesystem::path> installedFontFiles() {
  std::map<std::string, std::filesystem::path> files;
  FcConfig* system = FcInitLoadConfigAndFonts();
  if (!system) return files;
  if (FcFontSet* set = FcConfigGetFonts(system, FcSetSystem)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      std::filesystem::path path(reinterpret_cast<const char*>(file));
      files.emplace(path.filename().string(), path);
    }
  }
  FcConfigDestroy(system);
  return files;
}

}  // namespace

FontSystem& FontSystem::instance() {
  static FontSystem system;
  return system;
}

FontSystem::FontSystem() {
  // An empty configuration reads no system or user config files and scans no
  // system font directories; only the files added here exist for it.
  FcConfig* config = FcConfigCreate();
  const std::map<std::string, std::filesystem::path> installed = installedFontFiles();
  for (const char* name : kPinnedFiles) {
    auto found = installed.find(name);
    if (found != installed.end() &&
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(found->second.c_str())))
      loaded_.push_back(found->second);
    else
      missing_.push_back(found != installed.end() ? found->second : std::filesystem::path(name));
  }
  if (!missing_.empty())
    std::fprintf(stderr, "ui: %zu pinned font files are missing (run scripts/install-deps)\n", missing_.size());
  map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map_), 72);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config);
  FcConfigDestroy(config);  // the font map holds its own reference
  metricsContext_ = newContext();
}

FontSystem::~FontSystem() {
  for (auto& [key, desc] : descriptions_) pango_font_description_free(desc);
  if (metricsContext_) g_object_unref(metricsContext_);
  if (map_) g_object_unref(map_);
}

PangoContext* FontSystem::newContext() const {
  PangoContext* ctx = pango_font_map_create_context(map_);
  cairo_font_options_t* o = pinnedOptions();
  pango_cairo_context_set_font_options(ctx, o);
  cairo_font_options_destroy(o);
  pango_cairo_context_set_resolution(ctx, 72);
  // Fractional advances: positions are not rounded to whole pixels.
  pango_context_set_round_glyph_positions(ctx, FALSE);
  pango_context_set_language(ctx, pango_language_from_string("en"));
  return ctx;
}

const PangoFontDescription* FontSystem::description(const Font& font) {
  std::string key = font.key();
  auto it = descriptions_.find(key);
  if (it != descriptions_.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.family().c_str());
  pango_font_description_set_weight(d, font.isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font.isOblique() ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(d, font.pointSize() * PANGO_SCALE);
  descriptions_.emplace(key, d);
  return d;
}

FontMetrics FontSystem::metrics(const Font& font) {
  std::string key = font.key();
  auto it = metrics_.find(key);
  if (it != metrics_.end()) return it->second;
  PangoFontMetrics* m = pango_context_get_metrics(metricsContext_, description(font), nullptr);
  FontMetrics fm;
  fm.ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
  fm.descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
  fm.height = pango_font_metrics_get_height(m) / double(PANGO_SCALE);
  pango_font_metrics_unref(m);
  metrics_.emplace(key, fm);
  return fm;
}

std::filesystem::path FontSystem::fileFor(const PangoFontDescription* desc) {
  PangoFont* font = pango_font_map_load_font(map_, metricsContext_, desc);
  if (!font) return {};
  std::filesystem::path result;
  if (PANGO_IS_FC_FONT(font)) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));  // not owned
    FcChar8* file = nullptr;
    if (pattern && FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch)
      result = reinterpret_cast<const char*>(file);
  }
  g_object_unref(font);
  return result;
}

}  // namespace ui::detail
