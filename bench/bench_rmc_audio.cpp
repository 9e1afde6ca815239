// The audio media component's per-packet paths against the voice engine
// alone: received RTP through rmc_audio_pin_write (handle check, pin, packet
// trace past its first 500 lines, engine) against the engine's
// ReceivedRTPPacket; and a 10 ms engine tick whose packet leaves through the
// RTP output pin and one pin callback, against a tick with a bare transport.
// Both count heap allocations per packet on the calling thread. And a
// voice message converted without real time (the owner's reads, the
// packetiser, the engine's RTP-to-file conversion back to the owner) against
// bare speex_decode_int of the same frames, with the allocations of the
// sender thread for a short and a long message.
#include <benchmark/benchmark.h>

#include <speex/speex.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ratio_reporter.h"
#include "rmc_audio/rmc_audio.h"
#include "vox/voice_engine.h"

namespace {

constexpr int kPackets = 1024;

// PCMU packets of 20 ms with growing sequence numbers and time stamps.
std::vector<std::vector<uint8_t>> pcmu_packets() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kPackets; ++i) {
    std::vector<uint8_t> p(12 + 160, 0xFF);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<uint8_t>(i >> 8);
    p[3] = static_cast<uint8_t>(i);
    const uint32_t ts = static_cast<uint32_t>(i) * 160;
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    p[8] = 0x12;
    p[9] = 0x34;
    p[10] = 0x56;
    p[11] = 0x78;
    out.push_back(std::move(p));
  }
  return out;
}

rmc_audio_codec_list pcmu_list() {
  rmc_audio_codec_list list;
  list.numCodecs = 1;
  list.codecs[0] = {0, "PCMU", 8000, 160, 1, 64000};
  return list;
}

struct Service {
  tag_service_handle* h = nullptr;
  tag_pin_dummy* in = nullptr;
  tag_pin_dummy* out = nullptr;
  // Without a thread of its own the machine runs on the main run loop, so no
  // run-loop thread wakes at each step of the manual clock.
  explicit Service(bool with_input = true, int own_thread = 1) {
    rmc_audio_init();
    rmc_audio_create_info info;
    info.own_thread = own_thread;
    h = rmc_audio_create(&info);
    rmc_audio_start(h);
    rmc_audio_transport_input_pin_info ii;
    if (with_input) in = rmc_audio_create_transport_input_pin(h, &ii);
    rmc_audio_transport_output_pin_info oi;
    oi.rtcp = 0;
    out = rmc_audio_create_transport_output_pin(h, &oi);
    const auto list = pcmu_list();
    if (in) rmc_audio_update_recv_codec(h, in, &list);
    rmc_audio_update_send_codec(h, out, &list);
  }
  ~Service() {
    rmc_audio_stop(h);
    rmc_audio_destroy(h);
  }
};

struct BareEngine {
  VoxVoiceEngine* engine = VoxVoiceEngine::Create();
  VoxVEBase* base = VoxVEBase::GetInterface(engine);
  VoxVENetwork* net = VoxVENetwork::GetInterface(engine);
  VoxVECodec* codec = VoxVECodec::GetInterface(engine);
  int ch = -1;
  BareEngine() {
    base->Init();
    ch = base->CreateChannel();
    Vox_CodecInst c{0, "PCMU", 8000, 160, 1, 64000};
    codec->SetRecPayloadType(ch, c);
    codec->SetSendCodec(ch, c);
  }
  ~BareEngine() {
    base->DeleteChannel(ch);
    codec->Release();
    net->Release();
    base->Terminate();
    base->Release();
    VoxVoiceEngine::Delete(engine);
  }
};

void BM_PinWriteRtp(benchmark::State& state) {
  Service s;
  const auto packets = pcmu_packets();
  size_t i = 0;
  for (int k = 0; k < 600; ++k) {  // past the packet trace's first 500 lines
    rmc_data d{static_cast<int>(packets[i].size()), packets[i].data()};
    rmc_audio_pin_write(s.in, &d, 0);
    i = (i + 1) % packets.size();
  }
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    rmc_data d{static_cast<int>(packets[i].size()), packets[i].data()};
    benchmark::DoNotOptimize(rmc_audio_pin_write(s.in, &d, 0));
    i = (i + 1) % packets.size();
  }
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PinWriteRtp);

