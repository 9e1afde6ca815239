// The voice engine's records, error numbers and the interfaces its user
// implements (transport, streams, observer, DTMF callback). The engine calls
// every one of these on threads of its own, never under its own locks.
#pragma once

#include <cstdint>

// One codec as the engine lists it and as the user selects it.
struct Vox_CodecInst {
  int pltype;       // RTP payload type
  char plname[32];  // NUL-terminated name ("PCMU", "speex", ...)
  int plfreq;       // clock rate in Hz
  int pacsize;      // samples per packet
  int channels;
  int rate;         // bit rate in bit/s; picks the mode where a codec has several
};

// File formats for the file operations.
enum VoxFileFormat {
  kVoxFileFormatWav = 1,         // RIFF WAVE: PCM16, A-law or mu-law, any rate, mono or stereo
  kVoxFileFormatCompressed = 2,  // storage format found by its magic ("#!AMR\n")
  kVoxFileFormatPcm16kHz = 8,    // raw PCM16 little-endian, 16 kHz mono
};

// Error numbers read with VoxVEBase::LastError() after a failed call.
enum VoxError {
  kVoxErrNone = 0,
  kVoxErrNotInitialized = 8001,
  kVoxErrInvalidChannel = 8002,
  kVoxErrInvalidArgument = 8003,
  kVoxErrCodecNotSupported = 8004,
  kVoxErrNoTransport = 8005,
  kVoxErrFileFormat = 8006,
  kVoxErrFileRead = 8007,
  kVoxErrFileWrite = 8008,
  kVoxErrDevice = 8009,
  kVoxErrAlreadyPlaying = 8010,
  kVoxErrNotPlaying = 8011,
  kVoxErrConversionNotReady = 8012,
  kVoxErrAlreadyInitialized = 8013,
  kVoxErrNoCodec = 8014,
  kVoxErrInjected = 8015,  // default error of a test-injected failure
  kVoxErrPacketTimeout = 8082,
};
const char* VoxErrorName(int error);

// The user's network: the engine hands each RTP and RTCP packet of a channel
// to it while it is the channel's external transport. Returns the bytes taken
// or -1.
class Vox_transport {
 public:
  virtual int SendPacket(int channel, const void* data, int len) = 0;
  virtual int SendRTCPPacket(int channel, const void* data, int len) = 0;

 protected:
  virtual ~Vox_transport() = default;
};

// A sound the engine pulls: Read returns the bytes given, 0 at the end.
class InStream {
 public:
  virtual int Read(void* buf, int len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~InStream() = default;
};

// Where a conversion writes; false ends the conversion.
class OutStream {
 public:
  virtual bool Write(const void* buf, int len) = 0;
  virtual int Rewind() { return -1; }
  virtual ~OutStream() = default;
};

// Errors of the engine; channel -1 when no channel is concerned. Called on
// the engine's callback thread; it may deregister itself or delete a
// channel, but must not Terminate or Delete its engine.
class VoxVoiceEngineObserver {
 public:
  virtual void CallbackOnError(int errCode, int channel) = 0;

 protected:
  virtual ~VoxVoiceEngineObserver() = default;
};

// Received telephone events (event 0-15), one call per event.
class VoxVEDTMFCallback {
 public:
  virtual void OnDTMFEvent(short channel, short eventCode, bool inBand) = 0;

 protected:
  virtual ~VoxVEDTMFCallback() = default;
};

// Trace lines when a callback is set (VoxVoiceEngine::SetTraceCallback).
class VoxTraceCallback {
 public:
  virtual void Print(int level, const char* message, int length) = 0;

 protected:
  virtual ~VoxTraceCallback() = default;
};

// RTCP figures of one channel: what the peer reported about our stream and
// what we measured of theirs.
struct VoxRTCPStatistics {
  uint8_t fractionLost = 0;       // of the peer's stream so far, /256
  uint32_t cumulativeLost = 0;
  uint32_t extendedMax = 0;       // highest sequence received, extended
  uint32_t jitterSamples = 0;     // interarrival jitter at the codec clock
  uint8_t remoteFractionLost = 0; // from the peer's last report block about us
  uint32_t remoteCumulativeLost = 0;
  uint32_t remoteJitterSamples = 0;
  int rttMs = -1;                 // -1 until a report with LSR/DLSR arrived
  uint32_t packetsSent = 0;
  uint32_t octetsSent = 0;
  uint32_t packetsReceived = 0;
  uint32_t octetsReceived = 0;    // payload octets of the packets received, as octetsSent counts them
  uint32_t rtcpSent = 0;
  uint32_t rtcpReceived = 0;
};

// What the video engine needs to play in step with a channel's audio.
struct VoxSyncInfo {
  uint32_t playingRtpTimestamp = 0;  // RTP timestamp of the audio now rendered
  int playoutDelayMs = 0;            // jitter buffer plus render buffer
  bool haveSenderReport = false;
  uint64_t lastSrNtp = 0;            // NTP time of the peer's last SR
  uint32_t lastSrRtp = 0;            // its RTP timestamp
};
