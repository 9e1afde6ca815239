// Sound tracks and sound-board clips played into a call, and their
// progress reports posted back into the call's queue.
#include "kcl/log.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/session_system.h"
#include "kmsdk/sound_file.h"
#include "rmc_audio/rmc_audio.h"

namespace kmsdk {
namespace {

// Plays `path` on the first audio line that is started and not held; a
// line that cannot take the player passes the turn to the next one.
template <class Make>
bool play_on_first_audio_line(const std::vector<media_stream_ptr>& streams, const char* failure, Make make) {
  for (const auto& s : streams) {
    auto* audio = dynamic_cast<audio_stream*>(s.get());
    if (!audio) continue;
    if (!audio->started || audio->held || !audio->channel()) break;
    try {
      // `make` may throw while it builds or starts the player. The exception ends here, and the
      // loop goes on to the next line.
      make(*audio->channel());
      return true;
    } catch (const std::exception&) {
    }
  }
  kcl_log_error("kmsdk", "kmsdk::session_system", "%s", failure);
  return false;
}

}  // namespace

void session_system::start_sound_track(const std::string& path, float volume, int32_t mode) {
  play_on_first_audio_line(streams, "unable to Start Sound Track - No Audio Channel", [&](rmc::audio::channel& ch) {
    // This runs only once a channel has been found, so a request that finds no usable line leaves
    // the current track playing. The old player is stopped before the new one is built on the
    // channel.
    stop_sound_track();
    sound_track_player = std::make_unique<rmc::audio::sound_file>(
        ch, path, [this](int code, void* data) { sound_track_callback(code, data); }, false, volume, mode);
    sound_track_player->start();
  });
}

void session_system::send_sound_board(const std::string& path) {
  play_on_first_audio_line(streams, "unable to Send Sound Board - No Audio Channel", [&](rmc::audio::channel& ch) {
    // As with the sound track, the running clip is ended only when there is a channel for the new
    // one. The two players are separate, so a clip does not stop the track.
    stop_sound_board();
    sound_board_player = std::make_unique<rmc::audio::sound_file>(
        ch, path, [this](int code, void* data) { sound_board_callback(code, data); }, true, 1.0f, 0);
    sound_board_player->start();
  });
}

// Returns false when no track was loaded, so a repeated stop does no harm.
bool session_system::stop_sound_track() {
  if (!sound_track_player) return false;
  sound_track_player->stop();
  sound_track_player.reset();
  return true;
}

bool session_system::stop_sound_board() {
  if (!sound_board_player) return false;
  sound_board_player->stop();
  sound_board_player.reset();
  return true;
}

void session_system::set_sound_track_volume(float volume) {
  if (sound_track_player) sound_track_player->set_volume_scale(volume);
}

void session_system::sound_track_callback(int code, void* data) {
  kcl_log_info("kmsdk", "session_system::sound_track_callback", "code=%d", code);
  // Code 2 posts status 1 and code 4 posts status 0. Code 3 posts a position, and other codes are
  // only logged.
  if (code == 2 || code == 4) {
    fsm::event::notify_sound_track_streaming_status e;
    e.status = code == 2 ? 1 : 0;
    queue.post(e);
  } else if (code == 3 && data) {
    // Position and length are copied into the event here, so the queued event does not depend on
    // `data` after the callback returns.
    const auto* pos = static_cast<const rmc_ed_stream_position*>(data);
    fsm::event::notify_sound_track_streaming_pos e;
    e.position = pos->position;
    e.length = pos->duration;
    queue.post(e);
  }
}

// Clips report only status, 1 for code 2 and 0 for code 4; there is no position event for them.
void session_system::sound_board_callback(int code, void*) {
  kcl_log_info("kmsdk", "session_system::sound_board_callback", "code=%d", code);
  if (code == 2 || code == 4) {
    fsm::event::notify_sound_board_status e;
    e.status = code == 2 ? 1 : 0;
    queue.post(e);
  } else {
    kcl_log_info("kmsdk", "session_system::sound_board_callback", "session_system::sound_board_callback - Default Code=%d",
                 code);
  }
}

}  // namespace kmsdk
