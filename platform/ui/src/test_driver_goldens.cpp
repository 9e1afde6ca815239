// The test driver's golden snapshots: the texts a window draws, each with
// the box it is drawn in, and the comparison of a snapshot with its
// reference picture and the list of texts stored beside it.
#include "ui/test_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ui/graphics_context.h"
#include "ui/image.h"
#include "ui/renderer.h"

namespace ui {

namespace {

// Draws v afresh into a throwaway bitmap and adds the texts it draws that
// show inside `clip` (window points), then goes on with its subviews, in the
// order the renderer composites them.
void collectDrawnTexts(View& v, Rect clip, std::vector<TestDriver::DrawnText>& out) {
  if (v.isHidden() || v.alpha() <= 0) return;
  const Rect inWindow = v.convertRectTo(v.bounds(), nullptr);
  if (v.clipsToBounds()) clip = clip.intersection(inWindow);
  if (clip.isNull() || clip.isEmpty()) return;
  const Rect b = v.bounds();
  if (!b.isEmpty()) {
    std::vector<std::pair<std::string, Rect>> drawn;
    GraphicsContext::setDrawnTextObserver([&drawn](std::string_view text, const Rect& box) {
      drawn.emplace_back(std::string(text), box);
    });
    {
      ImageContext ic(b.size, 1);
      GraphicsContext& g = ic.context();
      g.translate(-b.x(), -b.y());
      g.save();
      v.draw(g, b);
      g.restore();
    }
    GraphicsContext::setDrawnTextObserver(nullptr);
    for (auto& [text, box] : drawn) {
      // The observer's box is in the bitmap's space, the bounds' origin at 0, 0.
      const Rect local(box.x() + b.x(), box.y() + b.y(), box.width(), box.height());
      const Rect frame = v.convertRectTo(local, nullptr);
      const Rect shown = frame.isEmpty() ? Rect(frame.origin, {1, 1}) : frame;
      if (!shown.intersects(clip)) continue;
      out.push_back({std::move(text), Rect(std::round(frame.x()), std::round(frame.y()), std::round(frame.width()),
                                           std::round(frame.height()))});
    }
  }
  for (auto& s : v.subviews()) collectDrawnTexts(*s, clip, out);
}

std::string escapeText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeWhole(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The frame part of a listing line ("x y w h"), and its text.
std::string frameOf(const std::string& line) { return line.substr(0, line.find('\t')); }
std::string textOf(const std::string& line) {
  const size_t tab = line.find('\t');
  return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

// The differences of two listings, one line each, texts by name: a text
// changed in place, one gone, one new.
std::vector<std::string> listingDifferences(std::vector<std::string> expected, std::vector<std::string> actual) {
  // What both hold, as often as both hold it, is no difference.
  for (auto it = expected.begin(); it != expected.end();) {
    auto same = std::find(actual.begin(), actual.end(), *it);
    if (same == actual.end()) {
      ++it;
      continue;
    }
    actual.erase(same);
    it = expected.erase(it);
  }
  std::vector<std::string> out;
  for (auto it = expected.begin(); it != expected.end();) {
    auto moved = std::find_if(actual.begin(), actual.end(),
                              [&](const std::string& line) { return frameOf(line) == frameOf(*it); });
    if (moved == actual.end()) {
      ++it;
      continue;
    }
    out.push_back("text changed at " + frameOf(*it) + ": \"" + textOf(*it) + "\" is now \"" + textOf(*moved) + "\"");
    actual.erase(moved);
    it = expected.erase(it);
  }
  for (const auto& line : expected) out.push_back("text gone from " + frameOf(line) + ": \"" + textOf(line) + "\"");
  for (const auto& line : actual) out.push_back("text new at " + frameOf(line) + ": \"" + textOf(line) + "\"");
  return out;
}

std::vector<std::string>& allowedMissingImages() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void TestDriver::allowMissingImages(const std::vector<std::string>& names) {
  allowedMissingImages().insert(allowedMissingImages().end(), names.begin(), names.end());
}

std::vector<TestDriver::DrawnText> TestDriver::drawnTexts() {
  runUntilIdle();
  std::vector<DrawnText> out;
  collectDrawnTexts(*window_, window_->convertRectTo(window_->bounds(), nullptr), out);
  return out;
}

std::string TestDriver::textListing(const std::vector<DrawnText>& texts) {
  std::string out;
  char frame[96];
  for (const auto& t : texts) {
    std::snprintf(frame, sizeof frame, "%.0f %.0f %.0f %.0f", t.frame.x(), t.frame.y(), t.frame.width(),
                  t.frame.height());
    out += std::string(frame) + '\t' + escapeText(t.text) + '\n';
  }
  return out;
}

bool TestDriver::snapshotMatches(const std::filesystem::path& png, const std::filesystem::path& reference,
                                 double scale) {
  runUntilIdle();
  const auto cut = cutTexts();
  for (const auto& text : cut) std::fprintf(stderr, "%s: text drawn cut: \"%s\"\n", png.filename().c_str(), text.c_str());
  // The texts as drawn go beside the snapshot, and are compared with those
  // stored beside the reference: exactly, so a text that lost, changed or
  // gained a character fails by name where the pixels hardly differ.
  const std::string listing = textListing(drawnTexts());
  std::filesystem::path listed = png, stored = reference;
  listed.replace_extension(".texts");
  stored.replace_extension(".texts");
  writeWhole(listed, listing);
  Image shot = Renderer::render(*window_, scale);
  // Every picture a screen looked up by name since the last golden is among
  // the resources, however the name was made.
  bool picturesFound = true;
  for (const auto& name : Image::takeMissedNames()) {
    const auto& allowed = allowedMissingImages();
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) continue;
    std::fprintf(stderr, "%s: picture named but not among the resources: \"%s\"\n", png.filename().c_str(),
                 name.c_str());
    picturesFound = false;
  }
  if (!shot || !shot.writePNG(png)) return false;
  if (!cut.empty() || !picturesFound) return false;
  const bool updatePicture = std::getenv("UI_UPDATE_REFERENCE") != nullptr;
  if ((updatePicture || std::getenv("UI_UPDATE_TEXTS")) && !writeWhole(stored, listing)) return false;
  if (updatePicture && !shot.writePNG(reference)) return false;
  bool textsMatch = true;
  if (!std::filesystem::is_regular_file(stored)) {
    std::fprintf(stderr, "%s: no list of texts beside the reference (%s)\n", png.filename().c_str(), stored.c_str());
    textsMatch = false;
  } else {
    for (const auto& difference : listingDifferences(splitLines(readWhole(stored)), splitLines(listing))) {
      std::fprintf(stderr, "%s: %s\n", png.filename().c_str(), difference.c_str());
      textsMatch = false;
    }
  }
  Image ref = Image::load(reference);
  if (!ref || ref.pixelWidth() != shot.pixelWidth() || ref.pixelHeight() != shot.pixelHeight()) return false;
  long off = 0;
  double sum = 0;
  for (int y = 0; y < ref.pixelHeight(); ++y)
    for (int x = 0; x < ref.pixelWidth(); ++x) {
      Color p = shot.pixel(x, y), q = ref.pixel(x, y);
      // Premultiplied, so differences in invisible colour do not count.
      const double d[4] = {std::fabs(p.r * p.a - q.r * q.a), std::fabs(p.g * p.a - q.g * q.a),
                           std::fabs(p.b * p.a - q.b * q.a), std::fabs(p.a - q.a)};
      double worst = 0;
      for (double v : d) {
        sum += v;
        worst = std::max(worst, v);
      }
      if (worst > 24 / 255.0) ++off;
    }
  const double n = double(ref.pixelWidth()) * ref.pixelHeight();
  return textsMatch && sum / (4 * n) < 1.0 / 255 && off / n < 0.002;
}

}  // namespace ui
