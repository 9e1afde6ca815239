// Account information after a login through kamailio: the SDK subscribes,
// kamailio relays the SUBSCRIBE to a sipp notifier, whose NOTIFY (a
// multipart body with a billing+xml part) comes back through kamailio to
// alice, and her application receives the billing text as code 11.
#include "scenario.h"
#include "sipp_peer.h"
#include "two_parties_rig.h"

namespace {

class SystemTwoPartiesAccount : public e2erig::SystemTwoParties {
 protected:
  void SetUp() override {
    if (!sttest::SippPeer::installed()) GTEST_SKIP() << "sipp is not installed";
    notifier = "sip:127.0.0.1:" + std::to_string(notifier_port.port()) + ";transport=tcp";
    SystemTwoParties::SetUp();
  }
  // Held from the proxy's start until the notifier listens on it.
  testfakes::HeldPort notifier_port{testfakes::PortKind::Tcp};
};

TEST_F(SystemTwoPartiesAccount, TheNotifiersBillingArrivesAsCode11) {
  sttest::SippPeer sipp;
  sttest::SippPeer::Options o;
  o.port = notifier_port.port();
  ASSERT_TRUE(sipp.start(scenario("notifier_sends_billing.xml"), o));
  ASSERT_NO_FATAL_FAILURE(log_in(alice));
  auto account = [&] {
    std::vector<std::string> texts;
    for (const auto& r : alice.app.system_reports())
      if (r.code == 11) texts.push_back(r.text);
    return texts;
  };
  ASSERT_TRUE(until([&] { return !account().empty(); })) << proxy.log() << sipp.log();
  EXPECT_EQ(account(), (std::vector<std::string>{"<billing><balance>5</balance></billing>"}));
  // The NOTIFY was answered: the notifier's scenario ran to its end.
  EXPECT_EQ(sipp.exit_status(), 0) << sipp.errors();
  // The login's own reports stand as they were, before the account's.
  const auto seen = alice.app.system_reports();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3], sysmrig::status(1, 2));
  EXPECT_EQ(seen[4].code, 11);
  stop(alice);
  EXPECT_EQ(account().size(), 1u);
}

}  // namespace
