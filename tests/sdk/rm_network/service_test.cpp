// The C interface and the machine without a peer: handles, refused handles,
// events a state does not take, synchronous calls in any state, failed
// builds and detections.
#include <gtest/gtest.h>

#include <thread>

#include "log_capture.h"
#include "ports.h"
#include "support/stream_recorder.h"
#include "support/stream_support.h"
// After the service header: kcl/sf/events.h must come before the system alias.
#include "rm_network/system.h"

namespace {

using rmtest::CreateInfo;
using rmtest::Stream;
using rmtest::wait_until;

class Service : public ::testing::Test {
 protected:
  Service() : setup(std::to_string(refused), refused) { p2ptest::randomPortCounter(); }
  const uint16_t refused = rmtest::closed_tcp_port();
  rmtest::RelaySetup setup;
};

TEST_F(Service, CreateGivesTwoHandlesSharingOneBuilder) {
  CreateInfo info(false, 3478, p2p::kChannelModeAll);
  tag_rm_network_handles* handles = rm_network_create(&info.info);
  ASSERT_NE(handles, nullptr);
  EXPECT_EQ(handles->count, 2);
  auto* rtp = rm_network::system_of(handles->rtp);
  auto* rtcp = rm_network::system_of(handles->rtcp);
  ASSERT_TRUE(rtp && rtcp);
  EXPECT_EQ(rtp->builder, rtcp->builder);
  EXPECT_EQ(rtp->builder.use_count(), 2);
  EXPECT_EQ(rtp->component, 1);
  EXPECT_EQ(rtcp->component, 2);
  EXPECT_TRUE(rtp->use_ice);
  EXPECT_FALSE(rtp->relay_owner);
  EXPECT_EQ(rtp->keep_alive.message.size(), 12u);
  for (auto* h : {handles->rtp, handles->rtcp}) {
    EXPECT_TRUE(rm_network_stop(h));
    EXPECT_TRUE(rm_network_release(h));
  }
  std::free(handles);
  EXPECT_EQ(rm_network_create(nullptr), nullptr);
}

TEST_F(Service, BadHandlesAreRefusedEverywhere) {
  int not_a_service = 0;
  auto* bad = reinterpret_cast<tag_service_handle*>(&not_a_service);
  const tag_pod_string packet{3, "abc"};
  tag_rm_network_peer_info peer;
  for (auto* h : {bad, static_cast<tag_service_handle*>(nullptr)}) {
    EXPECT_FALSE(rm_network_start(h));
    EXPECT_FALSE(rm_network_build_channel(h, nullptr, 1000));
    EXPECT_FALSE(rm_network_connect(h, &peer, 1000));
    EXPECT_FALSE(rm_network_change_conn_mode(h, 2));
    EXPECT_EQ(rm_network_send(h, &packet), -1);
    EXPECT_FALSE(rm_network_stop(h));
    EXPECT_EQ(rm_network_register_callback(h, &rmtest::ComponentRecorder::callback, nullptr), nullptr);
    EXPECT_FALSE(rm_network_release(h));
  }
}

TEST_F(Service, SendWithoutAHandlerAndThreadFlagZero) {
  CreateInfo info(false, 3478, p2p::kChannelModeAll);
  info.info.thread_flag = 0;  // still served: a thread of its own
  Stream s(info.info);
  ASSERT_NE(s.rtp, nullptr);
  const tag_pod_string packet{3, "abc"};
  EXPECT_EQ(rm_network_send(s.rtp, &packet), -1);
  EXPECT_EQ(rm_network_send(s.rtp, nullptr), -1);
  EXPECT_TRUE(rm_network_change_conn_mode(s.rtp, 3));
  EXPECT_EQ(rm_network::system_of(s.rtp)->connection_mode, 3);
}

TEST_F(Service, UnexpectedEventsAreLoggedAndFinalDropsLateResultsSilently) {
  kcltest::LogCapture log;
  CreateInfo info(false, 3478, p2p::kChannelModeAll);
  Stream s(info.info);
  tag_rm_network_peer_info peer;
  // In start: a connect is not taken.
  ASSERT_TRUE(rm_network_connect(s.rtp, &peer, 1000));
  EXPECT_TRUE(rm_network_start_media(s.rtp));  // also waits for the connect to be handled
  EXPECT_EQ(rm_network::system_of(s.rtp)->connection_mode, 2);
  EXPECT_EQ(log.count("unexpected event: 10"), 1);
  ASSERT_TRUE(rm_network_stop(s.rtp));
  // In final: late results of work under way are dropped without a line,
  // anything else is unexpected; synchronous calls still return.
  rm_network_build_channel_ok(s.rtp, {});
  rm_network_build_channel(s.rtp, nullptr, 1000);
  EXPECT_TRUE(rm_network_stop_media(s.rtp));
  EXPECT_EQ(rm_network::system_of(s.rtp)->connection_mode, 3);
  EXPECT_EQ(log.count("unexpected event: 5"), 0);
  EXPECT_EQ(log.count("unexpected event: 4"), 1);
  EXPECT_TRUE(rm_network_stop(s.rtp));  // final entered again, completes again
}

TEST_F(Service, StopOvertakesQueuedEvents) {
  kcltest::LogCapture log;
  CreateInfo info(true, 3478, p2p::kChannelModeDirect);
  Stream s(info.info);
  rmtest::MachineGate gate(s.rtp);
  ASSERT_TRUE(gate.held());
  const std::string host = "127.0.0.1";
  tag_rm_network_peer_info peer;
  peer.text = kcl::to_pod(host);
  peer.port = 9;
  ASSERT_TRUE(rm_network_start(s.rtp));
  ASSERT_TRUE(rm_network_build_channel(s.rtp, nullptr, 1000));
  ASSERT_TRUE(rm_network_connect(s.rtp, &peer, 1000));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] { stopped = rm_network_stop(s.rtp); });
  // The stop goes in front of the three waiting events.
  const bool queued = wait_until([&] { return gate.queued() == 4; });
  gate.release();
  stopper.join();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(rm_network_start_media(s.rtp));  // every queued event handled by now
  EXPECT_TRUE(log.contains("transition [event::stop] -> [state::final]"));
  EXPECT_FALSE(log.contains("-> [state::ready]"));
  for (int id : {2, 4, 10}) EXPECT_EQ(log.count("unexpected event: " + std::to_string(id)), 1) << id;
  EXPECT_EQ(s.rtp_rec.infos(), 0);
  EXPECT_TRUE(s.rtp_rec.statuses().empty());
}