void BM_EngineReceivedRtp(benchmark::State& state) {
  BareEngine e;
  const auto packets = pcmu_packets();
  size_t i = 0;
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.net->ReceivedRTPPacket(e.ch, packets[i].data(), static_cast<int>(packets[i].size())));
    i = (i + 1) % packets.size();
  }
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineReceivedRtp);

void take_all(int, void* data, void*) {
  auto* w = static_cast<rmc_ed_write_data*>(data);
  w->written = w->length;
}

class BareTransport final : public Vox_transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

void BM_TickThroughOutputPin(benchmark::State& state) {
  fnd::ManualClock clock;
  Service s(false, 0);  // the sending side alone, as the reference has it
  rmc_audio_register_pin_callback(s.h, s.out, take_all, nullptr);
  rmc_audio_pin_start(s.h, s.out);
  rmc_audio_count_codecs(s.h);
  for (int k = 0; k < 600; ++k) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  rmc_audio_pin_stop(s.h, s.out);
}
BENCHMARK(BM_TickThroughOutputPin);

void BM_TickBareTransport(benchmark::State& state) {
  fnd::ManualClock clock;
  BareEngine e;
  BareTransport transport;
  e.net->SetExternalTransport(e.ch, true, transport);
  e.base->StartSend(e.ch);
  for (int k = 0; k < 600; ++k) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  e.base->StopSend(e.ch);
  e.net->SetExternalTransport(e.ch, false, transport);
}
BENCHMARK(BM_TickBareTransport);

// ---- voice messages ----

constexpr int kSpeexFrameBytes = 38;

// Frames of a 440 Hz tone at 15 kbit/s (38 bytes per 20 ms).
std::vector<std::vector<uint8_t>> speex_tone_frames(int frames) {
  void* enc = speex_encoder_init(&speex_nb_mode);
  int quality = 8;
  speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<std::vector<uint8_t>> out;
  int16_t pcm[160];
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 160; ++i) {
      pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * (f * 160 + i) / 8000));
    }
    speex_bits_reset(&bits);
    speex_encode_int(enc, pcm, &bits);
    std::vector<uint8_t> b(64);
    speex_bits_write(&bits, reinterpret_cast<char*>(b.data()), static_cast<int>(b.size()));
    b.resize(kSpeexFrameBytes);
    out.push_back(std::move(b));
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return out;
}

void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A version-2 "K!VM" file, five frames per packet.
std::vector<uint8_t> voice_message(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out = {'K', '!', 'V', 'M', '2', 0, 0, 0, 0, 0};
  put_le(out, 97, 4);
  put_le(out, 0, 4);
  put_le(out, static_cast<uint32_t>(frames.size() * 20), 4);
  put_le(out, 1, 4);
  for (size_t f = 0; f < frames.size(); f += 5) {
    const size_t n = std::min<size_t>(5, frames.size() - f);
    out.push_back(0x12);
    put_le(out, static_cast<uint32_t>(n * kSpeexFrameBytes), 2);
    put_le(out, 0, 3);
    for (size_t i = f; i < f + n; ++i) out.insert(out.end(), frames[i].begin(), frames[i].end());
  }
  return out;
}

