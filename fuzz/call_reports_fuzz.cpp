// libFuzzer entry: SDK reports of any code and content through the call
// layer's callback and its main-thread handlers. The input is a sequence of
// reports: a code byte, a session byte (none, the placed call, an incoming
// session, an unknown one), then the record's integers and texts taken from
// the bytes that follow; texts have any length within the input, pointers
// are null or point at real storage, integers take extreme values.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calls/kmedia_controller.h"
#include "calls/kmedia_report.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_recorder.h"

#include "fnd/paths.h"
#include "fnd/run_loop.h"

namespace {

struct CallReportsFuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t integer() {
    switch (byte() % 6) {
      case 0: return 0;
      case 1: return INT32_MIN;
      case 2: return INT32_MAX;
      case 3: return -1;
      case 4: return byte() % 64;
      default: {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return static_cast<int32_t>(v);
      }
    }
  }
  // A text over the remaining input: its count never passes what is there.
  tag_pod_string text() {
    const uint8_t kind = byte();
    if (kind % 4 == 0) return tag_pod_string{static_cast<uint32_t>(byte()), nullptr};  // null characters
    const size_t left = size - at;
    const size_t length = std::min<size_t>(left, kind);
    tag_pod_string pod{static_cast<uint32_t>(length), reinterpret_cast<const char*>(data + at)};
    at += length;
    return pod;
  }
};

struct CallReportsFuzzDelegate : calls::KMediaControllerDelegate {
  bool mediaControllerDidReceiveCall(calls::KMediaController&, const calls::KMediaCallPtr&) override { return true; }
};

calls::KMediaControllerPtr callReportsFuzzSetUp() {
  static bool once = [] {
    fnd::RunLoop::registerMainThread();
    fnd::Paths::setHome(std::filesystem::temp_directory_path() / "call-reports-fuzz");
    return true;
  }();
  (void)once;
  kmsdk_recorder::Recorder::shared().reset();
  auto controller = calls::KMediaController::create();
  controller->setLoginCredentials(fnd::Dict{{"username", "ann"}, {"mpopResourceId", "r"}});
  return controller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto controller = callReportsFuzzSetUp();
  auto delegate = std::make_shared<CallReportsFuzzDelegate>();
  controller->setDelegate(delegate);
  auto call = controller->startPCToPCCallToUserWithIdentity(calls::KMediaIdentity::identityWithIdentifier(std::string("bob")));
  void* handle = controller->nativeHandle();
  int incoming = 0;
  int unknown = 0;

  CallReportsFuzzInput in{data, size};
  for (int reports = 0; in.more() && reports < 64; ++reports) {
    const int code = static_cast<int8_t>(in.byte()) % 26;
    void* sessions[] = {nullptr, call ? call->nativeHandle() : nullptr, &incoming, &unknown};
    void* session = sessions[in.byte() % 4];
    const bool nullRecord = in.byte() % 16 == 0;

    kmsdk_audio_media_info audio{};
    audio.direction = in.integer();
    audio.capture_devices.count = in.integer();
    kmsdk_video_media_info video{};
    video.direction = in.integer();
    kmsdk_call_status_media media{};
    media.media.audio = in.byte() % 2 ? &audio : nullptr;
    media.media.video = in.byte() % 2 ? &video : nullptr;
    media.media.custom_count = in.integer();
    media.custom_data = in.text();
    kmsdk_call_end_info end{in.integer(), in.text(), in.integer(), in.integer(), in.integer()};

    kmsdk_event_status_data status{in.integer()};
    kmsdk_event_text_data text{in.text()};
    kmsdk_event_audio_data level{in.integer(), in.integer()};
    kmsdk_event_call_status_data state{in.byte() % 13, in.byte() % 2 ? &media : nullptr, in.byte() % 2 ? &end : nullptr};
    kmsdk_event_call_info_data info{in.byte() % 60, in.integer(), in.integer()};
    kmsdk_event_incoming_call_data offer{};
    offer.session = in.byte() % 2 ? &incoming : nullptr;
    for (auto& t : offer.texts) t = in.text();
    offer.call_kind = in.integer();
    offer.offered.video = in.byte() % 2 ? &video : nullptr;
    kmsdk_event_pstn_billing_data billing{in.integer(), in.integer(), in.integer(), in.integer()};
    kmsdk_event_bandwidth_data bandwidth{in.byte(), static_cast<uint32_t>(in.integer()), static_cast<uint32_t>(in.integer())};
    kmsdk_event_local_video_data local{in.byte() % 8, in.integer(), in.integer(), in.integer()};

    void* record = nullptr;
    switch (code) {
      case 1:
      case 3: record = &status; break;
      case 2:
      case 8:
      case 9:
      case 10:
      case 11:
      case 20:
      case 21: record = &text; break;
      case 4: record = &level; break;
      case 5: record = &state; break;
      case 6: record = &info; break;
      case 7: record = &offer; break;
      case 12: record = &billing; break;
      case 18: record = &bandwidth; break;
      case 22: record = &local; break;
      default: record = &status; break;
    }
    calls::KMediaControllerEventCallback(session, code, nullRecord ? nullptr : record, handle);
    // The record is gone before the main thread handles what was copied.
    std::memset(static_cast<void*>(&offer), 0, sizeof offer);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  controller.reset();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  return 0;
}
