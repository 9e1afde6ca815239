// Owners of the audio media service and of its pins for the audio line and
// the sound players: each pin wrapper creates its pin, registers for the
// service's reports, starts the pin, passes the reports about its own pin
// to its owner's function object, and stops and releases the pin when it
// dies. Failures raise std::runtime_error with fixed texts.
#pragma once

#include <functional>

#include "rmc_audio/rmc_audio.h"

namespace rmc::audio {

using event_callback = std::function<void(int code, void* data)>;

class channel {
 public:
  // Creates the service: "unable to create the channel".
  explicit channel(const rmc_audio_create_info& info);
  // Around a service the application supplied; never destroyed here.
  explicit channel(tag_service_handle* supplied);
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  tag_service_handle* handle() const { return handle_; }
  bool owned() const { return owned_; }

 private:
  tag_service_handle* handle_ = nullptr;
  rmc_audio_create_info info_{};
  bool owned_ = false;
};

// What every pin wrapper shares: the pin, its registration, its start.
class pin_wrapper {
 public:
  virtual ~pin_wrapper();
  pin_wrapper(const pin_wrapper&) = delete;
  pin_wrapper& operator=(const pin_wrapper&) = delete;

  // "<name>: unable to start" when the service refuses (started stays clear).
  void start();
  bool started() const { return started_; }
  tag_pin_dummy* pin() const { return pin_; }

  // A service report: passed on when it concerns this pin.
  virtual void on_event(int code, void* data);

 protected:
  // Stops the pin, takes its registration back and releases it; no report
  // reaches the wrapper afterwards. The most derived destructor that has
  // state of its own calls it first; the base's call is then a no-op.
  void teardown();
  // Reports are handled with the base's own members, never through a
  // virtual call: one may come while the object is still being made or is
  // being destroyed on the service's thread.
  const char* ignored_ = nullptr;
  // Takes over `pin` and registers: "<name>: unable to create <function>",
  // "<name>: unable to register callback".
  // `ignored` is logged for each report about the pin that the callback
  // got but the wrapper itself does not act on (null: nothing logged).
  pin_wrapper(channel& ch, event_callback cb, const char* name, const char* create_function, tag_pin_dummy* pin,
              const char* ignored = nullptr);
  // Whether report `code` is about `pin`.
  static bool concerns(int code, tag_pin_dummy* pin, void* data);
  static void entry(int code, void* data, void* context);

  channel& channel_;
  event_callback callback_;
  const char* name_;
  tag_pin_dummy* pin_ = nullptr;
  bool started_ = false;
  tag_service_registration* cookie_ = nullptr;
};

class render : public pin_wrapper {
 public:
  render(channel& ch, event_callback cb, int level_freq);
};

class capture : public pin_wrapper {
 public:
  capture(channel& ch, event_callback cb, int level_freq);
};

class in_transport_stream : public pin_wrapper {
 protected:
  in_transport_stream(channel& ch, event_callback cb, const rmc_audio_transport_input_pin_info& info);
};

class rtp_in_transport_stream : public in_transport_stream {
 public:
  rtp_in_transport_stream(channel& ch, event_callback cb, int timeout_s, bool preload_codecs = false);
};

class rtcp_in_transport_stream : public in_transport_stream {
 public:
  rtcp_in_transport_stream(channel& ch, event_callback cb);
};

class out_transport_stream : public pin_wrapper {
 public:
  out_transport_stream(channel& ch, event_callback cb, bool preload_codecs, bool rtcp);
  ~out_transport_stream() override;
  // The pin's own reports (encoded packets) go to `cb` from now on.
  void set_data_callback(event_callback cb);

 private:
  static void data_entry(int code, void* data, void* context);
  event_callback data_callback_;
  tag_service_registration* pin_cookie_ = nullptr;
};

// Every codec of the service's engine, the first 32, as a pin's list.
rmc_audio_codec_list engine_codecs(tag_service_handle* service);

}  // namespace rmc::audio
