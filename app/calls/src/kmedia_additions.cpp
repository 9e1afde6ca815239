#include "calls/kmedia_additions.h"

#include <cmath>
#include <cstdio>

namespace calls {

std::string stringForDuration(double seconds) {
  // Whole seconds only; NaN and negative durations count as none, and the
  // upper clamp keeps the integer conversions defined for absurd inputs.
  double whole = std::isfinite(seconds) ? std::floor(seconds) : 0.0;
  if (whole < 0) whole = 0;
  if (whole > 1e15) whole = 1e15;
  const auto total = static_cast<long long>(whole);
  const long long hours = total / 3600;
  const long long rest = total % 3600;
  const long long minutes = rest / 60;
  const long long secs = rest % 60;

  char buf[64];
  std::string sec_text = "00";
  if (secs > 0) {
    std::snprintf(buf, sizeof buf, "%02lld", secs);
    sec_text = buf;
  }
  std::string min_sec;
  if (minutes > 0) {
    std::snprintf(buf, sizeof buf, "%02lld:%s", minutes, sec_text.c_str());
    min_sec = buf;
  } else {
    min_sec = "00:" + sec_text;
  }
  if (hours > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%s", hours, min_sec.c_str());
    return buf;
  }
  return min_sec;
}

}  // namespace calls
