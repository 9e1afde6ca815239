/*
 * Ties audio service handles and their pins to C++ object lifetimes. A channel holds the service
 * handle, and each pin class creates its pin on that handle and passes it to pin_wrapper, which
 * registers for the service's reports, starts the pin on request and undoes it all in teardown.
 * Reports reach a static entry function with the object as context and are filtered by pin before
 * the owner's callback runs. Teardown still uses the channel's handle, so a channel has to outlive
 * its pins.
 */
#include "kmsdk/audio_pins.h"

#include <stdexcept>
#include <string>

#include "kcl/log.h"

namespace rmc::audio {

channel::channel(const rmc_audio_create_info& info) : info_(info), owned_(true) {
  handle_ = rmc_audio_create(&info_);
  if (!handle_) throw std::runtime_error("unable to create the channel");
}

// A supplied handle is borrowed: owned_ is false, so the destructor leaves the service running for
// whoever created it.
channel::channel(tag_service_handle* supplied) : handle_(supplied), owned_(false) {}

channel::~channel() {
  if (owned_ && handle_) rmc_audio_destroy(handle_);
}

// Takes over a pin the derived class has already created; create_function only names the failed
// call in the error text.
pin_wrapper::pin_wrapper(channel& ch, event_callback cb, const char* name, const char* create_function,
                         tag_pin_dummy* pin, const char* ignored)
    : ignored_(ignored), channel_(ch), callback_(std::move(cb)), name_(name), pin_(pin) {
  if (!pin_) throw std::runtime_error(std::string(name) + ": unable to create " + create_function);
  cookie_ = rmc_audio_register_callback(channel_.handle(), &entry, this);
  if (!cookie_) {
    // A throwing constructor never reaches its own destructor, so the pin has to be released by
    // hand here.
    rmc_audio_release_pin(channel_.handle(), pin_);
    throw std::runtime_error(std::string(name) + ": unable to register callback");
  }
}

pin_wrapper::~pin_wrapper() { teardown(); }

// Stops, unregisters, then releases, so the registration is gone before the pin is. The null pin_
// marks the work as done, which lets a derived destructor call this early and the base destructor
// call it again harmlessly.
void pin_wrapper::teardown() {
  if (!pin_) return;
  if (started_) {
    rmc_audio_pin_stop(channel_.handle(), pin_);
    started_ = false;
  }
  if (cookie_) rmc_audio_unregister_callback(channel_.handle(), cookie_);
  cookie_ = nullptr;
  rmc_audio_release_pin(channel_.handle(), pin_);
  pin_ = nullptr;
}

void pin_wrapper::start() {
  // Set before the engine call, so started_ already holds during it; a failure resets it, and
  // teardown then skips the stop.
  started_ = true;
  if (!rmc_audio_pin_start(channel_.handle(), pin_)) {
    started_ = false;
    throw std::runtime_error(std::string(name_) + ": unable to start");
  }
}

// The error code is ruled out first because its data is not an rmc_ed_pin and must not be read as
// one.
bool pin_wrapper::concerns(int code, tag_pin_dummy* pin, void* data) {
  // An engine error carries only its number, no pin.
  if (code == rmc_event_engine_error) return false;
  return data && static_cast<const rmc_ed_pin*>(data)->pin == pin;
}

void pin_wrapper::entry(int code, void* data, void* context) {
  // The qualified name calls this class's on_event directly, without virtual dispatch.
  static_cast<pin_wrapper*>(context)->pin_wrapper::on_event(code, data);
}

void pin_wrapper::on_event(int code, void* data) {
  if (!concerns(code, pin_, data)) return;
  if (callback_) callback_(code, data);
  // ignored_ doubles as the log's format string, so it needs exactly one %d for the code.
  if (ignored_) {
    const std::string context = std::string("rmc::audio::") + name_ + "::on_event()";
    kcl_log_info("rmc_audio", context.c_str(), ignored_, code);
  }
}

namespace {

rmc_audio_rendering_pin_info rendering_info(int freq) {
  rmc_audio_rendering_pin_info i;
  i.level_notification_freq_ = freq;
  return i;
}
rmc_audio_capture_pin_info capture_info(int freq) {
  rmc_audio_capture_pin_info i;
  i.level_notification_freq_ = freq;
  return i;
}
rmc_audio_transport_input_pin_info input_info(int kind, int timeout) {
  rmc_audio_transport_input_pin_info i;
  i.kind = kind;
  i.timeout = timeout;
  return i;
}
rmc_audio_transport_output_pin_info output_info(bool rtcp) {
  rmc_audio_transport_output_pin_info i;
  i.rtcp = rtcp ? 1 : 0;
  return i;
}

}  // namespace

// The lambda runs at once, so the pin exists before the base constructor starts, and info stays
// alive for the whole create call.
render::render(channel& ch, event_callback cb, int level_freq)
    : pin_wrapper(ch, std::move(cb), "render", "rmc_audio_create_rendering_pin", [&] {
        const auto info = rendering_info(level_freq);
        return rmc_audio_create_rendering_pin(ch.handle(), &info);
      }()) {}

capture::capture(channel& ch, event_callback cb, int level_freq)
    : pin_wrapper(ch, std::move(cb), "capture", "rmc_audio_create_capture_pin", [&] {
        const auto info = capture_info(level_freq);
        return rmc_audio_create_capture_pin(ch.handle(), &info);
      }()) {}

in_transport_stream::in_transport_stream(channel& ch, event_callback cb, const rmc_audio_transport_input_pin_info& info)
    : pin_wrapper(ch, std::move(cb), "in_transport_stream", "rmc_audio_create_transport_input_pin",
                  rmc_audio_create_transport_input_pin(ch.handle(), &info)) {}

rtp_in_transport_stream::rtp_in_transport_stream(channel& ch, event_callback cb, int timeout_s, bool preload_codecs)
    : in_transport_stream(ch, std::move(cb), input_info(2, timeout_s)) {
  if (preload_codecs) {
    const rmc_audio_codec_list list = engine_codecs(ch.handle());
    rmc_audio_update_recv_codec(ch.handle(), pin_, &list);
  }
}

// RTCP input is kind 3 with a fixed timeout of 5, where RTP input is kind 2 with the caller's
// timeout.
rtcp_in_transport_stream::rtcp_in_transport_stream(channel& ch, event_callback cb)
    : in_transport_stream(ch, std::move(cb), input_info(3, 5)) {}

out_transport_stream::out_transport_stream(channel& ch, event_callback cb, bool preload_codecs, bool rtcp)
    : pin_wrapper(ch, std::move(cb), "out_transport_stream", "rmc_audio_create_transport_output_pin",
                  [&] {
                    const auto info = output_info(rtcp);
                    return rmc_audio_create_transport_output_pin(ch.handle(), &info);
                  }(),
                  "out_transport_stream:ignoring code=%d") {
  if (preload_codecs) {
    const rmc_audio_codec_list list = engine_codecs(ch.handle());
    rmc_audio_update_send_codec(ch.handle(), pin_, &list);
  }
}

// The pin and its data callback go before the callback's own state does.
out_transport_stream::~out_transport_stream() { teardown(); }

void out_transport_stream::set_data_callback(event_callback cb) {
  // Swapped in before registering, so the first packet reported already finds its callback.
  data_callback_.swap(cb);
  pin_cookie_ = rmc_audio_register_pin_callback(channel_.handle(), pin_, &data_entry, this);
}

void out_transport_stream::data_entry(int code, void* data, void* context) {
  auto* self = static_cast<out_transport_stream*>(context);
  if (concerns(code, self->pin_, data) && self->data_callback_) self->data_callback_(code, data);
}

// Collects at most 32 codecs in engine order. A failed query is skipped without leaving a gap:
// with 40 codecs and failures at indexes 3 and 7, the list fills up at index 33.
rmc_audio_codec_list engine_codecs(tag_service_handle* service) {
  rmc_audio_codec_list list{};
  const int count = rmc_audio_count_codecs(service);
  for (int i = 0; i < count && list.numCodecs < 32; ++i) {
    rmc_audio_codec_info info{};
    if (rmc_audio_get_codec_info(service, i, &info)) list.codecs[list.numCodecs++] = info;
  }
  return list;
}

}  // namespace rmc::audio
