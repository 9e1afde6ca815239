// The SDK callback: copies each report off the SDK's records under the
// callback lock and hands it to the main loop.
#include "calls/kmedia_report.h"

#include <map>
#include <mutex>

#include "base/session_logger.h"
#include "calls/kmedia_additions.h"
#include "kmsdk/kmsdk.h"

#include "fnd/run_loop.h"

namespace calls {

namespace {

// Held for the whole of every callback, so reports are copied one at a time.
// The process-wide pieces below are never destroyed: the SDK's thread and
// the shared controller may still use them while statics go at exit.
std::mutex& kmediaCallbackLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Which sink handles the reports of which service.
struct KMediaSinkRegistry {
  std::mutex mutex;
  std::map<tag_service_handle*, std::weak_ptr<KMediaReportSink>> sinks;
};

KMediaSinkRegistry& kmediaSinks() {
  static auto* registry = new KMediaSinkRegistry;
  return *registry;
}

// Reports copied on the SDK's thread and not yet handled on the main loop.
// One source on the main loop drains them in order; its signals coalesce,
// and the two vectors keep their capacity, so a steady stream of reports
// allocates nothing per report.
struct KMediaReportQueue {
  std::mutex mutex;
  std::vector<KMediaReport> pending;
  std::vector<KMediaReport> draining;  // main thread only
  std::shared_ptr<fnd::RunLoopSource> source;
};

KMediaReportQueue& kmediaReportQueue() {
  static auto* queue = new KMediaReportQueue;
  return *queue;
}

std::shared_ptr<KMediaReportSink> kmediaSinkFor(tag_service_handle* handle) {
  KMediaSinkRegistry& registry = kmediaSinks();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.sinks.find(handle);
  return found == registry.sinks.end() ? nullptr : found->second.lock();
}

void kmediaDrainReports() {
  KMediaReportQueue& queue = kmediaReportQueue();
  {
    std::lock_guard lock(queue.mutex);
    std::swap(queue.pending, queue.draining);
  }
  // Reports mostly come in runs from one service: its sink is looked up
  // once per run, and held (alive) while the run is handled.
  tag_service_handle* service = nullptr;
  std::shared_ptr<KMediaReportSink> sink;
  bool looked = false;
  for (const KMediaReport& report : queue.draining) {
    if (!looked || report.service != service) {
      service = report.service;
      sink = kmediaSinkFor(service);
      looked = true;
    }
    if (sink) sink->handleReport(report);
  }
  queue.draining.clear();
}

// Called with the callback lock held.
void kmediaPostReport(KMediaReport&& report) {
  KMediaReportQueue& queue = kmediaReportQueue();
  std::shared_ptr<fnd::RunLoopSource> source;
  {
    std::lock_guard lock(queue.mutex);
    if (!queue.source) {
      queue.source = fnd::RunLoopSource::create(&kmediaDrainReports);
      queue.source->attach(fnd::RunLoop::main());
    }
    // Only the first report of a batch signals: the drain that one signal
    // brings takes every report queued until it runs.
    if (queue.pending.empty()) source = queue.source;
    queue.pending.push_back(std::move(report));
  }
  if (source) source->signal();
}

}  // namespace

namespace {

std::string kmediaReportText(const tag_pod_string& text, KPODEncoding encoding) {
  // Malformed UTF-8 keeps its bytes as Latin-1 would read them: the text
  // stays readable and never holds more than was counted.
  if (auto s = stringWithKPODString(text, encoding)) return *s;
  return *stringWithKPODString(text, KPODEncoding::Latin1);
}

bool kmediaOffersVideo(const kmsdk_media_info_list& media) {
  return media.video && (media.video->direction == 4 || media.video->direction == 2);
}

}  // namespace

bool kmediaReportFromRecord(void* session, int code, const void* data, KMediaReport& out) {
  out = KMediaReport{};
  out.code = code;
  out.session = session;
  if (!data) return false;
  switch (code) {
    case 1:
    case 3:
      out.status = static_cast<const kmsdk_event_status_data*>(data)->status;
      return true;
    case 2:
      out.text = kmediaReportText(static_cast<const kmsdk_event_text_data*>(data)->text, KPODEncoding::Latin1);
      return true;
    case 4: {
      const auto* audio = static_cast<const kmsdk_event_audio_data*>(data);
      out.status = audio->operation;
      out.values[0] = audio->level;
      return true;
    }
    case 5: {
      const auto* report = static_cast<const kmsdk_event_call_status_data*>(data);
      out.status = report->state;
      if (report->state == kmsdk_call_connected && report->media) {
        out.isVideoCall = kmediaOffersVideo(report->media->media);
      }
      if (report->state == kmsdk_call_ended && report->end_info) {
        out.reason = report->end_info->reason;
      }
      return true;
    }
    case 6: {
      const auto* info = static_cast<const kmsdk_event_call_info_data*>(data);
      out.status = info->code;
      out.values[0] = info->value1;
      out.values[1] = info->value2;
      return true;
    }
    case 7: {
      // Only owned copies cross to the main thread: the record's texts and
      // media are the SDK's and gone once this call returns.
      const auto* incoming = static_cast<const kmsdk_event_incoming_call_data*>(data);
      out.incomingSession = incoming->session;
      out.text = kmediaReportText(incoming->texts[0], KPODEncoding::UTF8);
      out.kind = incoming->call_kind;
      out.offeredVideo = incoming->offered.video != nullptr;
      return true;
    }
    case 8:
    case 9:
    case 11:
      out.text = kmediaReportText(static_cast<const kmsdk_event_text_data*>(data)->text, KPODEncoding::UTF8);
      return true;
    case 12: {
      const auto* billing = static_cast<const kmsdk_event_pstn_billing_data*>(data);
      out.values[0] = billing->minutes_remaining;
      out.values[1] = billing->call_charged;
      out.values[2] = billing->session_limit;
      out.values[3] = billing->charge_rate;
      return true;
    }
    case 18: {
      const auto* bandwidth = static_cast<const kmsdk_event_bandwidth_data*>(data);
      out.status = bandwidth->status ? 1 : 0;
      return true;
    }
    case 22: {
      const auto* video = static_cast<const kmsdk_event_local_video_data*>(data);
      out.status = video->kind;
      out.values[0] = video->value1;
      out.values[1] = video->value2;
      out.values[2] = video->value3;
      return true;
    }
    default:
      return false;
  }
}

void registerKMediaReportSink(tag_service_handle* handle, const std::weak_ptr<KMediaReportSink>& sink) {
  KMediaSinkRegistry& registry = kmediaSinks();
  std::lock_guard lock(registry.mutex);
  registry.sinks[handle] = sink;
}

void unregisterKMediaReportSink(tag_service_handle* handle) {
  KMediaSinkRegistry& registry = kmediaSinks();
  std::lock_guard lock(registry.mutex);
  registry.sinks.erase(handle);
}

void KMediaControllerEventCallback(void* session, int code, void* data, void* context) {
  std::lock_guard lock(kmediaCallbackLock());
  auto* handle = static_cast<tag_service_handle*>(context);
  if (code == kmsdk_event_call_status && data) {
    const auto* report = static_cast<const kmsdk_event_call_status_data*>(data);
    if (report->state == kmsdk_call_media_update) {
      // The peer changes the media of the call: agreed at once, on this
      // thread; the main thread hears nothing of it.
      KM_SESSION_LOG(3, "Media Update Requested Remotely");
      const kmsdk_media_info_list none{};
      kmsdk_accept_update(handle, session, report->media ? &report->media->media : &none);
      return;
    }
  }
  KMediaReport report;
  if (!kmediaReportFromRecord(session, code, data, report)) return;
  report.service = handle;
  kmediaPostReport(std::move(report));
}

}  // namespace calls
