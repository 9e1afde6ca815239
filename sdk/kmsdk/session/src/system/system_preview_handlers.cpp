// The SDK system's local preview: start and stop, picture and render
// requests, and the preview's pictures kept until the application gives
// them back.
#include <algorithm>
#include <cinttypes>

#include "kcl/log.h"
#include "kmsdk/system_reports.h"
#include "kmsdk/system_sessions.h"

namespace kmsdk {

namespace {

namespace prev = fsm::event;

constexpr const char* kPrevCategory = "kmsdk";

void preview_log_event(const system& s, const kcl::smx::event& e) {
  kcl_log_info(kPrevCategory, "kmsdk::system", "on_event: %s, kmsdk::system=[0x%" PRIxPTR "]", e.name(),
               reinterpret_cast<uintptr_t>(&s));
}

}  // namespace

bool sdk_handlers::serve_preview(system& s, int id, const kcl::smx::event& e) {
  switch (id) {
    case prev::api::start_local_video::id:
      preview_log_event(s, e);
      start_local_video(static_cast<const prev::api::start_local_video&>(e), s.queue());
      return true;
    case prev::api::stop_local_video::id:
      preview_log_event(s, e);
      stop_local_video(s);
      return true;
    case prev::api::local_video_snapshot::id: {
      preview_log_event(s, e);
      const bool asked = preview && preview->snapshot(static_cast<const prev::api::local_video_snapshot&>(e).format);
      kcl_log_info(kPrevCategory, "kmsdk::system::local_video_snapshot()", "result=[%d]", asked ? 1 : 0);
      return true;
    }
    case prev::api::video_render::id: {
      preview_log_event(s, e);
      const auto& r = static_cast<const prev::api::video_render&>(e);
      if (preview) preview->render_request(r.operation, r.value);
      return true;
    }
    case prev::api::free_snapshot::id:
      preview_log_event(s, e);
      free_snapshot(static_cast<const prev::api::free_snapshot&>(e).picture);
      return true;
    case prev::rmch::video_snapshot::id:
      preview_log_event(s, e);
      keep_snapshot(s, static_cast<const prev::rmch::video_snapshot&>(e));
      return true;
    default:
      return false;
  }
}

void sdk_handlers::start_local_video(const prev::api::start_local_video& e, kcl::smx::event_queue& queue) {
  // One camera channel at most: the old preview goes before the new opens,
  // and stays gone when the new one fails.
  preview.reset();
  const media_device_info& camera =
      e.device.device_type == 2 && !video_capture.empty() ? video_capture.front() : e.device;
  preview = std::make_unique<local_video_preview>(create_kmdm_video_device(camera), e.render, queue);
}

void sdk_handlers::stop_local_video(system& s) {
  preview.reset();
  local_video_record stopped{3, {0, 0, 0}};
  s.report(22, &stopped);
}

void sdk_handlers::keep_snapshot(system& s, const prev::rmch::video_snapshot& e) {
  const int32_t length = e.picture ? static_cast<int32_t>(e.picture->size()) : 0;
  const uint8_t* bytes = length > 0 ? e.picture->data() : nullptr;
  // The picture stays valid after the report until the application frees
  // it by this address; a picture without bytes has nothing to free.
  if (bytes) snapshots.push_back(e.picture);
  snapshot_record rec{static_cast<int32_t>(from_rmc_pixel_format(static_cast<unsigned>(e.values[0]))), e.values[1],
                      e.values[2], bytes, length};
  s.report(23, &rec);
}

void sdk_handlers::free_snapshot(const void* id) {
  auto it = std::find_if(snapshots.begin(), snapshots.end(),
                         [id](const std::shared_ptr<std::vector<uint8_t>>& k) { return k->data() == id; });
  if (it != snapshots.end()) snapshots.erase(it);
}

}  // namespace kmsdk
