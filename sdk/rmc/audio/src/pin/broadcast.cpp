// File broadcasts: two channels of the pin, the pin as the out-channel's
// transport, the conference with the call channel and the monitor thread.
#include "pin/broadcast.h"

#include <algorithm>

#include "common.h"
#include "conference.h"
#include "pin/file_events.h"
#include "kcl/sys/system.h"
#include "vox_audio_eng.h"

namespace rmc_audio::pin {

namespace {

constexpr int kBroadcastPollMs = 50;

// Maps the info's format to the engine's file format: 0 is 16 kHz PCM, 1 and 4 are both read as
// WAV, and any other value, such as 2, counts as compressed.
int broadcast_file_format(int format) {
  if (format == 0) return kVoxFileFormatPcm16kHz;
  if (format == 1 || format == 4) return kVoxFileFormatWav;
  return kVoxFileFormatCompressed;
}

}  // namespace

broadcast::broadcast(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb)
    : input(cfg, kBroadcast), info_(info), callback_(std::move(cb)), conference_(cfg.conference) {}

void broadcast::report_end_of_stream() { file_events::end_of_stream(callback_, type_, handle()); }

void broadcast::report_position(int position, int duration) {
  file_events::position(callback_, type_, handle(), position, duration);
}

// ---- play_broadcast ----

play_broadcast::play_broadcast(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb)
    : broadcast(cfg, info, std::move(cb)), timing_(current_file_timing()) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVENetwork> net(engine());
  // Each failure below gives back what was created so far, because the destructor does not run for
  // an object whose constructor raised.
  in_channel_ = base->CreateChannel();
  if (in_channel_ == -1) RMCA_RAISE("%s", "unable to create in-channel");
  out_channel_ = base->CreateChannel();
  if (out_channel_ == -1) {
    base->DeleteChannel(in_channel_);
    in_channel_ = -1;
    RMCA_RAISE("%s", "unable to create out-channel");
  }
  if (net->SetExternalTransport(out_channel_, true, *this) != 0) {
    base->DeleteChannel(out_channel_);
    base->DeleteChannel(in_channel_);
    in_channel_ = out_channel_ = -1;
    RMCA_RAISE("%s", "VoxVE_SetSendTransport failed");
  }
  transport_registered_ = true;
}

// The undo must run at this level, as the base destructor cannot reach this override. After a
// detach manager_ is null and the channels are already gone.
play_broadcast::~play_broadcast() {
  stopped_ = true;
  wake_.set();
  monitor_thread_.reset();
  if (manager_) undo_registrations();
}

void play_broadcast::undo_registrations() {
  // Also after a start that failed half-way: nothing of the engine may call
  // a pin that is going away, and its channels go with it.
  if (in_channel_ < 0 && out_channel_ < 0) return;
  quiet();
  if (auto* base = VoxVEBase::GetInterface(engine())) {
    if (out_channel_ >= 0) base->DeleteChannel(out_channel_);
    RMCA_INFO("%s", "channel deleted");
    if (in_channel_ >= 0) base->DeleteChannel(in_channel_);
    RMCA_INFO("%s", "exit");
    base->Release();
  }
  // Marks the work as done, so a later call, such as the one from ~play_broadcast after
  // ~mp3_broadcast, returns at once.
  in_channel_ = out_channel_ = -1;
}

void play_broadcast::quiet() {
  // Set before the wake: the monitor tests stopped_ when it wakes and would otherwise take the
  // wake for the end of the data. SendPacket and SendRTCPPacket also drop their packets from here
  // on.
  stopped_ = true;
  wake_.set();
  monitor_thread_.reset();
  VoxVoiceEngine* e = engine();
  VoxVEBase* base = VoxVEBase::GetInterface(e);
  if (in_conference_) {
    if (base) base->SetConferenceStatus(in_channel_, false, false, false);
    if (conference_) conference_->leave();
    in_conference_ = false;
  }
  if (auto* file = VoxVEFile::GetInterface(e)) {
    file->StopPlayingFileAsMicrophone(out_channel_);
    file->Release();
  }
  if (base) {
    base->StopSend(out_channel_);
    base->StopPlayout(out_channel_);
    base->StopListen(out_channel_);
  }
  if (transport_registered_) {
    if (auto* net = VoxVENetwork::GetInterface(e)) {
      net->SetExternalTransport(out_channel_, false, *this);
      net->Release();
    }
    transport_registered_ = false;
  }
  if (base) {
    base->StopPlayout(in_channel_);
    base->StopListen(in_channel_);
    base->Release();
  }
}

