// The media stream base over no network services: the mode table, the
// network reports turned into events, peer descriptions applied, and the
// custom stream.
#include <gtest/gtest.h>

#include "held_report.h"
#include "kmsdk/events.h"
#include "kmsdk/media_stream.h"
#include "kmsdk/settings.h"

namespace {

namespace rmnet = kmsdk::fsm::event::rmnet;

// The settings are kept as a bare pointer, so they must outlive the stream. The tests declare them
// before the stream, which makes them go after it.
kmsdk::stream_allocation_info allocation_for(kmsdk::media_info_ptr media, const kmsdk::settings* s) {
  kmsdk::stream_allocation_info a;
  a.media = std::move(media);
  a.session_settings = s;
  return a;
}

// Pops until the queue hands back an empty handle and returns how many events there were, adding
// their ids in order if asked. Each handle is released before the next pop, so whatever an event
// kept alive is let go here. The queue is empty afterwards.
size_t drain_stream_queue(kcl::smx::event_queue& q, std::vector<int>* ids = nullptr) {
  size_t n = 0;
  bool closed = false;
  while (auto h = q.pop(closed)) {
    if (ids) ids->push_back(h->id());
    ++n;
  }
  return n;
}

TEST(MediaStream, ModeTable) {
  // The row is the peer's mode, the column the stream's own. The table is not symmetric: peer 0
  // with own 2 gives 0, peer 2 with own 0 gives 3, so swapping the arguments changes the outcome.
  const int32_t expected[4][4] = {{0, 3, 0, 0}, {3, 1, 3, 1}, {3, 1, 2, 3}, {0, 1, 2, 3}};
  for (int e = 0; e < 4; ++e) {
    for (int b = 0; b < 4; ++b) EXPECT_EQ(kmsdk::media_stream::negotiate_mode(e, b), expected[e][b]) << e << b;
  }
  // Values outside 0 to 3 fall back to 3 on either side: (0, -1) is looked up as row 0, column 3,
  // which is 0, and (9, 2) as row 3, column 2, which is 2.
  EXPECT_EQ(kmsdk::media_stream::negotiate_mode(0, -1), 0) << "unset own mode reads as 3";
  EXPECT_EQ(kmsdk::media_stream::negotiate_mode(9, 2), 2) << "an unknown peer mode reads as 3";
}

TEST(MediaStream, StartsWithTheMediaDirectionAsMode) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  struct row {
    int direction, mode;
  };
  // Directions and modes are numbered differently: 1 to 4 become 3, 1, 0 and 2. Direction 0 ends
  // up at 3 as well, the same as direction 1.
  for (const row r : {row{1, 3}, row{2, 1}, row{3, 0}, row{4, 2}, row{0, 3}}) {
    auto stream = std::make_shared<kmsdk::media_stream>(q, allocation_for(std::make_shared<kmsdk::audio_media_info>(r.direction), &s), 1);
    EXPECT_EQ(stream->mode, r.mode) << r.direction;
    EXPECT_EQ(stream->rcv_codecs.media_kind, 0);
    EXPECT_TRUE(stream->is_tcp_connection());
  }
}

TEST(MediaStream, ComponentStatusOnlyFromAConnectedRtpComponent) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  auto stream = std::make_shared<kmsdk::media_stream>(q, allocation_for(std::make_shared<kmsdk::video_media_info>(), &s), 1);
  tag_rm_network_channel_status status{};
  // The channel is set while connected is still zero, and each step below then changes one thing,
  // so every silent report has a single condition to blame. The status code is 2 throughout.
  status.channel = 3;
  stream->on_network_report(false, 2, &status);
  EXPECT_EQ(drain_stream_queue(q), 0u) << "not connected";
  status.connected = 1;
  stream->on_network_report(true, 2, &status);
  EXPECT_EQ(drain_stream_queue(q), 0u) << "the RTCP component";
  status.channel = 0;
  stream->on_network_report(false, 2, &status);
  EXPECT_EQ(drain_stream_queue(q), 0u) << "no channel";
  status.channel = 4;
  stream->on_network_report(false, 2, &status);
  bool closed = false;
  auto h = q.pop(closed);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->id(), rmnet::comp_status::id);
  // The cast is unchecked and relies on the id asserted just above. The reference points into the
  // event held by h, so h must stay in scope while e is used.
  const auto& e = static_cast<const rmnet::comp_status&>(h->held());
  EXPECT_EQ(e.status, 4);
  // The event carries the stream itself, the same object that received the report, which keeps it
  // alive until the event has been handled.
  EXPECT_EQ(e.stream, stream);

  // Codes 0 and 1 come with null data and must be dropped before it is read. Code 7 brings the
  // status that was good enough above, so the code is the reason it is ignored.
  stream->on_network_report(false, 0, nullptr);
  stream->on_network_report(false, 1, nullptr);
  stream->on_network_report(false, 7, &status);
  EXPECT_EQ(drain_stream_queue(q), 0u) << "no data, or an unknown code";
}

