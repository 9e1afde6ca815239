/*
 * Wraps handles of the rmc_video C interface in objects that release them again. A derived class
 * creates its pin in a lambda that runs while the arguments for video_pin are evaluated; video_pin
 * then checks the pin, registers a callback on the service and throws if either step failed.
 * Service reports enter through the static entry, and handle_report logs them, forwards them to
 * the caller's callback, or logs just those about this pin, as chosen at construction. Teardown
 * goes stop, unregister, release. The output stream adds a second callback, on the pin itself, for
 * its write reports.
 */
#include "kmsdk/video_pins.h"

#include <stdexcept>

#include "kcl/log.h"
#include "kmsdk/codecs.h"

namespace rmc::video {
namespace {

constexpr const char* kPinsContext = "rmc::video::pin_wrapper";

// The four strings are, in order, the exception texts for a failed create, register and start,
// then the warning format. video_pin::on_event also uses the warning pointer to tell the kinds of
// pin apart, so a new set without a branch there would be logged as file_render.
const video_pin::texts kCaptureTexts{"capture: unable to create rmc_video_create_capture_pin",
                                     "capture: unable to register callback", "capture: unable to start",
                                     "capture:on_event not handled code=%d"};
const video_pin::texts kRenderTexts{"render_device: unable to create rmc_video_create_rendering_pin",
                                    "render_device: unable to register callback", "render_device: unable to start",
                                    "render_device:on_event not handled code=%d"};
const video_pin::texts kLocalExternalTexts{"render: unable to create rmc_video_create_rendering_pin",
                                           "render: unable to register callback", "local_render: unable to start",
                                           "local_render:on_event not handled code=%d"};
const video_pin::texts kLocalCopiedTexts{"local_render: unable to create rmc_video_create_local_rendering_pin",
                                         "local_render: unable to register callback", "local_render: unable to start",
                                         "local_render:on_event not handled code=%d"};
const video_pin::texts kFileTexts{"file_render: unable to create rmc_video_create_file_rendering_pin",
                                  "file_render: unable to register callback", "file_render: unable to start",
                                  "file_render:on_event not handled code=%d"};
const video_pin::texts kLocalFileTexts{"file_render: unable to create rmc_video_create_local_file_rendering_pin",
                                       "file_render: unable to register callback", "file_render: unable to start",
                                       "file_render:on_event not handled code=%d"};
// There is no warning format because transport pins are built with other report modes, and
// handle_report does not take them to video_pin::on_event.
const video_pin::texts kInTexts{"in_transport_stream: unable to create rmc_video_create_transport_input_pin",
                                "in_transport_stream: unable to register callback",
                                "in_transport_stream: unable to start", nullptr};
const video_pin::texts kOutTexts{"in_transport_stream: unable to create rmc_video_create_transport_output_pin",
                                 "in_transport_stream: unable to register callback",
                                 "out_transport_stream: unable to start", nullptr};

// Type 1 marks a renderer that delivers frames through callbacks, while to_c() uses type 0 for a
// window. The context pointer is stored as given, so it must stay valid for as long as the pin can
// call back.
rmc_video_rendering_info external_info(rmc_video_pixel_format format, rmc_video_size_callback on_size,
                                       rmc_video_frame_callback on_frame, void* context) {
  rmc_video_rendering_info info;
  info.type = 1;
  info.format = format;
  info.size_callback = on_size;
  info.frame_callback = on_frame;
  info.context = context;
  return info;
}

// The record borrows the buffer of path, so path has to outlive its use; in the constructors below
// it is the caller's argument and lives through the create call. The length leaves out the
// terminating zero: "a.avi" gives 5. An empty path gives a null name and length 0.
rmc_video_file_render_info file_info(const std::string& path, const rmc_video_codec_info& codec) {
  rmc_video_file_render_info info;
  info.codec = codec;
  info.file_name_length = static_cast<int>(path.size());
  info.file_name = path.empty() ? nullptr : path.c_str();
  return info;
}

// Every codec of the service's engine, for a transport pin that preloads.
rmc_video_codec_list engine_video_codecs(tag_service_handle* service) {
  kmsdk::codec_list list(1);
  const int count = rmc_video_count_codecs(service);
  // An index whose query fails is skipped, so the list can end up shorter than count. Callers test
  // numCodecs and leave the pin's codecs alone when it is 0.
  for (int i = 0; i < count; ++i) {
    rmc_video_codec_info info{};
    if (rmc_video_get_codec_info(service, i, &info))
      list.codecs.push_back(std::make_shared<kmsdk::video_codec>(info, info.pltype));
  }
  rmc_video_codec_list out{};
  list.to_rmc_video_codec_list(out);
  return out;
}

}  // namespace

channel::channel(const rmc_video_create_info& info) : info_(info) {
  handle_ = rmc_video_create(&info_);
  if (!handle_) throw std::runtime_error("unable to create the channel");
}

// A channel that does not own its handle leaves it alone, because whoever supplied it still uses
// and destroys it.
channel::~channel() {
  if (handle_ && owned_) rmc_video_destroy(handle_);
}

// Makes a deep copy, so the two objects do not share a description. The static_cast relies on
// kind_ alone: 0 must go with a window description and 1 with an external one. Any other kind
// throws.
rendering_info::rendering_info(const rendering_info& other) : kind_(other.kind_) {
  if (kind_ == 0) {
    info_ = std::make_unique<window_render_device_info>(static_cast<const window_render_device_info&>(*other.info_));
  } else if (kind_ == 1) {
    info_ =
        std::make_unique<external_render_device_info>(static_cast<const external_render_device_info&>(*other.info_));
  } else {
    throw std::runtime_error("bad type");
  }
}

// Translates the description into the C record. Unlike the copy constructor it also tests info_,
// so a missing description ends in the same "bad type" exception as an unknown kind.
rmc_video_rendering_info rendering_info::to_c() const {
  if (kind_ == 0 && info_) {
    const auto& w = static_cast<const window_render_device_info&>(*info_);
    rmc_video_rendering_info c;
    c.type = 0;
    c.hWnd = w.view;
    c.zOrder = w.z_order;
    c.left = w.left;
    c.top = w.top;
    c.right = w.right;
    c.bottom = w.bottom;
    return c;
  }
  if (kind_ == 1 && info_) {
    const auto& e = static_cast<const external_render_device_info&>(*info_);
    return external_info(e.format, e.size_callback, e.frame_callback, e.context);
  }
  throw std::runtime_error("bad type");
}

// Takes over a pin that the derived class has just created. A null pin, whether from a null
// service or a failed create call, throws the create text before anything is registered.
video_pin::video_pin(tag_service_handle* service, event_callback cb, const texts& t, tag_pin_dummy* pin,
                     reports handling)
    : handling_(handling), service_(service), callback_(std::move(cb)), texts_(t), pin_(pin) {
  if (!pin_) throw std::runtime_error(texts_.create);
  cookie_ = rmc_video_register_callback(service_, &entry, this);
  if (!cookie_) {
    // The destructor does not run for an object whose constructor throws, so the pin has to be
    // released here.
    rmc_video_release_pin(service_, pin_);
    throw std::runtime_error(texts_.reg);
  }
}

video_pin::~video_pin() { release_pin(); }

// Can be called repeatedly: a derived destructor may release the pin early, and the base
// destructor then finds pin_ null and returns. The callback is unregistered before the pin goes,
// since entry uses this object as its context.
void video_pin::release_pin() {
  if (!pin_) return;
  stop();
  rmc_video_unregister_callback(service_, cookie_);
  cookie_ = nullptr;
  rmc_video_release_pin(service_, pin_);
  pin_ = nullptr;
}

void video_pin::start() {
  // Set before the call so that a stop() made while the service is still starting the pin is not
  // skipped. A failed start clears it again, and teardown then does not stop a pin that never ran.
  started_ = true;
  if (!rmc_video_pin_start(service_, pin_)) {
    started_ = false;
    throw std::runtime_error(texts_.start);
  }
}

void video_pin::stop() {
  if (!started_) return;
  rmc_video_pin_stop(service_, pin_);
  started_ = false;
}

bool video_pin::concerns(int code, tag_pin_dummy* pin, void* data) {
  // The pin is found by layout alone: an int, then a pointer. With 8-byte pointers it sits at
  // offset 8 and the header takes 16 bytes, so reading a smaller record this way would run past
  // its end.
  struct pin_header {
    int type;
    tag_pin_dummy* pin;
  };
  // Only these records start with the pin they are about; the others (an
  // error number, rates, sizes) are smaller than the header.
  switch (code) {
    case rmc_video_event_pin_error:
    case rmc_video_event_pin_started:
    case rmc_pin_event_write_rtp:
    case rmc_pin_event_write_rtcp:
    case 12:  // a frame that passed a pin's filter
    case rmc_video_event_snapshot:
      // The callback is registered for the service, not for one pin, so this comparison is what
      // keeps out reports about other pins. A null record matches nothing.
      return data && static_cast<const pin_header*>(data)->pin == pin;
    default:
      return false;
  }
}

void video_pin::entry(int code, void* data, void* context) { static_cast<video_pin*>(context)->handle_report(code, data); }

// The qualified calls bypass overriding, and handling_ is set before the callback is registered. A
// report therefore takes the same route while a derived object is still being built or is already
// being destroyed.
void video_pin::handle_report(int code, void* data) {
  switch (handling_) {
    case reports::noted: video_pin::on_event(code, data); break;
    case reports::to_callback: video_pin::forward_event(code, data); break;
    case reports::out_stream:
      if (concerns(code, pin_, data))
        kcl_log_warning("rmc_video", kPinsContext, "out_transport_stream:not being handled now code=%d", code);
      break;
  }
}

void video_pin::on_event(int code, void*) {
  // The renderers and recorders only note what their service reports.
  if (texts_.warning == kCaptureTexts.warning) {
    kcl_log_warning("rmc_video", kPinsContext, "capture:on_event not handled code=%d", code);
  } else if (texts_.warning == kRenderTexts.warning) {
    kcl_log_warning("rmc_video", kPinsContext, "render_device:on_event not handled code=%d", code);
  } else if (texts_.warning == kLocalCopiedTexts.warning || texts_.warning == kLocalExternalTexts.warning) {
    kcl_log_warning("rmc_video", kPinsContext, "local_render:on_event not handled code=%d", code);
  } else {
    kcl_log_warning("rmc_video", kPinsContext, "file_render:on_event not handled code=%d", code);
  }
}

// Delivers a report to the caller if it is about this pin and a callback was given; an empty
// callback drops it quietly.
void video_pin::forward_event(int code, void* data) {
  if (concerns(code, pin_, data) && callback_) callback_(code, data);
}

// The lambda runs before video_pin is constructed, so it may use the constructor's parameters but
// not members such as service_ or pin_. The same holds for the constructors that follow.
capture::capture(channel& ch, event_callback cb, tag_service_handle* device)
    : video_pin(ch.handle(), std::move(cb), kCaptureTexts, [&] {
        rmc_video_capture_pin_info info;
        info.capture_device = device;
        return rmc_video_create_capture_pin(ch.handle(), &info);
      }()) {}

render_device::render_device(tag_service_handle* service, event_callback cb, const rendering_info& info)
    : video_pin(service, std::move(cb), kRenderTexts, [&] {
        // The conversion comes before the test of service, so a bad description throws "bad type"
        // even when service is null. With a good description, a null service yields a null pin and
        // the create text is thrown.
        const rmc_video_rendering_info c = info.to_c();
        return service ? rmc_video_create_rendering_pin(service, &c) : nullptr;
      }()) {}

render_device::render_device(tag_service_handle* service, event_callback cb, rmc_video_pixel_format format,
                             rmc_video_size_callback on_size, rmc_video_frame_callback on_frame, void* context)
    : video_pin(service, std::move(cb), kRenderTexts, [&] {
        const rmc_video_rendering_info c = external_info(format, on_size, on_frame, context);
        return service ? rmc_video_create_rendering_pin(service, &c) : nullptr;
      }()) {}

local_render_device::local_render_device(tag_service_handle* service, event_callback cb, rmc_video_pixel_format format,
                                         rmc_video_size_callback on_size, rmc_video_frame_callback on_frame,
                                         void* context)
    : video_pin(service, std::move(cb), kLocalExternalTexts, [&] {
        const rmc_video_rendering_info c = external_info(format, on_size, on_frame, context);
        return service ? rmc_video_create_local_rendering_pin(service, &c) : nullptr;
      }()) {}

local_render_device::local_render_device(tag_service_handle* service, event_callback cb, const rendering_info& info)
    : video_pin(service, std::move(cb), kLocalCopiedTexts, [&] {
        const rmc_video_rendering_info c = rendering_info(info).to_c();
        return service ? rmc_video_create_local_rendering_pin(service, &c) : nullptr;
      }()) {}

// Recorders pass an empty callback, as what the service reports about them is just logged.
file_render::file_render(channel& ch, const std::string& path, const rmc_video_codec_info& codec)
    : video_pin(ch.handle(), {}, kFileTexts, [&] {
        const rmc_video_file_render_info info = file_info(path, codec);
        return rmc_video_create_file_rendering_pin(ch.handle(), &info);
      }()) {}

local_file_render::local_file_render(tag_service_handle* service, const std::string& path,
                                     const rmc_video_codec_info& codec)
    : video_pin(service, {}, kLocalFileTexts, [&] {
        const rmc_video_local_file_render_info info = file_info(path, codec);
        return service ? rmc_video_create_local_file_rendering_pin(service, &info) : nullptr;
      }()) {}

in_transport_stream::in_transport_stream(channel& ch, event_callback cb, int type, bool preload)
    : video_pin(ch.handle(), std::move(cb), kInTexts, [&] {
        rmc_video_transport_input_pin_info info;
        info.type = type;
        return rmc_video_create_transport_input_pin(ch.handle(), &info);
      }(), reports::to_callback) {
  // The base constructor has finished here, so service_ and pin_ are valid. Preloading applies to
  // type 2 alone; for other types the flag has no effect.
  if (preload && type == 2) {
    const rmc_video_codec_list list = engine_video_codecs(service_);
    if (list.numCodecs > 0) rmc_video_update_recv_codec(service_, pin_, &list);
  }
}

void in_transport_stream::on_event(int code, void* data) { video_pin::forward_event(code, data); }

out_transport_stream::out_transport_stream(channel& ch, event_callback cb, bool preload, bool enable_rtcp)
    : video_pin(ch.handle(), std::move(cb), kOutTexts, [&] {
        rmc_video_transport_output_pin_info info;
        info.enable_rtcp = enable_rtcp ? 1 : 0;
        return rmc_video_create_transport_output_pin(ch.handle(), &info);
      }(), reports::out_stream) {
  if (preload) {
    const rmc_video_codec_list list = engine_video_codecs(service_);
    if (list.numCodecs > 0) rmc_video_update_send_codec(service_, pin_, &list);
  }
}

// The pin goes while this object is whole: its write reports call into
// this class until the service has released it.
out_transport_stream::~out_transport_stream() { release_pin(); }

// The handler is stored before the callback is registered, so a write reported straight after
// registration already finds it. This object is the context, which is why the destructor releases
// the pin first.
void out_transport_stream::set_write_handler(event_callback handler) {
  write_handler_ = std::move(handler);
  pin_cookie_ = rmc_video_register_pin_callback(service_, pin_, &pin_entry, this);
}

void out_transport_stream::on_event(int code, void* data) { handle_report(code, data); }

// Differs from the base version in its target: reports go to write_handler_, not to the callback
// given at construction.
void out_transport_stream::forward_event(int code, void* data) {
  if (concerns(code, pin_, data) && write_handler_) write_handler_(code, data);
}

void out_transport_stream::pin_entry(int code, void* data, void* context) {
  static_cast<out_transport_stream*>(context)->out_transport_stream::forward_event(code, data);
}

}  // namespace rmc::video
