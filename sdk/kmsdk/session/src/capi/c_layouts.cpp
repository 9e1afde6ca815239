// The C interface's records as C lays them out: a C application declares the
// counted text and the handle itself, so the records the SDK reads and
// writes here must have exactly the layout a C compiler gives them.
#include <cstddef>

#include "kcl/c_interface.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/system_reports.h"

namespace {

// The counted text kmsdk.h declares for C: 32-bit length, then the pointer.
static_assert(sizeof(tag_pod_string) == 16 && offsetof(tag_pod_string, length) == 0 &&
              offsetof(tag_pod_string, chars) == 8);
// Enums must be as wide as a 4-byte C int, or the fields behind them would move.
static_assert(sizeof(kmsdk_media_type) == 4 && sizeof(kmsdk_event_type) == 4 && sizeof(kmsdk_call_state) == 4);

// The address text takes bytes 8 to 24, and the port follows. The user text holds a pointer and so
// starts at the next multiple of 8, which is 32.
static_assert(offsetof(kmsdk_proxy_info, address) == 8 && offsetof(kmsdk_proxy_info, port) == 24 &&
              offsetof(kmsdk_proxy_info, user) == 32 && sizeof(kmsdk_proxy_info) == 64);
// The 64-byte proxy record at 144 ends at 208, exactly the size of the whole, so nothing may be
// added behind it unnoticed.
static_assert(offsetof(kmsdk_create_info, connection_type) == 128 && offsetof(kmsdk_create_info, proxy) == 144 &&
              sizeof(kmsdk_create_info) == 208);
static_assert(offsetof(kmsdk_session_create_info, local_identity) == 8 && sizeof(kmsdk_session_create_info) == 88);
static_assert(offsetof(kmsdk_event_call_status_data, media) == 8 &&
              offsetof(kmsdk_event_call_status_data, end_info) == 16);
// The 16-byte reason text at 8 ends where the hours begin, at 24.
static_assert(offsetof(kmsdk_call_end_info, reason_text) == 8 && offsetof(kmsdk_call_end_info, hours) == 24 &&
              sizeof(kmsdk_call_end_info) == 40);
// From 8 to 72 there are 64 bytes, room for four counted texts of 16 bytes.
static_assert(offsetof(kmsdk_event_incoming_call_data, texts) == 8 &&
              offsetof(kmsdk_event_incoming_call_data, call_kind) == 72 &&
              offsetof(kmsdk_event_incoming_call_data, offered) == 80);
// With no pointer inside, this record needs no padding to a multiple of 8: three 4-byte values
// make 12.
static_assert(offsetof(kmsdk_event_bandwidth_data, upload) == 4 && sizeof(kmsdk_event_bandwidth_data) == 12);
// The data pointer takes 8 bytes from 16, so the length stands at 24.
static_assert(offsetof(kmsdk_event_video_snapshot_data, data) == 16 &&
              offsetof(kmsdk_event_video_snapshot_data, length) == 24);
// The service handle is a pointer and stands at 8, right after two 4-byte fields.
static_assert(offsetof(kmsdk_audio_media_info, flag) == 4 && offsetof(kmsdk_audio_media_info, service) == 8);
static_assert(offsetof(kmsdk_ringing_info, sound_path) == 8 && offsetof(kmsdk_ringing_info, loop) == 24);

// The system's own report records are read by the application as the
// kmsdk/kmsdk.h records of their codes.
template <class Mine, class Theirs>
constexpr bool same_size = sizeof(Mine) == sizeof(Theirs) && alignof(Mine) == alignof(Theirs);
// Equal size and alignment would not show a field that has moved inside the record, so each pair
// also compares the offset of at least one field under its two names.
static_assert(same_size<kmsdk::audio_event_record, kmsdk_event_audio_data> &&
              offsetof(kmsdk::audio_event_record, value) == offsetof(kmsdk_event_audio_data, level));
static_assert(same_size<kmsdk::session_info_record, kmsdk_event_call_info_data> &&
              offsetof(kmsdk::session_info_record, second) == offsetof(kmsdk_event_call_info_data, value2));
static_assert(same_size<kmsdk::billing_record, kmsdk_event_pstn_billing_data> &&
              offsetof(kmsdk::billing_record, rate) == offsetof(kmsdk_event_pstn_billing_data, charge_rate));
// Both values are checked because they have the same width: exchanged, they would leave the size
// unchanged.
static_assert(same_size<kmsdk::bandwidth_record, kmsdk_event_bandwidth_data> &&
              offsetof(kmsdk::bandwidth_record, upload) == offsetof(kmsdk_event_bandwidth_data, upload) &&
              offsetof(kmsdk::bandwidth_record, download) == offsetof(kmsdk_event_bandwidth_data, download));
static_assert(same_size<kmsdk::message_sent_record, kmsdk_event_send_message_data> &&
              offsetof(kmsdk::message_sent_record, value) == offsetof(kmsdk_event_send_message_data, reference));
static_assert(same_size<kmsdk::local_video_record, kmsdk_event_local_video_data> &&
              offsetof(kmsdk::local_video_record, values) == offsetof(kmsdk_event_local_video_data, value1));
// The picture pointer and its length are checked one by one, since an application that read either
// from a wrong offset would go to the wrong memory.
static_assert(same_size<kmsdk::snapshot_record, kmsdk_event_video_snapshot_data> &&
              offsetof(kmsdk::snapshot_record, second) == offsetof(kmsdk_event_video_snapshot_data, dimension2) &&
              offsetof(kmsdk::snapshot_record, picture) == offsetof(kmsdk_event_video_snapshot_data, data) &&
              offsetof(kmsdk::snapshot_record, length) == offsetof(kmsdk_event_video_snapshot_data, length));

}  // namespace