// A network report under way when the owner lets go keeps the stream only
// through the event it queued: the network's thread never holds the last
// reference, so the stream ends on the session's side, never inside its
// network service's handler.
TEST(MediaStream, AReportUnderWayKeepsTheStreamOnlyThroughItsEvent) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  auto stream = std::make_shared<kmsdk::media_stream>(q, allocation_for(std::make_shared<kmsdk::audio_media_info>(4), &s), 1);
  // Watches without owning: use_count tells how many references are left, and the watch itself
  // never adds to them.
  const std::weak_ptr<kmsdk::media_stream> watch = stream;
  {
    // Declared in an inner scope so that the held report is over before the queue is drained
    // below.
    kmsdktest::held_report held(q);
    // The report works through a bare pointer, because a shared_ptr captured by the lambda would
    // be counted as a reference and spoil the check. It stays valid: the test's own reference
    // lasts until the event is queued, and the event's takes over.
    kmsdk::media_stream* const raw = stream.get();
    ASSERT_TRUE(held.run([raw] {
      tag_rm_network_channel_status status{};
      status.connected = 1;
      status.channel = 4;
      raw->on_network_report(false, 2, &status);
    })) << "the report never reached the queue";
    // Lets go while the report is still under way. The one reference left must be the queued
    // event's; 2 would mean that the reporting call holds the stream too.
    stream.reset();
    EXPECT_EQ(watch.use_count(), 1) << "the report kept a reference of its own";
  }
  std::vector<int> ids;
  // Popping the event and releasing its handle drops the last reference, so the stream ends here,
  // on the thread that drains the queue.
  drain_stream_queue(q, &ids);
  EXPECT_EQ(ids, std::vector<int>{rmnet::comp_status::id});
  EXPECT_TRUE(watch.expired());
}

TEST(MediaStream, ConnectionReportsBecomeEvents) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  auto stream = std::make_shared<kmsdk::media_stream>(q, allocation_for(std::make_shared<kmsdk::audio_media_info>(), &s), 1);
  // Texts are given as length and characters, so the lengths are counted by hand: 9 for candidate,
  // 4 for its value.
  tag_st_pair params[] = {{{9, "candidate"}, {4, "c1 x"}}};
  tag_rm_network_connection_info info{};
  info.text = {9, "127.0.0.1"};
  info.port = 4000;
  // The parameter array is described by its number of entries, the size of one entry and a pointer
  // to the first.
  info.params = {1, sizeof(tag_st_pair), params};
  stream->on_network_report(true, 0, &info);
  tag_rm_network_connection_status status{};
  status.reason = {2, "ok"};
  stream->on_network_report(false, 1, &status);
  // The first event is popped and kept for inspection; the drain at the end then finds the second
  // alone, which also proves that the reports were queued in the order they came.
  std::vector<int> ids;
  bool closed = false;
  auto first = q.pop(closed);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->id(), rmnet::connection_info::id);
  const auto& ci = static_cast<const rmnet::connection_info&>(first->held());
  // The flag that marks the RTCP component in the call arrives as the event's remote field.
  EXPECT_TRUE(ci.remote);
  EXPECT_EQ(ci.info.address, "127.0.0.1");
  EXPECT_EQ(ci.info.port, 4000);
  std::string cand;
  // Tests that the parameter came through under its name; the value read into cand is not
  // compared.
  EXPECT_TRUE(ci.info.params.get_param(cand, "candidate", ""));
  EXPECT_EQ(drain_stream_queue(q, &ids), 1u);
  EXPECT_EQ(ids[0], rmnet::connection_status::id);
}

