// Local file playback: the read-data protocol, the WAV pin on the engine's
// local file player with its end and position timers, the MP3 pin over the
// MP3 adapter, and the auxiliary output pins.
#include "pin/local_play.h"

#include "common.h"
#include "pin/file_events.h"
#include "vox_audio_eng.h"

namespace rmc_audio::pin {

// ---- base ----

local_play::local_play(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb)
    : input(cfg, kLocalPlay), info_(info), callback_(std::move(cb)) {
  RMCA_INFO("%s", "enter");
}

rmc_error_code local_play::start_me() {
  RMCA_INFO("%s", "enter");
  return rmc_error_none;
}

bool local_play::stop_me() {
  RMCA_INFO("%s", "enter");
  return true;
}

// WAV data for the engine and MP3 bytes for the adapter both come through here, so either way the
// owner gets the same read request.
int local_play::Read(void* buf, int len) {
  return file_events::read(callback_, type_, handle(), buf, len, "virtual int rmc_audio::pin::local_play::Read(void*, int)");
}

void local_play::report_end_of_stream() { file_events::end_of_stream(callback_, type_, handle()); }

void local_play::report_position(int position, int duration) {
  file_events::position(callback_, type_, handle(), position, duration);
}

void local_play::report_error(int error) { file_events::error(callback_, type_, handle(), error); }

// ---- WAV ----

namespace {

// The engine's file format for a local-play format; 0 when it has none.
int wav_pin_file_format(int format) {
  // Input 0 is a valid format, 16 kHz PCM; the returned 0 is what start_me refuses.
  switch (format) {
    case 4:
      return kVoxFileFormatWav;
    case 2:
    case 3:
      return kVoxFileFormatCompressed;
    case 0:
      return kVoxFileFormatPcm16kHz;
    default:
      return 0;
  }
}

// The end is found by polling, so the owner can hear of it about this many milliseconds late.
constexpr int kEndWatchMs = 50;

}  // namespace

local_play_wav::local_play_wav(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb)
    : local_play(cfg, info, std::move(cb)), position_(info.start_position) {
  vox_if<VoxVEBase> base(engine());
  own_channel_ = base->CreateChannel();
  if (own_channel_ == -1) RMCA_RAISE("local_play_wav: VoxVE_CreateChannel failed error=%d", base->LastError());
  // A constructor that throws gets no destructor call, so the channel is deleted here before
  // raising.
  if (info.start_position != 0) {
    base->DeleteChannel(own_channel_);
    own_channel_ = -1;
    RMCA_RAISE("local_play_wav: offset must by 0, offset=%d", info.start_position);
  }
}

local_play_wav::~local_play_wav() {
  stop_timers();
  if (manager_) undo_registrations();
}

// Both timer callbacks capture this and use the channel, so they go before either does.
void local_play_wav::stop_timers() {
  position_timer_.reset();
  end_timer_.reset();
}

void local_play_wav::undo_registrations() {
  // The engine must not read from a pin that is going away; its channel goes with it.
  stop_timers();
  // A second call ends here, because the first one leaves own_channel_ at -1.
  if (own_channel_ < 0) return;
  // A missing interface is skipped rather than raised, so the rest of the teardown still runs.
  if (auto* file = VoxVEFile::GetInterface(engine())) {
    file->StopPlayingFileLocally(own_channel_);
    file->Release();
  }
  if (auto* base = VoxVEBase::GetInterface(engine())) {
    base->StopPlayout(own_channel_);
    base->DeleteChannel(own_channel_);
    base->Release();
  }
  own_channel_ = -1;
}

rmc_error_code local_play_wav::start_me() {
  local_play::start_me();
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEFile> file(engine());
  base->StartPlayout(own_channel_);
  const int kit_format = wav_pin_file_format(info_.format);
  if (kit_format == 0) {
    RMCA_ERROR("lbad format=%d", info_.format);
    return static_cast<rmc_error_code>(4);
  }
  // The pin passes itself as the input stream, and the engine then pulls the sound through Read.
  // The timers are made only after this succeeds, so a refused file gives neither position nor end
  // events.
  if (file->StartPlayingFileLocally(own_channel_, this, kit_format, info_.volume_scale, 0, 0) != 0) {
    RMCA_ERROR("VoxVE_PlayPCM failed: error=%d", base->LastError());
    return static_cast<rmc_error_code>(1);
  }
  // Cleared before the timer exists, so its first tick cannot meet the flag of an earlier play.
  end_reported_ = false;
  end_timer_ = std::make_shared<kcl::sys::timer>(kEndWatchMs, [this] { on_end_tick(); }, true);
  position_ = info_.start_position;
  // An interval below 1 turns position reports off. Otherwise the first report goes out at once
  // and is already one interval on: with an interval of 500 the owner sees 500 now and 1000 at the
  // first tick.
  if (info_.position_interval >= 1) {
    position_ += info_.position_interval;
    report_position(position_.load(), 0);
    position_timer_ =
        std::make_shared<kcl::sys::timer>(info_.position_interval, [this] { on_position_tick(); }, true);
  }
  return rmc_error_none;
}

// Only an answer of 0 counts as the end; another value leaves the watch going. The timer is not
// reset from inside its own callback, so end_reported_ keeps later ticks quiet until stop_me or
// the next start.
void local_play_wav::on_end_tick() {
  VoxVEFile* file = VoxVEFile::GetInterface(engine());
  if (!file) return;
  const int playing = file->IsPlayingFileLocally(own_channel_);
  file->Release();
  // One end of stream per play: owners act on the first report.
  if (playing == 0 && !end_reported_.exchange(true)) report_end_of_stream();
}

// The position is counted from timer ticks and not asked of the engine; the duration is not known
// here and goes out as 0.
void local_play_wav::on_position_tick() {
  position_ += info_.position_interval;
  report_position(position_.load(), 0);
}

// The timers go first: an end tick after the file is stopped would find nothing playing and report
// an end of stream the sound never reached. The channel is kept, so start_me can use it again.
bool local_play_wav::stop_me() {
  stop_timers();
  if (auto* file = VoxVEFile::GetInterface(engine())) {
    file->StopPlayingFileLocally(own_channel_);
    file->Release();
  }
  if (auto* base = VoxVEBase::GetInterface(engine())) {
    base->StopPlayout(own_channel_);
    base->Release();
  }
  return local_play::stop_me();
}

void local_play_wav::set_volume_scale(float scale) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEFile> file(engine());
  file->ScaleLocalFilePlayout(own_channel_, scale);
}

