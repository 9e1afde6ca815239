// The output queue: formats and outputs it opens, buffers played in order at
// the pace of the manual clock and handed back for refilling, immediate stop
// and disposal, and the WAV and SDL outputs.
#include "audiosvc/audio_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fnd/clock.h"
#include "fnd/run_loop.h"

namespace audiosvc {
namespace {

// Drives AudioQueue through its public calls and checks what arrives at the null, memory, WAV and
// SDL outputs. The usual path is newOutput with a format, a hand-back callback and an output name,
// then allocateBuffer, filling the samples and audioDataByteSize, enqueueBuffer and start. Timed
// tests create a ManualClock before the queue, so it also outlives the queue, then advance it and
// call runDue to let finished buffers come back. Memory outputs are looked up by name, and WAV
// files are read back from disk as raw bytes.
AudioStreamFormat stereo16(double rate = 44100) {
  // Two 16-bit channels make a 4-byte frame, and one frame to a packet makes the packet 4 bytes
  // too. Tests that alter a single field break this agreement on purpose.
  return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 4, 1, 4, 2, 16};
}

// A run of zero length handles what the loop has due by the clock and then returns, so it follows
// each clock advance.
void runDue() { fnd::RunLoop::current().runFor(fnd::Ms(0)); }

// Fills each buffer handed back with frames of one running number, so the
// output shows which fill played where.
struct NumberedFill {
  int next = 1;
  // The first sample of each returned buffer, which is the number of the fill that has just
  // played.
  std::vector<int> handedBack;
  // Needs room for frames * 4 bytes: 4410 frames write 8820 samples, or 17640 bytes. The number
  // rises per fill, not per buffer, so a reused buffer carries a new number each time.
  void fill(AudioQueueBuffer& b, uint32_t frames) {
    auto* s = static_cast<int16_t*>(b.audioData);
    for (uint32_t i = 0; i < 2 * frames; ++i) s[i] = static_cast<int16_t>(next);
    b.audioDataByteSize = frames * 4;
    ++next;
  }
};

TEST(AudioQueue, OpensOnlySixteenBitPcmAndKnownOutputs) {
  struct Case {
    const char* what;
    AudioStreamFormat format;
    std::string output;
    AudioQueueStatus expected;
  };
  AudioStreamFormat floatFormat = stereo16();
  // Replaces the whole flag word, so the signed-integer flag goes as well.
  floatFormat.formatFlags = 1;
  AudioStreamFormat eightBit = stereo16();
  eightBit.bitsPerChannel = 8;
  AudioStreamFormat threeChannels = stereo16();
  threeChannels.channelsPerFrame = 3;
  AudioStreamFormat wrongFrameSize = stereo16();
  // Contradicts the other fields: two channels of 16 bits need 4 bytes a frame.
  wrongFrameSize.bytesPerFrame = 2;
  // Each refused format differs from stereo16() in one field and goes to the valid "null" output,
  // and each refused output gets a valid format, so a failing case points to a single cause.
  const Case cases[] = {
      {"stereo into null", stereo16(), "null", kAudioQueueNoError},
      {"mono into memory", {8000, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 2, 1, 2, 1, 16},
       "memory:mono", kAudioQueueNoError},
      {"float samples", floatFormat, "null", kAudioQueueUnsupportedFormat},
      {"8-bit samples", eightBit, "null", kAudioQueueUnsupportedFormat},
      {"three channels", threeChannels, "null", kAudioQueueUnsupportedFormat},
      {"frame size", wrongFrameSize, "null", kAudioQueueUnsupportedFormat},
      {"no rate", stereo16(0), "null", kAudioQueueUnsupportedFormat},
      {"unknown output", stereo16(), "speaker", kAudioQueueInvalidOutput},
      {"memory without a name", stereo16(), "memory:", kAudioQueueInvalidOutput},
      {"wav without a path", stereo16(), "wav:", kAudioQueueInvalidOutput},
      {"wav in a missing folder", stereo16(), "wav:/nonexistent-folder/x.wav", kAudioQueueInvalidOutput},
  };
  for (const Case& c : cases) {
    std::unique_ptr<AudioQueue> q;
    EXPECT_EQ(AudioQueue::newOutput(c.format, [](AudioQueue&, AudioQueueBuffer&) {}, &q, c.output), c.expected)
        << c.what;
    // A refusal must leave the pointer null. The pointer is new for each case, so nothing carries
    // over from the case before.
    EXPECT_EQ(q != nullptr, c.expected == kAudioQueueNoError) << c.what;
  }
}

TEST(AudioQueue, PlaysBuffersInOrderAtTheClocksPaceAndHandsEachBack) {
  fnd::ManualClock clock;
  // The sample counts below are absolute, so anything already held under this name has to go
  // first.
  resetMemoryOutput("paced");
  NumberedFill fill;
  std::unique_ptr<AudioQueue> q;
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), [&](AudioQueue& queue, AudioQueueBuffer& b) {
              // Read before the refill on the next line overwrites it.
              fill.handedBack.push_back(static_cast<int16_t*>(b.audioData)[0]);
              fill.fill(b, 4410);
              // Accepted only if the buffer has left the queue before the callback runs; otherwise
              // the answer would be kAudioQueueBufferInQueue.
              EXPECT_EQ(queue.enqueueBuffer(&b), kAudioQueueNoError);
            }, &q, "memory:paced"),
            kAudioQueueNoError);
  AudioQueueBuffer* a = nullptr;
  AudioQueueBuffer* b = nullptr;
  // 17640 bytes are 4410 frames of 4 bytes, which last 100 ms at 44100 Hz.
  ASSERT_EQ(q->allocateBuffer(17640, &a), kAudioQueueNoError);
  ASSERT_EQ(q->allocateBuffer(17640, &b), kAudioQueueNoError);
  fill.fill(*a, 4410);
  fill.fill(*b, 4410);
  ASSERT_EQ(q->enqueueBuffer(a), kAudioQueueNoError);
  ASSERT_EQ(q->enqueueBuffer(b), kAudioQueueNoError);
  EXPECT_TRUE(memoryOutput("paced").samples.empty()) << "nothing plays before start";

  ASSERT_EQ(q->start(), kAudioQueueNoError);
  // The output gets a buffer whole when its turn starts, not bit by bit: all 8820 samples are
  // there before the clock has moved.
  EXPECT_EQ(memoryOutput("paced").samples.size(), 2u * 4410) << "the first buffer starts at once";
  // One millisecond short of the buffer's end, so a hand-back here would be early.
  clock.advance(fnd::Ms(99));
  runDue();
  EXPECT_TRUE(fill.handedBack.empty());
  clock.advance(fnd::Ms(1));
  runDue();
  EXPECT_EQ(fill.handedBack, std::vector<int>{1});
  // Each step is one buffer long. With the first 100 ms this makes 900 ms, hence nine hand-backs.
  for (int i = 0; i < 8; ++i) {
    clock.advance(fnd::Ms(100));
    runDue();
  }
  EXPECT_EQ(fill.handedBack, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const MemoryOutput out = memoryOutput("paced");
  EXPECT_EQ(out.sampleRate, 44100);
  EXPECT_EQ(out.channels, 2u);
  ASSERT_EQ(out.samples.size(), 10u * 2 * 4410) << "one buffer playing ahead of the clock";
  // Looks at the first sample of each 8820-sample block: for n = 3, sample 26460 must be 4, from
  // the fourth fill.
  for (int n = 0; n < 10; ++n) EXPECT_EQ(out.samples[static_cast<size_t>(n) * 2 * 4410], n + 1);

  // Stopping is immediate: nothing more is played or handed back.
  ASSERT_EQ(q->stop(), kAudioQueueNoError);
  // Fill 10 was playing and fill 11 waiting; both leave the queue without a callback.
  EXPECT_EQ(q->queuedBuffers(), 0u);
  clock.advance(fnd::Ms(500));
  runDue();
  EXPECT_EQ(fill.handedBack.size(), 9u);
  EXPECT_EQ(memoryOutput("paced").samples.size(), 10u * 2 * 4410);

  // The same buffers fill and start again.
  fill.fill(*a, 4410);
  // Works only because stopping released the buffer, which would otherwise still count as queued.
  ASSERT_EQ(q->enqueueBuffer(a), kAudioQueueNoError);
  ASSERT_EQ(q->start(), kAudioQueueNoError);
  // Two fills before the start and nine refills used up 1 to 11, so this one is 12.
  EXPECT_EQ(memoryOutput("paced").samples.back(), 12);
}

