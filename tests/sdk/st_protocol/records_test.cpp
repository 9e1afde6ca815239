/*
 * Checks the conversion between the C structures of the public interface and the C++ records that
 * own their data. Building a record copies texts and lists in; the to_ methods fill a C view whose
 * pointers lead back into the record and an export array it keeps. A view is therefore usable only
 * while its record lives and is not exported again. The tests cover the round trip, empty input,
 * wrong element sizes, copies, defaults and repeated names.
 */
#include "st_protocol/records.h"

#include <gtest/gtest.h>

namespace {

// Only points at the given characters and counts them without the NUL, so the text must outlive
// the result; the string literals used here do.
tag_pod_string pod(const char* s) { return {static_cast<uint32_t>(std::strlen(s)), s}; }

// A C description of one audio stream whose pointers lead into the fixture's own arrays. It must
// stay where it was built: a copy would still point at the first object's arrays.
struct AudioFixture {
  st_audio_codec_info codecs[2] = {{0, pod("PCMU"), 8000, 1, {}}, {101, pod("telephone-event"), 8000, 0, pod("0-15")}};
  tag_st_pair attrs[1] = {{pod("candidate"), pod("1 1 UDP 1 10.0.0.1 4000 typ host")}};
  st_media_info media[1];
  st_session_params params;
  AudioFixture() {
    media[0].type = st_media_audio;
    // A C list is a count, an element size and a pointer to the first element.
    media[0].codecs = {2, sizeof(st_audio_codec_info), codecs};
    media[0].attributes = {1, sizeof(tag_st_pair), attrs};
    media[0].direction = st_direction_sendrecv;
    media[0].address = pod("10.0.0.1");
    media[0].port = 4000;
    media[0].ptime = 20;
    params.local_user = pod("alice");
    params.remote_user = pod("bob");
    params.media.address = pod("10.0.0.1");
    params.media.bandwidth = 64;
    params.media.medias = {1, sizeof(st_media_info), media};
  }
};

TEST(Records, SessionParamsRoundTrip) {
  AudioFixture f;
  st_protocol::session_params p(f.params);
  EXPECT_EQ(p.local_user, "alice");
  // Never set in the fixture, so this shows that a missing text reads as empty.
  EXPECT_EQ(p.local_name, "");
  ASSERT_EQ(p.media.medias.items.size(), 1u);
  const auto& m = p.media.medias.items[0];
  // The media type decides which one of the three codec lists is filled; the others stay null, so
  // code must test them before use.
  ASSERT_TRUE(m.audio_codecs);
  EXPECT_FALSE(m.video_codecs);
  EXPECT_FALSE(m.custom_codecs);
  ASSERT_EQ(m.audio_codecs->items.size(), 2u);
  EXPECT_EQ(m.audio_codecs->items[1].parameters, "0-15");
  EXPECT_EQ(m.attributes.size(), 1u);

  st_session_params out;
  p.to_session_params(out);
  EXPECT_EQ(kcl::to_view(out.local_user), "alice");
  EXPECT_EQ(out.local_name.length, 0u);
  // An empty text is exported as a null pointer with length 0, not as a pointer to "".
  EXPECT_EQ(out.local_name.chars, nullptr);
  ASSERT_EQ(out.media.medias.count, 1u);
  EXPECT_EQ(out.media.medias.element_size, sizeof(st_media_info));
  const auto* media = static_cast<const st_media_info*>(out.media.medias.items);
  EXPECT_EQ(media->port, 4000);
  EXPECT_EQ(media->codecs.element_size, sizeof(st_audio_codec_info));
  const auto* codecs = static_cast<const st_audio_codec_info*>(media->codecs.items);
  EXPECT_EQ(kcl::to_view(codecs[1].name), "telephone-event");
  EXPECT_EQ(codecs[0].from_sdp, 1);
  // A copy of the C view converts back to an equal record.
  st_protocol::session_params again(out);
  // The view in out still points into p, so p has to be alive during this second conversion.
  EXPECT_EQ(again.media.medias.items[0].audio_codecs->items[1].name, "telephone-event");
}

TEST(Records, EmptyListsAndTexts) {
  st_session_params c;
  c.local_user = {5, nullptr};  // a length without characters reads as empty
  st_protocol::session_params p(c);
  EXPECT_EQ(p.local_user, "");
  EXPECT_TRUE(p.media.medias.items.empty());
  st_session_params out;
  p.to_session_params(out);
  // An empty list exports as all zeros, so a reader must check the count before touching items.
  EXPECT_EQ(out.media.medias.count, 0u);
  EXPECT_EQ(out.media.medias.element_size, 0u);
  EXPECT_EQ(out.media.medias.items, nullptr);
  EXPECT_EQ(out.local_user.chars, nullptr);
  // An exported text stops at an embedded NUL.
  std::string with_nul("ab\0cd", 5);
  // The string holds 5 characters, but the view ends before the NUL and covers only "ab".
  EXPECT_EQ(st_protocol::view_of(with_nul).length, 2u);
}

// The element size given by the caller is wrong in each list. If it were used, stepping by 4 bytes
// would put the third video codec at byte 8, inside the first record, and its name would not read
// "LSVX".
TEST(Records, ListsAreSteppedByTheRecordSizeNotElementSize) {
  st_video_codec_info video[3] = {{96, pod("H264"), 90000, pod("a")}, {97, pod("VP8"), 90000, {}},
                                  {98, pod("LSVX"), 90000, {}}};
  st_custom_codec_info custom[2] = {{100, pod("k-data"), 8000, pod("x=1")}, {101, pod("k-more"), 8000, {}}};
  st_media_info media[3];
  media[0].type = st_media_video;
  media[0].codecs = {3, 4, video};  // a wrong element size is ignored
  // An unknown media type is read as a custom one, which is why items 1 and 2 are checked alike
  // below.
  media[1].type = st_media_unknown;
  media[1].codecs = {2, 4, custom};
  media[2].type = st_media_custom;
  media[2].codecs = {2, 1000, custom};
  st_media_data data;
  data.medias = {3, 7, media};
  st_protocol::media_data m(data);
  ASSERT_EQ(m.medias.items.size(), 3u);
  ASSERT_TRUE(m.medias.items[0].video_codecs);
  EXPECT_FALSE(m.medias.items[0].audio_codecs);
  EXPECT_EQ(m.medias.items[0].video_codecs->items[2].name, "LSVX");
  for (int i : {1, 2}) {
    ASSERT_TRUE(m.medias.items[i].custom_codecs) << i;
    EXPECT_EQ(m.medias.items[i].custom_codecs->items[1].name, "k-more");
    EXPECT_EQ(m.medias.items[i].custom_codecs->items[0].parameters, "x=1");
  }
}

// Copying a record shares the codec list through its pointer, but the array made for a C view
// belongs to one object. Otherwise exporting the copy would release memory that a view of the
// original still uses.
TEST(Records, CopiesShareCodecsButEachKeepsItsOwnExportArray) {
  AudioFixture f;
  st_protocol::media_info first(f.media[0]);
  st_protocol::media_info second = first;
  EXPECT_EQ(first.audio_codecs.get(), second.audio_codecs.get());  // shared list
  st_media_info view_a;
  first.to_media_info(view_a);
  st_media_info view_b;
  second.to_media_info(view_b);  // must not free what view_a points into
  second.to_media_info(view_b);  // re-export from one object replaces only its own array
  const auto* a = static_cast<const st_audio_codec_info*>(view_a.codecs.items);
  // Read after both exports of the copy, to show that the first view still holds its data.
  EXPECT_EQ(kcl::to_view(a[0].name), "PCMU");
  EXPECT_NE(view_a.codecs.items, view_b.codecs.items);
  // Copying a list starts without an export.
  st_protocol::media_info_list list;
  list.items.push_back(first);
  st_item_list exported;
  list.to_st_list(exported);
  st_protocol::media_info_list copy = list;
  st_item_list exported_copy;
  copy.to_st_list(exported_copy);
  EXPECT_NE(exported.items, exported_copy.items);
  // The original's array must still be readable after the copy has made its own.
  EXPECT_EQ(static_cast<const st_media_info*>(exported.items)->port, 4000);
}

TEST(Records, LoginInfoDefaultsAndCopy) {
  st_protocol::login_info defaults;
  // A default record and one made from C input are both checked, since the values 5070 and 600
  // must replace the defaults.
  EXPECT_EQ(defaults.server_port, 443);
  EXPECT_EQ(defaults.expires, 3600u);
  st_login_info c;
  c.user = pod("alice");
  c.server_address = pod("127.0.0.1");
  c.server_port = 5070;
  c.expires = 600;
  st_protocol::login_info l(c);
  EXPECT_EQ(l.user, "alice");
  EXPECT_EQ(l.server_port, 5070);
  EXPECT_EQ(l.expires, 600u);
  // The C login left the password unset, and it arrives as an empty string.
  EXPECT_EQ(l.password, "");
}

// Headers come out ordered by name, while equal names keep the order they were added in. The input
// K-B=2, K-A=1, K-B=3 is exported as K-A=1, K-B=2, K-B=3, with neither K-B lost.
TEST(Records, CustomParamsKeepRepeatedNames) {
  tag_st_pair headers[3] = {{pod("K-B"), pod("2")}, {pod("K-A"), pod("1")}, {pod("K-B"), pod("3")}};
  st_custom_params c;
  c.headers = {3, sizeof(tag_st_pair), headers};
  rmp::custom_params p(c);
  EXPECT_EQ(p.headers.size(), 3u);
  st_custom_params out;
  p.to_custom_params(out);
  ASSERT_EQ(out.headers.count, 3u);
  EXPECT_EQ(kcl::to_view(out.headers.entries[0].name), "K-A");
  EXPECT_EQ(kcl::to_view(out.headers.entries[1].value), "2");
  EXPECT_EQ(kcl::to_view(out.headers.entries[2].value), "3");
  EXPECT_EQ(out.contents.count, 0u);
}

}  // namespace
