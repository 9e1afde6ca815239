// The test driver: drags, table rows, accessories, edits, on-screen
// searches and golden snapshots.
#include "ui/test_driver.h"

#include <cmath>
#include <cstdlib>

#include "ui/image.h"
#include "ui/renderer.h"
#include "ui/table_view.h"

namespace ui {

namespace {

// Whether any part of v is inside every clipping ancestor's bounds.
bool visibleThroughClips(const View& v) {
  Rect r = v.convertRectTo(v.bounds(), nullptr);
  for (const View* a = v.superview(); a; a = a->superview())
    if (a->clipsToBounds() && !r.intersects(a->convertRectTo(a->bounds(), nullptr))) return false;
  return true;
}

void collectOnScreen(View& v, const std::function<bool(const View&)>& pred, std::vector<std::shared_ptr<View>>& out) {
  if (v.isHidden() || v.alpha() <= 0 || !visibleThroughClips(v)) return;
  if (pred(v)) out.push_back(v.shared_from_this());
  for (auto& s : v.subviews()) collectOnScreen(*s, pred, out);
}

}  // namespace

void TestDriver::drag(ScrollView& sv, double dx, double dy, Point velocity) {
  runUntilIdle();
  auto keep = sv.shared_from_this();
  sv.beginDrag();
  constexpr int kMoves = 10;
  for (int i = 0; i < kMoves; ++i) sv.dragBy({dx / kMoves, dy / kMoves});
  // The moves took 0.1 s; what fell due meanwhile runs now, in time order.
  clock_.advance(fnd::Ms(100));
  sv.endDrag(velocity);
  runUntilIdle();
}

void TestDriver::settle(ScrollView& sv) {
  auto keep = sv.shared_from_this();
  for (int i = 0; i < 1000 && (sv.isDecelerating() || sv.isDragging()); ++i) advance(0.01);
  runUntilIdle();
}

bool TestDriver::pinch(ScrollView& sv, double scale) {
  auto keep = sv.shared_from_this();
  runUntilIdle();
  const double before = sv.zoomScale();
  sv.setZoomScale(before * scale, false);
  runUntilIdle();
  return sv.zoomScale() != before;
}

bool TestDriver::selectRow(TableView& table, int section, int row) {
  auto keep = table.shared_from_this();
  runUntilIdle();
  IndexPath ip{section, row};
  if (table.rectForRow(ip).isEmpty()) return false;
  table.scrollToRow(ip, ScrollPosition::None, false);
  runUntilIdle();
  auto cell = table.cellForRow(ip);
  return cell && tap(*cell);
}

bool TestDriver::tapAccessory(TableView& table, int section, int row) {
  auto keep = table.shared_from_this();
  IndexPath ip{section, row};
  table.scrollToRow(ip, ScrollPosition::None, false);
  runUntilIdle();
  auto cell = table.cellForRow(ip);
  auto accessory = cell ? cell->shownAccessoryView() : nullptr;
  return accessory && tap(*accessory);
}

bool TestDriver::commitEdit(TableView& table, int section, int row) {
  auto keep = table.shared_from_this();
  IndexPath ip{section, row};
  table.scrollToRow(ip, ScrollPosition::None, false);
  runUntilIdle();
  auto cell = table.cellForRow(ip);
  if (!cell) return false;
  if (table.isEditing()) {
    auto control = cell->editingControl();
    if (!control || !tap(*control)) return false;
    if (cell->editingStyle() == CellEditingStyle::Insert) return true;
  } else if (!table.swipeToDelete(ip)) {
    return false;
  }
  runUntilIdle();
  auto button = cell->deleteConfirmationButton();
  return button && tap(*button);
}

std::vector<std::shared_ptr<View>> TestDriver::onScreen(const std::function<bool(const View&)>& pred) const {
  std::vector<std::shared_ptr<View>> out;
  collectOnScreen(*window_, pred, out);
  return out;
}

bool TestDriver::snapshotMatches(const std::filesystem::path& png, const std::filesystem::path& reference,
                                 double scale) {
  runUntilIdle();
  const auto cut = cutTexts();
  for (const auto& text : cut) std::fprintf(stderr, "%s: text drawn cut: \"%s\"\n", png.filename().c_str(), text.c_str());
  Image shot = Renderer::render(*window_, scale);
  if (!shot || !shot.writePNG(png)) return false;
  if (!cut.empty()) return false;
  if (std::getenv("UI_UPDATE_REFERENCE") && !shot.writePNG(reference)) return false;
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
  return sum / (4 * n) < 1.0 / 255 && off / n < 0.002;
}

}  // namespace ui
