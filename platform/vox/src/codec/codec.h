// Voice codecs: the abstract Codec, the engine's codec table and the factory.
//
// Every codec works on mono PCM16 at its own clock rate. A codec has a native
// frame (10 ms for G.711, G.729 and CN, 20 ms for Speex and AMR-NB); encode,
// decode and conceal take whole multiples of it. Codecs are not thread-safe:
// one channel direction owns one codec object.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vox {

class Codec {
 public:
  virtual ~Codec() = default;

  // The table name ("PCMU", "PCMA", "G729", "speex", "CN", "amr").
  virtual std::string_view name() const = 0;
  // Samples per second of the PCM and of the RTP timestamp.
  virtual int clockRate() const = 0;
  // Samples in one 10 ms frame at the clock rate.
  int samplesPer10Ms() const { return clockRate() / 100; }
  // Samples in the codec's native frame (a multiple of samplesPer10Ms()).
  virtual int frameSamples() const = 0;
  // Largest payload encode() can write for one native frame.
  virtual int maxFrameBytes() const = 0;

  // Encodes pcm (a non-zero multiple of frameSamples()) into out. Returns the
  // bytes written, 0 when discontinuous transmission decided that nothing is
  // to be sent for these frames (the engine then sends comfort noise on its
  // own schedule), or -1 when pcm has a wrong length or out is too small.
  virtual int encode(std::span<const int16_t> pcm, std::span<uint8_t> out) = 0;
  // Decodes one RTP payload (any number of native frames) into pcm. Returns
  // the samples written, or -1 for a malformed payload or too small a pcm.
  // A malformed payload leaves the codec usable.
  virtual int decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) = 0;
  // Fills pcm (a non-zero multiple of frameSamples()) with the codec's own
  // concealment of lost frames, following on from what was decoded last.
  // G.711 repeats the last 10 ms waveform and fades it out over 60 ms. Returns
  // samples written or -1.
  virtual int conceal(std::span<int16_t> pcm) = 0;

  // Voice activity detection with discontinuous transmission on the encoder.
  // Returns false when the codec cannot do it (the switch is then unchanged).
  virtual bool setVad(bool enable) = 0;
  virtual bool vadEnabled() const = 0;
  // True when the last encode() found silence (it then wrote a silence
  // descriptor or returned 0). Always false with VAD off.
  virtual bool lastFrameWasSilence() const = 0;

  // Forgets all history: the next frame is coded as the first of a stream.
  virtual void reset() = 0;
};

// One row of the engine's codec table. plname is the name as the table spells
// it; matching is case-insensitive.
struct CodecEntry {
  int pltype;            // default RTP payload type
  const char* plname;
  int plfreq;            // clock rate in Hz
  int pacsize;           // samples per packet by default
  int channels;
  int rate;              // bits per second (0: not applicable)
};

// The codec table in its stable order: PCMU 0, PCMA 8, G729 18, speex 8000 98,
// speex 16000 99, CN 8000 13, CN 16000 105, telephone-event 8000 106.
std::span<const CodecEntry> codecTable();

// The first table row with that name (any case) and clock rate, or null.
const CodecEntry* findCodec(std::string_view name, int plfreq);

// True for the RFC 4733 event "codec" (handled by the RTP layer, no Codec).
bool isTelephoneEvent(std::string_view name);
// True for comfort noise ("CN", any case).
bool isComfortNoise(std::string_view name);

// Makes a codec by name (any case), clock rate and bit rate. rate 0 takes the
// codec's default; Speex takes narrow band at 8000 and wide band at 16000 and
// the highest mode not above rate (11000 by default at 8000, 22000 at 16000;
// 15200 gives 38-byte frames at 8000). "amr" (8000 only, rate picks the mode,
// 12200 by default) is for files and conversion and is not in the table.
// Returns null for anything else: iLBC, iSAC, telephone-event, unknown names,
// wrong clock rates.
std::unique_ptr<Codec> createCodec(std::string_view name, int plfreq, int rate = 0);

// G.711 sample laws, shared with the WAV reader and writer.
uint8_t linearToUlaw(int16_t sample);
int16_t ulawToLinear(uint8_t code);
uint8_t linearToAlaw(int16_t sample);
int16_t alawToLinear(uint8_t code);

}  // namespace vox
