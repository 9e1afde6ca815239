// The video line's codec choice: the engine's codecs filtered by the
// settings and the payload-type name table, ordered by a preference table
// (by "VideoEngineType") and by what the peer offered; the single send codec
// capped by the peer's format parameters; the recorders' codec.
#pragma once

#include "kmsdk/audio_stream.h"
#include "kmsdk/connection.h"
#include "kmsdk/settings.h"

namespace kmsdk::video_codecs {

// What the choice reads of its video line.
struct line {
  const settings& values;
  bool computer_peer;          // the allocation's end_point_type
  const codec_list& negotiated;  // the peer's last description of the line
  tag_service_handle* service;   // the line's video media service
};

void get_codec_priority_map(const line& l, codec_priority_map& map);
void get_supported_codecs(const line& l, codec_list& list);
// Fills `rcv` (each codec's format parameters state its frame rate and size).
void configure_rcv_codecs(const line& l, codec_list& rcv);
// At most one send codec: the first supported one the peer lists.
void configure_send_codecs(const line& l, const media_connection_info& peer, codec_list& send);
// The recorders' codec from the receive codecs ("UseVideoCodecForRecording":
// "LSVX" or "I420", else "LSVX"). Raises "there no receive video codec in
// the list" and "could not find recording codec format".
void get_recording_codec(const codec_list& rcv, rmc_video_codec_info& out);

}  // namespace kmsdk::video_codecs
