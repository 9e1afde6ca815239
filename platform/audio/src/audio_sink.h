// Where an output queue's sound goes: discarded, a WAV file, a named memory
// store, or the sound card through SDL2. Chosen by name (see audio_queue.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace audiosvc {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // `frames` interleaved frames of the sink's channel count.
  virtual void write(const int16_t* samples, size_t frames) = 0;
};

// Null when the name is unknown or the output cannot be opened.
std::unique_ptr<AudioSink> openAudioSink(const std::string& name, double sampleRate, uint32_t channels);

}  // namespace audiosvc
