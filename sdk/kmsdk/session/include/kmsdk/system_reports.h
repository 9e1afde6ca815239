// The records the SDK system hands its application callback with each report
// code, laid out as kmsdk/kmsdk.h declares them for the application. Texts
// are (length, pointer) pairs valid during the call; an empty text is length
// 0 with a null pointer.
#pragma once

#include <cstdint>

#include "kcl/c_interface.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/connection.h"
#include "kmsdk/media_info.h"

namespace kmsdk {

// Code 4: kind 1 or 2 an audio level of one direction, 4 a received DTMF digit.
struct audio_event_record {
  int32_t kind = 0;
  int32_t value = 0;
};

// Code 5 (kmsdk/kmsdk.h): the state; for states 5, 6 and 9 the call's media
// as the application's media list, with the report's "k-custom-data"; for
// state 10 why the call ended, the peer's end text and the call's length.
using state_media_record = kmsdk_call_status_media;
using state_end_record = kmsdk_call_end_info;
using session_state_record = kmsdk_event_call_status_data;

// Code 6.
struct session_info_record {
  int32_t code = 0;
  int32_t first = 0;
  int32_t second = 0;
};

// Code 7 (kmsdk/kmsdk.h): a new incoming call with the media it offers.
// Call kind 2 is a phone call, 1 any other.
using incoming_call_record = kmsdk_event_incoming_call_data;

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
