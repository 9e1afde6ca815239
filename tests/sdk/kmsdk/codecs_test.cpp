// Codec lists to the signalling layer's entries and back, to the media
// services' lists, and the lookups.
#include <gtest/gtest.h>

#include "kcl/types.h"
#include "kmsdk/codecs.h"

namespace {

using kmsdk::audio_codec;
using kmsdk::codec_list;
using kmsdk::custom_codec;
using kmsdk::video_codec;

// The entry borrows its texts: only a pointer and a length are stored, so `name` and `fmtp` must
// outlive it, as the literals passed here do. An empty `fmtp` leaves `parameters` zeroed, a null
// pointer with length 0.
st_audio_codec_info audio_entry(int pt, const char* name, int freq, const char* fmtp = "") {
  st_audio_codec_info e{};
  e.payload_type = pt;
  e.name = {static_cast<uint32_t>(strlen(name)), name};
  e.clock_rate = freq;
  if (*fmtp) e.parameters = {static_cast<uint32_t>(strlen(fmtp)), fmtp};
  return e;
}

TEST(CodecList, AudioRoundTripThroughSignallingEntries) {
  st_audio_codec_info in[] = {audio_entry(18, "G729", 8000, "annexb=no"), audio_entry(0, "PCMU", 8000)};
  codec_list list;
  // The 160 is not part of any entry; it is handed to the conversion separately and comes back as
  // the codec's `ptime`.
  list.assign(0, st_item_list{2, sizeof(st_audio_codec_info), in}, 160);
  ASSERT_EQ(list.codecs.size(), 2u);
  const auto& g729 = static_cast<const audio_codec&>(*list.codecs[0]);
  EXPECT_EQ(g729.name(), "G729");
  EXPECT_EQ(g729.payload_type(), 18);
  EXPECT_EQ(g729.base_payload_type(), 0);
  EXPECT_EQ(g729.desc.ptime, 160);
  EXPECT_EQ(g729.desc.freq, 8000);
  EXPECT_EQ(g729.format_parameters(), "annexb=no");

  st_item_list out{};
  list.to_st_list(out);
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out.element_size, sizeof(st_audio_codec_info));
  const auto* e = static_cast<const st_audio_codec_info*>(out.items);
  EXPECT_EQ(kcl::to_view(e[0].name), "G729");
  EXPECT_EQ(kcl::to_view(e[0].parameters), "annexb=no");
  EXPECT_EQ(e[1].payload_type, 0);
  // PCMU was built without parameters, so this checks a null pointer rather than a pointer to an
  // empty string; readers of the entry have to allow for it.
  EXPECT_EQ(e[1].parameters.chars, nullptr) << "an empty text is written as no characters";

  codec_list back;
  // Feeds the written list straight back in, so the count, element size and texts produced by
  // `to_st_list` must be acceptable to `assign` as they stand.
  back.assign(0, out, 160);
  EXPECT_EQ(back.codecs[0]->name(), "G729");
  EXPECT_EQ(back.codecs[1]->payload_type(), 0);
}

TEST(CodecList, EmptyListKeepsItsEntriesAndOtherKindsConvertToNothing) {
  codec_list list(1);
  st_video_codec_info v[3]{};
  // Only the first entry is filled in. The other two stay all zero and must still be counted, so
  // blank entries are not dropped on the way through.
  v[0].payload_type = 123;
  list.assign(1, st_item_list{3, sizeof(st_video_codec_info), v}, 0);
  st_item_list first{};
  list.to_st_list(first);
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(first.element_size, sizeof(st_video_codec_info));

  codec_list empty(1);
  // Starts with leftover values in each field, so the checks below pass only if an empty list
  // overwrites the count, element size and pointer instead of returning early.
  st_item_list none{5, 5, v};
  empty.to_st_list(none);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.element_size, 0u);
  EXPECT_EQ(none.items, nullptr);

  codec_list odd;
  // The entries are the ones accepted above as kind 1, so it is the kind alone that yields no
  // codecs. The kind is still remembered in `media_kind`.
  odd.assign(2, st_item_list{3, sizeof(st_video_codec_info), v}, 0);
  EXPECT_TRUE(odd.codecs.empty());
  EXPECT_EQ(odd.media_kind, 2);
}