// Builds the path from its receiving end: first the in-channel, then transport, codec and sending
// on the out-channel, then conference, file and monitor. A failure returns midway and leaves what
// was started for quiet() to undo.
rmc_error_code play_broadcast::start_me() {
  RMCA_INFO("%s", "enter");
  stopped_ = false;
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVECodec> codec(engine());
  vox_if<VoxVEFile> file(engine());
  vox_if<VoxVENetwork> net(engine());
  Vox_CodecInst send{};
  // The call's own send codec serves both channels, so the in-channel knows the payload type of
  // what the out-channel sends.
  if (codec->GetSendCodec(channel_, send) != 0) {
    RMCA_ERROR("VoxVE_GetCurrentSendCodec failed: error=%d", base->LastError());
    return static_cast<rmc_error_code>(2);
  }
  RMCA_INFO("VoxVE_GetCurrentSendCodec: codec=[%s]", send.plname);
  codec->SetRecPayloadType(in_channel_, send);
  base->StartListen(in_channel_);
  base->StartPlayout(in_channel_);
  // A restart registers the transport that the last stop removed.
  if (!transport_registered_) {
    if (net->SetExternalTransport(out_channel_, true, *this) != 0) {
      RMCA_ERROR("VoxVE_SetSendTransport failed: error=%d", base->LastError());
      return static_cast<rmc_error_code>(2);
    }
    transport_registered_ = true;
  }
  if (codec->SetSendCodec(out_channel_, send) == -1) {
    RMCA_ERROR("VoxVE_SetSendCodec failed: error=%d", base->LastError());
    return static_cast<rmc_error_code>(2);
  }
  if (base->StartSend(out_channel_) != 0) {
    RMCA_ERROR("VoxVE_StartSend failed: error=%d", base->LastError());
    return static_cast<rmc_error_code>(2);
  }
  if (!in_conference_) {
    if (conference_) conference_->join();
    base->SetConferenceStatus(in_channel_, true, false, false);
    in_conference_ = true;
  }
  file->StartPlayingFileAsMicrophone(out_channel_, static_cast<InStream*>(this), false,
                                     broadcast_file_format(info_.format), info_.volume_scale);
  monitor_thread_.reset();
  wake_.wait(0);  // a wake-up left from an earlier play
  // Started after the file, because the monitor takes a channel that plays no file for the end of
  // the sound.
  monitor_thread_ = std::make_unique<kcl::sys::thread_functor>([this] { monitor(); });
  return rmc_error_none;
}

// With start 500, interval 1000 and duration 2000 it reports 500 at once, 1500 after 1000 ms and
// 2000 after 1500 ms; then more is false and it only polls until the file has stopped. With an
// interval of 0 only the start position is reported.
void play_broadcast::monitor() {
  // Positions follow the clock from the start; a sound of known length ends
  // its reports at that length, and the kit is asked at least every 50 ms
  // once the owner's data has ended.
  const int start = info_.start_position;
  const int interval = info_.position_interval;
  const int duration = duration_.load();
  const uint32_t t0 = timing_.now();
  int64_t target = interval;  // ms after t0 of the next report
  bool more = interval > 0 && (duration == 0 || start < duration);
  bool ending = false;
  try {
    report_position(start, duration);
    for (;;) {
      // Unsigned 32-bit subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10
      // gives 32 ms.
      const int64_t elapsed = static_cast<uint32_t>(timing_.now() - t0);
      int wait = kBroadcastPollMs;
      // While reports remain and no wake has come, the thread sleeps up to the next report, but at
      // least 50 ms: target 1000 at 300 ms elapsed gives 700.
      if (more && !ending) wait = static_cast<int>(std::clamp<int64_t>(target - elapsed, kBroadcastPollMs, INT32_MAX));
      const bool woke = timing_.wait(wake_, wait);
      if (stopped_.load()) break;
      // A wake without stopped_ means the data has run out. The engine may still be playing what
      // it has, so this only turns on the short polling.
      if (woke) {
        ending = true;
        continue;
      }
      VoxVEFile* file = VoxVEFile::GetInterface(engine());
      if (!file) RMCA_RAISE("%s", "unable to get Vox interface");
      const int playing = file->IsPlayingFileAsMicrophone(out_channel_);
      file->Release();
      if (playing == 0) {
        report_end_of_stream();
        break;
      }
      if (!more || static_cast<uint32_t>(timing_.now() - t0) < target) continue;
      int64_t position = start + target;
      if (duration != 0 && position >= duration) {
        position = duration;
        more = false;
      }
      report_position(static_cast<int>(position), duration);
      target += interval;
      // Pulls the last report forward to the end of the sound: start 500, target 2000 and duration
      // 2000 give target 1500.
      if (duration != 0 && start + target > duration) target = duration - start;
    }
  } catch (const std::exception& e) {
    // An exception from the owner's callback or the engine ends the monitor, and the owner is told
    // that the stream has ended.
    RMCA_ERROR("monitor: %s", e.what());
    report_end_of_stream();
  }
}

