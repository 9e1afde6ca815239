/*
 * Turns setting texts and response headers into the numbers a registration runs on, and writes its
 * statistics. Texts go through read_decimal, which saturates instead of overflowing, and the
 * callers then replace values outside their range with defaults. The port functions share the
 * `used` marks in the caller's list: each choice marks an entry, so repeated calls work through
 * the list until mark_all resets it. Nothing here keeps state between calls.
 */
#include "st_reg/reg_params.h"

#include <algorithm>
#include <cstdlib>

#include "kcl/callstat.h"
#include "kcl/text.h"
#include "st_reg/cs_server.h"

namespace st_reg {

namespace {

// atoi's reading without its undefined overflow: leading white space, one
// sign, digits up to the first other character; saturates at the int range.
int32_t read_decimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping at INT32_MAX + 1 after each digit keeps the next multiplication within 64 bits, yet
    // leaves room for INT32_MIN. "99999999999" ends as 2147483647, the same with a minus sign as
    // -2147483648, and text without leading digits as 0.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// After `keyword` (its first occurrence from `from`), skips the characters of
// `skip` and copies at most six digits. Empty when the keyword is missing or
// no digit follows.
std::string digits_after(std::string_view value, std::string_view keyword, std::string_view skip) {
  const size_t at = value.find(keyword);
  // Only the first occurrence of the keyword counts: in "minimum=90" the letters after "min" are
  // not skippable, so the result is empty.
  if (at == std::string_view::npos) return {};
  size_t i = at + keyword.size();
  while (i < value.size() && skip.find(value[i]) != std::string_view::npos) ++i;
  std::string digits;
  while (i < value.size() && digits.size() < 6 && value[i] >= '0' && value[i] <= '9') digits.push_back(value[i++]);
  return digits;
}

std::string pod_text(const tag_pod_string& s) {
  // Copies by length, so the characters need no terminating zero.
  if (s.length == 0 || s.chars == nullptr) return {};
  return std::string(s.chars, s.length);
}

}  // namespace

std::vector<port_entry> parse_port_list(std::string_view text) {
  if (text.empty()) text = kDefaultPortList;
  std::vector<port_entry> ports;
  std::string token;
  int pos = 0;
  while (pos >= 0 && static_cast<size_t>(pos) < text.size()) {
    pos = kcl::next_token(token, text, pos, ", ");
    if (pos < 0 || token.empty()) break;
    ports.push_back({static_cast<uint16_t>(read_decimal(token)), false});
  }
  return ports;
}

uint16_t preferred_port(int setting) {
  return setting < 1 || setting > 65534 ? kDefaultPreferredPort : static_cast<uint16_t>(setting);
}

// With 443, 5050, 80 and 80 preferred, successive calls return 80, 443, 5050 and then 0.
uint16_t choose_port(std::vector<port_entry>& ports, uint16_t preferred) {
  for (auto& entry : ports) {
    if (!entry.used && entry.port == preferred) {
      entry.used = true;
      return entry.port;
    }
  }
  return next_unused_port(ports);
}

uint16_t next_unused_port(std::vector<port_entry>& ports) {
  for (auto& entry : ports) {
    if (!entry.used) {
      entry.used = true;
      return entry.port;
    }
  }
  return 0;
}

void mark_all(std::vector<port_entry>& ports, bool used) {
  for (auto& entry : ports) entry.used = used;
}

int32_t login_keep_alive(int setting) {
  // 10000 itself is kept; 10001 becomes 3600, not 10000.
  return setting <= 0 || setting > kMaxLoginKeepAlive ? kDefaultLoginKeepAlive : setting;
}

// Clamping before multiplying is what rules out overflow; the largest result is 86400000.
uint64_t timer_milliseconds(uint64_t seconds) { return std::min<uint64_t>(seconds, kMaxTimerSeconds) * 1000; }

void read_keepalive_bounds(std::string_view value, uint32_t& min, uint32_t& max) {
  if (!value.empty() && value.find("min") != std::string_view::npos) {
    const std::string low = digits_after(value, "min", " =\t");
    const std::string high = low.empty() ? std::string() : digits_after(value, "max", " ,=\t");
    // Both numbers are needed: "min=30, max=300" sets 30 and 300, while "min=30" alone changes
    // nothing. At most six digits are read, so "1234567" counts as 123456.
    if (!low.empty() && !high.empty()) {
      min = static_cast<uint32_t>(read_decimal(low));
      max = static_cast<uint32_t>(read_decimal(high));
    }
  }
  // Also checks values passed in unchanged. "min=300, max=120" ends as 60 and 600; equal bounds
  // are kept.
  if (max < min) {
    min = 60;
    max = 600;
  }
}

keepalive_values read_keepalive_headers(const header_list& headers) {
  keepalive_values v;
  for (const auto& [name, value] : headers) {
    if (name == "K-Ping-Expires") {
      const int32_t n = read_decimal(value);
      // A bad value goes back to the default, not to what an earlier header of the same name set:
      // 120 followed by 0 gives 3600.
      v.ping_interval = n <= 0 ? keepalive_values{}.ping_interval : n;
    } else if (name == "K-Keepalive-Expires") {
      const int32_t n = read_decimal(value);
      v.keepalive_expiry = n <= 0 ? keepalive_values{}.keepalive_expiry : static_cast<uint32_t>(n);
    } else if (name == "K-PingInCall-Expires") {
      const int32_t n = read_decimal(value);
      // Unlike the two expiries above, 0 is accepted here, and text without a number also reads as
      // 0.
      v.in_call_ping_interval = n < 0 ? keepalive_values{}.in_call_ping_interval : n;
    } else if (name == "K-Keepalive") {
      read_keepalive_bounds(value, v.keepalive_min, v.keepalive_max);
    }
  }
  return v;
}

header_list to_header_list(const tag_st_pair* pairs, uint32_t count) {
  header_list list;
  // A null array gives an empty list whatever the count says.
  if (pairs == nullptr) return list;
  list.reserve(count);
  for (uint32_t i = 0; i < count; ++i) list.emplace_back(pod_text(pairs[i].name), pod_text(pairs[i].value));
  return list;
}

void write_registration_stats(tag_service_handle* stats, const std::string& server_ip, uint16_t server_port,
                              const std::string& local_ip) {
  // The statistics handle is optional; without one, nothing is written.
  if (stats == nullptr) return;
  std::string name;
  CsServer::GetAddressName(local_ip, name);
  callstat_addstats(stats, kStatServerAddress, (server_ip + "\n").c_str());
  callstat_addstats(stats, kStatServerPort, (std::to_string(server_port) + "\n").c_str());
  callstat_addstats(stats, kStatLocalAddressName, (name + "\n").c_str());
}

void write_registration_lifetime_stat(tag_service_handle* stats, uint32_t seconds) {
  if (stats == nullptr) return;
  // Replaces where the statistics above are added, so the text holds one lifetime and not a
  // growing series.
  callstat_replacestats(stats, kStatRegistrationLifetime, (std::to_string(seconds) + "\n").c_str());
}

}  // namespace st_reg