// ---- MP3 ----

local_play_mp3::local_play_mp3(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb)
    : local_play(cfg, info, std::move(cb)) {
  RMCA_INFO("%s", "Enter");
  // The inner pin plays the adapter's output as WAV, which is format 4. Start position and volume
  // are neutral here because start_me gives the real ones to the adapter, and local_play_wav
  // refuses any start other than 0.
  rmc_audio_local_play_pin_info inner = info;
  inner.format = 4;
  inner.start_position = 0;
  inner.volume_scale = 1.0f;
  inner_ = std::make_unique<local_play_wav>(cfg, inner, [this](int code, void* data) { on_wav_callback(code, data); });
}

local_play_mp3::~local_play_mp3() {
  // The inner pin's channel goes first: nothing reads through the adapter afterwards.
  inner_.reset();
  adapter_.reset();
}

void local_play_mp3::undo_registrations() {
  // This pin registers nothing with the engine itself; the channel belongs to the inner pin.
  if (inner_) inner_->detach();
}

rmc_error_code local_play_mp3::start_me() {
  RMCA_INFO("%s", "Enter");
  local_play::start_me();
  // The adapter must exist before the inner pin starts, since the engine's reads come back through
  // on_wav_callback and get 0 bytes without it.
  adapter_ = std::make_unique<kcl::mp3::wav_reader>(
      [this](uint8_t* buf, size_t bytes) {
        // A request is cut to 1048576 bytes before size_t is narrowed to int, and a negative
        // answer becomes 0 so it cannot turn into a huge size.
        const int n = Read(buf, static_cast<int>(std::min<size_t>(bytes, 1 << 20)));
        return static_cast<size_t>(n > 0 ? n : 0);
      },
      info_.length, info_.start_position, static_cast<double>(info_.volume_scale));
  const uint64_t duration = adapter_->format().length_ms;
  // Clamped because position records carry an int: the largest value, 2147483647 ms, is a little
  // under 25 days.
  duration_ = static_cast<int>(std::min<uint64_t>(duration, INT32_MAX));
  // A start that plays nothing is not reported as started.
  return inner_->start();
}