TEST(AudioQueue, RefusesForeignEmptyAndTwiceQueuedBuffers) {
  std::unique_ptr<AudioQueue> q, other;
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), [](AudioQueue&, AudioQueueBuffer&) {}, &q, "null"), kAudioQueueNoError);
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), [](AudioQueue&, AudioQueueBuffer&) {}, &other, "null"),
            kAudioQueueNoError);
  AudioQueueBuffer* mine = nullptr;
  AudioQueueBuffer* theirs = nullptr;
  ASSERT_EQ(q->allocateBuffer(400, &mine), kAudioQueueNoError);
  ASSERT_EQ(other->allocateBuffer(400, &theirs), kAudioQueueNoError);
  // The refused call must leave mine pointing at the 400-byte buffer, since the checks below still
  // use it.
  EXPECT_EQ(q->allocateBuffer(0, &mine), kAudioQueueInvalidParameter);
  EXPECT_EQ(q->enqueueBuffer(theirs), kAudioQueueInvalidBuffer);
  EXPECT_EQ(q->enqueueBuffer(nullptr), kAudioQueueInvalidBuffer);
  mine->audioDataByteSize = 3;  // less than a frame
  EXPECT_EQ(q->enqueueBuffer(mine), kAudioQueueBufferEmpty);
  mine->audioDataByteSize = 401;  // more than it holds
  EXPECT_EQ(q->enqueueBuffer(mine), kAudioQueueInvalidBuffer);
  mine->audioDataByteSize = 400;
  EXPECT_EQ(q->enqueueBuffer(mine), kAudioQueueNoError);
  // The queue was never started, so the buffer from the line above is still waiting in it.
  EXPECT_EQ(q->enqueueBuffer(mine), kAudioQueueBufferInQueue);
}