TEST(MediaStream, UpdateWithoutThisMediaTypeIsRefusedButClearsConnected) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  auto stream = std::make_shared<kmsdk::media_stream>(q, allocation_for(std::make_shared<kmsdk::audio_media_info>(4), &s), 1);
  // Set by hand, to show that the update clears it even though it is refused.
  stream->connected = true;
  kmsdk::session_update_info update;
  auto video = std::make_shared<kmsdk::media_connection_info>(1);
  video->mode = 0;
  update.connections.entries = {video};
  EXPECT_FALSE(stream->update_media(update));
  EXPECT_FALSE(stream->connected);
  EXPECT_EQ(stream->mode, 2);
  // A refused update leaves the description alone: 5 is neither the offered video line's type 1
  // nor this audio stream's 0. The mode likewise stays at 2, where direction 4 had put it.
  EXPECT_EQ(stream->negotiated.media_type, 5);

  auto audio = std::make_shared<kmsdk::media_connection_info>(0);
  audio->mode = 0;
  audio->address = "10.1.1.1";
  // The audio line is put behind the video one, so the stream must search the entries for its own
  // type and not take the first.
  update.connections.entries.push_back(audio);
  EXPECT_TRUE(stream->update_media(update));
  // Agrees with the mode table: peer 0 with own 2 gives 0.
  EXPECT_EQ(stream->mode, 0);
  EXPECT_EQ(stream->negotiated.address, "10.1.1.1");
}

// The peer's address a line sends to after an accepted offer or answer: a
// standard agent's line follows a moved address or port (audio and video
// alike); a null address, a line without a port and a copy of the program
// (which connects by its candidates) keep the address the line has.
TEST(MediaStream, AStandardAgentsLineFollowsItsMovedAddress) {
  struct Row {
    const char* name;
    bool standard;
    int32_t media_type;  // 1 audio, 2 video
    const char* address;
    uint16_t port;
    // Whether the new address is taken, which is also what follow_peer_address must return.
    bool moves;
  };
  const Row rows[] = {
      {"new port", true, 1, "10.1.1.1", 4002, true},
      {"new address", true, 1, "10.1.1.2", 4000, true},
      {"video, new port", true, 2, "10.1.1.1", 4002, true},
      {"unchanged", true, 1, "10.1.1.1", 4000, false},
      {"null address", true, 1, "0.0.0.0", 4002, false},
      {"no port", true, 1, "10.1.1.2", 0, false},
      {"no address", true, 1, "", 4002, false},
      {"a copy of the program", false, 1, "10.1.1.2", 4002, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    kcl::smx::event_queue q;
    kmsdk::settings s;
    kmsdk::media_info_ptr media;
    if (r.media_type == 1)
      media = std::make_shared<kmsdk::audio_media_info>(4);
    else
      media = std::make_shared<kmsdk::video_media_info>();
    kmsdk::stream_allocation_info a = allocation_for(media, &s);
    a.standard_peer = r.standard;
    auto stream = std::make_shared<kmsdk::media_stream>(q, a, 1);
    // Translates the row's media type into the connection line's numbering: audio 1 becomes 0,
    // video 2 becomes 1.
    const int32_t line = r.media_type == 1 ? 0 : 1;
    auto first = std::make_shared<kmsdk::media_connection_info>(line);
    first->mode = 2;
    first->address = "10.1.1.1";
    first->port = 4000;
    kmsdk::session_update_info offer;
    offer.connections.entries = {first};
    ASSERT_TRUE(stream->update_media(offer));
    // Has to come after update_media, which clears the flag; set earlier, it would be lost and the
    // check at the end would fail.
    stream->connected = true;

    auto moved = std::make_shared<kmsdk::media_connection_info>(line);
    moved->mode = 2;
    moved->address = r.address;
    moved->port = r.port;
    kmsdk::session_update_info update;
    update.connections.entries = {moved};
    // Unlike update_media this call leaves connected and mode untouched. It returns true just when
    // address or port really changed, so a repeat of the same pair gives false.
    EXPECT_EQ(stream->follow_peer_address(update), r.moves);
    EXPECT_EQ(stream->negotiated.address, r.moves ? r.address : "10.1.1.1");
    EXPECT_EQ(stream->negotiated.port, r.moves ? r.port : 4000);
    EXPECT_TRUE(stream->connected) << "the line goes on sending while it moves";
    EXPECT_EQ(stream->mode, 2);
  }
}

// A standard agent's line that an update puts at the null address (a hold)
// keeps the address it sends to; a copy's line takes the update as it is.
TEST(MediaStream, AnUpdateToTheNullAddressKeepsAStandardAgentsAddress) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard);
    kcl::smx::event_queue q;
    kmsdk::settings s;
    kmsdk::stream_allocation_info a = allocation_for(std::make_shared<kmsdk::audio_media_info>(4), &s);
    a.standard_peer = standard;
    auto stream = std::make_shared<kmsdk::media_stream>(q, a, 1);
    auto entry = std::make_shared<kmsdk::media_connection_info>(0);
    entry->mode = 2;
    entry->address = "10.1.1.1";
    entry->port = 4000;
    kmsdk::session_update_info update;
    update.connections.entries = {entry};
    ASSERT_TRUE(stream->update_media(update));
    auto held = std::make_shared<kmsdk::media_connection_info>(0);
    // The hold changes mode and address in one update. The mode must be taken over for both kinds
    // of peer, so keeping the old address must not amount to refusing the update.
    held->mode = 3;
    held->address = "0.0.0.0";
    held->port = 4000;
    update.connections.entries = {held};
    ASSERT_TRUE(stream->update_media(update));
    EXPECT_EQ(stream->negotiated.mode, 3);
    EXPECT_EQ(stream->negotiated.address, standard ? "10.1.1.1" : "0.0.0.0");
  }
}