// This process's processor time so far, every thread, in seconds.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct MessageOwner {
  const std::vector<uint8_t>* file = nullptr;
  uint64_t pcm_goal = 0;  // PCM bytes that make the message converted, once its end is reported
  size_t offset = 0;  // the reading thread only (the machine's, then the sender's)
  std::atomic<uint64_t> written{0};
  std::atomic<int> ends{0};
  std::thread::id reader;
  uint64_t sender_start = 0;
  std::atomic<uint64_t> sender_allocations{0};
  std::atomic<bool> reading{false};
  double first_read_cpu = 0;  // the process's processor time at the first read; written before `reading` is set
  // The process's processor time once the message was converted; set once,
  // by the callback that saw it done, which wakes the waiting thread.
  std::mutex done_mutex;
  std::condition_variable done_changed;
  double done_cpu = -1;

  void note_progress() {
    if (ends.load() == 0 || written.load() < pcm_goal) return;
    const double now = process_cpu_seconds();
    {
      std::lock_guard lock(done_mutex);
      if (done_cpu >= 0) return;
      done_cpu = now;
    }
    done_changed.notify_all();
  }
  // The processor time from the first read until the message was converted.
  double wait_converted() {
    std::unique_lock lock(done_mutex);
    done_changed.wait(lock, [&] { return done_cpu >= 0; });
    return done_cpu - first_read_cpu;
  }

  static void callback(int code, void* data, void* context) {
    auto* self = static_cast<MessageOwner*>(context);
    if (code == rmc_pin_event_read_data) {
      if (!self->reading.load()) {
        self->first_read_cpu = process_cpu_seconds();
        self->reading = true;
      }
      if (std::this_thread::get_id() != self->reader) {
        self->reader = std::this_thread::get_id();
        self->sender_start = tAllocations;
      }
      auto* w = static_cast<rmc_ed_write_data*>(data);
      const size_t n = std::min(static_cast<size_t>(w->length), self->file->size() - self->offset);
      std::memcpy(const_cast<void*>(w->data), self->file->data() + self->offset, n);
      self->offset += n;
      w->written = static_cast<int>(n);
    } else if (code == rmc_event_stream_write) {
      auto* w = static_cast<rmc_ed_write_data*>(data);
      self->written += static_cast<uint64_t>(w->length);
      w->written = w->length;
      self->note_progress();
    } else if (code == rmc_pin_event_end_of_stream) {
      self->sender_allocations = tAllocations - self->sender_start;
      self->ends++;
      self->note_progress();
    }
  }
};

void BM_VoiceMessageConvert(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto frames = speex_tone_frames(seconds * 50);
  const auto file = voice_message(frames);
  rmc_audio_init();
  rmc_audio_create_info info;
  info.own_thread = 1;
  info.real_time = 0;
  tag_service_handle* h = rmc_audio_create(&info);
  MessageOwner owner;
  owner.file = &file;
  rmc_audio_register_callback(h, MessageOwner::callback, &owner);
  rmc_audio_start(h);
  rmc_audio_auxout_pin_info aux;
  tag_pin_dummy* out = rmc_audio_create_auxout_pin(h, &aux);
  rmc_audio_pin_start(h, out);
  const uint64_t pcm_bytes = static_cast<uint64_t>(seconds) * 16000 * 2;
  owner.pcm_goal = pcm_bytes * 99 / 100;
  uint64_t allocations = 0;
  for (auto _ : state) {
    owner.offset = 0;
    owner.written = 0;
    owner.ends = 0;
    owner.reader = {};
    owner.reading = false;
    {
      std::lock_guard lock(owner.done_mutex);
      owner.done_cpu = -1;
    }
    rmc_audio_local_play_pin_info lp;
    lp.format = 5;
    lp.position_interval = 1000;  // as a player asks for them
    tag_pin_dummy* pin = rmc_audio_create_local_play_pin(h, &lp);
    // Timed from the pin's first read (its header) until the whole message
    // is converted: its end reported and its PCM arrived. Creating, starting
    // and releasing the pin are the machine's round trips, not the conversion.
    // The time is the process's processor time (every thread's) meanwhile:
    // the conversion passes through three threads, whose hand-overs a busy
    // machine would otherwise time. This thread sleeps until it is done.
    rmc_audio_pin_start(h, pin);
    state.SetIterationTime(owner.wait_converted());
    allocations = owner.sender_allocations.load();
    rmc_audio_pin_stop(h, pin);
    rmc_audio_release_pin(h, pin);
  }
  state.counters["sender_allocs_per_message"] = benchmark::Counter(static_cast<double>(allocations));
  bench::timedOn(state, "process CPU");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
  rmc_audio_stop(h);
  rmc_audio_destroy(h);
}
BENCHMARK(BM_VoiceMessageConvert)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseManualTime();