// Acts as the inner pin's owner. Reads are answered from the adapter, and the other known events
// go on to the real owner under this pin's kind and handle.
void local_play_mp3::on_wav_callback(int code, void* data) {
  switch (code) {
    case rmc_pin_event_read_data: {
      kcl_log_verbose(kCategory, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_read_data");
      auto* record = static_cast<rmc_ed_write_data*>(data);
      // A negative length is raised to 0 before the cast, as -1 would become the largest size_t.
      // With no adapter the read answers 0 bytes.
      record->written = adapter_ ? static_cast<int>(adapter_->read(static_cast<uint8_t*>(const_cast<void*>(record->data)),
                                                                   static_cast<size_t>(std::max(record->length, 0))))
                                 : 0;
      break;
    }
    case rmc_pin_event_stream_position: {
      kcl_log_verbose(kCategory, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_stream_position");
      const auto* inner = static_cast<const rmc_ed_stream_position*>(data);
      // The inner pin counts from 0, so the start offset is added back: a start of 3000 and an
      // inner position of 500 are reported as 3500.
      report_position(inner->position + info_.start_position, duration_.load());
      break;
    }
    case rmc_pin_event_end_of_stream:
      kcl_log_verbose(kCategory, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_end_of_stream");
      report_end_of_stream();
      break;
    case rmc_pin_event_started: {
      kcl_log_verbose(kCategory, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_started");
      // A new record replaces the inner pin's, whose handle the owner does not know.
      rmc_ed_pin record{type_, handle()};
      callback_(rmc_pin_event_started, &record);
      break;
    }
    case rmc_pin_event_error:
      kcl_log_verbose(kCategory, __PRETTY_FUNCTION__, "%s", "rmc_pin_event_error");
      report_error(static_cast<rmc_ed_error*>(data)->error);
      break;
    default:
      kcl_log_verbose(kCategory, __PRETTY_FUNCTION__, "%s", "unknown");
      break;
  }
}

bool local_play_mp3::stop_me() {
  RMCA_INFO("%s", "Enter");
  // The inner pin stops before the adapter goes, because its reads use the adapter. An inner pin
  // that never started is left alone.
  if (inner_->started()) inner_->stop();
  adapter_.reset();
  return local_play::stop_me();
}

void local_play_mp3::set_volume_scale(float scale) {
  RMCA_INFO("%s", "enter");
  // Scales the inner pin's channel, so the change applies without rebuilding the adapter.
  inner_->set_volume_scale(scale);
}

// ---- auxiliary output ----

aux_output::aux_output(const config& cfg, const rmc_audio_auxout_pin_info& info) : output(cfg, kAuxOutput) {
  (void)info;
  RMCA_INFO("%s", "enter");
}

aux_output::~aux_output() { RMCA_INFO("%s", "enter"); }

// Answers true like its twin, so that the pin can be started again.
bool auxout_pcm::stop_me() {
  RMCA_INFO("%s", "enter");
  return true;
}

// Logs and succeeds without touching the engine; auxout_pcm differs only in starting without a log
// line.
rmc_error_code auxout_pcm_nrt::start_me() {
  RMCA_INFO("%s", "enter");
  return rmc_error_none;
}

bool auxout_pcm_nrt::stop_me() {
  RMCA_INFO("%s", "enter");
  return true;
}

}  // namespace rmc_audio::pin
