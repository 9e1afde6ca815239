// The records the SDK system hands its application callback with each report
// code. Texts are (length, pointer) pairs valid during the call; an empty
// text is length 0 with a null pointer.
#pragma once

#include <cstdint>

#include "kcl/c_interface.h"
#include "kmsdk/connection.h"
#include "kmsdk/media_info.h"

namespace kmsdk {

// Code 4: kind 1 or 2 an audio level of one direction, 4 a received DTMF digit.
struct audio_event_record {
  int32_t kind = 0;
  int32_t value = 0;
};

// The media of states 5, 6 and 9 and the call's "k-custom-data" header.
struct state_media_record {
  const media_info_list* media = nullptr;
  tag_pod_string custom_data{};
};

// State 10: why the call ended, the peer's end text and the call's length.
struct state_end_record {
  int32_t reason = 0;
  tag_pod_string text{};
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
};

// Code 5.
struct session_state_record {
  int32_t state = 0;
  const state_media_record* media = nullptr;
  const state_end_record* end = nullptr;
};

// Code 6.
struct session_info_record {
  int32_t code = 0;
  int32_t first = 0;
  int32_t second = 0;
};

// Code 7: a new incoming call. Call kind 2 is a phone call, 1 any other.
struct incoming_call_record {
  void* session = nullptr;
  tag_pod_string identity[4]{};
  int32_t call_kind = 0;
  const media_connection_list* offer = nullptr;
  tag_pod_string custom_data{};
};

// Code 12.
struct billing_record {
  int32_t minutes = 0, charged = 0, limit = 0, rate = 0;
};

// Code 18: rates in kilobits per second.
struct bandwidth_record {
  uint8_t success = 0;
  int32_t upload = 0;
  int32_t download = 0;
};

// Code 19.
struct message_sent_record {
  uint8_t success = 0;
  int32_t value = 0;
};

// Code 22: the local preview (kind 1, 6, 7 channel errors, 4 frame rate,
// 5 frame size as height then width).
struct local_video_record {
  int32_t kind = 0;
  int32_t values[3] = {};
};

// Code 23: a picture in the interface's format numbering (0-11).
struct snapshot_record {
  int32_t format = 0;
  int32_t first = 0;
  int32_t second = 0;
  const uint8_t* picture = nullptr;
  int32_t length = 0;
};

}  // namespace kmsdk
