// The numbers a registration runs on: the server port list and the choice of
// the port to try, the re-register interval from "LoginKeepAlive", timer
// intervals, the keep-alive values a successful REGISTER's response carries,
// and the registration statistics.
//
// Pure functions and small records; no thread of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kcl/types.h"

namespace st_reg {

// ---- Server ports -----------------------------------------------------------

inline constexpr const char* kDefaultPortList = "443,5050, 80";
inline constexpr uint16_t kDefaultPreferredPort = 443;

struct port_entry {
  uint16_t port = 0;
  bool used = false;
};

// Splits a port list text at runs of commas and blanks; each token's leading
// number (as atoi reads it) is one entry, in order. An empty text gives the
// default list.
std::vector<port_entry> parse_port_list(std::string_view text);

// The preferred port as read from "CsServerPrefPort": outside 1 to 65534 it
// is 443.
uint16_t preferred_port(int setting);

// Marks and returns the first unused entry whose port is `preferred`, else the
// first unused entry; 0 when every entry is used (or the list is empty).
uint16_t choose_port(std::vector<port_entry>& ports, uint16_t preferred);

// The next unused entry, marked; 0 when none is left.
uint16_t next_unused_port(std::vector<port_entry>& ports);

void mark_all(std::vector<port_entry>& ports, bool used);

// ---- Intervals --------------------------------------------------------------

inline constexpr int kDefaultLoginKeepAlive = 3600;
inline constexpr int kMaxLoginKeepAlive = 10000;
// The longest interval any registration timer runs: one day.
inline constexpr uint32_t kMaxTimerSeconds = 86400;

// "LoginKeepAlive" as the re-register interval and the REGISTER's expiry.
// Above 10000, and at 0 or below (an expiry of 0 would unregister), it is 3600.
int32_t login_keep_alive(int setting);

// A timer's milliseconds for an interval in seconds, computed in 64 bits and
// clamped to one day so that no interval from a server can wrap.
uint64_t timer_milliseconds(uint64_t seconds);

// ---- Keep-alive values of a successful REGISTER ------------------------------

struct keepalive_values {
  int32_t ping_interval = 3600;        // K-Ping-Expires: the re-register interval
  int32_t in_call_ping_interval = 30;  // K-PingInCall-Expires
  uint32_t keepalive_min = 60;         // K-Keepalive min=
  uint32_t keepalive_max = 600;        // K-Keepalive max=
  uint32_t keepalive_expiry = 270;     // K-Keepalive-Expires

  bool operator==(const keepalive_values&) const = default;
};

using header_list = std::vector<std::pair<std::string, std::string>>;

// Reads the extension headers of the response in order; names compare with
// case; the last occurrence of a header decides. A ping interval or keep-alive
// expiry that reads as 0 or below (or is not a number) keeps its default; a
// negative in-call ping interval keeps its default too.
keepalive_values read_keepalive_headers(const header_list& headers);

// The same over the C list of name/value pairs of an st_custom_params.
header_list to_header_list(const tag_st_pair* pairs, uint32_t count);

// Applies one K-Keepalive value to (min, max): both change or neither; a
// maximum below the minimum resets both to 60 and 600.
void read_keepalive_bounds(std::string_view value, uint32_t& min, uint32_t& max);

// ---- Registration statistics --------------------------------------------------

inline constexpr int kStatPinholeDuration = 8;
inline constexpr int kStatRegistrationLifetime = 14;
inline constexpr int kStatServerAddress = 651;
inline constexpr int kStatServerPort = 652;
inline constexpr int kStatLocalAddressName = 653;

// Statistics 651, 652 and 653 (added, each text followed by a line feed).
void write_registration_stats(tag_service_handle* stats, const std::string& server_ip, uint16_t server_port,
                              const std::string& local_ip);
// Statistic 14: the seconds the registration lived (replaced).
void write_registration_lifetime_stat(tag_service_handle* stats, uint32_t seconds);

}  // namespace st_reg
