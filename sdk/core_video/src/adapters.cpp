/*
 * Hands a kit trace line to a held callback whole and without its level, and logs the others only
 * when they have text and contain neither of two phrases.
 */
#include "adapters.h"

#include <string_view>

#include "common.h"

namespace cv::KCoreVideo {

void core_video_trace_callback::Print(int, const char* text, int length) {
  if (cb_) {
    cb_->Print(text, length);
    return;
  }
  if (!text || length <= 0) return;
  // Exactly `length` characters, looked at in place.
  const std::string_view line(text, static_cast<size_t>(length));
  if (line.find("CPULoad") != std::string_view::npos || line.find("API call not supported") != std::string_view::npos) {
    return;
  }
  CV_INFO("%.*s", length, text);
}

}  // namespace cv::KCoreVideo
