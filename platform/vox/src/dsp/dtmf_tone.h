// In-band DTMF: the standard row and column frequency pairs, generated at a
// chosen level for a chosen length and added to (or written into) audio.
#pragma once

#include <cstdint>
#include <span>

namespace vox {

struct DtmfPair {
  int lowHz = 0;    // row: 697, 770, 852, 941
  int highHz = 0;   // column: 1209, 1336, 1477, 1633
};

// The pair of an event: 0-9 digits, 10 '*', 11 '#', 12-15 'A'-'D'. False for
// other events.
bool dtmfPair(int event, DtmfPair& out);
// The event of a key ('0'-'9', '*', '#', 'A'-'D', any case), or -1.
int dtmfEventForKey(char key);

class DtmfToneGenerator {
 public:
  explicit DtmfToneGenerator(int sampleRate);

  // Starts event for durationMs at levelDb below full scale: the pair
  // together has the power of a full-scale sine attenuated by levelDb (each
  // tone 3 dB below that). A running tone is replaced. False (and nothing
  // changes) for an unknown event, a level outside 0..63 or a length <= 0.
  bool start(int event, int levelDb, int durationMs);
  void stop();
  bool active() const { return remaining_ > 0; }

  // Writes the next samples of the tone into out (overwrite) or adds them
  // with saturation (mix). Past the end of the tone, writes silence or adds
  // nothing. Returns the tone samples produced.
  int generate(std::span<int16_t> out, bool mix);

  int sampleRate() const { return sampleRate_; }

 private:
  int sampleRate_;
  int remaining_ = 0;
  double amplitude_ = 0.0;
  double phaseLow_ = 0.0;
  double phaseHigh_ = 0.0;
  double stepLow_ = 0.0;
  double stepHigh_ = 0.0;
};

}  // namespace vox