TEST(AudioQueue, DisposedWhilePlayingHandsNothingBackAndARunDryQueueResumesOnEnqueue) {
  fnd::ManualClock clock;
  resetMemoryOutput("dry");
  int handedBack = 0;
  AudioQueueBuffer* held = nullptr;
  std::unique_ptr<AudioQueue> q;
  ASSERT_EQ(AudioQueue::newOutput(stereo16(8000), [&](AudioQueue&, AudioQueueBuffer& b) {
              ++handedBack;
              held = &b;  // not queued again: the queue runs dry
            }, &q, "memory:dry"),
            kAudioQueueNoError);
  AudioQueueBuffer* buf = nullptr;
  // 800 bytes are 200 stereo frames, and 200 / 8000 s is 25 ms.
  ASSERT_EQ(q->allocateBuffer(800, &buf), kAudioQueueNoError);  // 25 ms
  buf->audioDataByteSize = 800;
  ASSERT_EQ(q->enqueueBuffer(buf), kAudioQueueNoError);
  ASSERT_EQ(q->start(), kAudioQueueNoError);
  clock.advance(fnd::Ms(25));
  runDue();
  ASSERT_EQ(handedBack, 1);
  ASSERT_EQ(held, buf);
  clock.advance(fnd::Ms(1000));
  runDue();
  // 200 frames of two channels. The dry second adds no samples, not even zeros.
  EXPECT_EQ(memoryOutput("dry").samples.size(), 400u);
  ASSERT_EQ(q->enqueueBuffer(buf), kAudioQueueNoError);
  // No second start and no clock advance is needed: running dry does not stop the queue, and the
  // new buffer goes out within enqueueBuffer.
  EXPECT_EQ(memoryOutput("dry").samples.size(), 800u) << "a running queue plays what arrives";
  // The second play still has its 25 ms to go. The clock then passes that end, and the callback
  // must not run for a queue that is gone.
  q.reset();
  clock.advance(fnd::Ms(100));
  runDue();
  EXPECT_EQ(handedBack, 1);
}

