#include "calls/call_screen_common.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "calls/vl_media_call_view_controller.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/image.h"
#include "ui/system_services.h"

namespace calls {

namespace {

// The share of a glyph's opacity its disabled copy keeps.
constexpr uint32_t kDisabledGlyphPercent = 35;

// The image with every pixel's opacity (and, premultiplied, its colour)
// scaled down to kDisabledGlyphPercent.
ui::Image faded(const ui::Image& image) {
  if (!image) return {};
  const int width = image.pixelWidth(), height = image.pixelHeight();
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  const uint8_t* row = image.pixelData();
  for (int y = 0; y < height; ++y, row += image.bytesPerRow()) {
    for (int x = 0; x < width; ++x) {
      uint32_t argb;
      std::memcpy(&argb, row + static_cast<size_t>(x) * 4, 4);
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8)
        out |= (((argb >> shift) & 0xffu) * kDisabledGlyphPercent / 100) << shift;
      pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = out;
    }
  }
  return ui::Image::fromPixels(width, height, std::move(pixels), image.scale());
}

// The faded copies made so far, by the bitmap they were made from: every
// call screen builds the same few glyph buttons, so each glyph is faded once
// instead of pixel by pixel on every screen. A bitmap's id is never reused
// in the process, so a copy can only ever match its own source; the table
// is emptied when full, so it holds at most kFadedGlyphCacheSize copies.
constexpr size_t kFadedGlyphCacheSize = 32;

ui::Image fadedGlyph(const ui::Image& image) {
  if (!image) return {};
  static std::mutex mutex;
  static std::vector<std::pair<uint64_t, ui::Image>> made;
  const uint64_t id = image.bitmapId();
  {
    std::lock_guard lock(mutex);
    for (const auto& [source, copy] : made)
      if (source == id) return copy;
  }
  ui::Image copy = faded(image);
  std::lock_guard lock(mutex);
  if (made.size() >= kFadedGlyphCacheSize) made.clear();
  made.emplace_back(id, copy);
  return copy;
}

}  // namespace

void fadeGlyphWhenDisabled(ui::Button& button) {
  button.setImage(fadedGlyph(button.imageForState(ui::kStateNormal)), ui::kStateDisabled);
}

void presentIncomingCallNotification(const std::string& name, const std::string& what) {
  ui::LocalNotification note;
  note.userInfo = fnd::Dict{{"IncomingCall", name}};
  note.alertAction = fnd::localized("Accept");
  note.alertBody = name + " " + what;
  note.hasAction = true;
  note.soundName = kLocalNotificationRingSound;
  ui::Application::shared().presentLocalNotificationNow(note);
}

CallTimeTicker::~CallTimeTicker() {
  if (timer_) timer_->invalidate();
}

void CallTimeTicker::start(Show show) {
  if (timer_) return;
  show_ = std::move(show);
  start_ = fnd::Clock::secondsSince1970();
  update();
  // The ticker owns the timer and invalidates it when it goes, so the
  // callback never outlives it.
  timer_ = fnd::Timer::schedule(fnd::RunLoop::main(), fnd::Ms(1000), fnd::Ms(1000),
                                [this](fnd::Timer&) { update(); });
}

void CallTimeTicker::stop() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  start_ = 0;
}

void CallTimeTicker::update() {
  // The small margin keeps a whole second that arrives a hair early from
  // showing as the one before; callTimeText shows a negative time as 0:00.
  const double elapsed = fnd::Clock::secondsSince1970() - start_;
  if (show_) show_(callTimeText(static_cast<long long>(std::floor(elapsed + 1e-6))));
}

}  // namespace calls
