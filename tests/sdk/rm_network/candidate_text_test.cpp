// Candidate texts: the local component list written from engine candidates,
// decoding each field, and the remote candidate list made from a peer's list.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "rm_network/system.h"

namespace {

using kcltest::LogCapture;
using p2p::P2PCEConnectInfo;
using p2p::P2PCEConnectInfoList;
using rm_network::comp_info;
using rm_network::ice_comp_info;
using rm_network::system;

// Checks candidate texts in both directions: engine candidates are built into a peer-readable
// component list, single texts are decoded field by field, and a peer's list is turned into remote
// candidates. The build tests feed candidates with a fixed user and key through a system and read
// the resulting parameters back by name. The remote tests also check the returned flag, which says
// whether a new connect is needed. A system remembers its session, relay ownership and last remote
// list between calls, so tests make a fresh one for each independent case.
P2PCEConnectInfo candidate(p2p::P2PCEChannelType type, const char* host, uint16_t port, const char* sid = "") {
  P2PCEConnectInfo c;
  c.channelType = type;
  c.host = host;
  c.port = port;
  c.tid = "user0001";
  c.password = "key00001";
  c.sessionID = sid;
  return c;
}

// One name can stand several times in the parameters, as "candidate" does, so the whole equal
// range is collected. An absent name gives an empty vector, which tests use to show that nothing
// was published.
std::vector<std::string> values(const comp_info& info, const std::string& name) {
  std::vector<std::string> out;
  auto [first, last] = info.params.headers().equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

TEST(CandidateText, BuildAndDecodeAgreeOnEveryChannelType) {
  struct Row {
    p2p::P2PCEChannelType type;
    int component;
    const char* text;
    int code;
  };
  // Both relay types are written as channel-type 3, and even RelayTcp carries UDP as its
  // transport, so the text alone does not tell the two relay kinds apart.
  const Row rows[] = {
      {p2p::PCT_LocalUdp, 1, "user0001 1 key00001 UDP 1 10.0.0.1 4000 channel-type 1", 1},
      {p2p::PCT_Stun, 1, "user0001 1 key00001 UDP 1 10.0.0.1 4000 channel-type 2", 2},
      {p2p::PCT_RelayTcp, 1, "user0001 1 key00001 UDP 1 10.0.0.1 4000 channel-type 3", 3},
      {p2p::PCT_RelayUdp, 2, "user0001 2 key00001 UDP 1 10.0.0.1 4000 channel-type 3", 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    kcl::smx::event_queue queue;
    system s(queue);
    s.component = r.component;
    comp_info out;
    const P2PCEConnectInfoList list{candidate(r.type, "10.0.0.1", 4000, "S1")};
    s.build_component_list(&list, out);
    ASSERT_EQ(values(out, "candidate"), std::vector<std::string>{r.text});
    ice_comp_info d;
    system::decode_component(d, r.text);
    EXPECT_EQ(d.user, "user0001");
    EXPECT_EQ(d.component, r.component);
    EXPECT_EQ(d.key, "key00001");
    // Transport 0 stands for UDP; the decode-stop table below shows TCP giving 1.
    EXPECT_EQ(d.transport, 0);
    EXPECT_EQ(d.priority, 1.0f);
    EXPECT_EQ(d.address, "10.0.0.1");
    EXPECT_EQ(d.port, 4000);
    EXPECT_EQ(d.code, r.code);
  }
}

TEST(CandidateText, DefaultIsRelayElseLastStunElseFirstHost) {
  struct Row {
    const char* name;
    P2PCEConnectInfoList list;
    const char* address;
    uint16_t port;
    const char* local_ip = "";
  };
  const Row rows[] = {
      {"host only", {candidate(p2p::PCT_LocalUdp, "10.0.0.1", 1000), candidate(p2p::PCT_LocalUdp, "10.0.0.2", 1002)},
       "10.0.0.1", 1000},
      {"host and STUN",
       {candidate(p2p::PCT_LocalUdp, "10.0.0.1", 1000), candidate(p2p::PCT_Stun, "1.1.1.1", 2000),
        candidate(p2p::PCT_Stun, "1.1.1.2", 2002)},
       "1.1.1.2", 2002},
      {"host, STUN, relay",
       {candidate(p2p::PCT_LocalUdp, "10.0.0.1", 1000), candidate(p2p::PCT_Stun, "1.1.1.1", 2000),
        candidate(p2p::PCT_RelayTcp, "2.2.2.2", 3000, "S9")},
       "2.2.2.2", 3000},
      {"nothing usable", {candidate(p2p::PCT_Tcp, "10.0.0.1", 1000)}, "", 0},
      // A socket on the wildcard address stands at the interface's address.
      {"wildcard host", {candidate(p2p::PCT_LocalUdp, "0.0.0.0", 1000)}, "127.0.0.1", 1000, "127.0.0.1"},
      // ... and is left out while that is unknown.
      {"wildcard host, no interface", {candidate(p2p::PCT_LocalUdp, "0.0.0.0", 1000)}, "", 0},
      {"wildcard host and STUN",
       {candidate(p2p::PCT_LocalUdp, "0.0.0.0", 1000), candidate(p2p::PCT_Stun, "1.1.1.1", 2000)}, "1.1.1.1", 2000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kcl::smx::event_queue queue;
    system s(queue);
    // An empty value means that the interface address is unknown, which decides whether a wildcard
    // host is rewritten or dropped.
    s.profile.host_.local_ip_ = r.local_ip;
    comp_info out;
    s.build_component_list(&r.list, out);
    EXPECT_EQ(out.text, r.address);
    EXPECT_EQ(out.port, r.port);
    for (const auto& text : values(out, "candidate")) EXPECT_EQ(text.find(" 0.0.0.0 "), std::string::npos) << text;
  }
}

TEST(CandidateText, OnlyTheFirstRelayCandidateIsPublishedWithItsSession) {
  // Declared outside the loop so that it spans both components; the line checked at the end comes
  // from the pass for component 1.
  LogCapture log;
  for (int component : {1, 2}) {
    SCOPED_TRACE(component);
    kcl::smx::event_queue queue;
    system s(queue);
    s.component = component;
    comp_info out;
    const P2PCEConnectInfoList list{candidate(p2p::PCT_LocalUdp, "10.0.0.1", 1000),
                                    candidate(p2p::PCT_Stun, "1.1.1.1", 2000),
                                    candidate(p2p::PCT_RelayTcp, "2.2.2.2", 3000, "S1"),
                                    candidate(p2p::PCT_RelayUdp, "3.3.3.3", 4000, "S2")};
    s.build_component_list(&list, out);
    const char* sid = component == 1 ? "sid1" : "sid2";
    // Four candidates go in and three come out: host, STUN and the first relay. The RelayUdp entry
    // with session S2 is dropped.
    EXPECT_EQ(values(out, "candidate").size(), 3u);
    EXPECT_EQ(values(out, sid), std::vector<std::string>{"S1"});
    EXPECT_TRUE(values(out, component == 1 ? "sid2" : "sid1").empty());
    EXPECT_EQ(s.session_id, "S1");
    // The first build leaves the system marked as relay owner, and the second build of the same
    // list then yields just host and STUN, without a session parameter.
    EXPECT_TRUE(s.relay_owner);
    // A later build of the same system publishes no relay candidate either.
    comp_info again;
    s.build_component_list(&list, again);
    EXPECT_EQ(values(again, "candidate").size(), 2u);
    EXPECT_TRUE(values(again, sid).empty());
  }
  EXPECT_TRUE(log.contains("rm_network::system::buildComponentList attr sid1  : S1"));
}

// Each text breaks off or goes wrong at a different field, and the expected values show what was
// already stored by then. A field from the component to the port counts once a separator follows
// it: "u 1" leaves component at -1, while "u 1 k" stores 1 and fails at the password. An unknown
// transport such as XYZ stays -1 without stopping the decode, component 7 is read as 2, and
// channel-type 7 gives code 0 with no error line.
TEST(CandidateText, EachDecodeStopHasItsErrorLine) {
  struct Row {
    const char* text;
    const char* error;  // null: no error line
    int component;
    int transport;
    uint16_t port;
    int code;
  };
  const Row rows[] = {
      {"nospace", nullptr, -1, -1, 0, 0},
      {"u", nullptr, -1, -1, 0, 0},
      {"u 1", "component invalid", -1, -1, 0, 0},
      {"u 1 k", "password invalid", 1, -1, 0, 0},
      {"u 7 k UDP", "transport invalid", 2, -1, 0, 0},
      {"u 1 k TCP 1", "qvalue invalid", 1, 1, 0, 0},
      {"u 1 k XYZ 1 1.2.3.4", "ip invalid", 1, -1, 0, 0},
      {"u 1 k UDP 1 1.2.3.4 99", "port invalid", 1, 0, 0, 0},
      {"u 1 k UDP 1 1.2.3.4 99 channel-type", "channel type invalid", 1, 0, 99, 0},
      {"u 1 k UDP 1 1.2.3.4 99 channel-type ", "channel type  value invalid", 1, 0, 99, 0},
      {"u 1 k UDP 1 1.2.3.4 99 channel-type 7", nullptr, 1, 0, 99, 0},
      {"u  1   k UDP 1 1.2.3.4 99 channel-type 2 trailing", nullptr, 1, 0, 99, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // A new capture for each row keeps the error count below limited to this one decode.
    LogCapture log;
    ice_comp_info d;
    system::decode_component(d, r.text);
    EXPECT_EQ(d.component, r.component);
    EXPECT_EQ(d.transport, r.transport);
    EXPECT_EQ(d.port, r.port);
    EXPECT_EQ(d.code, r.code);
    const auto errors = log.lines_with("[E]");
    if (r.error == nullptr) {
      EXPECT_TRUE(errors.empty());
    } else {
      // Must be an ASSERT, since the next line indexes the first error and would read past an
      // empty vector.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].ends_with(r.error)) << errors[0];
    }
  }
}

// Builds a peer's list as it would arrive: named parameters plus the default address and port.
// Repeated names are kept as separate entries, so several candidates can be passed. Note that
// set_param takes the value before the name.
comp_info peer_list(std::initializer_list<std::pair<const char*, const char*>> params, const char* text = "",
                    uint16_t port = 0) {
  comp_info info;
  info.text = text;
  info.port = port;
  for (const auto& [name, value] : params) info.params.set_param(value, name, "");
  return info;
}

TEST(RemoteList, CandidatesOfThisComponentBecomeRemoteCandidates) {
  kcl::smx::event_queue queue;
  system s(queue);
  s.component = 1;
  // Three of the six candidates survive for component 1. The entry for component 2, the one with
  // channel-type 7 and the text without any space are skipped, and sid1 rather than sid2 supplies
  // the session.
  const comp_info peer = peer_list({{"candidate", "ua 1 ka UDP 1 10.0.0.9 5000 channel-type 1"},
                                    {"candidate", "ua 1 ka UDP 1 1.1.1.9 6000 channel-type 2"},
                                    {"candidate", "ua 1 ka UDP 1 2.2.2.9 7000 channel-type 3"},
                                    {"candidate", "ua 2 ka UDP 1 10.0.0.9 5001 channel-type 1"},
                                    {"candidate", "ua 1 ka UDP 1 10.0.0.9 5002 channel-type 7"},
                                    {"candidate", "garbage"},
                                    {"sid1", "S1"},
                                    {"sid2", "S2"}},
                                   "2.2.2.9", 7000);
  EXPECT_TRUE(s.set_remote_component_list(peer, 42));
  EXPECT_TRUE(s.use_ice);
  EXPECT_EQ(s.connect_tag, 42);
  EXPECT_EQ(s.session_id, "S1");
  ASSERT_EQ(s.remote_candidates.size(), 3u);
  EXPECT_EQ(s.remote_candidates[0].channelType, p2p::PCT_LocalUdp);
  EXPECT_EQ(s.remote_candidates[1].channelType, p2p::PCT_Stun);
  // Channel-type 3 comes back as RelayTcp, whichever relay type the peer had.
  EXPECT_EQ(s.remote_candidates[2].channelType, p2p::PCT_RelayTcp);
  EXPECT_EQ(s.remote_candidates[2].relayInfo, 0);
  EXPECT_EQ(s.remote_candidates[2].sessionID, "S1");
  EXPECT_EQ(s.remote_candidates[2].tid, "ua");
  EXPECT_EQ(s.remote_candidates[2].password, "ka");
  // The same list again needs no connect.
  EXPECT_FALSE(s.set_remote_component_list(peer, 43));
}

// The same relay candidate gets relayInfo 4 on the callee's side and 0 on the other side.
TEST(RemoteList, RelayKindDependsOnTheSide) {
  for (bool callee : {false, true}) {
    kcl::smx::event_queue queue;
    system s(queue);
    s.component = 2;
    s.profile.local_profile_.is_callee_ = callee;
    s.set_remote_component_list(peer_list({{"candidate", "u 2 k UDP 1 2.2.2.9 7001 channel-type 3"}, {"sid2", "S"}}),
                                0);
    ASSERT_EQ(s.remote_candidates.size(), 1u);
    EXPECT_EQ(s.remote_candidates[0].relayInfo, callee ? 4 : 0);
  }
}

// A list with parameters but no candidate is taken as a peer without ICE: its default address
// becomes a single host candidate with relayInfo 5. Component 2 uses the port after the default
// one, so 5004 becomes 5005.
TEST(RemoteList, PeerWithoutIceGetsItsDefaultAddress) {
  for (int component : {1, 2}) {
    SCOPED_TRACE(component);
    kcl::smx::event_queue queue;
    system s(queue);
    s.component = component;
    const comp_info peer = peer_list({{"other", "x"}}, "192.0.2.1", 5004);
    EXPECT_TRUE(s.set_remote_component_list(peer, 0));
    ASSERT_EQ(s.remote_candidates.size(), 1u);
    EXPECT_EQ(s.remote_candidates[0].host, "192.0.2.1");
    EXPECT_EQ(s.remote_candidates[0].port, component == 1 ? 5004 : 5005);
    EXPECT_EQ(s.remote_candidates[0].channelType, p2p::PCT_LocalUdp);
    EXPECT_EQ(s.remote_candidates[0].relayInfo, 5);
    EXPECT_FALSE(s.use_ice);
    EXPECT_FALSE(s.set_remote_component_list(peer, 0));
  }
}

// The lists a and b share address and port and differ just in the user, so the comparison must
// cover the candidates as well.
TEST(RemoteList, ChangesAndPortZeroAlwaysNeedAConnect) {
  kcl::smx::event_queue queue;
  system s(queue);
  const comp_info a = peer_list({{"candidate", "u 1 k UDP 1 10.0.0.9 5000 channel-type 1"}}, "10.0.0.9", 5000);
  const comp_info b = peer_list({{"candidate", "v 1 k UDP 1 10.0.0.9 5000 channel-type 1"}}, "10.0.0.9", 5000);
  const comp_info none = peer_list({});
  EXPECT_TRUE(s.set_remote_component_list(a, 0));
  EXPECT_TRUE(s.set_remote_component_list(b, 0));  // another user value
  EXPECT_TRUE(s.set_remote_component_list(none, 0));
  EXPECT_TRUE(s.remote_candidates.empty());
  EXPECT_TRUE(s.use_ice);
  // Repeating the empty list still asks for a connect because its port is 0, whereas an unchanged
  // list with a real port returns false in the tests above.
  EXPECT_TRUE(s.set_remote_component_list(none, 0));
}

}  // namespace
