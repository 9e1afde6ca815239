// Conversions between the application's C media records (kmsdk/kmsdk.h) and
// the media descriptions the session layer holds (kmsdk/media_info.h).
//
// Reading a C record copies every text (an entry of length 0 or with a null
// pointer is the empty text) and carries pointers (`view`, `context`,
// `frame_callback`, `service`) as pointers. Writing one points into the
// descriptions' own strings, so a written record stays valid while the
// descriptions it was written from stay unchanged. No conversion fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kmsdk/incoming_events.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/media_info.h"

namespace kmsdk {

class media_connection_list;

// The text of a counted C text.
std::string text_of(const tag_pod_string& text);

// C records to descriptions.
video_render make_video_render(const kmsdk_video_render& record);
media_device_info make_media_device_info(const kmsdk_media_device_info& record);
media_device_list make_media_device_list(int32_t count, const kmsdk_media_device_info* first);
// A ringing entry: its device, its sound as `path` and `loop` as `flag`.
ringing_info make_ringing_info(const kmsdk_ringing_info& record);
ringing_info_list make_ringing_info_list(const kmsdk_ringing_info_list& record);
media_info_ptr make_audio_media_info(const kmsdk_audio_media_info& record);
media_info_ptr make_video_media_info(const kmsdk_video_media_info& record);
media_info_ptr make_custom_media_info(const kmsdk_custom_media_info& record);
// Audio first, video second, then the custom media in the order of their
// first appearance (a later one of the same name takes the earlier's place);
// at most KMSDK_MAX_CUSTOM_MEDIA custom entries are read. Null gives an
// empty list.
media_info_list make_media_info_list(const kmsdk_media_info_list* record);

// Deep copies: a copy never shares a render description with its source.
void clone_video_render(std::shared_ptr<video_render>& target, const std::shared_ptr<video_render>& source);
media_device_info copy_media_device_info(const media_device_info& source);

// The storage a written media list points its audio and video into.
struct media_export_records {
  kmsdk_audio_media_info audio{};
  kmsdk_video_media_info video{};
};

// Descriptions to C records.
void export_video_render(const video_render& render, kmsdk_video_render& out);
void export_media_device_info(const media_device_info& device, kmsdk_media_device_info& out);
void export_media_info(const media_info& media, kmsdk_audio_media_info& out);
void export_media_info(const media_info& media, kmsdk_video_media_info& out);
// Clears `out`, then writes the list's audio into records.audio, its video
// into records.video and its custom media into `out`; the walk ends after the
// tenth custom media.
void fill_media_info_list(const media_info_list& list, media_export_records& records, kmsdk_media_info_list& out);

// A connection list (the media the signalling describes) as the application
// sees it: audio and video with their direction, each custom line as the
// name and payload type of its first codec. At most ten entries are read;
// audio and video point into `records`.
void make_session_media_info(const media_connection_list& connections, media_export_records& records,
                             kmsdk_media_info_list& out);

}  // namespace kmsdk