// The engine's own part of that road: the same frames as RTP packets
// straight into ConvertRTPToFile, until their PCM has been written.
class CountingStream final : public OutStream {
 public:
  bool Write(const void*, int len) override {
    bool reached = false;
    {
      std::lock_guard lock(mutex_);
      bytes_ += static_cast<uint64_t>(len);
      reached = bytes_ >= goal_;
    }
    if (reached) reached_.notify_all();
    return true;
  }
  // Counts from zero again.
  void restart() {
    std::lock_guard lock(mutex_);
    bytes_ = 0;
  }
  // Sleeps until `goal` bytes have been written since the restart (a wait
  // that polled would be counted in the process's processor time).
  void wait_for(uint64_t goal) {
    std::unique_lock lock(mutex_);
    goal_ = goal;
    reached_.wait(lock, [&] { return bytes_ >= goal_; });
    goal_ = UINT64_MAX;
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  uint64_t bytes_ = 0;
  uint64_t goal_ = UINT64_MAX;
};

void BM_EngineConvertBare(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto frames = speex_tone_frames(seconds * 50);
  std::vector<std::vector<uint8_t>> packets;
  for (size_t n = 0; n < frames.size(); ++n) {
    std::vector<uint8_t> p = {0x80, 98, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0, 0, 0, 1, 2, 3, 4};
    const auto ts = static_cast<uint32_t>(n * 160);
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    p.insert(p.end(), frames[n].begin(), frames[n].end());
    packets.push_back(std::move(p));
  }
  BareEngine e;
  VoxVEFile* file = VoxVEFile::GetInterface(e.engine);
  Vox_CodecInst speex{98, "speex", 8000, 160, 1, 15200};
  e.codec->SetRecPayloadType(e.ch, speex);
  CountingStream out;
  file->InitRTPToPCMConversion(e.ch, &out, 0, nullptr);
  const uint64_t pcm_bytes = static_cast<uint64_t>(seconds) * 16000 * 2;
  uint64_t allocations = 0;
  for (auto _ : state) {
    out.restart();
    file->StartRTPToFileConversion(e.ch);
    const uint64_t before = tAllocations;
    for (size_t n = 0; n < packets.size(); ++n) {
      file->ConvertRTPToFile(e.ch, packets[n].data(), static_cast<int>(packets[n].size()),
                             static_cast<unsigned>(n * 20 + 20));
    }
    file->ConvertRTPToFile(e.ch, nullptr, 0, static_cast<unsigned>(packets.size() * 20));
    allocations = tAllocations - before;
    out.wait_for(pcm_bytes * 99 / 100);
    file->StopRTPToFileConversion(e.ch);
  }
  file->Release();
  state.counters["engine_allocs_per_message"] = benchmark::Counter(static_cast<double>(allocations));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
// The engine converts on a thread of its own: timed by the process's
// processor time, as the message through the pin is.
BENCHMARK(BM_EngineConvertBare)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SpeexDecodeBare(benchmark::State& state) {
  const auto frames = speex_tone_frames(static_cast<int>(state.range(0)) * 50);
  void* dec = speex_decoder_init(&speex_nb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  int16_t pcm[160];
  for (auto _ : state) {
    for (const auto& f : frames) {
      speex_bits_read_from(&bits, reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
      speex_decode_int(dec, &bits, pcm);
      benchmark::DoNotOptimize(pcm);
    }
  }
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
// One thread's decoding, timed as the message it is compared with.
BENCHMARK(BM_SpeexDecodeBare)->Arg(60)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // The voice message pairs run on one core, their threads taking turns (see
  // bench/ratio_reporter.h), as their work passes between threads.
  return bench::runWithRatios(argc, argv,
                              {{"BM_PinWriteRtp", "BM_EngineReceivedRtp", 1.2},
                               {"BM_TickThroughOutputPin", "BM_TickBareTransport", 1.1},
                               {"BM_VoiceMessageConvert/60/manual_time", "BM_SpeexDecodeBare/60/process_time", 1.5, true, true},
                               {"BM_VoiceMessageConvert/60/manual_time", "BM_EngineConvertBare/60/process_time", 1.2, true, true}});
}
