// The relay address rotation: port list, start port, lookups and their cache,
// failed addresses and the saved port, with a scripted lookup and the manual
// clock.
#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "kcl/settings.h"
#include "log_capture.h"
#include "rm_network/network_config.h"

namespace {

using kcltest::LogCapture;
using rm_network::network_config;

// A lookup that answers as scripted and counts its calls.
struct ScriptedLookup {
  // Read anew on each lookup, so a test can change or reset it after the config is built. An empty
  // optional is a lookup without a result.
  std::optional<std::vector<std::string>> answer = std::vector<std::string>{"127.0.0.1"};
  int calls = 0;
  // The returned callable holds a pointer to this struct, so the struct must outlive the config
  // using it. Here it is a fixture member and each config is local to a test body.
  network_config::lookup_fn fn() {
    return [this](const std::string&, int) {
      ++calls;
      return answer;
    };
  }
};

class Rotation : public ::testing::Test {
 protected:
  // The settings live outside the fixture, so they are removed before and after each test;
  // otherwise one test's start port or list would leak into the next.
  Rotation() { forget(); }
  ~Rotation() override { forget(); }
  static void forget() {
    kcl::preferences::remove("CsTurnPort");
    kcl::preferences::remove("CsTurnPortStr");
  }
  std::pair<std::string, int> get(network_config& config) {
    std::string address;
    unsigned short port = 0;
    config.get_relay_address("relay.test", address, port);
    return {address, port};
  }

