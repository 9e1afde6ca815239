// Pictures from outside are decoded by the decoder program (platform/ui/
// decoder), each under limits that hold whatever the picture's shape: the
// address space it may add, its processor time, and a wall-clock deadline
// past which its decoder is killed. A decoder process, once started, takes
// picture after picture; each thread that decodes has one to itself for
// the picture, another started when none waits. The window's thread keeps
// the one it used for its own next picture, which no other thread takes;
// its first may be started ahead, off the window's thread (at launch). A
// decoder that refused a picture, answered late or wrongly, or died is
// ended and reaped, with whatever processes it started, and costs that
// picture alone; nothing it answers is used before it is
// checked. A picture whose decoder was killed from outside as it decoded
// is tried once more in a new one. Each decoder runs in a session of its
// own, and once one is started the program is a child subreaper: a child
// of the program in another session that is no decoder is taken for what a
// decoder left behind, and killed (the program starts no other process).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture_decode.h"

namespace ui::detail {

// The most decoders kept waiting for a picture; one more that ends its
// picture is ended.
inline constexpr size_t kMostWaitingDecoders = 2;

// What one decode may take: the decoder's address space beyond what it
// holds once started, its processor time, and the wall-clock time until it
// is killed.
struct DecodeLimits {
  uint64_t memoryBytes = 0;
  int cpuSeconds = 0;
  double wallSeconds = 0;
};

// The limits of a decode of a picture that draws `pixels` pixels (what its
// header claims, within the path's cap; a GIF's frame rather than its
// screen) from `bytes` bytes, whose decode needs `memoryBytes`
// (decoder::decodeMemory).
DecodeLimits decodeLimits(int64_t pixels, uint64_t memoryBytes, uint64_t bytes = 0);

// What a decoder process was given for a picture and what the picture
// took: its largest resident memory and its processor time (user and
// system) as the decoder told them with its answer, a refusal's included;
// without an answer (the decoder died), no memory and the processor time
// as the system counted it; and the signal that ended the decoder (0 when
// it lives on or exited).
struct DecoderUse {
  bool started = false;
  DecodeLimits limits;
  bool answered = false;
  uint64_t peakBytes = 0;
  double cpuSeconds = 0;
  int signal = 0;
};

// The decoder program: the one $MESSENGER_PICTURE_DECODER names, else the
// one beside the running program, else, for a program run from the build
// folder this library was built in, the one the build made there; empty
// when none is found.
const std::string& pictureDecoderPath();

// For tests: the program started as the decoder from now on in place of
// pictureDecoderPath()'s (empty: that one again); the decoders started
// before are ended.
void usePictureDecoderProgram(std::string program);

// Decodes `bytes` as decoder::decodePicture does, in the decoder program
// under decodeLimits of what the header claims (the path's cap when it
// claims nothing readable); a picture whose decode would need more than
// decoder::kMaxDecodeBytes is refused without one. None on any failure, a
// decode past its limits included. `use`, when given, tells what the
// decoder took.
std::optional<decoder::Pixels> decodeInOwnProcess(std::span<const uint8_t> bytes, std::string_view type,
                                                  int fitWidth, int fitHeight, int64_t maxPixels,
                                                  DecoderUse* use = nullptr);

// The same under the limits given.
std::optional<decoder::Pixels> decodeUnderLimits(std::span<const uint8_t> bytes, std::string_view type,
                                                 int fitWidth, int fitHeight, int64_t maxPixels,
                                                 const DecodeLimits& limits, DecoderUse* use = nullptr);

// Starts, on a thread of its own, a decoder for the window's thread, which
// decodes the smallest picture and is then kept as the window's: the
// window's first picture finds it in place rather than waiting for a
// process to start. Nothing waits for it: a picture the window decodes
// before it is ready starts a decoder as it would have. Nothing is started
// while the window keeps a decoder or one is being started for it.
void startWindowDecoderAhead();

// For tests: waits, at most `most`, until no decoder is being started ahead
// for the window; whether the window keeps one now.
bool waitForWindowDecoder(std::chrono::milliseconds most);

// How many pictures this process has handed to decodeInOwnProcess so far,
// whether or not a decoder program started for them.
uint64_t picturesHandedToDecoder();

// How many decoder processes this process has started so far.
uint64_t pictureDecodersStarted();

// How many pictures are in decoders now: sent, their answers not yet read.
uint64_t picturesUnderWayInDecoders();

// The decoder processes started and not yet ended, waiting or decoding.
std::vector<pid_t> pictureDecoderProcesses();

// Ends every decoder process now: those waiting are reaped here, the
// pictures under way fail.
void endPictureDecoders();

}  // namespace ui::detail
