// Keypad tones: the dual-tone (DTMF) sound of a telephone key, played on the
// device while the key is down. A VLTone is one sine as a table of whole periods;
// the VLTonePlayer keeps one pair of tones per key and feeds a two-buffer
// output queue with 16-bit stereo at 44.1 kHz. Local feedback only: what
// reaches the far end is the keypad delegate's business. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audiosvc/audio_queue.h"

namespace calls {

inline constexpr double kKeypadToneSampleRate = 44100.0;
// Frames in each of the player's two buffers: a tenth of a second.
inline constexpr uint32_t kKeypadToneBufferFrames = 4410;

// The most periods a tone's table holds, and how far the frequency the table
// sounds may be from the one asked (relative).
inline constexpr int kMaxTonePeriods = 32;
inline constexpr double kToneFrequencyTolerance = 0.001;

// One sine of a frequency, kept as a table of whole periods.
class VLTone {
 public:
  static std::shared_ptr<VLTone> toneWithFrequency(float frequency);
  explicit VLTone(float frequency);

  float frequency() const { return frequency_; }
  // Stores the frequency and makes the table again.
  void setFrequency(float frequency);
  // The next entry of the table, going round; 0 with no table.
  float nextSample();

  const std::vector<float>& samples() const { return samples_; }
  int numberOfSamples() const { return static_cast<int>(samples_.size()); }
  int currentSample() const { return currentSample_; }

  // Tones are equal when their frequencies are.
  bool operator==(const VLTone& other) const { return frequency_ == other.frequency_; }

 private:
  void generateToneSamples();
  float frequency_ = 0;
  std::vector<float> samples_;
  int currentSample_ = 0;
};

using VLToneArray = std::vector<std::shared_ptr<VLTone>>;

// The DTMF pair of a key number 1-12 (row tone first), empty otherwise:
// rows 697, 770, 852, 941 Hz; columns 1209, 1336, 1477 Hz; key = 3 x row + column + 1.
std::vector<float> keypadToneFrequencies(int key);

// Fills `frames` interleaved stereo frames with the mean of the tones at
// `volume` of full scale; silence when no tone has a frequency above 0.
void fillKeypadToneFrames(const VLToneArray* tones, float volume, int16_t* stereo, size_t frames);

class VLTonePlayer {
 public:
  // Opens the output queue on the calling thread's run loop (`output` names
  // the output; empty: the preference's). Failures are written to the
  // standard output and leave a player that plays nothing.
  explicit VLTonePlayer(const std::string& output = {});
  ~VLTonePlayer();
  VLTonePlayer(const VLTonePlayer&) = delete;
  VLTonePlayer& operator=(const VLTonePlayer&) = delete;

  // Keeps the tones under the key; a null array is ignored.
  void addTones(std::shared_ptr<VLToneArray> tones, const std::string& key);
  // Restarts the queue with the key's tones (silence for a key without).
  void playForKey(const std::string& key);
  // Stops the queue when the key's tones are the ones playing.
  void stop(const std::string& key);

  float volume() const { return volume_; }
  // The share of full scale, kept within 0..1.
  void setVolume(float volume);
  const std::shared_ptr<VLToneArray>& currentTone() const { return currentTone_; }
  void setCurrentTone(std::shared_ptr<VLToneArray> tones) { currentTone_ = std::move(tones); }
  bool isPlaying() const { return playing_; }
  const audiosvc::AudioStreamFormat& audioFormat() const { return audioFormat_; }
  // The output queue, null when it could not be made.
  audiosvc::AudioQueue* queue() const { return queue_.get(); }

 private:
  // The queue's callback: fills the buffer from the current tones and queues it again.
  void fillBuffer(audiosvc::AudioQueueBuffer& buffer);
  void stopQueue();

  audiosvc::AudioStreamFormat audioFormat_;
  std::unique_ptr<audiosvc::AudioQueue> queue_;
  audiosvc::AudioQueueBuffer* buffer1_ = nullptr;
  audiosvc::AudioQueueBuffer* buffer2_ = nullptr;
  std::map<std::string, std::shared_ptr<VLToneArray>> tones_;
  float volume_ = 0.25f;
  bool playing_ = false;
  std::shared_ptr<VLToneArray> currentTone_;
};

}  // namespace calls
