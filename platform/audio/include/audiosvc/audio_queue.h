// An audio output queue: the client describes a stream format, allocates
// buffers, fills and enqueues them, and starts the queue; the queue plays
// the buffers in order and hands each one back through the output callback
// when it has been played, so the client can fill it again. The callback
// runs on the run loop of the thread that made the queue; every method is
// called on that thread too. Start, stop and disposal take effect at once.
//
// Playing is paced by fnd's clock (a manual clock in tests): a buffer is
// written to the output when it starts playing and handed back after its
// duration. The output is chosen by name:
//   "null"          discards the sound;
//   "wav:PATH"      writes a 16-bit PCM WAV file (rewritten from the start;
//                   queues that name it while it is open write into it in
//                   turn, and one of another format is refused; a file that
//                   heard nothing goes when it is closed);
//   "memory:NAME"   keeps the last minute in memory for memoryOutput(NAME);
//   "sdl"           the sound card through SDL2 (what a person hears).
// Without a name the preference "AudioQueueOutputDevice" names it ("null"
// when unset).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fnd {
class RunLoop;
class Timer;
}  // namespace fnd

namespace audiosvc {

// Results of the queue's calls.
enum AudioQueueStatus : int32_t {
  kAudioQueueNoError = 0,
  kAudioQueueUnsupportedFormat = 1,  // only interleaved signed 16-bit PCM, 1 or 2 channels
  kAudioQueueInvalidOutput = 2,      // the output name is unknown or cannot be opened
  kAudioQueueInvalidParameter = 3,
  kAudioQueueInvalidBuffer = 4,      // not a buffer of this queue
  kAudioQueueBufferEmpty = 5,        // enqueued with no whole frame in it
  kAudioQueueBufferInQueue = 6,      // enqueued while already waiting or playing
};

// Linear PCM, and its flag for signed integer samples.
inline constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;

struct AudioStreamFormat {
  double sampleRate = 0;
  uint32_t formatID = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t framesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;
};

struct AudioQueueBuffer {
  uint32_t audioDataBytesCapacity = 0;
  void* audioData = nullptr;
  // Bytes of audioData to play; whole frames only are played.
  uint32_t audioDataByteSize = 0;
};

class AudioSink;

class AudioQueue {
 public:
  // (queue, buffer handed back)
  using OutputCallback = std::function<void(AudioQueue& queue, AudioQueueBuffer& buffer)>;

  // Makes an output queue whose callback runs on the calling thread's run
  // loop. `output` names the output (empty: the preference's).
  static AudioQueueStatus newOutput(const AudioStreamFormat& format, OutputCallback callback,
                                    std::unique_ptr<AudioQueue>* queue, const std::string& output = {});
  // Disposes of the queue at once: nothing more is played or handed back.
  ~AudioQueue();
  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  // The buffer stays the queue's; the pointer is valid while the queue lives.
  AudioQueueStatus allocateBuffer(uint32_t byteCapacity, AudioQueueBuffer** buffer);
  AudioQueueStatus enqueueBuffer(AudioQueueBuffer* buffer);
  // Starts playing what is queued (and what is queued later).
  AudioQueueStatus start();
  // Stops at once: the queued buffers are dropped without being played or
  // handed back, and the queue may be filled and started again.
  AudioQueueStatus stop();

  bool isRunning() const { return running_; }
  const AudioStreamFormat& format() const { return format_; }
  const std::string& outputName() const { return outputName_; }
  // Buffers waiting or playing.
  size_t queuedBuffers() const { return waiting_.size() + (playing_ ? 1 : 0); }

 private:
  struct OwnedBuffer {
    AudioQueueBuffer header;
    std::vector<uint8_t> bytes;
  };
  AudioQueue(const AudioStreamFormat& format, OutputCallback callback, std::unique_ptr<AudioSink> sink,
             std::string outputName);
  OwnedBuffer* owned(AudioQueueBuffer* buffer);
  bool isQueued(const OwnedBuffer* buffer) const;
  // Writes the next waiting buffer to the output and schedules its end.
  void playNext();
  void finishPlaying();

  AudioStreamFormat format_;
  OutputCallback callback_;
  std::unique_ptr<AudioSink> sink_;
  std::string outputName_;
  fnd::RunLoop* loop_;
  std::vector<std::unique_ptr<OwnedBuffer>> buffers_;
  std::deque<OwnedBuffer*> waiting_;
  OwnedBuffer* playing_ = nullptr;
  std::shared_ptr<fnd::Timer> timer_;
  bool running_ = false;
  // The time playing began and the frames played since, so buffer ends fall
  // on the sample clock and do not drift by rounding.
  int64_t epochMs_ = 0;
  uint64_t framesPlayed_ = 0;
  std::shared_ptr<bool> alive_;
};

// What a "memory:NAME" output received: interleaved samples of the last
// minute at most, with the format of the queue that wrote last.
struct MemoryOutput {
  double sampleRate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> samples;
};
MemoryOutput memoryOutput(const std::string& name);
void resetMemoryOutput(const std::string& name);

// Removes the files of the WAV outputs still open that have heard nothing,
// for a process that ends without closing its queues (a tone player lives as
// long as its screen): a recording that heard nothing is not left behind.
void removeSilentWavOutputs();

}  // namespace audiosvc
