// The NAT detector against the packaged STUN server and the bandwidth
// detector against the bandwidth-test double: results arrive as events in
// the system's queue, a login replaces the NAT detector, a new test replaces
// a running one, and the login's server port leads the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "bandwidth_double/bandwidth_double.h"
#include "event_log.h"
#include "kmsdk/detectors.h"
#include "kmsdk/system_events.h"
#include "log_capture.h"
#include "stund_process.h"

namespace {

namespace ev = kmsdk::fsm::event;
using holder_ptr = std::unique_ptr<kcl::smx::detail::event_holder_base>;

// Runs system_detectors against loopback servers and checks the events it posts to the fixture's
// queue. A test builds settings, starts a detection and polls arrived() until the expected id
// turns up: 12 for a NAT result, 13 for a NAT failure, 1032 for a bandwidth result. Popped events
// stay in seen_, where of_id() finds them for the closer checks. The detectors are locals of each
// test body, so they are destroyed before the queue they post to, which belongs to the fixture.
class DetectorsTest : public ::testing::Test {
 protected:
  // Every server key on loopback; the STUN server as given.
  kmsdk::settings loopback_settings(const std::string& stun) {
    // The overrides last only for this call; the returned settings are built while prefs is still
    // alive.
    kcltest::ScopedPrefs prefs({{"CsUserSipDomain", fnd::Value("127.0.0.1")},
                                {"CsUserSipDomainProxy", fnd::Value("127.0.0.1")},
                                {"CsStunServer", fnd::Value(stun)},
                                {"CsTurnServer", fnd::Value("127.0.0.1")},
                                {"CsBwServer", fnd::Value("127.0.0.2")},
                                {"CsBwPort", fnd::Value(9)}});
    return kmsdk::settings(3, "CallService");
  }
  // Takes every queued event into `seen`; true once one has `id`.
  bool arrived(int id) {
    // pop() needs this flag but the loop ends on the first null holder instead. Events with other
    // ids are kept too, so a later call asking for one of them still finds it.
    bool closed = false;
    while (auto h = queue_.pop(closed)) seen_.push_back(std::move(h));
    return std::any_of(seen_.begin(), seen_.end(), [id](const holder_ptr& h) { return h->id() == id; });
  }
  // The returned pointers lead into holders owned by seen_. Growing the vector moves the
  // unique_ptrs, not the events, so earlier results stay valid.
  std::vector<const kcl::smx::event*> of_id(int id) const {
    std::vector<const kcl::smx::event*> out;
    for (const auto& h : seen_)
      if (h->id() == id) out.push_back(&h->held());
    return out;
  }