TEST_F(Service, FailedBuildIsReportedAndStopStillReturns) {
  kcl::preferences::set("ForceRelay", fnd::Value(1));
  CreateInfo info(false, 3478, p2p::kChannelModeAll);
  Stream s(info.info);
  for (auto* h : {s.rtp, s.rtcp}) {
    ASSERT_TRUE(rm_network_start(h));
    ASSERT_TRUE(rm_network_build_channel(h, nullptr, 2000));
  }
  ASSERT_TRUE(wait_until([&] { return s.rtp_rec.infos() == 1 && s.rtcp_rec.infos() == 1; }));
  for (int c : {1, 2}) {
    EXPECT_EQ(s.recorder(c).info_status(), 1);
    EXPECT_EQ(s.recorder(c).info_error(), "Failed to allocate relay");
    EXPECT_TRUE(s.recorder(c).info_text().empty());
    EXPECT_TRUE(s.recorder(c).params().empty());
  }
  EXPECT_TRUE(rm_network_stop(s.rtcp));
  EXPECT_TRUE(rm_network_stop(s.rtp));
}

TEST_F(Service, FailedDetectionIsReported) {
  CreateInfo info(false, 3478, p2p::kChannelModeAll);
  Stream s(info.info);
  ASSERT_TRUE(rm_network_start(s.rtcp));
  // RTCP waits in building for the RTP side, which never asks: hand it a
  // channel list that nothing can be detected on.
  ASSERT_TRUE(rm_network_build_channel(s.rtcp, nullptr, 1000));
  p2p::P2PCEChannel broken;
  broken.type = p2p::PCT_Tcp;
  ASSERT_TRUE(rm_network_build_channel_ok(s.rtcp, {broken}));
  ASSERT_TRUE(wait_until([&] { return s.rtcp_rec.infos() == 1; }));
  EXPECT_EQ(s.rtcp_rec.info_status(), 1);
  EXPECT_FALSE(s.rtcp_rec.info_error().empty());
}

TEST_F(Service, BuildChannelTellsWhetherThePeerRunsIce) {
  CreateInfo info(true, 3478, p2p::kChannelModeAll);  // a callee: allocates only for a peer without ICE
  for (bool with_record : {false, true}) {
    Stream s(info.info);
    ASSERT_TRUE(rm_network_start(s.rtp));
    tag_rm_network_peer_info empty;
    ASSERT_TRUE(rm_network_build_channel(s.rtp, with_record ? &empty : nullptr, 1000));
    ASSERT_TRUE(wait_until([&] { return s.rtp_rec.infos() == 1; }));
    EXPECT_EQ(rm_network::system_of(s.rtp)->builder->allocate_relay(), with_record);
  }
}

}  // namespace
