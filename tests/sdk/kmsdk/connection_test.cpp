// Media connection records: the numbering maps, primary address, flip, and
// lists through the signalling layer's media parameters and back.
#include <gtest/gtest.h>

#include "kcl/types.h"
#include "kmsdk/connection.h"

namespace {

using kmsdk::media_connection_info;
using kmsdk::media_connection_list;

// Without address and port the entry counts as having no address, which the primary address tests
// rely on.
std::shared_ptr<media_connection_info> entry(int type, int mode, std::string address = "", uint16_t port = 0) {
  auto e = std::make_shared<media_connection_info>(type);
  e->mode = mode;
  e->address = std::move(address);
  e->port = port;
  return e;
}

TEST(ConnectionRecords, Maps) {
  struct row {
    int (*map)(int);
    int in, out;
  };
  // Types map both ways, for example 1 to 0 and back to 1, or 0 to 5 and back to 0. Directions 2,
  // 3 and 4 also return to themselves, while media direction 0 becomes -1 and connection direction
  // 7 falls back to 0.
  const row rows[] = {
      {kmsdk::media_type_to_connection_type, 1, 0},  {kmsdk::media_type_to_connection_type, 2, 1},
      {kmsdk::media_type_to_connection_type, 3, 3},  {kmsdk::media_type_to_connection_type, 0, 5},
      {kmsdk::connection_type_to_media_type, 0, 1},  {kmsdk::connection_type_to_media_type, 1, 2},
      {kmsdk::connection_type_to_media_type, 3, 3},  {kmsdk::connection_type_to_media_type, 5, 0},
      {kmsdk::media_direction_to_connection_direction, 4, 2},
      {kmsdk::media_direction_to_connection_direction, 3, 0},
      {kmsdk::media_direction_to_connection_direction, 2, 1},
      {kmsdk::media_direction_to_connection_direction, 0, -1},
      {kmsdk::connection_direction_to_media_direction, 0, 3},
      {kmsdk::connection_direction_to_media_direction, 1, 2},
      {kmsdk::connection_direction_to_media_direction, 2, 4},
      {kmsdk::connection_direction_to_media_direction, 3, 1},
      {kmsdk::connection_direction_to_media_direction, 7, 0},
      {kmsdk::stream_direction_to_connection_direction, 0, 0},
      {kmsdk::stream_direction_to_connection_direction, 2, 2},
      {kmsdk::stream_direction_to_connection_direction, 5, 3},
  };
  for (const auto& r : rows) EXPECT_EQ(r.map(r.in), r.out) << r.in;
}

TEST(ConnectionRecords, PrimaryAddress) {
  media_connection_list list;
  list.entries = {entry(1, 2, ""), entry(3, 2, "")};
  // A value other than zero, to show that the port is cleared when no entry has an address.
  uint16_t port = 9;
  EXPECT_EQ(kmsdk::get_primary_connection_address(list, port), "");
  EXPECT_EQ(port, 0);
  // The two entries before it have empty addresses and are passed over.
  list.entries.push_back(entry(3, 2, "10.0.0.2", 7000));
  EXPECT_EQ(kmsdk::get_primary_connection_address(list, port), "10.0.0.2");
  EXPECT_EQ(port, 7000);
  // Added last and still chosen: an entry of type 0 with an address comes before one of type 3,
  // whatever their order in the list.
  list.entries.push_back(entry(0, 2, "10.0.0.1", 5000));
  EXPECT_EQ(kmsdk::get_primary_connection_address(list, port), "10.0.0.1");
  EXPECT_EQ(port, 5000);
}

TEST(ConnectionRecords, FlipTwiceRestores) {
  media_connection_list list;
  list.entries = {entry(0, 0), entry(1, 1), entry(3, 2), entry(0, 3)};
  // Works in place: modes 0 and 1 change places, while 2 and 3 stay as they are, so a second flip
  // undoes the first.
  kmsdk::flip_connection_side(list);
  EXPECT_EQ(list.entries[0]->mode, 1);
  EXPECT_EQ(list.entries[1]->mode, 0);
  EXPECT_EQ(list.entries[2]->mode, 2);
  EXPECT_EQ(list.entries[3]->mode, 3);
  kmsdk::flip_connection_side(list);
  EXPECT_EQ(list.entries[0]->mode, 0);
  EXPECT_EQ(list.entries[1]->mode, 1);
}

// A standard agent writes its own side's direction: what it allows this
// side, met with this side's own wish (RFC 3264 6.1).
TEST(ConnectionRecords, StandardModeIsWhatBothSidesAllow) {
  // Rows: the agent's mode 0-3; columns: own mode 0, 1, 2, unset (-1).
  const int expected[4][4] = {{3, 1, 1, 1}, {0, 3, 0, 0}, {0, 1, 2, 2}, {3, 3, 3, 3}};
  // The column number is not the mode: the fourth column stands for -1. Modes 0 and 1 are opposite
  // one-way directions as each side writes them, so equal values leave nothing in common:
  // expected[0][0] is 3. Mode 2 from the agent leaves the own wish, as in expected[2][1] = 1, and
  // mode 3 from the agent always gives 3. An unset own mode gives the same results as 2.
  const int own[4] = {0, 1, 2, -1};
  for (int peer = 0; peer < 4; ++peer)
    for (int b = 0; b < 4; ++b)
      EXPECT_EQ(kmsdk::standard_connection_mode(peer, own[b]), expected[peer][b]) << peer << " " << own[b];
  EXPECT_EQ(kmsdk::standard_connection_mode(9, 1), 1) << "an unknown agent mode leaves the own mode";
  // An unknown agent mode with no own mode to fall back on ends as 3.
  EXPECT_EQ(kmsdk::standard_connection_mode(-1, -1), 3);
}

TEST(ConnectionRecords, OwnViewOfAPeersList) {
  media_connection_list peer;
  peer.entries = {entry(0, 0), entry(1, 1), entry(3, 2)};
  // With true the modes are turned to this side's view, 0 to 1 and 1 to 0, as in the unset column
  // of the table above; with false they are taken over unchanged.
  const media_connection_list standard = kmsdk::own_view_of(peer, true);
  const media_connection_list copy = kmsdk::own_view_of(peer, false);
  ASSERT_EQ(standard.entries.size(), 3u);
  EXPECT_EQ(standard.entries[0]->mode, 1);
  EXPECT_EQ(standard.entries[1]->mode, 0);
  EXPECT_EQ(standard.entries[2]->mode, 2);
  EXPECT_EQ(copy.entries[0]->mode, 0);
  EXPECT_EQ(copy.entries[1]->mode, 1);
  EXPECT_EQ(peer.entries[0]->mode, 0) << "the peer's list stays as it came";
  // Entries are shared pointers, so a copy of the list alone would share them, and changing a mode
  // would reach into the peer's list.
  EXPECT_NE(standard.entries[0], peer.entries[0]);
}

TEST(ConnectionRecords, ListThroughMediaParamsAndBack) {
  media_connection_list list;
  auto audio = entry(0, 2, "127.0.0.1", 4000);
  audio->codecs.codecs.push_back(std::make_shared<kmsdk::audio_codec>("PCMU", 0, 8000));
  // The value comes first, then the name and the type; reading back uses the same name and type.
  audio->params.set_param("cand", "candidate", "");
  audio->bandwidth = 256;
  audio->ptime = 20;
  audio->max_ptime = 40;
  auto video = entry(1, 0);
  video->codecs.codecs.push_back(std::make_shared<kmsdk::video_codec>("LSVX", 123));
  list.entries = {audio, video};

  // Zeroed first, so that fields the list does not fill have a known value.
  st_session_media_params params{};
  list.to_st_params(params);
  // Checked before the way back, which depends on both entries having arrived.
  ASSERT_EQ(params.media.medias.count, 2u);

  media_connection_list back;
  back.assign(params);
  ASSERT_EQ(back.entries.size(), 2u);
  const auto& a = *back.entries[0];
  EXPECT_EQ(a.media_type, 0);
  EXPECT_EQ(a.mode, 2);
  EXPECT_EQ(a.address, "127.0.0.1");
  EXPECT_EQ(a.port, 4000);
  EXPECT_EQ(a.bandwidth, 256);
  EXPECT_EQ(a.ptime, 20);
  EXPECT_EQ(a.max_ptime, 40);
  ASSERT_EQ(a.codecs.codecs.size(), 1u);
  EXPECT_EQ(a.codecs.codecs[0]->name(), "PCMU");
  // The 20 was set on the connection entry, not passed to the codec's constructor: the trip
  // carries the packet time into the audio codec's description too. The cast is valid only because
  // this entry holds an audio codec.
  EXPECT_EQ(static_cast<const kmsdk::audio_codec&>(*a.codecs.codecs[0]).desc.ptime, 20);
  std::string cand;
  EXPECT_TRUE(a.params.get_param(cand, "candidate", ""));
  EXPECT_EQ(cand, "cand");
  EXPECT_EQ(back.entries[1]->codecs.codecs[0]->name(), "LSVX");
  // An entry without an address comes back with an empty one.
  EXPECT_EQ(back.entries[1]->address, "");

  // An empty list must leave both the count and the element size at zero.
  media_connection_list empty;
  st_session_media_params none{};
  empty.to_st_params(none);
  EXPECT_EQ(none.media.medias.count, 0u);
  EXPECT_EQ(none.media.medias.element_size, 0u);
}

TEST(ConnectionRecords, FindAndCompare) {
  kmsdk::session_update_info update;
  update.connections.entries = {entry(1, 2), entry(0, 1)};
  // The search goes by media type and ignores the mode: the key has mode 0, the entry found has
  // mode 1. The result is the list's own entry, not a copy.
  EXPECT_EQ(kmsdk::find_connection_info(update, *entry(0, 0)), update.connections.entries[1]);
  EXPECT_EQ(kmsdk::find_connection_info(update, *entry(3, 0)), nullptr);

  media_connection_list local;
  local.entries = {entry(0, 1), entry(1, 2)};
  // The lists hold the same modes in opposite order, so entries are paired by type, not by
  // position.
  EXPECT_TRUE(kmsdk::same_connection_modes(local, update.connections));
  local.entries[0]->mode = 0;
  EXPECT_FALSE(kmsdk::same_connection_modes(local, update.connections));
  local.entries.pop_back();
  EXPECT_FALSE(kmsdk::same_connection_modes(local, update.connections));
}

}  // namespace
