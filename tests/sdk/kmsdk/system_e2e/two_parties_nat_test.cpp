// The NAT type the SDK detects after its login against stund on loopback is
// what the connection engine itself detects there, and the final statistics
// (code 10) carry it: statistic 7 the type, 9 the mapped address.
#include <map>
#include <sstream>

#include "p2p/stun_client.h"
#include "stun_recorder.h"
#include "stund_process.h"
#include "two_parties_rig.h"

namespace {

// "k=v&k=v..." into its pairs.
std::map<std::string, std::string> nat_e2e_stats(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    at = end + 1;
  }
  return out;
}

class SystemTwoPartiesNat : public e2erig::SystemTwoParties {
 protected:
  void SetUp() override {
    if (!p2ptest::StundProcess::installed()) GTEST_SKIP() << "stund is not installed";
    ASSERT_TRUE(stund.start());
    stun_server = stund.serverText();
    SystemTwoParties::SetUp();
  }
  p2ptest::StundProcess stund;
};

TEST_F(SystemTwoPartiesNat, FinalStatisticsCarryTheEnginesOwnDetection) {
  // The engine's own detection from a socket of its own.
  p2ptest::StunRecorder engine;
  p2p::P2PCEStunClient client;
  bool ok = true;
  client.initialize("127.0.0.1", 0, &engine, ok);
  ASSERT_TRUE(ok);
  client.detectNATType(stund.serverText(), ok);
  ASSERT_TRUE(until([&] { return engine.reports() > 0; }));
  client.close();
  ASSERT_TRUE(engine.ok());

  ASSERT_NO_FATAL_FAILURE(log_in(alice));
  ASSERT_TRUE(until([&] { return log.count("kmsdk::system::set_nat_type") > 0; })) << [&] {
    std::string out, line;
    std::istringstream in(log.text());
    while (std::getline(in, line))
      if (line.find("nat") != std::string::npos || line.find("NAT") != std::string::npos || line.find("stun") != std::string::npos) out += line + "\n";
    return out.substr(0, 6000);
  }();
  stop(alice);
  const auto reports = alice.app.system_reports();
  ASSERT_EQ(reports.back().code, 10);
  const auto stats = nat_e2e_stats(reports.back().text);
  ASSERT_TRUE(stats.count("7")) << reports.back().text;
  ASSERT_TRUE(stats.count("9")) << reports.back().text;
  EXPECT_EQ(stats.at("7"), std::to_string(static_cast<int>(engine.type())));
  // Each socket is mapped to its own port; the address is the same.
  const std::string mapped = engine.mapped();
  EXPECT_EQ(stats.at("9").substr(0, stats.at("9").rfind(':')), mapped.substr(0, mapped.rfind(':')));
  EXPECT_NE(stats.at("9").substr(stats.at("9").rfind(':') + 1), "0");
}

}  // namespace
