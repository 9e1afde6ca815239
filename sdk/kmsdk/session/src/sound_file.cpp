/*
 * Plays a sound file through an audio channel, with the engine pulling the bytes rather than the
 * code pushing them. sound_file opens the stream, chooses a WAV or MP3 player by extension and
 * owns it; the player holds a pin and a callback registration on the channel. Once started,
 * read-data reports come in through entry to on_event, which fills the engine's buffer from the
 * stream. The player uses sound_file's stream by reference, so it has to go first. If the file
 * can't be opened there is no player, and start, stop and volume changes do nothing.
 */
#include "kmsdk/sound_file.h"

#include <algorithm>
#include <stdexcept>

#include "kcl/text.h"

namespace rmc::audio {

player::player(channel& ch, std::ifstream& file, const rmc_audio_local_play_pin_info& info, event_callback cb)
    : channel_(ch), file_(file), info_(info), callback_(std::move(cb)) {
  // The size comes from seeking to the end, and the read position is then put back. A failed tellg
  // gives 0, and a size beyond the int range is capped: 3,000,000,000 bytes become 2147483647.
  if (info_.format == 1) {
    const auto here = file_.tellg();
    file_.seekg(0, std::ios::end);
    const auto end = file_.tellg();
    file_.seekg(here);
    info_.length = end < 0 ? 0 : static_cast<int>(std::min<std::streamoff>(end, INT32_MAX));
  }
  pin_ = rmc_audio_create_local_play_pin(channel_.handle(), &info_);
  if (!pin_) throw std::runtime_error("player: unable to create local_play_pin");
  cookie_ = rmc_audio_register_callback(channel_.handle(), &entry, this);
  if (!cookie_) {
    // The destructor doesn't run when a constructor throws, so the pin has to be released by hand
    // here.
    rmc_audio_release_pin(channel_.handle(), pin_);
    throw std::runtime_error("player: unable to register callback");
  }
}

player::~player() {
  if (started_) {
    rmc_audio_pin_stop(channel_.handle(), pin_);
    started_ = false;
  }
  rmc_audio_unregister_callback(channel_.handle(), cookie_);
  rmc_audio_release_pin(channel_.handle(), pin_);
}

void player::start() {
  if (started_) {
    rmc_audio_pin_stop(channel_.handle(), pin_);
    started_ = false;
  }
  // Playing to the end leaves the stream's fail bit set, and seekg does nothing while it is set.
  // Without this clear a second start would read no data.
  file_.clear();
  file_.seekg(0, std::ios::beg);
  started_ = true;
  if (!rmc_audio_pin_start(channel_.handle(), pin_)) {
    started_ = false;
    throw std::runtime_error("player: unable to start");
  }
}

// Not a virtual call: a report may come while the player is being destroyed
// on another thread, when its type is already changing.
void player::entry(int code, void* data, void* context) { static_cast<player*>(context)->player::on_event(code, data); }

void player::on_event(int code, void* data) {
  // Only pin reports carry a pin record; an engine error carries an int.
  if (code < rmc_pin_event_error || code > rmc_pin_event_read_data) return;
  // The registration is for the whole channel, so reports about other pins can arrive too and are
  // dropped here.
  if (!data || static_cast<const rmc_ed_pin*>(data)->pin != pin_) return;
  if (code >= rmc_pin_event_error && code <= rmc_pin_event_end_of_stream) {
    if (callback_) callback_(code, data);
    return;
  }
  if (code != rmc_pin_event_read_data) return;
  auto* request = static_cast<rmc_ed_write_data*>(data);
  request->written = 0;
  if (request->length <= 0 || !request->data) return;
  file_.read(static_cast<char*>(const_cast<void*>(request->data)), request->length);
  // The last block may be short: with 300 bytes left, a request for 1000 reports 300 and the next
  // one reports 0.
  request->written = static_cast<int>(file_.gcount());
}

sound_file::sound_file(channel& ch, const std::string& path, event_callback cb, bool sound_board, float volume_scale,
                       int option, bool broadcast)
    : channel_(ch), file_(path, std::ios::binary), sound_board_(sound_board) {
  if (!file_.is_open()) return;
  rmc_audio_local_play_pin_info info;
  info.position_interval = 250;
  info.volume_scale = volume_scale;
  info.broadcast = broadcast ? 1 : 0;
  if (kcl::to_lower(kcl::get_file_extension(path)) == ".wav") {
    info.format = 4;
    player_ = std::make_unique<wav_player>(channel_, file_, info, std::move(cb));
  } else {
    info.format = 1;
    info.start_position = option;
    player_ = std::make_unique<mp3_player>(channel_, file_, info, std::move(cb));
  }
}

sound_file::~sound_file() { player_.reset(); }

void sound_file::start() {
  if (player_) player_->start();
}

// Destroys the player instead of pausing it, so a later start() does nothing.
void sound_file::stop() { player_.reset(); }

void sound_file::set_volume_scale(float scale) {
  // Sound board files keep the volume scale they were constructed with.
  if (player_ && !sound_board_) rmc_audio_set_audio_volume_scale(channel_.handle(), player_->pin(), scale);
}

}  // namespace rmc::audio
