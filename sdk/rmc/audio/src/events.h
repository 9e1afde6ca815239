// The audio machine's events, ids 0-47 (0 and 1 are the framework's callback
// registration). Posted events carry their payload by value; waited events
// carry a completion that the poster waits for, and out places and record
// addresses of the poster that stay valid while it waits.
#pragma once

#include <memory>
#include <string>

#include "common.h"
#include "kcl/sf/events.h"
#include "kcl/smx/event.h"
#include "rmc_audio/engine_info.h"
#include "rmc_audio/rmc_audio.h"

namespace rmc_audio::fsm::event {

// Base for events whose poster does not wait. The id is a template argument and so part of the
// type: posted<2> and posted<3> are unrelated bases, and the derived struct adds the payload.
template <int Id>
struct posted : kcl::smx::event {
  // A compile-time constant, so code that knows only the event type, such as a walk over
  // all_events, can read the id without building an event.
  static constexpr int id = Id;
  static constexpr bool waited = false;
  explicit posted(const char* name) : kcl::smx::event(kCategory, kLogName, name, true) {}
};

// Base for events whose poster blocks until the work is done. The pointers a derived event carries
// belong to the poster, which must not leave their scope before the completion.
template <int Id>
struct waited_event : kcl::smx::event {
  static constexpr int id = Id;
  static constexpr bool waited = true;
  // The completion is made together with the event, so a new event is never without one and the
  // poster needs no setup step before it waits.
  explicit waited_event(const char* name)
      : kcl::smx::event(kCategory, kLogName, name, true), completion(std::make_shared<kcl::sf::complete_event>()) {}
  // Shared, so that the poster and the machine can both hold it and it lives until the last of
  // them lets go.
  kcl::sf::complete_event_ptr completion;
};

// Defines one event struct. RMCA_POSTED(10, set_dtmf_payload, int payload_type = 0;) becomes a
// struct set_dtmf_payload on posted<10> with that field and its own name as text. The fields
// arrive with their semicolons and need usable defaults, because the only constructor takes no
// arguments and the poster fills them in afterwards.
#define RMCA_POSTED(Id, Name, ...)         \
  struct Name : posted<Id> {               \
    Name() : posted(#Name) {}              \
    __VA_ARGS__                            \
  };
// The same for waited events. Out places start as null and are set before sending: for
// count_codecs the poster points count at its own int, waits, and only then reads it.
#define RMCA_WAITED(Id, Name, ...)         \
  struct Name : waited_event<Id> {         \
    Name() : waited_event(#Name) {}        \
    __VA_ARGS__                            \
  };

// Ids are given by hand, run without gaps and match the position in all_events, counted from 0
// with the two callback events first: start has id 2 and is the third entry. A new event needs a
// fresh id and an entry at the matching place in that list.
RMCA_POSTED(2, start)
RMCA_POSTED(3, stop)
RMCA_WAITED(4, count_codecs, int* count = nullptr;)
RMCA_WAITED(5, get_codec_info, uint16_t index = 0; rmc_audio_codec_info* info = nullptr;)
RMCA_WAITED(6, get_codec_capability, uint16_t index = 0; rmc_audio_codec_capability* capability = nullptr;)
RMCA_WAITED(7, update_send_codec, const rmc_audio_codec_list* list = nullptr;)
RMCA_WAITED(8, update_recv_codec, const rmc_audio_codec_list* list = nullptr; tag_pin_dummy* pin = nullptr;)
RMCA_WAITED(9, get_audio_eng, rmc::audio::eng_info* info = nullptr;)
RMCA_POSTED(10, set_dtmf_payload, int payload_type = 0;)
RMCA_POSTED(11, enable_dtmf_feedback)
RMCA_WAITED(12, send_dtmf, const rmc_audio_dtmf_info* info = nullptr;)
RMCA_POSTED(13, play_dtmf_tone, int tone = 0;)
RMCA_WAITED(14, enable_filter, int target = 0; bool flag = false;)
RMCA_WAITED(15, set_echo_info, const rmc_audio_echo_info* info = nullptr;)
RMCA_WAITED(16, set_noise_suppression_info, const rmc_audio_noise_suppression_info* info = nullptr;)
RMCA_WAITED(17, set_agc_info, const rmc_audio_agc_info* info = nullptr;)
RMCA_WAITED(18, set_vad_info, const rmc_audio_vad_info* info = nullptr;)
RMCA_POSTED(19, enable_vad)
RMCA_POSTED(20, add_to_conference, rmc_audio_add_to_conference_info flags;)
RMCA_WAITED(21, create_auxin_pin)
RMCA_WAITED(22, create_broadcast_pin, tag_pin_dummy** pin = nullptr; const rmc_audio_local_play_pin_info* info = nullptr;)
RMCA_WAITED(23, create_local_play_pin, tag_pin_dummy** pin = nullptr; const rmc_audio_local_play_pin_info* info = nullptr;)
RMCA_WAITED(24, create_transport_input_pin, tag_pin_dummy** pin = nullptr;
            const rmc_audio_transport_input_pin_info* info = nullptr;)
RMCA_WAITED(25, create_capture_pin, tag_pin_dummy** pin = nullptr; const rmc_audio_capture_pin_info* info = nullptr;)
RMCA_WAITED(26, create_auxout_pin, tag_pin_dummy** pin = nullptr; const rmc_audio_auxout_pin_info* info = nullptr;)
RMCA_WAITED(27, create_local_rec_pin)
RMCA_WAITED(28, create_transport_output_pin, tag_pin_dummy** pin = nullptr;
            const rmc_audio_transport_output_pin_info* info = nullptr;)
RMCA_WAITED(29, create_rendering_pin, tag_pin_dummy** pin = nullptr; const rmc_audio_rendering_pin_info* info = nullptr;)
RMCA_WAITED(30, create_local_rendering_pin, tag_pin_dummy** pin = nullptr;
            const rmc_local_rendering_pin_info* info = nullptr;)
RMCA_POSTED(31, set_audio_volume_scale, float scale = 1.0f; tag_pin_dummy* pin = nullptr;)
RMCA_WAITED(32, get_audio_volume_scale, float* scale = nullptr; tag_pin_dummy* pin = nullptr;)
RMCA_POSTED(33, set_audio_volume_pan, float left = 1.0f; float right = 1.0f; tag_pin_dummy* pin = nullptr;)
RMCA_WAITED(34, get_audio_volume_pan, float* left = nullptr; float* right = nullptr; tag_pin_dummy* pin = nullptr;)
RMCA_POSTED(35, pin_set_loop_mode)
RMCA_POSTED(36, pin_set_volume, int volume = 0; tag_pin_dummy* pin = nullptr;)
RMCA_WAITED(37, pin_get_volume, int* volume = nullptr; tag_pin_dummy* pin = nullptr;)
RMCA_POSTED(38, pin_set_mute, bool mute = false; tag_pin_dummy* pin = nullptr;)
RMCA_POSTED(39, pin_start, tag_pin_dummy* pin = nullptr;)
RMCA_WAITED(40, pin_stop, tag_pin_dummy* pin = nullptr;)
RMCA_WAITED(41, register_pin_callback, tag_pin_dummy* pin = nullptr; tag_service_callback function = nullptr;
            void* context = nullptr; tag_service_registration** registration = nullptr;)
RMCA_WAITED(42, release_pin, tag_pin_dummy* pin = nullptr;)
RMCA_WAITED(43, unregister_pin_callback, tag_pin_dummy* pin = nullptr;
            const tag_service_registration* registration = nullptr;)
RMCA_WAITED(44, get_stats, rmc_audio_stats* stats = nullptr;)

// Raised by the machine for an exception that left a handler.
struct exception_event : waited_event<45> {
  exception_event() : waited_event("exception_event") {}
  // A null what becomes an empty text, since building a std::string from a null pointer is
  // undefined.
  explicit exception_event(const char* what) : waited_event("exception_event"), text(what ? what : "") {}
  // Neither constructor sets this, so it stays 0 unless the code that raises the event assigns it.
  int code = 0;
  // An owned copy: the pointer from an exception's what() is good only while that exception lives,
  // and the event may be handled later.
  std::string text;
};

RMCA_POSTED(46, notify_send_local_rtcp)

struct engine_error : posted<47> {
  engine_error() : posted("engine_error") {}
  engine_error(int e, int ch) : posted("engine_error"), error(e), channel(ch) {}
  int error = 0;
  // -1 stands for no channel, the same default as config::channel in pin.h, which leaves 0 usable
  // as a real channel number.
  int channel = -1;
};

#undef RMCA_POSTED
#undef RMCA_WAITED

using register_callback = kcl::sf::event::register_callback;
using unregister_callback = kcl::sf::event::unregister_callback;

// Every event of the machine in id order (tests walk it).
template <class... E>
struct event_list {};
using all_events =
    event_list<register_callback, unregister_callback, start, stop, count_codecs, get_codec_info, get_codec_capability,
               update_send_codec, update_recv_codec, get_audio_eng, set_dtmf_payload, enable_dtmf_feedback, send_dtmf,
               play_dtmf_tone, enable_filter, set_echo_info, set_noise_suppression_info, set_agc_info, set_vad_info,
               enable_vad, add_to_conference, create_auxin_pin, create_broadcast_pin, create_local_play_pin,
               create_transport_input_pin, create_capture_pin, create_auxout_pin, create_local_rec_pin,
               create_transport_output_pin, create_rendering_pin, create_local_rendering_pin, set_audio_volume_scale,
               get_audio_volume_scale, set_audio_volume_pan, get_audio_volume_pan, pin_set_loop_mode, pin_set_volume,
               pin_get_volume, pin_set_mute, pin_start, pin_stop, register_pin_callback, release_pin,
               unregister_pin_callback, get_stats, exception_event, notify_send_local_rtcp, engine_error>;

}  // namespace rmc_audio::fsm::event
