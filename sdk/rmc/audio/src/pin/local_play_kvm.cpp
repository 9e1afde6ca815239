// The voice-message pin: the "K!VM" header and packet headers, frames read
// from the owner and handed to the engine through KRaw2Rtp; and the
// voice-message broadcast over an inner real-time pin.
#include <strings.h>

#include <cstring>

#include "common.h"
#include "conference.h"
#include "pin/voice_message.h"
#include "vox_audio_eng.h"

namespace rmc_audio::pin {

namespace {

// Plays a voice message by parsing its container on a sender thread. start_me reads the header,
// picks the codec, opens playout or conversion and starts the thread. There KRaw2Rtp::run takes
// frames from packet_source and gives finished packets to packet_sink, which feeds the network
// interface in real time and RTP-to-file conversion otherwise. The parsing state is the thread's
// while it runs, so end_sender comes before any reset or release. kvm_broadcast wraps a real-time
// pin, passes its events on as its own and adds the conference.
uint32_t kvm_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// This code is looked up by codec name in start_me; lower ones are taken as payload types.
constexpr uint32_t kSpeexCode = 97;

}  // namespace

local_play_kvm::local_play_kvm(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb,
                               bool real_time)
    : local_play(cfg, info, std::move(cb)),
      real_time_(real_time),
      own_channel_(real_time),
      kit_channel_(cfg.channel),
      timing_(current_file_timing()) {
  // A real-time pin plays on a channel of its own; otherwise the configured channel is used, and
  // own_channel_ keeps undo_registrations from deleting that one.
  if (real_time_) {
    vox_if<VoxVEBase> base(engine());
    kit_channel_ = base->CreateChannel();
    if (kit_channel_ == -1) RMCA_RAISE("local_play_kvm: VoxVE_CreateChannel failed error=%d", base->LastError());
  }
}

local_play_kvm::~local_play_kvm() {
  // The sender ends before anything it uses goes.
  end_sender();
  if (manager_) undo_registrations();
}

// stop_ ends the skipping loop in packet_source and stop() wakes the paced wait. The thread goes
// before the interfaces are released because packet_sink uses them. Null pointers afterwards make
// a repeated call harmless.
void local_play_kvm::end_sender() {
  stop_ = true;
  if (packetiser_) packetiser_->stop();
  sender_.reset();
  if (net_) net_->Release();
  if (file_) file_->Release();
  net_ = nullptr;
  file_ = nullptr;
}

void local_play_kvm::undo_registrations() {
  end_sender();
  VoxVoiceEngine* e = engine();
  // The two started flags keep a stop from being repeated when stop_me has already done it.
  if (conversion_started_) {
    if (auto* file = VoxVEFile::GetInterface(e)) {
      file->StopRTPToFileConversion(kit_channel_);
      file->Release();
    }
    conversion_started_ = false;
  }
  if (auto* base = VoxVEBase::GetInterface(e)) {
    if (playout_started_) base->StopPlayout(kit_channel_);
    if (own_channel_ && kit_channel_ >= 0) base->DeleteChannel(kit_channel_);
    base->Release();
  }
  playout_started_ = false;
  if (own_channel_) kit_channel_ = -1;
}

bool local_play_kvm::read_header() {
  if (Read(header_.data(), kHeaderSize) < kHeaderSize) return false;
  if (std::memcmp(header_.data(), "K!VM", 4) != 0) {
    kcl_log_error(kCategory, "bool rmc_audio::pin::local_play_kvm::read_header()", "%s", "Invalid file format");
    return false;
  }
  // The version is an ASCII digit, so the log shows its character code: '3' appears as 51.
  if (header_[4] != '1' && header_[4] != '2') {
    kcl_log_error(kCategory, "bool rmc_audio::pin::local_play_kvm::read_header()", "Invalid version number: %d",
                  header_[4]);
    return false;
  }
  return true;
}

// Returns true when the current packet still has bytes to give. On false, short_read tells data
// that ran out from a bad tag, which has already been reported.
bool local_play_kvm::read_packet_header(bool& short_read) {
  static constexpr const char* kContext = "bool rmc_audio::pin::local_play_kvm::read_packet_header()";
  short_read = false;
  if (packet_consumed_ < packet_length_) return true;
  uint8_t h[12];
  // Version 2 headers are 6 bytes: a one-byte tag, then a 16-bit little-endian length, so 0x40
  // 0x01 means 320. Version 1 headers are 12 bytes: a two-byte tag, then a 32-bit length. The
  // whole header is read even where bytes go unused, so the next Read starts at the frame.
  if (header_[4] == '2') {
    if (Read(h, 6) < 6) {
      short_read = true;
      return false;
    }
    if (h[0] != 0x12) {
      kcl_log_error(kCategory, kContext, "Invalid packet header 2 tag: %d", h[0]);
      // The owner gets an error here and no end of stream; read_frame then returns 0, and the
      // empty payload ends the run.
      report_error(1);
      return false;
    }
    packet_length_ = static_cast<int16_t>(h[1] | h[2] << 8);
  } else {
    if (Read(h, 12) < 12) {
      short_read = true;
      return false;
    }
    const int tag = h[0] | h[1] << 8;
    if (tag != 0xFC1D) {
      kcl_log_error(kCategory, kContext, "Invalid packet header 1 tag: %d", tag);
      report_error(1);
      return false;
    }
    packet_length_ = kvm_le32(h + 2);
  }
  packet_consumed_ = 0;
  return true;
}

// Returns 0 in every case, so read_frame can pass it on as "no frame".
int local_play_kvm::end_of_message() {
  // One end per play; a non-real-time message closes its conversion.
  if (end_.exchange(true)) return 0;
  if (!real_time_ && file_) file_->ConvertRTPToFile(kit_channel_, nullptr, 0, static_cast<unsigned>(position_));
  report_end_of_stream();
  return 0;
}

int local_play_kvm::read_frame() {
  if (end_.load()) return 0;
  // The duration from the header bounds the play even if the owner has more data; a duration of 0
  // ends the message at the first frame.
  if (position_ >= duration_) return end_of_message();
  bool short_read = false;
  if (!read_packet_header(short_read)) {
    // Data that ends inside a packet header ends the message like any short read.
    return short_read ? end_of_message() : 0;
  }
  frame_.resize(static_cast<size_t>(frame_size_));
  // A partial last frame is dropped, and the counters below move only for whole frames.
  if (Read(frame_.data(), frame_size_) < frame_size_) return end_of_message();
  packet_consumed_ += frame_size_;
  position_ += frame_ms_;
  return frame_size_;
}

void local_play_kvm::packet_source(int, raw_bytes& payload, void* context) {
  auto* self = static_cast<local_play_kvm*>(context);
  payload = raw_bytes{};
  // Frames before the start position are read and thrown away, since the owner's data is only read
  // forwards. With 20 ms frames a start of 1000 drops 50 of them.
  while (self->position_ < self->info_.start_position && !self->stop_.load()) {
    if (self->read_frame() == 0) return;
  }
  if (self->stop_.load()) return;
  const int n = self->read_frame();
  if (n == 0) return;
  payload = raw_bytes{self->frame_.data(), n};
  // The first frame sent is reported whatever the interval. The position given is the frame's
  // start: with 20 ms frames and an interval of 100, reports come at 0 and then at 100, when
  // position_ is 20 and 120.
  if (self->last_report_ == 0 || self->position_ - self->last_report_ >= self->info_.position_interval) {
    self->report_position(self->position_ - self->frame_ms_, static_cast<int>(self->duration_));
    self->last_report_ = self->position_;
  }
}

void local_play_kvm::packet_sink(const raw_bytes& packet, void* context) {
  auto* self = static_cast<local_play_kvm*>(context);
  if (self->real_time_) {
    self->net_->ReceivedRTPPacket(self->kit_channel_, packet.data, packet.length);
  } else {
    // run sends a packet before asking for the next frame, so position_ is still the end time of
    // the frame inside this one.
    self->file_->ConvertRTPToFile(self->kit_channel_, packet.data, packet.length,
                                  static_cast<unsigned>(self->position_));
  }
}

rmc_error_code local_play_kvm::start_me() {
  static constexpr const char* kContext = "virtual rmc_error_code rmc_audio::pin::local_play_kvm::start_me()";
  local_play::start_me();
  // A sender left from an earlier play must be gone before the counters and the packetiser it uses
  // are replaced.
  end_sender();
  // run does not clear the stop flag, so a stopped packetiser cannot be used again and each start
  // makes a new one.
  packetiser_ = std::make_unique<KRaw2Rtp>(timing_);
  stop_ = false;
  end_ = false;
  position_ = last_report_ = 0;
  packet_consumed_ = packet_length_ = 0;
  if (!read_header()) return static_cast<rmc_error_code>(1);
  // The product is in milliseconds, as read_frame compares it with position_: 500 and 20 give
  // 10000.
  duration_ = static_cast<uint32_t>(kvm_le32(&header_[18]) * kvm_le32(&header_[22]));

  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVECodec> codecs(engine());
  const uint32_t code = kvm_le32(&header_[10]);
  if (code != kSpeexCode && code > 96) {
    kcl_log_error(kCategory, kContext, "unknown codec code: %d", static_cast<int>(code));
    return static_cast<rmc_error_code>(3);
  }
  bool found = false;
  const int count = codecs->NumOfCodecs();
  for (int i = 0; i < count && !found; ++i) {
    Vox_CodecInst c{};
    if (codecs->GetCodec(i, c) != 0) continue;
    // Ends the name inside its array, so that strcasecmp cannot run past it.
    c.plname[sizeof c.plname - 1] = '\0';
    // Speex goes by name because its payload type is the engine's choice; the number found is the
    // one later put in the packets.
    found = code == kSpeexCode ? ::strcasecmp(c.plname, "speex") == 0 : c.pltype == static_cast<int>(code);
    if (found) codec_ = c;
  }
  if (!found) {
    kcl_log_error(kCategory, kContext, "Unable to find the playback codec: %d", static_cast<int>(code));
    return static_cast<rmc_error_code>(3);
  }
  if (code == kSpeexCode) {
    sample_rate_ = 8000;
    bit_rate_ = 15200;
  } else {
    // The kit's own entry gives the rate of a static payload type.
    sample_rate_ = codec_.plfreq;
    bit_rate_ = codec_.rate;
  }
  // Frames are 20 ms long: 8000 Hz gives 160 samples.
  samples_per_frame_ = sample_rate_ / 50;
  // Tested before the divisions below, which need a rate above 0.
  if (sample_rate_ <= 0 || bit_rate_ <= 0 || samples_per_frame_ <= 0) {
    kcl_log_error(kCategory, kContext, "Unable to find the playback codec: %d", static_cast<int>(code));
    return static_cast<rmc_error_code>(3);
  }
  // Bytes per frame: 15200 bit/s at 8000 Hz is 0.2375 bytes a sample, and 160 samples make 38
  // bytes. The next line gives 20 ms.
  frame_size_ = static_cast<int>(bit_rate_ / (sample_rate_ * 8.0) * samples_per_frame_);
  frame_ms_ = static_cast<int>(samples_per_frame_ * 1000.0 / sample_rate_);
  if (frame_size_ <= 0 || frame_ms_ <= 0) {
    kcl_log_error(kCategory, kContext, "Unable to find the playback codec: %d", static_cast<int>(code));
    return static_cast<rmc_error_code>(3);
  }
  // The engine has to know this payload type on the channel before packets carrying it arrive.
  if (codecs->SetRecPayloadType(kit_channel_, codec_) == -1) {
    kcl_log_error(kCategory, kContext, "VoxVE_SetRecPayloadType failed: %d", base->LastError());
    return static_cast<rmc_error_code>(2);
  }
  if (real_time_) {
    if (!playout_started_ && base->StartPlayout(kit_channel_) != 0) {
      kcl_log_error(kCategory, kContext, "VoxVE_StartPlayout failed ch()=%d, error=%d", kit_channel_, base->LastError());
      return rmc_error_failed;
    }
    playout_started_ = true;
  } else {
    vox_if<VoxVEFile> file(engine());
    if (!conversion_started_ && file->StartRTPToFileConversion(kit_channel_) != 0) {
      kcl_log_error(kCategory, kContext, "VoxVE_StartRTPToFileConversion failed ch()=%d, error=%d", kit_channel_,
                    base->LastError());
      return rmc_error_failed;
    }
    conversion_started_ = true;
  }
  Raw2RtpInfo run;
  run.context = this;
  run.source = &local_play_kvm::packet_source;
  run.sink = &local_play_kvm::packet_sink;
  run.frame_ms = frame_ms_;
  run.payload_type = codec_.pltype;
  run.marker = 0;
  run.timestamp_step = samples_per_frame_;
  run.real_time = real_time_;
  // Taken before the thread starts, because packet_sink uses both pointers without a test.
  // end_sender releases them.
  net_ = VoxVENetwork::GetInterface(engine());
  file_ = VoxVEFile::GetInterface(engine());
  if (!net_ || !file_) {
    end_sender();
    RMCA_RAISE("%s", "unable to get Vox interface");
  }
  KRaw2Rtp* packetiser = packetiser_.get();
  // The thread holds a bare pointer to the packetiser and a copy of run, so packetiser_ may be
  // replaced only after sender_ is reset.
  sender_ = std::make_unique<kcl::sys::thread_functor>([packetiser, run] { packetiser->run(run); });
  return rmc_error_none;
}

// The channel stays, so the pin can be started again; only undo_registrations deletes it.
bool local_play_kvm::stop_me() {
  end_sender();
  VoxVoiceEngine* e = engine();
  if (real_time_) {
    vox_if<VoxVEBase> base(e);
    if (playout_started_) base->StopPlayout(kit_channel_);
    playout_started_ = false;
  } else if (conversion_started_) {
    vox_if<VoxVEFile> file(e);
    file->StopRTPToFileConversion(kit_channel_);
    conversion_started_ = false;
  }
  return local_play::stop_me();
}

void local_play_kvm::set_volume_scale(float scale) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEVolumeControl> vol(engine());
  vol->SetChannelOutputVolumeScaling(kit_channel_, scale);
}