  kcltest::LogCapture log_;
  kcl::smx::event_queue queue_;
  std::vector<holder_ptr> seen_;
};

// The engine's own detection from the same address, for comparison.
struct engine_detection : p2p::IP2PCEStunClientCB {
  // All four fields are written under one lock, so once finished() returns true the type, address
  // and success flag are complete.
  void onNatTypeDetected(const p2p::P2PCENatType& t, p2p::P2PString mapped, const bool& success) override {
    std::lock_guard<std::mutex> lock(mutex);
    type = t;
    address = std::move(mapped);
    ok = success;
    done = true;
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  std::mutex mutex;
  bool done = false, ok = false;
  p2p::P2PCENatType type = p2p::PNT_Error;
  std::string address;
};

std::string detectors_host_of(const std::string& endpoint) { return endpoint.substr(0, endpoint.find(':')); }

TEST_F(DetectorsTest, TwoLoginsLeaveOneNatDetectorWhoseTypeMatchesTheEngines) {
  if (!p2ptest::StundProcess::installed()) GTEST_SKIP() << "stund is not installed";
  p2ptest::StundProcess stund;
  ASSERT_TRUE(stund.start());
  // Not const, because a login writes its server port into bw_port.
  kmsdk::settings s = loopback_settings(stund.serverText());
  kmsdk::system_detectors detectors;
  detectors.on_logged_in(s, "127.0.0.1", 5070, queue_);
  const auto* first = detectors.nat();
  detectors.on_logged_in(s, "127.0.0.1", 5071, queue_);
  ASSERT_NE(detectors.nat(), nullptr);
  EXPECT_EQ(s.bw_port, 5071) << "a later bandwidth test goes to the login's server port";
  EXPECT_EQ(detectors.local_address(), "127.0.0.1");
  (void)first;
  // The first detector was gone before the second began.
  std::vector<std::string> steps;
  // Reduces each log line to two words. A line not ending in "enter" counts as an exit, and the
  // size check keeps size() - 5 from wrapping on a short line.
  for (const auto& line : log_.lines_with("kmsdk::nat_detector::")) {
    const bool dtor = line.find("::~nat_detector]") != std::string::npos;
    const bool enter = line.size() >= 5 && line.compare(line.size() - 5, 5, "enter") == 0;
    steps.push_back(std::string(dtor ? "dtor " : "ctor ") + (enter ? "enter" : "exit"));
  }
  // The destructor's exit must come before the second constructor's enter; overlapping detectors
  // would interleave these steps.
  EXPECT_EQ(steps, (std::vector<std::string>{"ctor enter", "ctor exit", "dtor enter", "dtor exit", "ctor enter",
                                             "ctor exit"}));

  // Either outcome ends the wait, so a failed detection shows up in the checks below instead of as
  // a time-out.
  ASSERT_TRUE(p2ptest::waitFor([&] { return arrived(12) || arrived(13); }));
  // Ending the detection and draining once more collects anything posted late, so the count of one
  // also covers a stray second result.
  detectors.end_nat_detection();
  arrived(12);
  const auto results = of_id(12);
  ASSERT_EQ(results.size(), 1u) << "only the second detector reports";
  EXPECT_TRUE(of_id(13).empty());
  const auto& got = static_cast<const ev::nat_type_detected&>(*results[0]);

  engine_detection engine;
  p2p::P2PCEStunClient client;
  bool ok = true;
  client.initialize("127.0.0.1", 0, &engine, ok);
  ASSERT_TRUE(ok);
  client.detectNATType(stund.serverText(), ok);
  ASSERT_TRUE(p2ptest::waitFor([&] { return engine.finished(); }));
  client.close();
  EXPECT_TRUE(engine.ok);
  EXPECT_EQ(got.nat_type, engine.type);
  // Only the hosts are compared, since the two detections use separate sockets and their mapped
  // ports can differ.
  EXPECT_EQ(detectors_host_of(got.text), detectors_host_of(engine.address));
}

// Port 70000 is above 65535, the largest port number, so no STUN server is needed here.
TEST_F(DetectorsTest, ANatDetectionFailurePostsTheErrorEvent) {
  // A server text the engine cannot use: it reports the failure at once.
  kmsdk::settings s = loopback_settings("127.0.0.1:70000");
  kmsdk::system_detectors detectors;
  detectors.on_logged_in(s, "127.0.0.1", 5070, queue_);
  ASSERT_TRUE(p2ptest::waitFor([&] { return arrived(13); }));
  EXPECT_TRUE(of_id(12).empty());
}

TEST_F(DetectorsTest, AfterALoginThroughPortPTheTestReachesTheBwServerOnP) {
  bwdouble::BandwidthDouble server(0x7F000002, 0);
  server.setStamps({100, 0}, {101, 0});
  kmsdk::settings s = loopback_settings("127.0.0.1:9");
  kmsdk::system_detectors detectors;
  // Passing the double's port as the login's server port is what leads the test there; the
  // preferences name port 9.
  detectors.on_logged_in(s, "127.0.0.1", server.port(), queue_);
  // NAT detection also began with the login; only the bandwidth result matters from here on.
  detectors.end_nat_detection();
  detectors.start_bw_detection(s, queue_);
  ASSERT_TRUE(p2ptest::waitFor([&] { return arrived(1032); }));
  const auto& r = static_cast<const ev::api::detect_bw_result&>(*of_id(1032).at(0));
  EXPECT_EQ(r.success, 1);
  // The engine's figure for 124 blocks between the scripted stamps 1 s apart.
  EXPECT_EQ(r.upload, static_cast<unsigned>(p2p::P2PCEBwDetector::rates(124, 100, 0, 101, 0, 1000).up));
  EXPECT_GT(r.download, 0u);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(log_.contains("st_bw_client::st_bw_client"));
}

// A failure uses the same event id as a success, so success must be checked before the rates mean
// anything. Both rates are zero here even though the upload itself went through.
TEST_F(DetectorsTest, AServerClosingAfterTheUploadGivesAFailedResult) {
  bwdouble::BandwidthDouble server(0x7F000002, 0);
  server.setCloseAfterUpload(true);
  kmsdk::settings s = loopback_settings("127.0.0.1:9");
  // There is no login in this test, so the port is set by hand in place of the preferences' 9.
  s.bw_port = server.port();
  kmsdk::system_detectors detectors;
  detectors.start_bw_detection(s, queue_);
  ASSERT_TRUE(p2ptest::waitFor([&] { return arrived(1032); }));
  const auto& r = static_cast<const ev::api::detect_bw_result&>(*of_id(1032).at(0));
  EXPECT_EQ(r.success, 0);
  EXPECT_EQ(r.download, 0u);
  EXPECT_EQ(r.upload, 0u);
}

TEST_F(DetectorsTest, ANewTestReplacesARunningOne) {
  bwdouble::BandwidthDouble quiet(0x7F000002, 0);
  quiet.setSilent(true);
  bwdouble::BandwidthDouble answering(0x7F000002, 0);
  answering.setStamps({100, 0}, {102, 0});
  kmsdk::settings s = loopback_settings("127.0.0.1:9");
  s.bw_port = quiet.port();
  kmsdk::system_detectors detectors;
  detectors.start_bw_detection(s, queue_);
  // Waiting for uploaded bytes makes sure the second start meets a test already under way, not one
  // still connecting.
  ASSERT_TRUE(p2ptest::waitFor([&] { return quiet.uploadBytes() > 0; })) << "the first test is running";
  s.bw_port = answering.port();
  detectors.start_bw_detection(s, queue_);
  ASSERT_TRUE(p2ptest::waitFor([&] { return arrived(1032); }));
  // Closes the second test and drains again, so a late report from the first would be counted
  // below.
  detectors.end_bw_detection();
  arrived(1032);
  const auto results = of_id(1032);
  ASSERT_EQ(results.size(), 1u) << "the closed test reports nothing";
  const auto& r = static_cast<const ev::api::detect_bw_result&>(*results[0]);
  EXPECT_EQ(r.success, 1);
  // The stamps are 2 s apart on the answering double, so this rate ties the result to the second
  // test.
  EXPECT_EQ(r.upload, static_cast<unsigned>(p2p::P2PCEBwDetector::rates(124, 100, 0, 102, 0, 1000).up));
}

}  // namespace
