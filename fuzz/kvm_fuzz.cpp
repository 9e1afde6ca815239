// libFuzzer entry: any bytes as a voice-message file ("K!VM" header, packet
// headers, lengths and frames) handed by its owner to a voice-message pin of
// a non-real-time service, whose frames go through the engine's RTP-to-file
// conversion back to the owner. Every input ends in a result code (a failed
// start, an error or the end of the message); nothing may read past a buffer.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "rmc_audio/rmc_audio.h"

namespace {

struct KvmOwner {
  std::mutex mutex;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  std::atomic<int> outcomes{0};

  static void callback(int code, void* record, void* context) {
    auto* self = static_cast<KvmOwner*>(context);
    if (code == rmc_pin_event_read_data) {
      auto* w = static_cast<rmc_ed_write_data*>(record);
      std::lock_guard lock(self->mutex);
      const size_t n = std::min(static_cast<size_t>(w->length > 0 ? w->length : 0), self->size - self->offset);
      if (n > 0) std::memcpy(const_cast<void*>(w->data), self->data + self->offset, n);
      self->offset += n;
      w->written = static_cast<int>(n);
    } else if (code == rmc_event_stream_write) {
      auto* w = static_cast<rmc_ed_write_data*>(record);
      w->written = w->length;
    } else if (code == rmc_pin_event_error || code == rmc_pin_event_end_of_stream) {
      self->outcomes++;
    }
  }
};

struct Service {
  tag_service_handle* service = nullptr;
  KvmOwner owner;

  Service() {
    rmc_audio_init();
    rmc_audio_create_info info;
    info.own_thread = 1;
    info.real_time = 0;  // frames go as fast as they are read
    service = rmc_audio_create(&info);
    rmc_audio_register_callback(service, KvmOwner::callback, &owner);
    rmc_audio_start(service);
    rmc_audio_auxout_pin_info aux;
    rmc_audio_create_auxout_pin(service, &aux);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service s;
  {
    std::lock_guard lock(s.owner.mutex);
    s.owner.data = data;
    s.owner.size = size;
    s.owner.offset = 0;
  }
  s.owner.outcomes = 0;
  rmc_audio_local_play_pin_info info;
  info.format = 5;
  info.position_interval = 100;
  tag_pin_dummy* pin = rmc_audio_create_local_play_pin(s.service, &info);
  if (!pin) return 0;
  rmc_audio_pin_start(s.service, pin);
  rmc_audio_count_codecs(s.service);  // the start has run
  // The sender ends by itself with an error or the end of the message.
  for (int i = 0; i < 2000 && s.owner.outcomes.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  rmc_audio_pin_stop(s.service, pin);
  rmc_audio_release_pin(s.service, pin);
  std::lock_guard lock(s.owner.mutex);
  s.owner.data = nullptr;
  s.owner.size = 0;
  return 0;
}