// ---- kvm_broadcast ----

kvm_broadcast::kvm_broadcast(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb)
    : broadcast(cfg, info, std::move(cb)) {
  inner_ = std::make_unique<local_play_kvm>(
      cfg, info,
      [this](int code, void* data) {
        // The owner answers and sees the inner pin's events as this pin's.
        if (data) {
          // Records begin with kind and handle, so this cast fits each of them. The change is made
          // in place, which lets the owner's answer to a read reach the inner pin in the same
          // record.
          auto* header = static_cast<rmc_ed_pin*>(data);
          header->kind = type_;
          header->pin = handle();
        }
        callback_(code, data);
      },
      true);
}

kvm_broadcast::~kvm_broadcast() {
  if (manager_) undo_registrations();
  inner_.reset();
}

// in_conference_ makes a second call do nothing, so stop_me and the teardown can both come here.
void kvm_broadcast::leave_conference() {
  if (!in_conference_) return;
  if (conference_) conference_->leave();
  if (auto* base = VoxVEBase::GetInterface(engine())) {
    base->SetConferenceStatus(inner_->kit_channel(), false, false, false);
    base->Release();
  }
  in_conference_ = false;
}

void kvm_broadcast::undo_registrations() {
  // The sender ends first, then the channel leaves the conference while its number still holds:
  // the inner pin's own teardown sets kit_channel_ to -1.
  inner_->end_sender();
  leave_conference();
  inner_->detach();
}

rmc_error_code kvm_broadcast::start_me() {
  const rmc_error_code result = inner_->start();
  // The conference is joined only once the inner pin plays, and the flag keeps a repeated start
  // from joining twice.
  if (result == rmc_error_none && !in_conference_) {
    if (conference_) conference_->join();
    vox_if<VoxVEBase> base(engine());
    base->SetConferenceStatus(inner_->kit_channel(), true, false, false);
    in_conference_ = true;
  }
  return result;
}

bool kvm_broadcast::stop_me() {
  leave_conference();
  // An inner pin that is not started counts as stopped.
  return inner_->started() ? inner_->stop() : true;
}

void kvm_broadcast::set_volume_scale(float scale) { inner_->set_volume_scale(scale); }

}  // namespace rmc_audio::pin
