// Registration numbers: the port list and port choice, "LoginKeepAlive",
// timer intervals, the keep-alive headers of a successful REGISTER and the
// registration statistics.
#include "st_reg/reg_params.h"

#include <gtest/gtest.h>

#include "kcl/callstat.h"

namespace {

using namespace st_reg;

// Checks the registration number helpers directly, without a service or run loop, mostly through
// tables of input and expected result. Settings and header texts go in as they might be stored or
// received, including empty, malformed, negative and oversized ones, and the tables fix which of
// them fall back to a default, which are cut or capped and which keep an earlier value. The port
// helpers share state through the used marks in the port list, so their calls are tested as a
// sequence. This helper strips those marks for comparison.
std::vector<uint16_t> ports_of(const std::vector<port_entry>& entries) {
  std::vector<uint16_t> out;
  for (const auto& e : entries) out.push_back(e.port);
  return out;
}

TEST(RegParamsTest, PortListTexts) {
  const struct {
    const char* text;
    std::vector<uint16_t> ports;
  } cases[] = {
      {"", {443, 5050, 80}},  // absent or empty: the default
      {"443,5050, 80", {443, 5050, 80}},
      {" 8080,,443 ", {8080, 443}},
      {"5070", {5070}},
      {" , ", {}},
      {"80x, 7", {80, 7}},  // a token's leading number
  };
  for (const auto& c : cases) EXPECT_EQ(ports_of(parse_port_list(c.text)), c.ports) << '"' << c.text << '"';
}

// Accepts 1 to 65534 and turns anything else into 443. The setting must be checked before it is
// narrowed to 16 bits: 70000 would otherwise become 4464.
TEST(RegParamsTest, PreferredPortSetting) {
  const struct {
    int setting;
    uint16_t port;
  } cases[] = {{0, 443}, {-1, 443}, {65535, 443}, {70000, 443}, {65534, 65534}, {1, 1}, {5050, 5050}};
  for (const auto& c : cases) EXPECT_EQ(preferred_port(c.setting), c.port) << c.setting;
}

// Choosing a port also marks it as used, and 0 means that none is left. With 5050 preferred,
// choose_port() gives 5050, then next_unused_port() walks the list from its start and gives 443
// and 80.
TEST(RegParamsTest, PortOrderWithinOneLogin) {
  const struct {
    const char* list;
    uint16_t preferred;
    std::vector<uint16_t> order;
  } cases[] = {
      {"", 443, {443, 5050, 80}},
      {"", 5050, {5050, 443, 80}},
      {"", 80, {80, 443, 5050}},
      {"", 9999, {443, 5050, 80}},  // not in the list: the first entry first
      {"5070", 443, {5070}},
  };
  for (const auto& c : cases) {
    auto ports = parse_port_list(c.list);
    std::vector<uint16_t> order{choose_port(ports, c.preferred)};
    for (uint16_t p = next_unused_port(ports); p != 0; p = next_unused_port(ports)) order.push_back(p);
    EXPECT_EQ(order, c.order) << c.preferred;
    EXPECT_EQ(choose_port(ports, c.preferred), 0) << "every port used";
    // Clearing the marks makes the same list usable again, and the first choice is the same as
    // before.
    mark_all(ports, false);
    EXPECT_EQ(choose_port(ports, c.preferred), c.order.front());
  }
  std::vector<port_entry> none;
  EXPECT_EQ(choose_port(none, 443), 0);
}

// Valid settings run from 1 to 10000. A larger one is not capped but replaced: 10001 gives 3600,
// not 10000.
TEST(RegParamsTest, LoginKeepAliveSetting) {
  const struct {
    int setting;
    int32_t interval;
  } cases[] = {{3600, 3600}, {10000, 10000}, {10001, 3600}, {1, 1}, {0, 3600}, {-5, 3600}, {INT32_MIN, 3600}};
  for (const auto& c : cases) EXPECT_EQ(login_keep_alive(c.setting), c.interval) << c.setting;
}

TEST(RegParamsTest, TimerMillisecondsDoNotWrap) {
  EXPECT_EQ(timer_milliseconds(0), 0u);
  EXPECT_EQ(timer_milliseconds(240), 240000u);
  // One day passes unchanged; the two larger inputs below are held at this same value.
  EXPECT_EQ(timer_milliseconds(86400), 86400000u);
  // 4294968 s would wrap a 32-bit millisecond count to a few milliseconds.
  EXPECT_EQ(timer_milliseconds(4294968), 86400000u);
  EXPECT_EQ(timer_milliseconds(UINT32_MAX), 86400000u);
}

// Both bounds must be readable for either to count, in either order, and equal bounds are valid.
TEST(RegParamsTest, KeepAliveBounds) {
  const struct {
    const char* value;
    uint32_t min, max;
  } cases[] = {
      {"min=90;max=900", 90, 900},
      {"max=900, min=90", 90, 900},
      {"min = 90 ; max , 900", 90, 900},
      {"min\t=\t90;max=\t900", 90, 900},
      {"min,90;max=900", 60, 600},  // a comma after "min" stops the reading
      {"min=900;max=90", 60, 600},  // read, then reset: maximum below minimum
      {"min=90", 60, 600},
      {"max=900", 60, 600},
      {"", 60, 600},
      {"min=1234567;max=99999999", 123456, 999999},  // six digits at most
      {"min=120;max=120", 120, 120},
      {"MIN=90;MAX=900", 60, 600},
  };
  for (const auto& c : cases) {
    // The bounds are updated in place, so each case starts afresh. Starting from 60 and 600 cannot
    // tell a kept value from a reset one, which is why the check after the loop starts from 90 and
    // 900.
    uint32_t min = 60, max = 600;
    read_keepalive_bounds(c.value, min, max);
    EXPECT_EQ(min, c.min) << c.value;
    EXPECT_EQ(max, c.max) << c.value;
  }
  // Unreadable values keep earlier bounds, unless those are inverted.
  uint32_t min = 90, max = 900;
  read_keepalive_bounds("nothing", min, max);
  EXPECT_EQ(min, 90u);
  EXPECT_EQ(max, 900u);
}

// Repeated headers are applied in order, but a bad later one acts differently by kind: a ping
// interval of 1800 followed by -1 ends at the default 3600, while bounds of 90 and 900 survive an
// unreadable later header.
TEST(RegParamsTest, KeepAliveHeaders) {
  const keepalive_values defaults;
  // The default numbers are pinned first, because the cases below compare against this object and
  // would shift along with a changed default.
  EXPECT_EQ(defaults.ping_interval, 3600);
  EXPECT_EQ(defaults.in_call_ping_interval, 30);
  EXPECT_EQ(defaults.keepalive_min, 60u);
  EXPECT_EQ(defaults.keepalive_max, 600u);
  EXPECT_EQ(defaults.keepalive_expiry, 270u);

  // Builds an expected value from the defaults with only the named fields changed.
  auto with = [](auto change) {
    keepalive_values v;
    change(v);
    return v;
  };
  const struct {
    const char* what;
    header_list headers;
    keepalive_values expected;
  } cases[] = {
      {"none", {}, defaults},
      {"unrelated", {{"K-User-Agent", "x"}, {"Expires", "5"}}, defaults},
      {"all", {{"K-Ping-Expires", "1800"}, {"K-PingInCall-Expires", "20"}, {"K-Keepalive", "min=90;max=900"},
               {"K-Keepalive-Expires", "240"}},
       {1800, 20, 90, 900, 240}},
      {"last wins", {{"K-Ping-Expires", "1800"}, {"K-Ping-Expires", "900"}},
       with([](keepalive_values& v) { v.ping_interval = 900; })},
      {"lower case ignored", {{"k-ping-expires", "10"}, {"K-keepalive", "min=1;max=2"}}, defaults},
      {"atoi reading", {{"K-Ping-Expires", "  +1200abc"}}, with([](keepalive_values& v) { v.ping_interval = 1200; })},
      // A 0 or a text that is not a number would stop the refresh: the default stays.
      {"zero ping", {{"K-Ping-Expires", "0"}}, defaults},
      {"garbage ping", {{"K-Ping-Expires", "soon"}}, defaults},
      {"zero expiry", {{"K-Keepalive-Expires", "0"}}, defaults},
      // A negative value would silently let the registration expire (or wrap
      // to four billion seconds): out of range takes the default as well.
      {"negative ping", {{"K-Ping-Expires", "-5"}}, defaults},
      {"negative expiry", {{"K-Keepalive-Expires", "-5"}}, defaults},
      {"negative in-call ping", {{"K-PingInCall-Expires", "-5"}}, defaults},
      {"negative after good", {{"K-Ping-Expires", "1800"}, {"K-Ping-Expires", "-1"}}, defaults},
      {"later bad bounds keep earlier", {{"K-Keepalive", "min=90;max=900"}, {"K-Keepalive", "min,5"}},
       with([](keepalive_values& v) {
         v.keepalive_min = 90;
         v.keepalive_max = 900;
       })},
      {"huge ping saturates", {{"K-Ping-Expires", "99999999999"}},
       with([](keepalive_values& v) { v.ping_interval = INT32_MAX; })},
  };
  for (const auto& c : cases) EXPECT_EQ(read_keepalive_headers(c.headers), c.expected) << c.what;
}

TEST(RegParamsTest, HeaderListFromCPairs) {
  // Strings here are a length and a pointer, and the length decides: 3 with "abcdef" gives "abc",
  // and 0 gives an empty string whether the pointer is null or not.
  tag_st_pair pairs[3] = {{{14, "K-Ping-Expires"}, {3, "900"}}, {{0, nullptr}, {0, nullptr}}, {{3, "abcdef"}, {0, "x"}}};
  const header_list list = to_header_list(pairs, 3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"K-Ping-Expires", "900"}));
  EXPECT_EQ(list[1], (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(list[2], (std::pair<std::string, std::string>{"abc", ""}));
  // A null array gives an empty list even though the count says 5.
  EXPECT_TRUE(to_header_list(nullptr, 5).empty());
}

TEST(RegParamsTest, RegistrationStatistics) {
  tag_service_handle* stats = callstat_create();
  write_registration_stats(stats, "10.0.0.1", 443, "192.168.1.2");
  write_registration_lifetime_stat(stats, 120);
  write_registration_lifetime_stat(stats, 125);  // replaces
  const struct {
    int id;
    const char* text;
  } cases[] = {{651, "10.0.0.1 "}, {652, "443 "}, {653, "unknown "}, {14, "125 "}};
  // The trailing space is part of each stored text.
  for (const auto& c : cases) {
    kcl::string text;
    callstat_getstat(stats, c.id, text);
    EXPECT_EQ(text, c.text) << c.id;
  }
  write_registration_stats(nullptr, "x", 1, "y");  // no store: nothing happens
  // The store is created by hand here, so the test must release it; the EXPECT checks above do not
  // return early.
  callstat_destroy(stats);
}

}  // namespace
