// The bandwidth test against the bandwidth double: the upload's layout, the
// rate arithmetic (also for intervals that are zero or negative and for
// large N), and every failure reported once as (0, 0, false).
#include <chrono>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "bandwidth_double/bandwidth_double.h"
#include "kcl/settings.h"
#include "p2p/bw_detector.h"
#include "support/engine_recorder.h"
#include "support/refusing_port.h"
#include "support/relay_support.h"

using namespace p2p;

namespace {

class BwRecorder : public IP2PCEBwDetectorCB {
 public:
  struct Result {
    int down, up;
    bool ok;
  };
  void onBandwidthDetected(int down, int up, bool ok) override {
    {
      std::lock_guard lock(mutex_);
      results_.push_back({down, up, ok});
    }
    fnd::RunLoop::main().wakeUp();
  }
  std::vector<Result> results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Result> results_;
};

// Sets "BwTestPacketSize" for the test's life.
class PacketSize {
 public:
  explicit PacketSize(int n) {
    kcl::preferences::set("BwTestPacketSize", fnd::Value(n));
    kcl::preferences::synchronize();
  }
  ~PacketSize() {
    kcl::preferences::remove("BwTestPacketSize");
    kcl::preferences::synchronize();
  }
};

class BwDetectorTest : public ::testing::Test {
 protected:
  // Runs one test against the double; the reports it made.
  std::vector<BwRecorder::Result> run(P2PCEBwDetector& detector, uint16_t port) {
    EXPECT_TRUE(detector.detect(&recorder, "127.0.0.1", port));
    EXPECT_TRUE(p2ptest::waitUntil([&] { return !recorder.results().empty(); }));
    detector.close();
    return recorder.results();
  }
  bwdouble::BandwidthDouble server;
  BwRecorder recorder;
  p2ptest::LogLines log;
};

TEST_F(BwDetectorTest, DefaultUploadIs124Blocks) {
  P2PCEBwDetector detector;
  EXPECT_EQ(124, detector.packetCount());
  const auto results = run(detector, server.port());
  EXPECT_EQ(20 + 126976, server.uploadBytes());
  EXPECT_EQ(124, server.uploadBlocks());
  EXPECT_EQ(123, server.attributeLength());
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(results[0].ok);
  EXPECT_GT(results[0].up, 0);
}

TEST_F(BwDetectorTest, OneBlockIsTheAttributeHeaderAnd1020Zeros) {
  PacketSize one(1);
  P2PCEBwDetector detector;
  EXPECT_EQ(1, detector.packetCount());
  run(detector, server.port());
  EXPECT_EQ(20 + 4 + 1020, server.uploadBytes());
  EXPECT_EQ(0, server.attributeLength());
}

TEST_F(BwDetectorTest, OutOfRangePacketSizeFallsBackToTheDefault) {
  for (int bad : {0, -5, 70000}) {
    PacketSize size(bad);
    P2PCEBwDetector detector;
    EXPECT_EQ(124, detector.packetCount()) << bad;
  }
}

TEST_F(BwDetectorTest, RatesFromTheStampsAndTheDownloadTime) {
  struct Case {
    uint32_t blocks, t1s, t1us, t2s, t2us;
    int64_t downMicros;
    int down, up;
    bool ok;
  };
  const Case cases[] = {
      {124, 10, 0, 11, 0, 500000, 2031, 1015, true},         // 1.000000 s apart, 500 ms download
      {124, 10, 999999, 11, 1, 1000, 1015808, 507904000, true},  // 2 us upload, 1 ms download
      {124, 10, 0, 10, 0, 500000, 0, 0, false},              // equal stamps
      {124, 11, 0, 10, 0, 500000, 0, 0, false},              // stamps backwards
      {124, 10, 0, 11, 0, 0, 0, 0, false},                   // no download time
      {65535, 0, 0, 0, 1, 1, INT_MAX, INT_MAX, true},        // beyond 32 bits: capped
      {1000, 0, 0, 1, 0, 1000000, 8192, 8192, true},         // N x 8,192,000 above 2^31
  };
  for (const Case& c : cases) {
    const auto r = P2PCEBwDetector::rates(c.blocks, c.t1s, c.t1us, c.t2s, c.t2us, c.downMicros);
    EXPECT_EQ(c.down, r.down) << c.blocks << " " << c.downMicros;
    EXPECT_EQ(c.up, r.up) << c.blocks << " " << c.downMicros;
    EXPECT_EQ(c.ok, r.ok) << c.blocks << " " << c.downMicros;
  }
}

TEST_F(BwDetectorTest, ScriptedStampsGiveTheUploadRate) {
  server.setStamps({100, 0}, {101, 0});
  P2PCEBwDetector detector;
  const auto results = run(detector, server.port());
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(1015, results[0].up);
}

TEST_F(BwDetectorTest, PacedDownloadGivesTheDownloadRate) {
  // 124 blocks at 4 ms each: about half a second, so about 2031 kbit/s.
  // The pace bounds the rate from above; a loaded machine may only make the
  // download slower, never slower than the whole run took.
  server.setPaceMs(4);
  P2PCEBwDetector detector;
  const auto start = std::chrono::steady_clock::now();
  const auto results = run(detector, server.port());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(results[0].ok);
  EXPECT_GE(results[0].down, static_cast<int>(1015.0 / seconds)) << "the whole run took " << seconds << " s";
  EXPECT_LT(results[0].down, 2200);
}

TEST_F(BwDetectorTest, EqualStampsFailInsteadOfDividingByZero) {
  server.setStamps({100, 5}, {100, 5});
  P2PCEBwDetector detector;
  const auto results = run(detector, server.port());
  ASSERT_EQ(1u, results.size());
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(0, results[0].down);
  EXPECT_EQ(0, results[0].up);
}

TEST_F(BwDetectorTest, OtherBlockCountIsReadButNDrivesTheRates) {
  server.setAnswerBlocks(3);
  server.setStamps({1, 0}, {2, 0});
  P2PCEBwDetector detector;
  const auto results = run(detector, server.port());
  ASSERT_EQ(1u, results.size());
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(1015, results[0].up);
}

TEST_F(BwDetectorTest, ServerClosingAfterTheUploadFailsOnce) {
  server.setCloseAfterUpload(true);
  P2PCEBwDetector detector;
  const auto results = run(detector, server.port());
  ASSERT_EQ(1u, results.size());
  EXPECT_FALSE(results[0].ok);
  EXPECT_TRUE(log.contains("*** ERROR ***connection closed/timeout"));
}

// The owner closes the detector from inside its result callback, after a
// measurement and after a failure; the detector is destroyed later on the
// owner's thread.
TEST_F(BwDetectorTest, CloseFromInsideTheResultCallback) {
  class Closer : public IP2PCEBwDetectorCB {
   public:
    explicit Closer(P2PCEBwDetector& d) : detector_(d) {}
    void onBandwidthDetected(int, int, bool ok) override {
      detector_.close();
      ok_ = ok;
      done_ = true;
    }
    std::atomic<bool> done_{false};
    std::atomic<bool> ok_{false};

   private:
    P2PCEBwDetector& detector_;
  };
  for (const bool closing_server : {false, true}) {
    SCOPED_TRACE(closing_server);
    server.setCloseAfterUpload(closing_server);
    auto detector = std::make_unique<P2PCEBwDetector>();
    Closer closer(*detector);
    ASSERT_TRUE(detector->detect(&closer, "127.0.0.1", server.port()));
    ASSERT_TRUE(p2ptest::waitUntil([&] { return closer.done_.load(); }));
    EXPECT_EQ(closer.ok_.load(), !closing_server);
    detector->close();
    detector.reset();
  }
}

TEST_F(BwDetectorTest, UnreachableServerFailsOnce) {
  const p2ptest::RefusingPort closed(p2ptest::RefusingPort::Kind::Tcp);
  ASSERT_NE(closed.port(), 0);
  P2PCEBwDetector detector;
  const auto results = run(detector, closed.port());
  ASSERT_EQ(1u, results.size());
  EXPECT_FALSE(results[0].ok);
  EXPECT_TRUE(log.contains("*** ERROR ***connect failed to 127.0.0.1:" + std::to_string(closed.port())));
}

TEST_F(BwDetectorTest, SilentServerFailsAfterTheReceiveTimeOut) {
  server.setSilent(true);
  P2PCEBwDetector detector;
  // The default limit is 5 s; a shorter one keeps the test quick.
  detector.setIoTimeout(300);
  const auto results = run(detector, server.port());
  ASSERT_EQ(1u, results.size());
  EXPECT_FALSE(results[0].ok);
  EXPECT_TRUE(log.contains("*** ERROR ***connection closed/timeout"));
}

TEST_F(BwDetectorTest, ReceiveTimeOutIsFiveSecondsByDefault) {
  server.setSilent(true);
  P2PCEBwDetector detector;
  ASSERT_TRUE(detector.detect(&recorder, "127.0.0.1", server.port()));
  ASSERT_TRUE(p2ptest::waitUntil([&] { return server.uploadBytes() > 0; }));
  knet::socket::IntervalTime limit = 0;
  ASSERT_EQ(0, knet::socket::GetRecvTimeout(detector.socket()->getSocket(), limit));
  EXPECT_EQ(5000u, limit);
  // close ends the blocked read at once; the failure is reported once.
  detector.close();
  ASSERT_EQ(1u, recorder.results().size());
  EXPECT_FALSE(recorder.results()[0].ok);
}

}  // namespace