// A file that can't be opened reads as empty, so a missing path is allowed.
std::vector<unsigned char> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lowest byte first: 34 00 00 00 in hex gives 52. Four bytes must exist from at onwards. The top
// byte is cast before the shift because a value of 0x80 or more, shifted by 24, would not fit a
// signed int.
uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(AudioQueue, WavOutputIsAWholeFileAfterEveryBuffer) {
  const auto path = std::filesystem::temp_directory_path() / ("audio_queue_" + std::to_string(::getpid()) + ".wav");
  fnd::ManualClock clock;
  std::unique_ptr<AudioQueue> q;
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), [](AudioQueue& queue, AudioQueueBuffer& b) { queue.enqueueBuffer(&b); },
                                  &q, "wav:" + path.string()),
            kAudioQueueNoError);
  AudioQueueBuffer* buf = nullptr;
  ASSERT_EQ(q->allocateBuffer(8, &buf), kAudioQueueNoError);
  // Chosen to show byte order and sign: -2 is stored as FE FF and -32768 as 00 80.
  const int16_t frames[4] = {-2, 3, 32767, -32768};
  std::memcpy(buf->audioData, frames, 8);
  buf->audioDataByteSize = 8;
  ASSERT_EQ(q->enqueueBuffer(buf), kAudioQueueNoError);
  ASSERT_EQ(q->start(), kAudioQueueNoError);
  clock.advance(fnd::Ms(1));
  runDue();  // handed back and played again
  // Read while the queue still has the file open, so the header must already match the data.
  auto bytes = readAll(path);
  // A 44-byte header and two plays of 8 bytes. Two frames last about 45 microseconds, yet the 1 ms
  // step brings just one replay.
  ASSERT_EQ(bytes.size(), 44u + 16);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 60 - 8 = 52.
  EXPECT_EQ(le32(bytes, 4), 36u + 16);
  EXPECT_EQ(le32(bytes, 24), 44100u);
  EXPECT_EQ(le32(bytes, 40), 16u);
  EXPECT_EQ(bytes[44], 0xFE);
  EXPECT_EQ(bytes[45], 0xFF);
  // The fourth sample starts at 44 + 3 * 2 = 50.
  EXPECT_EQ(bytes[50], 0x00);
  EXPECT_EQ(bytes[51], 0x80);
  q.reset();
  std::filesystem::remove(path);
}

TEST(AudioQueue, QueuesNamingOneOpenWavFileWriteItInTurn) {
  // Two keypads of one program play into the file the program was given.
  const auto path = std::filesystem::temp_directory_path() / ("audio_queue_two_" + std::to_string(::getpid()) + ".wav");
  fnd::ManualClock clock;
  std::unique_ptr<AudioQueue> first, second, mono;
  // Stops the queue from inside its own hand-back, so each start below plays one buffer and ends.
  auto once = [](AudioQueue& queue, AudioQueueBuffer&) { queue.stop(); };
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), once, &first, "wav:" + path.string()), kAudioQueueNoError);
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), once, &second, "wav:" + path.string()), kAudioQueueNoError);
  EXPECT_EQ(AudioQueue::newOutput({8000, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 2, 1, 2, 1, 16}, once,
                                  &mono, "wav:" + path.string()),
            kAudioQueueInvalidOutput)
      << "another format would break the file";
  int16_t value = 1;
  // The first queue comes round again after the second has written, so its frame must land at the
  // end of the file and not where it last left off.
  for (AudioQueue* q : {first.get(), second.get(), first.get()}) {
    AudioQueueBuffer* buf = nullptr;
    ASSERT_EQ(q->allocateBuffer(4, &buf), kAudioQueueNoError);
    const int16_t frame[2] = {value, value};
    ++value;
    std::memcpy(buf->audioData, frame, 4);
    buf->audioDataByteSize = 4;
    ASSERT_EQ(q->enqueueBuffer(buf), kAudioQueueNoError);
    ASSERT_EQ(q->start(), kAudioQueueNoError);
    clock.advance(fnd::Ms(1));
    runDue();
  }
  auto bytes = readAll(path);
  ASSERT_EQ(bytes.size(), 44u + 12);
  EXPECT_EQ(le32(bytes, 40), 12u);
  // The low byte of each frame's left sample, at 4-byte steps, gives the order of the plays: 1, 2,
  // 3.
  EXPECT_EQ(bytes[44], 1);
  EXPECT_EQ(bytes[48], 2);
  EXPECT_EQ(bytes[52], 3);
  first.reset();
  second.reset();
  // Closed by both, the file is opened afresh; closed without a sound, it
  // goes (an empty recording of a keypad nobody used is not left behind).
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), once, &first, "wav:" + path.string()), kAudioQueueNoError);
  // 44 bytes and not 56: reopening drops the three old frames, and the header is written at once.
  EXPECT_EQ(readAll(path).size(), 44u);
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << readAll(path).size() << " bytes";
  std::filesystem::remove(path);
}

