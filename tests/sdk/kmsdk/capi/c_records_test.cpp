// The report records as an application written in C reads them: every
// record laid out alike by the C and the C++ compiler, and the values a
// scripted SDK system reports read back by a callback compiled as C.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "../incoming/incoming_rig.h"
#include "../system/registry_rig.h"
#include "c_records.h"
#include "kmsdk/kmsdk.h"

namespace {

// The same list is expanded again here, so that sizeof and offsetof are worked out by the C++
// compiler this time. The macros are undefined afterwards because only this table needs them.
#define C_REC_SIZE(type) \
  { #type, sizeof(type) }
#define C_REC_FIELD(type, field) \
  { #type "." #field, offsetof(type, field) }
const c_records_layout_entry kCRecCxxLayout[] = {
#include "c_records_layout.inc"
};
#undef C_REC_SIZE
#undef C_REC_FIELD

TEST(KmsdkCRecords, CAndCxxLayEveryRecordOutAlike) {
  size_t count = 0;
  const c_records_layout_entry* c = c_records_layout(&count);
  // This has to be fatal: the loop below uses one count to index both tables.
  ASSERT_EQ(count, std::size(kCRecCxxLayout));
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STREQ(c[i].name, kCRecCxxLayout[i].name);
    EXPECT_EQ(c[i].value, kCRecCxxLayout[i].value) << c[i].name;
  }
  // Natural 64-bit layouts: pointers on eight bytes, one-byte flags packed
  // before the next 32-bit field.
  const auto c_value = [&](const std::string& name) {
    // Looks an entry up by its joined name. An unknown name fails the test and yields 0, so a
    // record dropped from the list can't pass unnoticed.
    for (size_t i = 0; i < count; ++i)
      if (name == c[i].name) return c[i].value;
    ADD_FAILURE() << name;
    return size_t{0};
  };
  EXPECT_EQ(c_value("kmsdk_event_call_status_data"), 24u);
  EXPECT_EQ(c_value("kmsdk_call_end_info.hours"), 24u);
  EXPECT_EQ(c_value("kmsdk_event_incoming_call_data.offered"), 80u);
  EXPECT_EQ(c_value("kmsdk_event_bandwidth_data.upload"), 4u);
  EXPECT_EQ(c_value("kmsdk_event_send_message_data.reference"), 4u);
  EXPECT_EQ(c_value("kmsdk_event_video_snapshot_data.data"), 16u);
  // The device pointer takes bytes 0 to 7 and the counted text 8 to 23 (a 32-bit length, padding,
  // then a pointer), which puts loop at 24.
  EXPECT_EQ(c_value("kmsdk_ringing_info.loop"), 24u);
}

// The constructor body runs after both members are initialised, so the callback is given a zeroed
// seen. Its address stays registered, so a rig must not be copied or moved once built.
struct CRecRig {
  CRecRig() {
    // Registering comes before to_idle, so reports made on the way to idle are recorded too and
    // count may already be above zero when a test begins.
    r.rig.post(regrig::ev::api::register_callback(&c_records_callback, &seen), true);
    r.to_idle();
  }
  regrig::RegistryRig r;
  c_records_seen seen{};
};

TEST(KmsdkCRecords, AConnectedCallCarriesItsMediaAndAnEndedOneItsLength) {
  CRecRig c;
  auto call = c.r.create_out();
  regrig::ev::notify_session_state connected;
  connected.session = call.get();
  // Only an audio entry with direction 4 is attached, so the record's video pointer is expected to
  // be null and status_has_video to be 0.
  connected.state = 6;
  connected.media.push_back(std::make_shared<kmsdk::audio_media_info>(4));
  c.r.rig.post(connected);
  EXPECT_EQ(c.seen.status_media_seen, 1);
  EXPECT_EQ(c.seen.status_audio_direction, 4);
  EXPECT_EQ(c.seen.status_has_video, 0);

  // The last argument is the call's length in seconds: 125 is 0 hours, 2 minutes (120) and 5
  // seconds.
  c.r.report_state(*call, 10, 125);
  EXPECT_EQ(c.seen.hours, 0);
  EXPECT_EQ(c.seen.minutes, 2);
  EXPECT_EQ(c.seen.seconds, 5);
}

TEST(KmsdkCRecords, APhoneCallWithoutVideoArrivesAsKind2WithoutAVideoPointer) {
  inrig::IncomingRig in;
  auto audio = std::make_shared<kmsdk::media_connection_info>(kmsdk::media_type_to_connection_type(1));
  audio->mode = 2;
  in.info->offer.entries.push_back(audio);
  in.info->headers.set_param(std::string("yes"), "K-PSTN-Info", "pstn");  // a phone call
  in.build();
  CRecRig c;
  regrig::ev::streg::new_incoming_session e;
  e.service = in.service;
  c.r.rig.post(e);
  ASSERT_EQ(c.r.incoming.size(), 1u);
  EXPECT_EQ(c.seen.incoming_session, c.r.incoming[0].get());
  EXPECT_EQ(c.seen.incoming_kind, 2);
  // Compared with zero only, because this field receives the audio direction and not a 0 or 1.
  EXPECT_NE(c.seen.incoming_has_audio, 0);
  EXPECT_EQ(c.seen.incoming_has_video, 0);
  EXPECT_STREQ(c.seen.incoming_caller, "alice");
}

TEST(KmsdkCRecords, ALocalFrameSizeArrivesAsKind5HeightThenWidth) {
  CRecRig c;
  regrig::ev::rmch::local_frame_size size;
  size.width = 640;
  size.height = 480;
  c.r.rig.post(size);
  ASSERT_GT(c.seen.count, 0);
  // The frame size report is looked for at the end, since reports from the rig's start may come
  // before it. The check above keeps the index from going below zero.
  EXPECT_EQ(c.seen.codes[c.seen.count - 1], 22);
  EXPECT_EQ(std::vector<int32_t>(std::begin(c.seen.local_video), std::end(c.seen.local_video)),
            (std::vector<int32_t>{5, 0, 480, 640}));
}

}  // namespace
