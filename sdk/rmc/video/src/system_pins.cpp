// The video system's pin registry: creation, release, lookups.
#include <algorithm>
#include <string>

#include "common.h"
#include "events.h"
#include "kcl/kcl_callstat.h"
#include "system.h"

namespace rmc_video {

// Makes, finds, starts and releases the pins a video system owns, and passes filter and codec
// changes on to them. Create methods build a pin through the registry, keep a shared_ptr in a list
// or a single slot, and return the pin's handle, which find_pin later matches against what is
// kept. A pin pushed out of its slot moves to replaced_, so its handle still resolves until
// release_pin. The pointers handed out own nothing and must not be used after that release.
#define RMCV_PINS_ERROR(...) kcl_log_error(kSystemCategory, __PRETTY_FUNCTION__, __VA_ARGS__)

pin::config system::make_config() const {
  pin::config c;
  c.engine = engine_;
  c.stats = stats_;
  c.channel = channel_;
  c.flag = info_.flags[2];
  return c;
}

// Fills a slot that holds one pin at a time. The earlier pin is detached but kept in replaced_,
// because its holder still has the handle; dropping the pin here could leave that handle dangling.
template <class P>
void system::put_single(std::shared_ptr<P>& place, std::shared_ptr<P> made) {
  if (place) {
    std::unique_lock lock(pin::registry::lock());
    place->detach();
    replaced_.push_back(place);
  }
  place = std::move(made);
}

tag_pin_dummy* system::create_capture_pin(const rmc_video_capture_pin_info& info) {
  auto p = pin::registry::make<pin::capture>(make_config(), info);
  captures_list_.push_back(p);
  return p->handle();
}

tag_pin_dummy* system::create_transport_input_pin(const rmc_video_transport_input_pin_info& info) {
  if (info.type == pin::kRtpInput) {
    auto p = pin::registry::make<pin::rtp_input>(make_config(), info);
    rtp_inputs_.push_back(p);
    return p->handle();
  }
  if (info.type == pin::kRtcpInput) {
    auto p = pin::registry::make<pin::rtcp_input>(make_config());
    rtcp_inputs_.push_back(p);
    return p->handle();
  }
  return nullptr;
}

tag_pin_dummy* system::create_transport_output_pin(const rmc_video_transport_output_pin_info& info) {
  auto p = pin::registry::make<pin::rtp_output>(make_config(), info);
  // Read before the move below, which leaves p empty.
  tag_pin_dummy* handle = p->handle();
  put_single(rtp_output_ptr_, std::move(p));
  return handle;
}

tag_pin_dummy* system::create_rendering_device_pin(const rmc_video_rendering_info& info) {
  if (info.type > 1 || info.type < 0) return nullptr;
  auto p = pin::registry::make<pin::rendering_device>(make_config(), info);
  renderers_.push_back(p);
  return p->handle();
}

tag_pin_dummy* system::create_local_rendering_pin(const rmc_video_local_rendering_info& info) {
  // The callback captures this, so it must not run once the system is gone. It copies the size out
  // of data into an event and posts that to the queue; other codes and null data are dropped.
  auto p = pin::registry::make<pin::local_rendering>(make_config(), info, [this](int code, void* data) {
    if (code != rmc_video_event_local_frame_size || !data) return;
    const auto* size = static_cast<const rmc_video_ed_size*>(data);
    fsm::event::pin_cb_frame_size e;
    e.pin_type = pin::kLocalRendering;
    e.width = size->width;
    e.height = size->height;
    queue().post(e);
  });
  tag_pin_dummy* handle = p->handle();
  put_single(local_rendering_ptr_, std::move(p));
  return handle;
}

tag_pin_dummy* system::create_file_rendering_pin(const rmc_video_file_render_info& info) {
  // A second file recorder raises before anything is made, whereas a second local file rendering
  // pin replaces the first through put_single.
  for (const auto& r : renderers_) {
    if (r->type() == pin::kFileRendering) {
      ::kcl::raise_exception(::kcl::raise_context{"system", 348, kSystemCategory, kLogName, true}, "%s",
                             "File render already exist.");
    }
  }
  auto p = pin::registry::make<pin::recorder>(make_config(), pin::kFileRendering, info);
  renderers_.push_back(p);
  return p->handle();
}

tag_pin_dummy* system::create_local_file_rendering_pin(const rmc_video_local_file_render_info& info) {
  auto p = pin::registry::make<pin::recorder>(make_config(), pin::kLocalFileRendering, info);
  tag_pin_dummy* handle = p->handle();
  put_single(local_file_rendering_ptr_, std::move(p));
  return handle;
}

namespace {
bool erase_pin(std::vector<std::shared_ptr<pin::pin_root>>& list, pin::pin_root* p) {
  auto it = std::find_if(list.begin(), list.end(), [p](const auto& e) { return e.get() == p; });
  if (it == list.end()) return false;
  // This copy keeps the pin alive past the erase, so detach still has an object to work on. The
  // lock's block ends before the reset, so a destructor run there does not hold the registry lock.
  std::shared_ptr<pin::pin_root> held = *it;
  list.erase(it);
  {
    std::unique_lock lock(pin::registry::lock());
    held->detach();
  }
  held.reset();  // leaves the live list, waiting for a write in flight
  return true;
}
}  // namespace

void system::release_pin(pin::pin_root* p) {
  kcl_log_info(kSystemCategory, __PRETTY_FUNCTION__, "CH=%d", channel_);
  // A replaced pin has the same type as its slot's current pin, so the switch below would compare
  // it with that slot and miss it. After a hit p may already be destroyed, hence the return.
  if (erase_pin(replaced_, p)) return;
  switch (p->type()) {
    case pin::kCapture:
      erase_pin(captures_list_, p);
      return;
    case pin::kRtpInput:
      erase_pin(rtp_inputs_, p);
      return;
    case pin::kRtcpInput:
      erase_pin(rtcp_inputs_, p);
      return;
    case pin::kRenderingDevice:
    case pin::kFileRendering:
      erase_pin(renderers_, p);
      return;
    case pin::kRtpOutput:
      if (rtp_output_ptr_.get() == p) {
        if (info_.callstat_handle) {
          const std::string text = "width=" + std::to_string(rtp_output_ptr_->send_width()) +
                                   "height=" + std::to_string(rtp_output_ptr_->send_height()) + "\n";
          callstat_replacestats(info_.callstat_handle, 105, text.c_str());
        }
        // The one-element list lets a slot share erase_pin's steps. It must copy the pointer
        // before the slot is reset, or the pin could be destroyed without its detach.
        std::vector<std::shared_ptr<pin::pin_root>> one{rtp_output_ptr_};
        rtp_output_ptr_.reset();
        erase_pin(one, p);
      }
      return;
    case pin::kLocalRendering:
      if (local_rendering_ptr_.get() == p) {
        std::vector<std::shared_ptr<pin::pin_root>> one{local_rendering_ptr_};
        local_rendering_ptr_.reset();
        erase_pin(one, p);
      }
      return;
    case pin::kLocalFileRendering:
      if (local_file_rendering_ptr_.get() == p) {
        std::vector<std::shared_ptr<pin::pin_root>> one{local_file_rendering_ptr_};
        local_file_rendering_ptr_.reset();
        erase_pin(one, p);
      }
      return;
    default:
      RMCV_PINS_ERROR("unexpected pin type=%d", p->type());
  }
}

void system::start_pin(pin::pin_root* p) {
  // Begins as failed so that a throwing start, which never assigns it, ends in the error report
  // below.
  rmc_error_code result = rmc_error_failed;
  try {
    result = p->start();
  } catch (const std::exception& e) {
    // The owner hears of a start that failed, whatever the reason.
    RMCV_PINS_ERROR("start failed, type=[%d]: %s", p->type(), e.what());
    if (p->started()) return;  // started already: nothing changed
  }
  if (result != rmc_error_none) {
    rmc_ed_error record;
    record.kind = p->type();
    record.pin = p->handle();
    record.error = result;
    notify(static_cast<int>(rmc_video_event_pin_error), static_cast<void*>(&record));
  } else {
    rmc_ed_pin record;
    record.kind = p->type();
    record.pin = p->handle();
    notify(static_cast<int>(rmc_video_event_pin_started), static_cast<void*>(&record));
  }
}

pin::pin_root* system::find_pin(tag_pin_dummy* handle) const {
  // The handle is only compared as an address, never read through, so an unknown one yields null
  // and an error line.
  const auto* wanted = reinterpret_cast<const pin::pin_root*>(handle);
  for (const auto* list : {&captures_list_, &rtp_inputs_, &rtcp_inputs_, &renderers_, &replaced_}) {
    for (const auto& p : *list) {
      if (p.get() == wanted) return p.get();
    }
  }
  // An empty slot equals a null handle; the second test sends that case on to the error line.
  if (rtp_output_ptr_.get() == wanted && wanted) return rtp_output_ptr_.get();
  if (local_rendering_ptr_.get() == wanted && wanted) return local_rendering_ptr_.get();
  if (local_file_rendering_ptr_.get() == wanted && wanted) return local_file_rendering_ptr_.get();
  kcl_log_error(kCategory, kLogName, "%s", "the pin is corrupted");
  return nullptr;
}

pin::rendering_device* system::find_renderer(pin::pin_root* p) const {
  for (const auto& r : renderers_) {
    // The type test makes the downcast valid, since renderers_ also holds file recorders, which
    // are not rendering_device objects.
    if (r.get() == p && r->type() == pin::kRenderingDevice) return static_cast<pin::rendering_device*>(p);
  }
  return nullptr;
}

void system::enable_render_filter(bool flag) {
  for (const auto& r : renderers_) {
    if (r->type() == pin::kRenderingDevice) static_cast<pin::rendering_device*>(r.get())->enable_filter(flag);
  }
}

void system::enable_capture_filter(bool flag) {
  // Having no capture pin is an error here, whereas enable_render_filter does nothing on an empty
  // list.
  if (captures_list_.empty()) {
    ::kcl::raise_exception(::kcl::raise_context{"fsm", 190, kCategory, kLogName, true}, "captures_ is empty code=%d", 2);
  }
  for (const auto& c : captures_list_) static_cast<pin::capture*>(c.get())->enable_filter(flag);
}

void system::update_input_codecs(pin::pin_root* p, const rmc_video_codec_list& list) {
  for (const auto& r : rtp_inputs_) {
    if (r.get() == p) {
      static_cast<pin::rtp_input*>(p)->update_recv_codec(list);
      return;
    }
  }
}

void system::adapt_output_resolution(int width) {
  // Only a strictly wider picture is lowered: 1280 against 640 asks for one lowering, 640 against
  // 640 for none.
  if (rtp_output_ptr_ && rtp_output_ptr_->send_width() > width) rtp_output_ptr_->lower_resolution();
}

}  // namespace rmc_video