// A tone player lives as long as its screen: at the end of a process the
// WAV files still open that heard nothing go, those with sound stay.
TEST(AudioQueue, SilentWavOutputsStillOpenAreRemovedAtTheEnd) {
  const auto stem = std::filesystem::temp_directory_path() / ("audio_queue_end_" + std::to_string(::getpid()));
  const auto silent = stem.string() + "-silent.wav", sounding = stem.string() + "-sounding.wav";
  fnd::ManualClock clock;
  std::unique_ptr<AudioQueue> quiet, loud;
  auto again = [](AudioQueue& queue, AudioQueueBuffer& b) { queue.enqueueBuffer(&b); };
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), again, &quiet, "wav:" + silent), kAudioQueueNoError);
  ASSERT_EQ(AudioQueue::newOutput(stereo16(), again, &loud, "wav:" + sounding), kAudioQueueNoError);
  AudioQueueBuffer* buf = nullptr;
  ASSERT_EQ(loud->allocateBuffer(8, &buf), kAudioQueueNoError);
  // Sets each byte to 1, so each sample is 0x0101, or 257.
  std::memset(buf->audioData, 1, 8);
  buf->audioDataByteSize = 8;
  ASSERT_EQ(loud->enqueueBuffer(buf), kAudioQueueNoError);
  ASSERT_EQ(loud->start(), kAudioQueueNoError);
  clock.advance(fnd::Ms(1));
  runDue();
  ASSERT_TRUE(std::filesystem::exists(silent)) << "made at the opening";
  // Called with both queues open, as at the end of a process; what decides is whether sound was
  // written, not whether the file is in use.
  removeSilentWavOutputs();
  EXPECT_FALSE(std::filesystem::exists(silent)) << readAll(silent).size() << " bytes";
  EXPECT_GT(readAll(sounding).size(), 44u);
  // Closing a queue whose file has already been removed must work too.
  quiet.reset();
  loud.reset();
  std::filesystem::remove(silent);
  std::filesystem::remove(sounding);
}

TEST(AudioQueue, SdlOutputReachesTheSoundCardDriver) {
  const auto path = std::filesystem::temp_directory_path() / ("audio_queue_sdl_" + std::to_string(::getpid()) + ".raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  {
    // The inner scope ends the queue before the SDL variables are unset and the output file is
    // removed.
    std::unique_ptr<AudioQueue> q;
    ASSERT_EQ(AudioQueue::newOutput(stereo16(), [](AudioQueue&, AudioQueueBuffer&) {}, &q, "sdl"), kAudioQueueNoError);
    AudioQueueBuffer* buf = nullptr;
    ASSERT_EQ(q->allocateBuffer(17640, &buf), kAudioQueueNoError);
    auto* s = static_cast<int16_t*>(buf->audioData);
    // 1000 is 0x03E8, so the loop below looks for the bytes E8 03.
    for (int i = 0; i < 8820; ++i) s[i] = 1000;
    buf->audioDataByteSize = 17640;
    ASSERT_EQ(q->enqueueBuffer(buf), kAudioQueueNoError);
    ASSERT_EQ(q->start(), kAudioQueueNoError);
    // SDL's own thread writes the queued sound out at its pace: wait (bounded) for some of it.
    bool heard = false;
    // At most 300 waits of 10 ms, about 3 seconds. This is real time, as no ManualClock is in use.
    for (int i = 0; i < 300 && !heard; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto bytes = readAll(path);
      // Steps by whole 16-bit samples; the bound also copes with a file read in the middle of a
      // write, when its length may be odd.
      for (size_t at = 0; at + 1 < bytes.size() && !heard; at += 2) heard = bytes[at] == 0xE8 && bytes[at + 1] == 0x03;
    }
    EXPECT_TRUE(heard) << "the buffer's samples did not reach SDL's driver";
  }
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace audiosvc
