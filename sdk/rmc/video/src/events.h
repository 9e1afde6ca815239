// The video machine's events, ids 0-47 (0 and 1 are the framework's callback
// registration). Posted events carry their payload by value; waited events
// carry a completion that the poster waits for, and out places and record
// addresses of the poster that stay valid while it waits.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "common.h"
#include "eng_list.h"
#include "kcl/sf/events.h"
#include "kcl/smx/event.h"
#include "rmc_audio/engine_info.h"
#include "rmc_video/rmc_video.h"

namespace rmc_video::fsm::event {

// Base of the events a poster sends without waiting. They hold no completion, so the poster learns
// nothing about the outcome and may be gone before the event is handled. Whatever the handler
// needs must therefore be copied into the event.
template <int Id>
struct posted : kcl::smx::event {
  // The id belongs to the type, so code can select by event type without having an instance. It
  // must be unique within the machine.
  static constexpr int id = Id;
  // Generic code can branch on this at compile time. Only waited events have a completion member,
  // so code that names it must test this flag first.
  static constexpr bool waited = false;
  // The macros below pass a string literal as name, which lives as long as the program, so keeping
  // the bare pointer is no lifetime problem for them.
  explicit posted(const char* name, bool log = true) : kcl::smx::event(kCategory, kLogName, name, log) {}
};

// Base of the events whose poster blocks until the work is done. Because of that wait, their
// fields may point into the poster's own stack, such as the count in count_codecs; a poster that
// left early would leave those pointers dangling.
template <int Id>
struct waited_event : kcl::smx::event {
  static constexpr int id = Id;
  static constexpr bool waited = true;
  // Every newly built event gets its own completion, so two requests in flight cannot wake each
  // other's posters.
  explicit waited_event(const char* name)
      : kcl::smx::event(kCategory, kLogName, name, true), completion(std::make_shared<kcl::sf::complete_event>()) {}
  // Shared ownership matters here: a copy of the event refers to the same completion, so
  // signalling through the copy reaches the poster waiting on the original.
  kcl::sf::complete_event_ptr completion;
};

// Builds a struct whose log name is its own identifier and whose trailing arguments become its
// members. For example, the alarm line yields a struct deriving from posted<32> with the members
// type and value. With no trailing arguments, as for start, the struct has no payload of its own.
#define RMCV_POSTED(Id, Name, ...) \
  struct Name : posted<Id> {       \
    Name() : posted(#Name) {}      \
    __VA_ARGS__                    \
  };
// Same as above but with logging switched off, for events that come often: cpu_monitor_timer alone
// fires every 100 ms, which would mean ten log entries a second.
#define RMCV_SILENT(Id, Name, ...)   \
  struct Name : posted<Id> {         \
    Name() : posted(#Name, false) {} \
    __VA_ARGS__                      \
  };
// The waited form takes no log switch, as waited_event passes true for it.
#define RMCV_WAITED(Id, Name, ...) \
  struct Name : waited_event<Id> { \
    Name() : waited_event(#Name) {} \
    __VA_ARGS__                    \
  };

// Ids run from 2 to 47 without a gap, and an event's place in all_events equals its id, counting
// from 0: start is third there and has id 2. A new event needs a free id and the matching place in
// that list. Fields have defaults, so the poster sets what it needs after construction. A pin
// field is a bare handle that does not keep its pin alive.
RMCV_POSTED(2, start)
RMCV_POSTED(3, stop)
RMCV_POSTED(4, start_graph)
RMCV_POSTED(5, stop_graph)
RMCV_WAITED(6, count_codecs, int* count = nullptr;)
RMCV_WAITED(7, get_codec_info, int index = 0; rmc_video_codec_info* info = nullptr;)
RMCV_WAITED(8, get_codec_capability, uint16_t index = 0; rmc_video_codec_capability* capability = nullptr;)
RMCV_WAITED(9, update_send_codec, const rmc_video_codec_list* list = nullptr;)
RMCV_WAITED(10, update_recv_codec, const rmc_video_codec_list* list = nullptr; tag_pin_dummy* pin = nullptr;)
RMCV_POSTED(11, get_send_codec_info)
RMCV_POSTED(12, get_recv_codec_info)
RMCV_POSTED(13, update_codecs)
RMCV_WAITED(14, enable_filter, int type = 0; uint8_t on = 0;)
RMCV_POSTED(15, create_auxin_pin)
RMCV_POSTED(16, create_broadcast_pin)
RMCV_POSTED(17, create_local_play_pin)
RMCV_WAITED(18, create_transport_input_pin, tag_pin_dummy** pin = nullptr;
            const rmc_video_transport_input_pin_info* info = nullptr;)
RMCV_WAITED(19, create_capture_pin, tag_pin_dummy** pin = nullptr; const rmc_video_capture_pin_info* info = nullptr;)
RMCV_POSTED(20, create_auxout_pin)
RMCV_POSTED(21, create_local_rec_pin)
RMCV_WAITED(22, create_transport_output_pin, tag_pin_dummy** pin = nullptr;
            const rmc_video_transport_output_pin_info* info = nullptr;)
RMCV_WAITED(23, create_rendering_device_pin, tag_pin_dummy** pin = nullptr;
            const rmc_video_rendering_info* info = nullptr;)
RMCV_WAITED(24, create_file_rendering_pin, tag_pin_dummy** pin = nullptr;
            const rmc_video_file_render_info* info = nullptr;)
RMCV_WAITED(25, create_local_rendering_pin, tag_pin_dummy** pin = nullptr;
            const rmc_video_local_rendering_info* info = nullptr;)
RMCV_WAITED(26, create_local_file_rendering_pin, tag_pin_dummy** pin = nullptr;
            const rmc_video_local_file_render_info* info = nullptr;)
RMCV_POSTED(27, pin_set_loop_mode)
RMCV_POSTED(28, pin_start, tag_pin_dummy* pin = nullptr;)
RMCV_WAITED(29, on_paint, tag_pin_dummy* pin = nullptr; int parameter = 0;)
RMCV_POSTED(30, on_size, tag_pin_dummy* pin = nullptr;)
RMCV_POSTED(31, on_display_mode, tag_pin_dummy* pin = nullptr;)
RMCV_POSTED(32, alarm, cb_type type = cb_alarm_0; int value = 0;)
RMCV_SILENT(33, channel_cb_incoming_rate, int frame_rate = 0; int bit_rate = 0;)
RMCV_POSTED(34, channel_cb_incoming_codec_changed, int values[3] = {};)
RMCV_POSTED(35, channel_cb_incoming_csrc_changed, uint32_t csrc = 0; bool added = false;)
RMCV_POSTED(36, channel_cb_codc_config_params, uint8_t parameters[64] = {}; int value = 0;)
RMCV_POSTED(37, channel_cb_request_new_key_frame)
RMCV_POSTED(38, set_audio_info, rmc::audio::eng_info info;)
RMCV_WAITED(39, pin_stop, tag_pin_dummy* pin = nullptr;)
RMCV_WAITED(40, register_pin_callback, tag_pin_dummy* pin = nullptr; tag_service_callback function = nullptr;
            void* context = nullptr; tag_service_registration** registration = nullptr;)
RMCV_WAITED(41, release_pin, tag_pin_dummy* pin = nullptr;)
RMCV_WAITED(42, unregister_pin_callback, tag_pin_dummy* pin = nullptr;
            const tag_service_registration* registration = nullptr;)
RMCV_WAITED(43, exception_event, int code = 0; std::string text;)
RMCV_POSTED(44, pin_cb_frame_size, int pin_type = 0; int width = 0; int height = 0;)
RMCV_POSTED(45, get_snapshot, tag_pin_dummy* pin = nullptr; rmc_video_pixel_format format = 0;)
RMCV_SILENT(46, cpu_monitor_timer)
RMCV_SILENT(47, cpu_monitor_cutoff_timer)

#undef RMCV_POSTED
#undef RMCV_SILENT
#undef RMCV_WAITED

using register_callback = kcl::sf::event::register_callback;
using unregister_callback = kcl::sf::event::unregister_callback;

}  // namespace rmc_video::fsm::event

namespace rmc_video::fsm::event {
// Every event of the machine in id order (tests walk it).
template <class... E>
struct event_list {};
using all_events =
    event_list<register_callback, unregister_callback, start, stop, start_graph, stop_graph, count_codecs,
               get_codec_info, get_codec_capability, update_send_codec, update_recv_codec, get_send_codec_info,
               get_recv_codec_info, update_codecs, enable_filter, create_auxin_pin, create_broadcast_pin,
               create_local_play_pin, create_transport_input_pin, create_capture_pin, create_auxout_pin,
               create_local_rec_pin, create_transport_output_pin, create_rendering_device_pin,
               create_file_rendering_pin, create_local_rendering_pin, create_local_file_rendering_pin,
               pin_set_loop_mode, pin_start, on_paint, on_size, on_display_mode, alarm, channel_cb_incoming_rate,
               channel_cb_incoming_codec_changed, channel_cb_incoming_csrc_changed, channel_cb_codc_config_params,
               channel_cb_request_new_key_frame, set_audio_info, pin_stop, register_pin_callback, release_pin,
               unregister_pin_callback, exception_event, pin_cb_frame_size, get_snapshot, cpu_monitor_timer,
               cpu_monitor_cutoff_timer>;
}  // namespace rmc_video::fsm::event
