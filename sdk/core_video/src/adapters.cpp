#include "adapters.h"

#include <string>

#include "common.h"

namespace cv::KCoreVideo {

void core_video_trace_callback::Print(int, const char* text, int length) {
  if (cb_) {
    cb_->Print(text, length);
    return;
  }
  if (!text || length <= 0) return;
  const std::string line(text, static_cast<size_t>(length));
  if (line.find("CPULoad") != std::string::npos || line.find("API call not supported") != std::string::npos) return;
  CV_INFO("%s", line.c_str());
}

}  // namespace cv::KCoreVideo