  // No config is handed this clock, yet advancing it is what ages the lookup cache and the failed
  // marks in the tests below.
  fnd::ManualClock clock_;
  ScriptedLookup lookup_;
};

TEST_F(Rotation, PortListAndStartPortFromTheSettings) {
  struct Row {
    const char* name;
    std::optional<fnd::Value> start;
    std::optional<fnd::Value> text;
    std::vector<uint16_t> ports;
    uint32_t index;
    uint16_t saved;
  };
  // In "3478 , 80,,443" the blanks are trimmed and the empty token is dropped, leaving three
  // ports, and start port 80 selects index 1. Start port 8080 is not listed, so the index stays 0
  // and the saved port reads 0, though 443 is handed out. 99999 does not fit a uint16_t and is
  // dropped along with "abc" and "0".
  const Row rows[] = {
      {"defaults", std::nullopt, std::nullopt, {443, 5050, 80}, 0, 443},
      {"start at the second port", fnd::Value(5050), std::nullopt, {443, 5050, 80}, 1, 5050},
      {"a start port not in the list", fnd::Value(8080), std::nullopt, {443, 5050, 80}, 0, 0},
      {"own list", fnd::Value(80), fnd::Value("3478 , 80,,443"), {3478, 80, 443}, 1, 80},
      {"empty text", std::nullopt, fnd::Value(""), {443, 5050, 80}, 0, 443},
      {"text without a port", std::nullopt, fnd::Value(" , ,"), {443, 5050, 80}, 0, 443},
      {"tokens reading 0 skipped", std::nullopt, fnd::Value("abc,0,443,99999"), {443}, 0, 443},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    forget();
    if (r.start) kcl::preferences::set("CsTurnPort", *r.start);
    if (r.text) kcl::preferences::set("CsTurnPortStr", *r.text);
    network_config config(lookup_.fn());
    auto [address, port] = get(config);
    EXPECT_EQ(config.relay_ports(), r.ports);
    EXPECT_EQ(config.port_index(), r.index);
    EXPECT_EQ(config.saved_port(), r.saved);
    EXPECT_EQ(port, r.ports[r.index]);
    EXPECT_EQ(address, "127.0.0.1");
  }
}

TEST_F(Rotation, ThreeFailuresOnOneAddressMarkItFailed) {
  LogCapture log;
  network_config config(lookup_.fn());
  EXPECT_EQ(get(config), (std::pair<std::string, int>{"127.0.0.1", 443}));
  config.rotate_relay_address("127.0.0.1", 443);
  EXPECT_EQ(get(config).second, 5050);
  config.rotate_relay_address("127.0.0.1", 5050);
  EXPECT_EQ(get(config).second, 80);
  config.rotate_relay_address("127.0.0.1", 80);
  // The third failure uses up the last port: the index went 0, 1, 2 and back to 0, and the address
  // left the active list.
  EXPECT_TRUE(config.active_ips().empty());
  EXPECT_TRUE(config.is_failed("127.0.0.1"));
  EXPECT_EQ(config.port_index(), 0u);
  EXPECT_TRUE(log.contains("index=1, ip=127.0.0.1, port=5050"));
  EXPECT_TRUE(log.contains("index=0, ip=NIL, port=443"));
  config.rotate_relay_address("127.0.0.1", 443);
  EXPECT_TRUE(log.contains("active ip list is empty"));
}

TEST_F(Rotation, SecondAddressTakesOverAndStaleRotationsAreIgnored) {
  lookup_.answer = std::vector<std::string>{"127.0.0.1", "127.0.0.2"};
  network_config config(lookup_.fn());
  get(config);
  // Not the current port, not the current address: nothing moves.
  config.rotate_relay_address("127.0.0.1", 80);
  config.rotate_relay_address("127.0.0.2", 443);
  EXPECT_EQ(config.port_index(), 0u);
  // Two components failing on the same choice move the rotation once.
  config.rotate_relay_address("127.0.0.1", 443);
  // The current port is 5050 by now, so this repeat for 443 no longer matches and is ignored.
  config.rotate_relay_address("127.0.0.1", 443);
  EXPECT_EQ(config.port_index(), 1u);
  config.rotate_relay_address("127.0.0.1", 5050);
  config.rotate_relay_address("127.0.0.1", 80);
  // The second address starts again at the first port, not at the one where the first address
  // ended.
  EXPECT_EQ(get(config), (std::pair<std::string, int>{"127.0.0.2", 443}));
}

TEST_F(Rotation, LookupsAreCachedThirtySecondsAndFailedAddressesSkippedThirtyMinutes) {
  LogCapture log;
  network_config config(lookup_.fn());
  get(config);
  // Exactly 30000 ms still counts as cached; the one millisecond added below makes the entry
  // stale.
  clock_.advance(fnd::Ms(30000));
  get(config);
  EXPECT_EQ(lookup_.calls, 1);
  EXPECT_TRUE(log.contains("Using cached ip address 127.0.0.1"));
  clock_.advance(fnd::Ms(1));
  get(config);
  EXPECT_EQ(lookup_.calls, 2);
  EXPECT_EQ(config.active_ips().size(), 2u);  // a repeated answer is appended again

  // Exhaust both entries of the address.
  for (int round = 0; round < 2; ++round) {
    // The ports must fail in list order, because a rotation for a port other than the current one
    // is ignored. Two entries with three ports each take six calls.
    for (uint16_t p : {443, 5050, 80}) config.rotate_relay_address("127.0.0.1", p);
  }
  EXPECT_TRUE(config.active_ips().empty());
  auto [address, port] = get(config);
  EXPECT_EQ(address, "relay.test");  // skipped: the host name itself
  EXPECT_EQ(port, 443);
  EXPECT_TRUE(log.contains("iplist empty"));

  // The clock has not moved since the address failed, so this lands exactly on the thirty minute
  // limit, which still skips it.
  clock_.advance(fnd::Ms(1800000));
  get(config);
  EXPECT_TRUE(config.active_ips().empty());
  clock_.advance(fnd::Ms(1));
  EXPECT_EQ(get(config).first, "127.0.0.1");
  EXPECT_FALSE(config.is_failed("127.0.0.1"));
}

TEST_F(Rotation, LookupWithoutAnswerKeepsTheListAndIsRetried) {
  network_config config(lookup_.fn());
  get(config);
  lookup_.answer.reset();
  clock_.advance(fnd::Ms(30001));
  EXPECT_EQ(get(config).first, "127.0.0.1");
  get(config);  // last resolution is 0 after a lookup without result
  // One call came from the first get, one after the cache ran out, and one from the repeat,
  // although the clock did not move in between.
  EXPECT_EQ(lookup_.calls, 3);
}

TEST_F(Rotation, SavedPortIsWrittenOnlyWhenItChanges) {
  kcl::preferences::set("CsTurnPort", fnd::Value(8080));
  network_config config(lookup_.fn());
  get(config);
  config.save_relay_port(443);
  EXPECT_EQ(kcl::preferences::object("CsTurnPort"), fnd::Value(443));
  // The store is changed behind the config's back. The next save of 443 leaves the 1 in place,
  // which shows that the comparison is with the port the config remembers, not with the store.
  kcl::preferences::set("CsTurnPort", fnd::Value(1));
  config.save_relay_port(443);
  EXPECT_EQ(kcl::preferences::object("CsTurnPort"), fnd::Value(1));
  config.save_relay_port(5050);
  EXPECT_EQ(kcl::preferences::object("CsTurnPort"), fnd::Value(5050));
}

}  // namespace
