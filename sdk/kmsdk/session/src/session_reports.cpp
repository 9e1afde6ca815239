// What an ended call's state report means for the application, the render
// volume scale, and the phone-network billing header.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kmsdk/session_system.h"

namespace kmsdk {
namespace {

int32_t end_reason_of_forbidden(const korvi_extension_helper& headers) {
  struct row {
    const char* text;
    int32_t code;
  };
  // The reason is compared as sent, with its double quotes.
  static const row rows[] = {{"\"Payment Required\"", 12},      {"\"Restricted Number\"", 14},
                             {"\"Rejected Number\"", 13},       {"\"Service Unauthorized\"", 18},
                             {"\"Subscription Required\"", 19}, {"\"Account Blocked\"", 20}};
  std::string reason;
  if (!headers.get_param(reason, "K-PSTN-Info", "reason")) return 22;
  for (const auto& r : rows)
    if (reason == r.text) return r.code;
  return 22;
}

int32_t end_reason_of_status(int32_t status, const korvi_extension_helper& headers, bool phone_call) {
  switch (status) {
    case 401: return 24;
    case 402: return 12;
    case 403: return end_reason_of_forbidden(headers);
    // A buddy who cannot be reached is not signed in, whatever the status.
    case 404: return phone_call ? 16 : 6;
    case 408: return 1;
    case 410: return phone_call ? 15 : 6;
    case 415: case 488: return 9;
    case 480: return phone_call ? kEndReasonUnreachable : 6;
    // Only a busy answer, here or everywhere, is a busy end.
    case 486: case 600: return 17;
    case 481: case 487: return 4;
    case 484: return 16;
    case 603: return 5;
    default: return 22;
  }
}

}  // namespace

int32_t end_reason_of(const fsm::event::notify_session_state& s, bool phone_call) {
  switch (s.end_kind) {
    case 1: return s.network_error == 1 ? 1 : 7;
    case 2: return 2;
    case 3: return 22;
    case 4:
      switch (s.release_reason) {
        case 1: case 3: return 4;
        case 2: return 3;
        case 5: return 1;
        case 9: return 23;
        case 4: return end_reason_of_status(s.sip_status, s.headers, phone_call);
        default: return 22;
      }
    case 5: return s.action_error == 3 ? 9 : s.action_error == 2 ? 7 : 22;
    case 6: return 3;
    default: return 0;
  }
}

int32_t render_volume_from_percent(int32_t percent) {
  percent = std::clamp(percent, 0, 100);
  return percent * 255 / 100;
}

int32_t render_percent_from_volume(int32_t volume) {
  volume = std::clamp(volume, 0, 255);
  return volume * 100 / 255;
}

bool read_pstn_billing_info(const korvi_extension_helper& headers, pstn_billing& out) {
  out = pstn_billing{};
  std::string text;
  if (!headers.get_param(text, "K-PSTN-Info", "rate") || text.empty()) return false;
  // The whole value must be a finite number; anything else counts as no rate.
  errno = 0;
  char* end = nullptr;
  const double rate = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(rate)) return false;
  const double scaled = rate * 1000.0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  out.rate_x1000 = static_cast<int32_t>(std::clamp(scaled, -kMax, kMax));
  int value = 0;
  if (headers.get_int_param("K-PSTN-Info", "duration", value)) out.minutes = value / 60;
  value = 0;
  if (headers.get_int_param("K-PSTN-Info", "session-expires", value)) out.expiry = value;
  out.has_rate = out.rate_x1000 != 0 ? 1 : 0;
  return true;
}

}  // namespace kmsdk