int play_broadcast::Read(void* buf, int len) {
  return file_events::read(callback_, type_, handle(), buf, len, "virtual int rmc_audio::pin::play_broadcast::Read(void*, int)");
}

// Called by the engine as the out-channel's transport. len is returned even for a dropped packet,
// so the engine sees it as sent.
int play_broadcast::SendPacket(int, const void* data, int len) {
  if (!stopped_.load()) {
    if (auto* net = VoxVENetwork::GetInterface(engine())) {
      net->ReceivedRTPPacket(in_channel_, data, len);
      net->Release();
    }
  }
  return len;
}

int play_broadcast::SendRTCPPacket(int, const void* data, int len) {
  if (!stopped_.load()) {
    if (auto* net = VoxVENetwork::GetInterface(engine())) {
      net->ReceivedRTCPPacket(in_channel_, data, len);
      net->Release();
    }
  }
  return len;
}

void play_broadcast::set_volume_scale(float scale) {
  vox_if<VoxVEFile> file(engine());
  file->ScaleFileAsMicrophonePlayout(out_channel_, scale);
}

bool play_broadcast::stop_me() {
  RMCA_INFO("%s", "play_broadcast::stop_me");
  quiet();
  return true;
}

// ---- mp3_broadcast ----

mp3_broadcast::~mp3_broadcast() {
  // The engine stops reading before the adapter goes.
  stopped_ = true;
  wake_.set();
  // Not left to ~play_broadcast: by then the adapter is gone and an engine read would reach
  // play_broadcast::Read.
  if (manager_) undo_registrations();
  adapter_.reset();
}

rmc_error_code mp3_broadcast::start_me() {
  RMCA_INFO("%s", "enter");
  // Adapter and duration must be ready before the base starts: the engine may read at once, and
  // monitor() loads duration_ a single time.
  adapter_ = std::make_unique<kcl::mp3::wav_reader>(
      [this](uint8_t* buf, size_t bytes) {
        // The qualified call asks the owner for data; a plain Read would come back to the adapter.
        // Requests are capped at 1 MiB so the size fits an int, and a negative count becomes 0.
        const int n = play_broadcast::Read(buf, static_cast<int>(std::min<size_t>(bytes, 1 << 20)));
        return static_cast<size_t>(n > 0 ? n : 0);
      },
      info_.length, info_.start_position, 1.0);
  handed_over_ = 0;
  duration_ = static_cast<int>(std::min<uint64_t>(adapter_->format().length_ms, INT32_MAX));
  return play_broadcast::start_me();
}

int mp3_broadcast::Read(void* buf, int len) {
  const size_t n = adapter_ && len > 0 ? adapter_->read(static_cast<uint8_t*>(buf), static_cast<size_t>(len)) : 0;
  handed_over_ += n;
  // The data has run out (or all of it is with the kit, which may not ask
  // again): from now on the monitor asks the kit every 50 ms.
  if (n == 0 || (adapter_ && handed_over_ >= kcl::mp3::wav_reader::header_size + adapter_->data_size())) wake_.set();
  return static_cast<int>(n);
}

bool mp3_broadcast::stop_me() {
  RMCA_INFO("%s", "enter");
  // The base stop comes first because it ends the engine's reading; only then may the adapter go.
  play_broadcast::stop_me();
  adapter_.reset();
  return true;
}

}  // namespace rmc_audio::pin
