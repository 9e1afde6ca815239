// Sound files played into a call: a sound track (streamed, with positions
// and a volume that may change) or a sound-board clip (played once at full
// scale), each through a local-play pin in broadcast mode fed from the open
// file. ".wav" (any case) plays as WAV, every other name as MP3.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "kmsdk/audio_pins.h"

namespace rmc::audio {

class player {
 public:
  // "player: unable to create local_play_pin", "player: unable to register
  // callback".
  player(channel& ch, std::ifstream& file, const rmc_audio_local_play_pin_info& info, event_callback cb);
  virtual ~player();
  player(const player&) = delete;
  player& operator=(const player&) = delete;

  // Plays from the beginning ("player: unable to start"); a playing pin is
  // stopped before the file is rewound, so no data request reads meanwhile.
  void start();
  virtual void on_event(int code, void* data);

  const rmc_audio_local_play_pin_info& play_info() const { return info_; }
  tag_pin_dummy* pin() const { return pin_; }
  bool started() const { return started_; }

 private:
  static void entry(int code, void* data, void* context);

  channel& channel_;
  std::ifstream& file_;
  rmc_audio_local_play_pin_info info_;
  event_callback callback_;
  tag_pin_dummy* pin_ = nullptr;
  bool started_ = false;
  tag_service_registration* cookie_ = nullptr;
};

class wav_player : public player {
  using player::player;
};
class mp3_player : public player {
  using player::player;
};

class sound_file {
 public:
  // `broadcast`: into the call (sound tracks and clips); else played here
  // only (the session's ring-back and local sounds).
  sound_file(channel& ch, const std::string& path, event_callback cb, bool sound_board, float volume_scale,
             int option, bool broadcast = true);
  ~sound_file();
  sound_file(const sound_file&) = delete;
  sound_file& operator=(const sound_file&) = delete;

  void start();
  void stop();
  void set_volume_scale(float scale);

  player* current_player() const { return player_.get(); }

 private:
  channel& channel_;
  std::ifstream file_;
  std::unique_ptr<player> player_;
  bool sound_board_;
};

}  // namespace rmc::audio
