// The channel report a connection gives its owner when the engine reports a
// channel: the peer's address on that channel. A peer with ICE has a
// candidate of each kind; a peer without ICE has one plain address, which is
// the peer's whatever kind of channel the local side connected it on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcl/smx/event_queue.h"
#include "log_capture.h"
#include "rm_network/builder.h"
#include "rm_network/system.h"

namespace {

p2p::P2PCEConnectInfo peerAddress(p2p::P2PCEChannelType type, const char* host, uint16_t port) {
  p2p::P2PCEConnectInfo c;
  c.channelType = type;
  c.host = host;
  c.port = port;
  return c;
}

TEST(ChannelReport, NamesThePeersAddressOnTheReportedChannel) {
  struct Row {
    const char* name;
    p2p::P2PCEConnectInfoList remote;
    p2p::P2PCEChannelType reported;
    const char* dest;  // the report's peer address
  };
  const p2p::P2PCEConnectInfoList ice = {peerAddress(p2p::PCT_LocalUdp, "10.0.0.2", 4000),
                                         peerAddress(p2p::PCT_Stun, "192.0.2.7", 5000)};
  const p2p::P2PCEConnectInfoList plain = {peerAddress(p2p::PCT_LocalUdp, "10.0.0.3", 6000)};
  const Row rows[] = {
      {"ICE, local channel", ice, p2p::PCT_LocalUdp, "dest_ip=10.0.0.2\ndest_port=4000\n"},
      {"ICE, STUN channel", ice, p2p::PCT_Stun, "dest_ip=192.0.2.7\ndest_port=5000\n"},
      {"no ICE, local channel", plain, p2p::PCT_LocalUdp, "dest_ip=10.0.0.3\ndest_port=6000\n"},
      // Behind a cone NAT the local side's channel to a peer without ICE is
      // its STUN channel.
      {"no ICE, STUN channel", plain, p2p::PCT_Stun, "dest_ip=10.0.0.3\ndest_port=6000\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    kcltest::LogCapture log;
    kcl::smx::event_queue queue;
    rm_network::system owner(queue);
    auto handler = std::make_shared<rm_network::connection_handler>(&owner, ST_MEDIA_COMPONENT_RTP, 0,
                                                                    rm_network::keep_alive{});
    p2p::P2PCEConnectInfoList remote = r.remote;
    // No connection was detected: the connect fails, the peer's list is kept.
    EXPECT_FALSE(handler->connect(&remote, r.remote.size() > 1, 1000));
    handler->channelStatus(0, r.reported, true, true);
    const std::string text = log.text();
    const size_t report = text.find("reporting connect information");
    ASSERT_NE(report, std::string::npos) << text;
    const size_t end = text.find("active=", report);
    EXPECT_NE(text.substr(report, end - report).find(r.dest), std::string::npos) << text.substr(report);
    handler->close();
  }
}

}  // namespace