// What the offer's rtpmap lines are written from: a standard agent refuses
// a video media whose clock rate is not the 90 kHz of every video format.
TEST(CodecList, VideoEntriesCarryTheVideoClockRate) {
  codec_list list(1);
  // No clock rate is passed in; the 90000 expected below has to come from the codec or its
  // conversion.
  list.codecs.push_back(std::make_shared<video_codec>("H264", 126));
  list.codecs.push_back(std::make_shared<video_codec>("LSVX", 123));
  st_item_list out{};
  list.to_st_list(out);
  ASSERT_EQ(out.count, 2u);
  const auto* e = static_cast<const st_video_codec_info*>(out.items);
  EXPECT_EQ(e[0].clock_rate, 90000);
  EXPECT_EQ(e[1].clock_rate, 90000);
}

TEST(CodecList, CustomEntriesCarryTheirValueAndEmptyTexts) {
  st_custom_codec_info c{};
  c.payload_type = 120;
  c.clock_rate = 77;
  codec_list list(3);
  list.assign(3, st_item_list{1, sizeof c, &c}, 0);
  ASSERT_EQ(list.codecs.size(), 1u);
  EXPECT_EQ(static_cast<const custom_codec&>(*list.codecs[0]).value, 77);
  // Compares addresses, not texts: `name()` has to return a reference to one object that nameless
  // custom codecs share. The temporary lives until the end of the full expression, long enough for
  // the comparison.
  EXPECT_EQ(&list.codecs[0]->name(), &custom_codec(c).name()) << "one shared empty name";
  st_item_list out{};
  list.to_st_list(out);
  const auto* e = static_cast<const st_custom_codec_info*>(out.items);
  EXPECT_EQ(e->payload_type, 120);
  EXPECT_EQ(e->clock_rate, 77);
  EXPECT_EQ(e->name.chars, nullptr);
  EXPECT_EQ(e->parameters.chars, nullptr);
}

TEST(CodecList, MediaServiceListsTakeTheFirst32OfTheirKind) {
  codec_list list;
  for (int i = 0; i < 40; ++i) {
    list.codecs.push_back(std::make_shared<audio_codec>("c" + std::to_string(i), i, 8000));
    // Puts the video codec between c3 and c4, so c4 sits at index 5 of the source but must land at
    // index 4 of the audio list. The limit counts audio codecs, not positions: 32 positions would
    // end at c30, whereas entry 31 is expected to be c31.
    if (i == 3) list.codecs.push_back(std::make_shared<video_codec>("LSVX", 123));
  }
  rmc_audio_codec_list out{};
  list.to_rmc_audio_codec_list(out);
  EXPECT_EQ(out.numCodecs, 32);
  EXPECT_STREQ(out.codecs[4].plname, "c4") << "the video codec is skipped";
  EXPECT_EQ(out.codecs[31].pltype, 31);

  rmc_video_codec_list video{};
  list.to_rmc_video_codec_list(video);
  EXPECT_EQ(video.numCodecs, 1);
  EXPECT_STREQ(video.codecs[0].plname, "LSVX");
}

TEST(CodecList, Lookups) {
  codec_list list;
  list.codecs.push_back(std::make_shared<audio_codec>("iLBC", 102, 8000));
  list.codecs.push_back(std::make_shared<video_codec>("H264", 126));
  // The stored name is "iLBC", so the match ignores case.
  EXPECT_EQ(kmsdk::find_codec_by_name(list, "ILBC"), list.codecs.begin());
  EXPECT_EQ(kmsdk::find_codec_by_name(list, "G722"), list.codecs.end());
  EXPECT_EQ(kmsdk::find_codec_by_payload_type(list, 102), list.codecs.begin());
  EXPECT_EQ(list.codecs[1]->payload_type(), 0) << "a settings video codec answers 0";
  // 126 was given to the video codec's constructor and is found only as its base payload type; the
  // same number finds nothing through `find_codec_by_payload_type`.
  EXPECT_EQ(kmsdk::find_codec_by_base_payload_type(list, 126), list.codecs.begin() + 1);
  EXPECT_EQ(kmsdk::find_codec_by_payload_type(list, 126), list.codecs.end());
}

}  // namespace
