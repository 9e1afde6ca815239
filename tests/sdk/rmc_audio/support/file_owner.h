// The owner of file pins in the audio tests: serves the sound's bytes on
// code 5 (optionally throwing or answering nothing), records positions,
// ends of stream, errors and the PCM written on code 6; and the sounds the
// tests play: WAV tones, MP3s made with LAME and "K!VM" voice messages
// written with libspeex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rmc_audio/rmc_audio.h"

namespace rmcatest {

struct Position {
  tag_pin_dummy* pin = nullptr;
  int kind = 0;
  int position = 0;
  int duration = 0;
};

class FileOwner {
 public:
  static void callback(int code, void* data, void* context) { static_cast<FileOwner*>(context)->on(code, data); }

  void on(int code, void* data);
  void serve(std::vector<uint8_t> bytes);  // from the start again

  // What the next reads do.
  bool throw_on_read = false;
  bool refuse_writes = false;  // code 6: leave `written` at 0

  std::vector<Position> positions() const;
  std::vector<int> position_values() const;
  int ends() const;
  int errors() const;
  int last_error() const;
  int started() const;
  size_t bytes_served() const;
  int reads() const;
  std::vector<int16_t> written_pcm() const;
  int writes() const;
  tag_pin_dummy* last_read_pin() const;
  int last_read_kind() const;

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  size_t offset_ = 0;
  int reads_ = 0;
  std::vector<Position> positions_;
  int ends_ = 0;
  int errors_ = 0;
  int last_error_ = 0;
  int started_ = 0;
  int writes_ = 0;
  std::vector<uint8_t> written_;
  tag_pin_dummy* last_read_pin_ = nullptr;
  int last_read_kind_ = -1;
};

// RIFF PCM16 mono.
std::vector<uint8_t> wav_tone(double hz, int ms, int rate = 16000, double amplitude = 8000);
// 16 kHz mono PCM16 without a header.
std::vector<uint8_t> pcm_tone(double hz, int ms, double amplitude = 8000);
// A mono MP3 of a tone, with LAME's tag frame so that its length is exact.
std::vector<uint8_t> mp3_tone(double hz, int ms, int rate = 22050);

struct KvmSpec {
  char version = '2';
  uint32_t codec = 97;
  uint32_t factor1 = 0;  // 0: the message's length in ms
  uint32_t factor2 = 1;
  int frames_per_packet = 5;
  const char* magic = "K!VM";
};
// A voice message of `frames` 20 ms frames of a tone: Speex (code 97, 38-byte
// frames at 15 kbit/s) or, for code 0, mu-law (160-byte frames).
std::vector<uint8_t> kvm_tone(double hz, int frames, const KvmSpec& spec = {});
// The payload of one Speex frame of the message's tone (for the benchmark's reference).
std::vector<std::vector<uint8_t>> speex_frames(double hz, int frames);

}  // namespace rmcatest
