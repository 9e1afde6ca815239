// Updates of a connected call and the system's report tables: update kinds,
// the old client's hold and resume, the hold and answer lists, end reasons,
// render volume, the phone-network billing header.
#include <gtest/gtest.h>

#include "kmsdk/session_system.h"
#include "kmsdk/shared_handlers.h"
#include "session_system_rig.h"

namespace {

using sysrig::SystemRig;

kmsdk::session_update_info update_of(std::vector<kmsdk::media_connection_info_ptr> entries,
                                     const char* invite_type = nullptr) {
  kmsdk::session_update_info u;
  u.connections.entries = std::move(entries);
  if (invite_type) u.headers.set_param(invite_type, "K-Invite-Type", "");
  return u;
}

TEST(SessionUpdates, KindByHeaderAndSide) {
  struct row {
    bool local;
    const char* type;
    int kind;
  };
  const row rows[] = {{true, "hold", 1},  {true, "resume", 2},  {true, nullptr, 5},  {true, "HOLD", 5},
                      {false, "hold", 3}, {false, "resume", 4}, {false, nullptr, 6}, {false, "HOLD", 6}};
  EXPECT_EQ(kmsdk::update_kind_of(nullptr), 0);
  for (const auto& r : rows) {
    kmsdk::media_update_block b;
    b.local = r.local;
    if (r.type) b.update.headers.set_param(r.type, "K-Invite-Type", "");
    EXPECT_EQ(kmsdk::update_kind_of(&b), r.kind) << r.local << " " << (r.type ? r.type : "-");
  }
}

TEST(SessionUpdates, OldPeerInference) {
  struct row {
    const char* agent;
    bool old;
  };
  // 0.9 is older than 1.8 even though its minor number is larger.
  const row rows[] = {{"x Korvi Voice,1.8", true}, {"", true},     {"x Korvi Voice,0.9", true},
                      {"x Korvi Voice,1.9", false}, {"x Korvi Voice,2.0", false}, {"x Korvi Voice,1.10", false}};
  for (const auto& r : rows) EXPECT_EQ(kmsdk::is_pre_invite_type_peer(r.agent), r.old) << r.agent;

  for (const auto& r : rows) {
    SystemRig rig;
    rig.sys.peer_user_agent = r.agent;
    rig.sys.peer_media = std::make_shared<kmsdk::session_event_mid_session>();
    rig.sys.peer_media->connections.entries = {SystemRig::entry(0, 2), SystemRig::entry(1, 2)};
    rig.sys.store_remote_update(update_of({SystemRig::entry(0, 0), SystemRig::entry(1, 0)}));
    EXPECT_EQ(rig.sys.get_update_kind(), r.old ? 3 : 6) << "all sendonly: " << r.agent;
    rig.sys.store_remote_update(update_of({SystemRig::entry(0, 2), SystemRig::entry(1, 2)}));
    EXPECT_EQ(rig.sys.get_update_kind(), r.old ? 4 : 6) << "modes restored: " << r.agent;
    rig.sys.store_remote_update(update_of({SystemRig::entry(0, 2)}));
    EXPECT_EQ(rig.sys.get_update_kind(), 6) << "fewer lines: " << r.agent;
    // A header sent by the peer is taken as it came, whatever its version.
    rig.sys.store_remote_update(update_of({SystemRig::entry(0, 0), SystemRig::entry(1, 0)}, "other"));
    EXPECT_EQ(rig.sys.get_update_kind(), 6);
  }
}

// A peer without the update-type header holds a call with any direction
// that stops one side or both on every line; the directions the call
// already has (a refresh) are no hold, and are taken as a resume.
TEST(SessionUpdates, PeerWithoutTypeHoldsWithAnyOneWayOrSilentDirection) {
  struct row {
    const char* name;
    int call_mode;    // the peer's mode on both lines when the call started
    int update_mode;  // on both lines of its re-INVITE
    int kind;
  };
  const row rows[] = {{"sendonly", 2, 0, 3},          {"inactive", 2, 3, 3},         {"recvonly", 2, 1, 3},
                      {"sendrecv again", 2, 2, 4},    {"sendonly refreshed", 0, 0, 4}, {"inactive refreshed", 3, 3, 4},
                      {"sendrecv after recvonly", 1, 2, 6}};
  for (const char* agent : {"SIP agent", "x Korvi Voice,1.8"}) {
    for (const auto& r : rows) {
      SystemRig rig;
      rig.sys.peer_user_agent = agent;
      rig.sys.peer_media = std::make_shared<kmsdk::session_event_mid_session>();
      rig.sys.peer_media->connections.entries = {SystemRig::entry(0, r.call_mode), SystemRig::entry(1, r.call_mode)};
      rig.sys.store_remote_update(
          update_of({SystemRig::entry(0, r.update_mode), SystemRig::entry(1, r.update_mode)}));
      EXPECT_EQ(rig.sys.get_update_kind(), r.kind) << agent << ": " << r.name;
    }
  }
  // One line held, the other not: no hold.
  SystemRig rig;
  rig.sys.peer_user_agent = "SIP agent";
  rig.sys.peer_media = std::make_shared<kmsdk::session_event_mid_session>();
  rig.sys.peer_media->connections.entries = {SystemRig::entry(0, 2), SystemRig::entry(1, 2)};
  rig.sys.store_remote_update(update_of({SystemRig::entry(0, 3), SystemRig::entry(1, 2)}));
  EXPECT_EQ(rig.sys.get_update_kind(), 6);
}

// The lists the peer reads: a copy of the program reads each line from its
// own side (flipped); a standard agent reads this side's direction, and an
// answer to its offer allows only what the offer allows (RFC 3264 6.1).
TEST(SessionUpdates, ListsInThePeersView) {
  struct row {
    const char* agent;
    int own;          // the line's own mode
    int offered;      // the peer's offer (-1: none, an offer of ours)
    int written;
  };
  const row rows[] = {
      {"Korvi Voice,2.0", 1, -1, 0}, {"Korvi Voice,2.0", 0, 2, 1},  {"Korvi Voice,2.0", 2, 0, 2},
      {"SIP agent", 1, -1, 1},       {"SIP agent", 0, -1, 0},       {"SIP agent", 2, -1, 2},
      {"SIP agent", 2, 0, 1},        {"SIP agent", 2, 1, 0},        {"SIP agent", 2, 3, 3},
      {"SIP agent", 1, 2, 1},        {"SIP agent", 1, 1, 3},        {"SIP agent", 0, 0, 3},
      {"SIP agent", 3, 0, 1},
  };
  for (const auto& r : rows) {
    SystemRig rig;
    rig.sys.set_allocation_info({}, r.agent, false);
    kmsdk::media_connection_list list;
    list.entries = {SystemRig::entry(0, r.own)};
    kmsdk::session_update_info offer = update_of({SystemRig::entry(0, r.offered)});
    rig.sys.to_peer_view(list, r.offered < 0 ? nullptr : &offer);
    EXPECT_EQ(list.entries[0]->mode, r.written) << r.agent << " own " << r.own << " offered " << r.offered;
  }
}

TEST(SessionUpdates, HoldOffersSendonlyAndRemoteHoldIsAnsweredInactive) {
  SystemRig rig;
  rig.sys.media = {rig.audio(4), rig.video(3)};  // sendrecv and sendonly
  rig.sys.create_pending_streams();
  kcl_ext hold;
  hold.set_param("hold", "K-Invite-Type", "");
  rig.sys.create_local_update({}, hold);
  kmsdk::media_connection_list list;
  ASSERT_TRUE(rig.sys.local_update_list(list));
  for (const auto& e : list.entries) EXPECT_EQ(e->mode, 0) << "a hold offers sendonly, not flipped";

  kcl_ext resume;
  resume.set_param("resume", "K-Invite-Type", "");
  rig.sys.create_local_update({}, resume);
  ASSERT_TRUE(rig.sys.local_update_list(list));
  EXPECT_EQ(list.entries[0]->mode, 2);
  EXPECT_EQ(list.entries[1]->mode, 1) << "a local resume offers the flipped list";

  rig.sys.store_remote_update(update_of({}, "hold"));
  ASSERT_TRUE(rig.sys.remote_update_answer(list));
  for (const auto& e : list.entries) EXPECT_EQ(e->mode, 3);
  rig.sys.store_remote_update(update_of({}, "resume"));
  ASSERT_TRUE(rig.sys.remote_update_answer(list));
  EXPECT_EQ(list.entries[1]->mode, 0) << "a remote resume is answered with the list unflipped";
  rig.sys.clear_media_update();
  EXPECT_FALSE(rig.sys.local_update_list(list));
  EXPECT_FALSE(rig.sys.remote_update_answer(list));
}

// The peer's re-INVITE as the signalling layer reports it: one audio line
// with its direction, address and port.
kmsdk::session_update_info received_audio(int mode, const std::string& address, uint16_t port) {
  st_media_info m{};
  m.type = st_media_audio;
  m.direction = mode;
  m.address = kcl::to_pod(address);
  m.port = port;
  st_session_media_params p{};
  p.media.medias = {1, sizeof m, &m};
  kmsdk::session_update_info u;
  u.connections.assign(p);
  return u;
}

// A hold by an agent without the update-type header: a one-way or silent
// direction, or the older null address 0.0.0.0 whatever the direction says
// (RFC 3264 8.4: nothing is sent to it). A standard agent's hold that sends
// (music on hold) is answered recvonly and played; every other hold, and
// any of a copy of the program, inactive and silent.
TEST(SessionUpdates, HoldsOfAnAgentAreAnsweredAndPlayedAsTheySend) {
  struct row {
    const char* name;
    const char* agent;
    int mode;
    const char* address;
    uint16_t port;
    int answer;
    bool plays;
  };
  const row rows[] = {
      {"music", "PlainPhone/1.0", 0, "127.0.0.1", 4000, 1, true},
      {"music from a nameless agent", "", 0, "127.0.0.1", 4000, 1, true},
      {"recvonly", "PlainPhone/1.0", 1, "127.0.0.1", 4000, 3, false},
      {"inactive", "PlainPhone/1.0", 3, "127.0.0.1", 4000, 3, false},
      {"null address", "PlainPhone/1.0", 2, "0.0.0.0", 4000, 3, false},
      {"sendonly to the null address", "PlainPhone/1.0", 0, "0.0.0.0", 4000, 3, false},
      {"sendonly without a port", "PlainPhone/1.0", 0, "127.0.0.1", 0, 3, false},
      {"a copy's sendonly", "x Korvi Voice,1.8", 0, "127.0.0.1", 4000, 3, false},
      {"a copy at the null address", "x Korvi Voice,1.8", 2, "0.0.0.0", 4000, 3, false},
  };
  for (const auto& r : rows) {
    SystemRig rig;
    rig.sys.media = {rig.audio(4)};
    rig.sys.set_allocation_info({}, r.agent, false);
    rig.sys.create_pending_streams();
    ASSERT_EQ(rig.sys.streams.size(), 1u);
    auto& line = *rig.sys.streams[0];
    line.started = true;
    rig.sys.peer_media = std::make_shared<kmsdk::session_event_mid_session>(received_audio(2, "127.0.0.1", 4000));
    rig.sys.store_remote_update(received_audio(r.mode, r.address, r.port));
    ASSERT_EQ(rig.sys.get_update_kind(), 3) << r.name;
    kmsdk::media_connection_list answer;
    ASSERT_TRUE(rig.sys.remote_update_answer(answer));
    EXPECT_EQ(answer.entries[0]->mode, r.answer) << r.name;

    rig.sys.play_while_held();
    rig.sys.hold_streams(true);
    EXPECT_EQ(line.mode, r.plays ? 1 : 2) << r.name;
    EXPECT_EQ(line.mode_after_hold, r.plays ? 2 : -1) << r.name;
    EXPECT_TRUE(line.held.load()) << r.name;
    rig.sys.clear_media_update();

    // The resume: the line goes back to its own direction, offered as such;
    // what played goes on until the resume takes it over in place.
    rig.sys.store_remote_update(received_audio(2, "127.0.0.1", 4000));
    ASSERT_EQ(rig.sys.get_update_kind(), 4) << r.name;
    rig.sys.stop_playing_while_held(true);
    if (r.plays) {
      EXPECT_TRUE(line.started.load()) << r.name << ": what played goes on";
    }
    EXPECT_EQ(line.mode, 2) << r.name;
    EXPECT_EQ(line.mode_after_hold, -1) << r.name;
  }

  // Music, then a second hold that sends nothing: the line stops playing
  // and stays held.
  SystemRig rig;
  rig.sys.media = {rig.audio(4)};
  rig.sys.set_allocation_info({}, "PlainPhone/1.0", false);
  rig.sys.create_pending_streams();
  auto& line = *rig.sys.streams[0];
  line.started = true;
  rig.sys.peer_media = std::make_shared<kmsdk::session_event_mid_session>(received_audio(2, "127.0.0.1", 4000));
  for (const int hold_mode : {0, 3}) {
    rig.sys.store_remote_update(received_audio(hold_mode, "127.0.0.1", 4000));
    ASSERT_EQ(rig.sys.get_update_kind(), 3) << hold_mode;
    kmsdk::media_connection_list answer;
    ASSERT_TRUE(rig.sys.remote_update_answer(answer));
    EXPECT_EQ(answer.entries[0]->mode, hold_mode == 0 ? 1 : 3);
    rig.sys.play_while_held();
    rig.sys.hold_streams(true);
    rig.sys.clear_media_update();
  }
  EXPECT_EQ(line.mode, 2);
  EXPECT_EQ(line.mode_after_hold, -1);
  EXPECT_TRUE(line.held.load());
}

// A standard agent that moves its audio and video to new ports in a hold or
// resume, in its own re-INVITE or in the answer to the SDK's: once the
// update is confirmed both lines send to the new ports. A move to the null
// address, and a copy of the program, leave the lines where they are.
TEST(SessionUpdates, AStandardAgentsLinesFollowItsMovedPorts) {
  struct row {
    const char* name;
    const char* own_type;  // the SDK's own update of this type; null: the agent's
    int mode;              // of the agent's lines, from the agent's side
    const char* address;
    const char* agent;
    uint16_t expected;  // the port both lines send to after
  };
  const row rows[] = {
      {"the agent's refresh", nullptr, 2, "127.0.0.1", "PlainPhone/1.0", 5000},
      {"the agent's hold with music", nullptr, 0, "127.0.0.1", "PlainPhone/1.0", 5000},
      {"the agent's hold at the null address", nullptr, 2, "0.0.0.0", "PlainPhone/1.0", 4000},
      {"the answer to the SDK's hold", "hold", 1, "127.0.0.1", "PlainPhone/1.0", 5000},
      {"the answer to the SDK's resume", "resume", 2, "127.0.0.1", "PlainPhone/1.0", 5000},
      {"a copy's refresh", nullptr, 2, "127.0.0.1", "x Korvi Voice,1.8", 4000},
      {"a copy's answer to the SDK's resume", "resume", 2, "127.0.0.1", "x Korvi Voice,1.8", 4000},
  };
  auto lines = [](int mode, const char* address, uint16_t port) {
    kmsdk::session_update_info u;
    for (int type : {0, 1}) {
      auto e = std::make_shared<kmsdk::media_connection_info>(type);
      e->mode = address == std::string("0.0.0.0") ? 3 : mode;
      e->address = address;
      e->port = static_cast<uint16_t>(port + 2 * type);
      u.connections.entries.push_back(e);
    }
    return u;
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SystemRig rig;
    rig.sys.media = {rig.audio(4), rig.video(4)};
    rig.sys.set_allocation_info({}, r.agent, false);
    rig.sys.create_pending_streams();
    ASSERT_EQ(rig.sys.streams.size(), 2u);
    rig.sys.peer_media = std::make_shared<kmsdk::session_event_mid_session>(lines(2, "127.0.0.1", 4000));
    for (const auto& s : rig.sys.streams) ASSERT_TRUE(s->update_media(*rig.sys.peer_media));
    if (r.own_type) {
      kcl_ext first, second;
      second.set_param(r.own_type, "K-Invite-Type", "");
      rig.sys.create_local_update(first, second);
      kmsdk::fsm::event::sts::update_ok answer;
      answer.update = lines(r.mode, r.address, 5000);
      kmsdk::ss::enter_connect_ack_on_update_ok(rig.sys, answer);
    } else {
      rig.sys.store_remote_update(lines(r.mode, r.address, 5000));
      ASSERT_TRUE(rig.sys.get_update_kind() == 3 || rig.sys.get_update_kind() == 4) << rig.sys.get_update_kind();
      kmsdk::ss::enter_connect_ack_on_remote_update_ok(rig.sys);
    }
    for (const auto& s : rig.sys.streams) {
      const uint16_t line_port = static_cast<uint16_t>(r.expected + 2 * s->connection_media_type());
      EXPECT_EQ(s->negotiated.port, line_port) << s->connection_media_type();
      EXPECT_EQ(s->negotiated.address, "127.0.0.1") << s->connection_media_type();
    }
  }
}

// Whether the peer is a copy of the program: only its marker says so, in
// the service's name for the peer or the peer's own; a nameless peer is a
// standard agent. A peer taken for a standard agent that names itself in an
// answer, or sends the program's own update-type header, is a copy after.
TEST(SessionUpdates, OnlyThePeersOwnMarkerMakesItACopy) {
  struct row {
    const char* service;
    const char* own;
    const char* name;
    bool standard;
  };
  const row rows[] = {
      {"Korvi Voice,2.0", "", "Korvi Voice,2.0", false},   {"", "Korvi Voice,2.0", "Korvi Voice,2.0", false},
      {"SIP agent", "Korvi Voice,1.9", "Korvi Voice,1.9", false}, {"SIP agent", "", "SIP agent", true},
      {"", "PlainPhone/1.0", "PlainPhone/1.0", true},      {"", "", "", true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kmsdk::peer_name_of(r.service, r.own), r.name) << r.service << " / " << r.own;
    EXPECT_EQ(kmsdk::is_standard_peer(kmsdk::peer_name_of(r.service, r.own)), r.standard) << r.service << " / " << r.own;
  }

  for (const bool by_header : {false, true}) {
    SystemRig rig;
    rig.sys.media = {rig.audio(4)};
    rig.sys.set_allocation_info({}, "", false);
    EXPECT_TRUE(rig.sys.standard_peer) << "the service named nobody";
    rig.sys.create_pending_streams();
    ASSERT_EQ(rig.sys.streams.size(), 1u);
    EXPECT_TRUE(rig.sys.streams[0]->allocation.standard_peer);
    kmsdk::session_update_info from_peer = received_audio(2, "127.0.0.1", 4000);
    if (by_header)
      from_peer.headers.set_param("hold", "K-Invite-Type", "");
    else
      from_peer.agent = "Korvi Voice,2.0";
    rig.sys.take_peer_evidence(from_peer);
    EXPECT_FALSE(rig.sys.standard_peer) << by_header;
    EXPECT_FALSE(rig.sys.streams[0]->allocation.standard_peer) << by_header;
    // A later allocation that names nobody keeps what the peer showed.
    rig.sys.set_allocation_info({}, "", false);
    EXPECT_FALSE(rig.sys.standard_peer) << by_header;
  }
  // A standard agent's own name changes nothing.
  SystemRig rig;
  rig.sys.set_allocation_info({}, "", false);
  kmsdk::session_update_info plain = received_audio(2, "127.0.0.1", 4000);
  plain.agent = "PlainPhone/1.0";
  rig.sys.take_peer_evidence(plain);
  EXPECT_TRUE(rig.sys.standard_peer);
}

TEST(SessionUpdates, MediaChangeAgainstLocalList) {
  SystemRig rig;
  rig.sys.media = {rig.audio(4)};
  rig.sys.create_pending_streams();
  EXPECT_FALSE(rig.sys.is_media_change(update_of({SystemRig::entry(0, 2)})));
  EXPECT_TRUE(rig.sys.is_media_change(update_of({SystemRig::entry(0, 1)})));
  EXPECT_TRUE(rig.sys.is_media_change(update_of({SystemRig::entry(0, 2), SystemRig::entry(1, 2)})));
}

TEST(SessionUpdates, HoldStreamsPausesStartedLines) {
  SystemRig rig;
  rig.sys.media = {rig.audio(), rig.video()};
  rig.sys.create_pending_streams();
  rig.sys.streams[0]->started = true;
  rig.sys.hold_streams(true);
  EXPECT_TRUE(rig.sys.streams[0]->held);
  EXPECT_FALSE(rig.sys.streams[1]->held) << "a line not started is left alone";
}

TEST(SessionReports, EndReasonTable) {
  struct row {
    int kind, release, status;
    const char* reason;
    bool phone;
    int expected;
  };
  const row rows[] = {
      {1, 0, 0, nullptr, false, 7},  {2, 0, 0, nullptr, false, 2},   {3, 0, 0, nullptr, false, 22},
      {4, 1, 0, nullptr, false, 4},  {4, 2, 0, nullptr, false, 3},   {4, 5, 0, nullptr, false, 1},
      {4, 9, 0, nullptr, false, 23}, {4, 7, 0, nullptr, false, 22},  {4, 4, 401, nullptr, false, 24},
      {4, 4, 403, "\"Rejected Number\"", false, 13}, {4, 4, 403, "Rejected Number", false, 22},
      {4, 4, 403, "\"Account Blocked\"", false, 20}, {4, 4, 403, nullptr, false, 22},
      {4, 4, 404, nullptr, true, 16}, {4, 4, 404, nullptr, false, 6}, {4, 4, 488, nullptr, false, 9},
      {4, 4, 486, nullptr, false, 17}, {4, 4, 603, nullptr, false, 5}, {4, 4, 500, nullptr, false, 22},
      // Only a busy answer is busy; a buddy out of reach is not signed in,
      // a number out of reach is unreachable for now.
      {4, 4, 600, nullptr, false, 17}, {4, 4, 486, nullptr, true, 17},
      {4, 4, 480, nullptr, false, 6},  {4, 4, 480, nullptr, true, kmsdk::kEndReasonUnreachable},
      {4, 4, 410, nullptr, false, 6},  {4, 4, 410, nullptr, true, 15},
      {4, 4, 408, nullptr, false, 1},  {4, 4, 487, nullptr, false, 4},
      {6, 0, 0, nullptr, false, 3},  {9, 0, 0, nullptr, false, 0},
  };
  for (const auto& r : rows) {
    kmsdk::fsm::event::notify_session_state s;
    s.end_kind = r.kind;
    s.release_reason = r.release;
    s.sip_status = r.status;
    if (r.reason) s.headers.set_param(r.reason, "K-PSTN-Info", "reason");
    EXPECT_EQ(kmsdk::end_reason_of(s, r.phone), r.expected) << r.kind << "/" << r.release << "/" << r.status;
  }
  kmsdk::fsm::event::notify_session_state s;
  s.end_kind = 1;
  s.network_error = 1;
  EXPECT_EQ(kmsdk::end_reason_of(s, false), 1);
  s.end_kind = 5;
  for (auto [err, code] : {std::pair{3, 9}, {2, 7}, {1, 22}}) {
    s.action_error = err;
    EXPECT_EQ(kmsdk::end_reason_of(s, false), code);
  }
}

TEST(SessionReports, RenderVolumeScale) {
  EXPECT_EQ(kmsdk::render_volume_from_percent(50), 127);
  EXPECT_EQ(kmsdk::render_percent_from_volume(128), 50);
  EXPECT_EQ(kmsdk::render_volume_from_percent(100), 255);
  EXPECT_EQ(kmsdk::render_volume_from_percent(500), 255);
  EXPECT_EQ(kmsdk::render_percent_from_volume(-3), 0);
}

TEST(SessionReports, PstnBilling) {
  struct row {
    const char* header;
    bool ok;
    int minutes, rate, has_rate, expiry;
  };
  const row rows[] = {
      {"duration=150; rate=0.021", true, 2, 21, 1, 0},
      {"rate=0; session-expires=90", true, 0, 0, 0, 90},
      {"duration=150", false, 0, 0, 0, 0},
      {"rate=abc; duration=150", false, 0, 0, 0, 0},
      {"rate=0.02x", false, 0, 0, 0, 0},
      {"rate=1e999", false, 0, 0, 0, 0},
      {"rate=1e300", true, 0, 2147483647, 1, 0},
      {"rate=1e9", true, 0, 2147483647, 1, 0},
  };
  for (const auto& r : rows) {
    kcl_ext h;
    h.set_param(r.header, "K-PSTN-Info", "");
    kmsdk::pstn_billing b;
    b.minutes = 99;
    EXPECT_EQ(kmsdk::read_pstn_billing_info(h, b), r.ok) << r.header;
    EXPECT_EQ(b.minutes, r.minutes) << r.header;
    EXPECT_EQ(b.rate_x1000, r.rate) << r.header;
    EXPECT_EQ(b.has_rate, r.has_rate) << r.header;
    EXPECT_EQ(b.expiry, r.expiry) << r.header;
  }
}

}  // namespace
