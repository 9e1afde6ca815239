// The bandwidth test the application asks for (api::detect_bw) after a login
// through kamailio's port P reaches the bandwidth double on "CsBwServer"
// 127.0.0.2 at P, and code 18 carries the connection engine's figures for
// the double's scripted stamps; the final statistics carry them too.
#include "bandwidth_double/bandwidth_double.h"
#include "kcl/settings.h"
#include "kmsdk/detectors.h"
#include "two_parties_rig.h"

namespace {

class SystemTwoPartiesBandwidth : public e2erig::SystemTwoParties {
 protected:
  SystemTwoPartiesBandwidth() { bw_server = "127.0.0.2"; }
  // The stored preference, or -1 without one.
  static int64_t stored(const char* key) {
    const auto v = kcl::preferences::object(key);
    return v && v->asInteger() ? *v->asInteger() : -1;
  }
  std::vector<e2erig::CallReport> bandwidth_reports(e2erig::E2eParty& p) {
    std::vector<e2erig::CallReport> out;
    for (const auto& r : p.app.seen())
      if (r.code == 18) out.push_back(r);
    return out;
  }
};

TEST_F(SystemTwoPartiesBandwidth, APostedTestReportsTheEnginesFigures) {
  bwdouble::BandwidthDouble server(0x7F000002, proxy.port());
  server.setStamps({100, 0}, {101, 0});
  ASSERT_NO_FATAL_FAILURE(log_in(alice));
  alice.svc->get_queue().post(kmsdk::fsm::event::api::detect_bw());
  ASSERT_TRUE(until([&] { return !bandwidth_reports(alice).empty(); }));
  const auto report = bandwidth_reports(alice).back();
  EXPECT_EQ(report.value, 1);
  const int up = p2p::P2PCEBwDetector::rates(124, 100, 0, 101, 0, 1000).up;
  EXPECT_EQ(report.text.substr(0, report.text.find(',')), std::to_string(up)) << report.text;
  const std::string down = report.text.substr(report.text.find(',') + 1);
  EXPECT_NE(down, "0");
  EXPECT_GE(server.connections(), 1);
  // The figures are kept for the next start.
  EXPECT_EQ(stored("UploadBW"), up);
  EXPECT_EQ(std::to_string(stored("DownloadBW")), down);
  stop(alice);
  const std::string stats = "&" + alice.app.system_reports().back().text + "&";
  EXPECT_NE(stats.find("&4=" + std::to_string(up) + "&"), std::string::npos) << stats;
  EXPECT_NE(stats.find("&3=" + down + "&"), std::string::npos) << stats;
}

// The double reads the upload and closes: code 18 reports the failure with
// no figures, and neither the preferences nor the statistics take any.
TEST_F(SystemTwoPartiesBandwidth, AServerClosingAfterTheUploadReportsAFailureAndWritesNothing) {
  bwdouble::BandwidthDouble server(0x7F000002, proxy.port());
  server.setCloseAfterUpload(true);
  ASSERT_NO_FATAL_FAILURE(log_in(alice));
  alice.svc->get_queue().post(kmsdk::fsm::event::api::detect_bw());
  ASSERT_TRUE(until([&] { return !bandwidth_reports(alice).empty(); }));
  ASSERT_EQ(bandwidth_reports(alice).size(), 1u);
  const auto report = bandwidth_reports(alice).back();
  EXPECT_EQ(report.value, 0);
  EXPECT_EQ(report.text, "0,0");
  EXPECT_GE(server.uploadBytes(), 1);
  EXPECT_EQ(server.answers(), 0);
  EXPECT_EQ(stored("UploadBW"), kUploadBw);
  EXPECT_EQ(stored("DownloadBW"), kDownloadBw);
  // The statistics keep the figures the SDK started with, once each.
  stop(alice);
  const std::string stats = "&" + alice.app.system_reports().back().text;
  EXPECT_NE(stats.find("&4=" + std::to_string(kUploadBw) + "&"), std::string::npos) << stats;
  EXPECT_NE(stats.find("&3=" + std::to_string(kDownloadBw) + "&"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("&4=", stats.find("&4=") + 1), std::string::npos) << stats;
  EXPECT_EQ(stats.find("&3=", stats.find("&3=") + 1), std::string::npos) << stats;
}

}  // namespace
