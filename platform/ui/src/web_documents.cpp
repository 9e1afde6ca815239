/*
 * Turns documents into something a view can draw: a PDF becomes one tall image, a text file its
 * raw bytes, and markup its bare text. The readers share no state and do not call one another;
 * each goes straight from a path or string to a returned value. Failure shows as an empty image or
 * string and not as an error, so callers have to test the result. The header's limits are applied
 * during the work, and longer input is cut off, not rejected.
 */
#include "web_documents.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace ui::web_documents {

namespace {

constexpr double kPageGap = 8;

// Poppler's objects are reference counted by GObject, so they are released by unref and not by
// delete. Used as a unique_ptr deleter, it covers the early returns too.
struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};

}  // namespace

Image pdfPages(const std::string& path, double width) {
  if (width <= 0) return {};
  // Poppler opens documents by URI. The conversion needs an absolute path; a relative one gives
  // null and thus an empty image.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  GError* error = nullptr;
  std::unique_ptr<PopplerDocument, GObjectUnref> document(poppler_document_new_from_file(uri, nullptr, &error));
  g_free(uri);
  if (error) g_error_free(error);
  if (!document) return {};
  const int pages = std::min(poppler_document_get_n_pages(document.get()), kMaxPdfPages);
  // Each page's height at the width, until the drawing would grow too tall.
  std::vector<std::pair<std::unique_ptr<PopplerPage, GObjectUnref>, double>> shown;
  double height = 0;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<PopplerPage, GObjectUnref> page(poppler_document_get_page(document.get(), i));
    if (!page) continue;
    double w = 0, h = 0;
    poppler_page_get_size(page.get(), &w, &h);
    if (w <= 0 || h <= 0) continue;
    // Keeps the page's proportions: a page of 600 by 800 at width 300 becomes 400 high.
    const double scaled = h * width / w;
    // Stops at the first page that does not fit and does not try later, shorter ones, so no page
    // is left out of the middle for its height.
    if (height + scaled > kMaxPdfHeight) break;
    // The gap is counted only between pages: two pages of 400 need 400 + 8 + 400 = 808.
    height += scaled + (shown.empty() ? 0 : kPageGap);
    shown.emplace_back(std::move(page), w);
  }
  if (shown.empty()) return {};
  // Rounded up so that a fractional last row or column still has pixels: 320.5 becomes 321.
  const int pixelWidth = static_cast<int>(std::ceil(width));
  const int pixelHeight = static_cast<int>(std::ceil(height));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  // Cairo reports failure through the status of a surface object and not by null, and even a
  // failed surface is handed to destroy.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {};
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_paint(cr);
  double y = 0;
  for (auto& [page, pageWidth] : shown) {
    double w = 0, h = 0;
    poppler_page_get_size(page.get(), &w, &h);
    const double k = width / pageWidth;
    // Saving and restoring keeps one page's offset and scale from piling up on the next.
    // Translating before scaling leaves y in image units.
    cairo_save(cr);
    cairo_translate(cr, 0, y);
    cairo_scale(cr, k, k);
    // The page gets a white sheet first, because rendering paints only the page's own content and
    // the grey ground would show through.
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    poppler_page_render(page.get(), cr);
    cairo_restore(cr);
    y += h * k + kPageGap;
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Cairo may pad its rows, so the stride can exceed four bytes per pixel. Copying row by row
  // drops the padding and yields a tightly packed array.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<uint32_t> pixels(static_cast<size_t>(pixelWidth) * pixelHeight);
  for (int row = 0; row < pixelHeight; ++row)
    std::memcpy(pixels.data() + static_cast<size_t>(row) * pixelWidth, data + static_cast<size_t>(row) * stride,
                static_cast<size_t>(pixelWidth) * 4);
  // The data belongs to the surface, so it can go only after the copy.
  cairo_surface_destroy(surface);
  return Image::fromPixels(pixelWidth, pixelHeight, std::move(pixels));
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxDocumentText, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer makes read() fail at its end, yet gcount() still tells how many
  // bytes arrived: 100 bytes leave a text of 100.
  text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return text;
}

std::string markupText(std::string_view html) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities{{
      {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}}};
  // Only the markup is lowered, so the word passed in must be lower case. The position must not
  // exceed the size, or the subtraction would wrap.
  auto startsWithNoCase = [&](size_t at, std::string_view word) {
    if (html.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(html[at + i])) != word[i]) return false;
    return true;
  };
  std::string text;
  size_t i = 0;
  // The limit counts text produced, not markup read.
  while (i < html.size() && text.size() < kMaxDocumentText) {
    const char c = html[i];
    if (c == '<') {
      // Scripts and styles are dropped whole, never run.
      for (std::string_view block : {std::string_view("script"), std::string_view("style")}) {
        if (startsWithNoCase(i + 1, block)) {
          // Skips to the closing tag, which the search for '>' below then consumes:
          // "a<script>x</script>b" gives "ab". Without a closing tag the rest is dropped.
          const std::string close = "</" + std::string(block);
          size_t end = i;
          while (end < html.size() && !startsWithNoCase(end, close)) ++end;
          i = end;
          break;
        }
      }
      const size_t close = html.find('>', i);
      i = close == std::string_view::npos ? html.size() : close + 1;
      continue;
    }
    if (c == '&') {
      // Each entity is decoded once, since reading resumes behind it: "&amp;lt;" gives "&lt;", not
      // "<". Entities outside the table stay as written.
      bool decoded = false;
      for (const auto& [entity, value] : kEntities)
        if (html.compare(i, entity.size(), entity) == 0) {
          text += value;
          i += entity.size();
          decoded = true;
          break;
        }
      if (decoded) continue;
    }
    // Dropping carriage returns turns Windows line ends into plain line feeds.
    if (c != '\r') text += c;
    ++i;
  }
  return text;
}

}  // namespace ui::web_documents