TEST(MediaStream, LocalDescriptionFromTheComponents) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  auto stream = std::make_shared<kmsdk::media_stream>(q, allocation_for(std::make_shared<kmsdk::audio_media_info>(3), &s), 1);
  // Asked before either component has reported, the description already has its type and mode
  // (direction 3 is mode 0), with an empty address instead of a null result.
  auto empty = stream->get_local_connection_info();
  EXPECT_EQ(empty->media_type, 0);
  EXPECT_EQ(empty->mode, 0);
  EXPECT_EQ(empty->address, "");
  stream->rtp_info.emplace();
  stream->rtp_info->address = "127.0.0.1";
  stream->rtp_info->port = 5000;
  // The value comes first and the name second, so both components add a parameter named candidate.
  stream->rtp_info->params.set_param("rtp", "candidate", "");
  // The RTCP part gets no address of its own; the result must take address and port from the RTP
  // part.
  stream->rtcp_info.emplace();
  stream->rtcp_info->params.set_param("rtcp", "candidate", "");
  stream->ptime = 20;
  auto info = stream->get_local_connection_info();
  EXPECT_EQ(info->address, "127.0.0.1");
  EXPECT_EQ(info->port, 5000);
  // Both candidates are there although they share a name: the parameters are joined, and the
  // second does not replace the first.
  EXPECT_EQ(info->params.size(), 2u);
  EXPECT_EQ(info->ptime, 20);
}

TEST(MediaStream, HeldStreamOnlySwapsItsMedia) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  auto stream = std::make_shared<kmsdk::media_stream>(q, allocation_for(std::make_shared<kmsdk::audio_media_info>(), &s), 1);
  stream->start_media();
  // Held on top of started: both flags are on at once, and neither may change when the media is
  // swapped.
  stream->hold_media();
  auto next = std::make_shared<kmsdk::audio_media_info>(2);
  stream->update_stream_media(next);
  // Compares pointers: the stream takes over the very object it was given, not a copy of its
  // contents.
  EXPECT_EQ(stream->allocation.media, next);
  EXPECT_TRUE(stream->started);
  EXPECT_TRUE(stream->held);
}

TEST(MediaStream, CustomStreamNeedsNoNetwork) {
  kcl::smx::event_queue q;
  kmsdk::settings s;
  auto media = std::make_shared<kmsdk::custom_media_info>("whiteboard", 110);
  auto stream = std::make_shared<kmsdk::custom_stream>(q, allocation_for(media, &s), 1);
  // The one receive codec is made from the media itself, with payload type 110, as soon as the
  // stream is built.
  ASSERT_EQ(stream->rcv_codecs.codecs.size(), 1u);
  EXPECT_EQ(stream->rcv_codecs.codecs[0]->payload_type(), 110);
  EXPECT_EQ(stream->rcv_codecs.media_kind, 3);
  kmsdk::media_connection_info peer(3);
  peer.mode = 2;
  // A custom stream has no components to gather from, so discovery must return without queueing an
  // event; the drain at the end covers this call and those after it.
  stream->start_local_discovery(&peer, 1000);
  kmsdk::session_update_info update;
  update.connections.entries = {std::make_shared<kmsdk::media_connection_info>(peer)};
  EXPECT_TRUE(stream->update_media(update));
  stream->start_media();
  EXPECT_TRUE(stream->started);
  // There is no service to take down here, so the call has to cope with a null rtp_service and
  // leave it null.
  stream->destroy_rm_network();
  EXPECT_EQ(stream->rtp_service, nullptr);
  EXPECT_EQ(drain_stream_queue(q), 0u);
}

}  // namespace
