// The voice engine's nine sub-interfaces. Each GetInterface counts a
// reference (null when the engine is null or does not give it); Release gives
// it back and answers the references left on that sub-interface.
#pragma once

#include "vox/vox_types.h"

class VoxVoiceEngine;

#define VOX_SUB_API(Name)                          \
 public:                                           \
  static Name* GetInterface(VoxVoiceEngine* engine); \
  virtual int Release() = 0;                       \
                                                   \
 protected:                                        \
  Name() = default;                                \
  virtual ~Name() = default;

class VoxVEBase {
  VOX_SUB_API(VoxVEBase)
 public:
  // Observer of engine errors until SetObserver(observer, true) returns.
  virtual int SetObserver(VoxVoiceEngineObserver& observer, bool deRegister = false) = 0;
  // Opens the configured devices and starts the ticks.
  virtual int Init(bool recordingEcho = false, int audioLibrary = 1) = 0;
  // Deletes every channel and closes the devices.
  virtual int Terminate() = 0;
  virtual int CreateChannel() = 0;
  virtual int DeleteChannel(int channel) = 0;
  virtual int StartListen(int channel) = 0;
  virtual int StopListen(int channel) = 0;
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
  // Needs an external transport and a send codec.
  virtual int StartSend(int channel) = 0;
  virtual int StopSend(int channel) = 0;
  // Channels with the status on form one mix: each member's send signal gets
  // the other members' received audio.
  virtual int SetConferenceStatus(int channel, bool enable, bool includeCSRCs = false,
                                  bool includeVoiceLevel = false) = 0;
  virtual int GetVersion(char version[1024]) = 0;
  // The error of this thread's last failed call.
  virtual int LastError() = 0;
};

class VoxVECodec {
  VOX_SUB_API(VoxVECodec)
 public:
  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, Vox_CodecInst& codec) = 0;
  // Found by name and clock rate; the payload type, pacsize and rate are the caller's.
  virtual int SetSendCodec(int channel, const Vox_CodecInst& codec) = 0;
  virtual int GetSendCodec(int channel, Vox_CodecInst& codec) = 0;
  virtual int GetRecCodec(int channel, Vox_CodecInst& codec) = 0;
  // Maps codec.pltype to the decoder of that name and rate (pltype -1 unmaps).
  virtual int SetRecPayloadType(int channel, const Vox_CodecInst& codec) = 0;
  virtual int SetSendCodecAuto(int channel, bool enable, int isacPayloadType,
                               int speexPayloadType) = 0;
  virtual int SetSendCNPayloadType(int channel, int type, int frequency) = 0;
  virtual int SetVADStatus(int channel, bool enable, int mode = 0, bool disableDTX = false) = 0;
  virtual int GetVADStatus(int channel, bool& enabled, int& mode, bool& disabledDTX) = 0;
};

class VoxVEDTMF {
  VOX_SUB_API(VoxVEDTMF)
 public:
  // Event 0-15; out of band as RFC 4733 packets, else the tone pair mixed
  // into the sent signal.
  virtual int SendDTMF(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                       int attenuationDb = 10) = 0;
  virtual int SetSendDTMFPayloadType(int channel, unsigned char type) = 0;
  // A local tone on the playout mix.
  virtual int PlayDTMFTone(int eventCode, int lengthMs = 200, int attenuationDb = 10) = 0;
  // Received RFC 4733 events reach the callback once each while enabled;
  // none after disabling returns.
  virtual int SetDTMFDetection(int channel, bool enable, VoxVEDTMFCallback* callback = nullptr) = 0;
};

class VoxVEFile {
  VOX_SUB_API(VoxVEFile)
 public:
  // The stream is read ahead on a thread of the engine; it must outlive the
  // playing (until Stop returns or IsPlaying answers 0).
  virtual int StartPlayingFileLocally(int channel, InStream* stream, int format = kVoxFileFormatWav,
                                      float volumeScaling = 1.0f, int startPointMs = 0,
                                      int stopPointMs = 0) = 0;
  virtual int StopPlayingFileLocally(int channel) = 0;
  virtual int IsPlayingFileLocally(int channel) = 0;
  virtual int ScaleLocalFilePlayout(int channel, float scale) = 0;
  // The file replaces (or with mix, joins) the channel's microphone.
  virtual int StartPlayingFileAsMicrophone(int channel, InStream* stream,
                                           bool mixWithMicrophone = false,
                                           int format = kVoxFileFormatWav,
                                           float volumeScaling = 1.0f) = 0;
  virtual int StopPlayingFileAsMicrophone(int channel) = 0;
  virtual int IsPlayingFileAsMicrophone(int channel) = 0;
  virtual int ScaleFileAsMicrophonePlayout(int channel, float scale) = 0;
  // Where later conversions write: 16 kHz PCM16 without a codec, else the
  // codec's storage format (AMR). Without a channel the setting applies to
  // channels that have none of their own.
  virtual int InitRTPToPCMConversion(OutStream* stream, int delayMs,
                                     const Vox_CodecInst* codec) = 0;
  virtual int InitRTPToPCMConversion(int channel, OutStream* stream, int delayMs,
                                     const Vox_CodecInst* codec) = 0;
  virtual int StartRTPToFileConversion(int channel) = 0;
  virtual int StopRTPToFileConversion(int channel) = 0;
  // Decodes in arrival order; a null packet ends the conversion.
  virtual int ConvertRTPToFile(int channel, const void* data, int len,
                               unsigned int timestampMs) = 0;
};

class VoxVEHardware {
  VOX_SUB_API(VoxVEHardware)
 public:
  // Device names as in vox::ListAudioDevices; taken at the next Init or ResetAudioDevice.
  virtual int SetRecordingDevice(const char* name) = 0;
  virtual int SetPlayoutDevice(const char* name) = 0;
  virtual int ResetAudioDevice() = 0;
  // Whether the sound goes out through the loudspeaker (true, the default)
  // or an earpiece: the mobile echo control tunes itself to the route.
  virtual int SetLoudspeakerStatus(bool enable) = 0;
  virtual int GetLoudspeakerStatus(bool& enabled) = 0;
};

class VoxVENetwork {
  VOX_SUB_API(VoxVENetwork)
 public:
  virtual int SetExternalTransport(int channel, bool enable, Vox_transport& transport) = 0;
  // Validated and queued; never calls back on the caller's thread.
  virtual int ReceivedRTPPacket(int channel, const void* data, int len) = 0;
  virtual int ReceivedRTCPPacket(int channel, const void* data, int len) = 0;
  // CallbackOnError(kVoxErrPacketTimeout, channel) once after that many
  // seconds without RTP (again only after RTP came back).
  virtual int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds = 2) = 0;
};

class VoxVERTP_RTCP {
  VOX_SUB_API(VoxVERTP_RTCP)
 public:
  virtual int SetRTCPStatus(int channel, bool enable) = 0;
  virtual int GetRTCPStatus(int channel, bool& enabled) = 0;
  virtual int GetRTCPStatistics(int channel, VoxRTCPStatistics& stats) = 0;
  virtual int GetPlayoutSyncInfo(int channel, VoxSyncInfo& info) = 0;
};

class VoxVEVolumeControl {
  VOX_SUB_API(VoxVEVolumeControl)
 public:
  // Engine-wide levels 0-255 (255 = unchanged).
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int GetSpeakerVolume(unsigned int& volume) = 0;
  virtual int SetMicVolume(unsigned int volume) = 0;
  virtual int GetMicVolume(unsigned int& volume) = 0;
  virtual int SetInputMute(int channel, bool enable) = 0;
  virtual int GetInputMute(int channel, bool& enabled) = 0;
  // Linear gain of a channel's playout (0-10).
  virtual int SetChannelOutputVolumeScaling(int channel, float scaling) = 0;
  virtual int GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;
  // Left and right gains 0-1 of a channel's playout.
  virtual int SetChannelOutputVolumePan(int channel, float left, float right) = 0;
  virtual int GetChannelOutputVolumePan(int channel, float& left, float& right) = 0;
};

class VoxVEVQE {
  VOX_SUB_API(VoxVEVQE)
 public:
  virtual int SetNSStatus(bool enable, int mode = 0) = 0;
  virtual int GetNSStatus(bool& enabled, int& mode) = 0;
  virtual int SetAGCStatus(bool enable, int mode = 0) = 0;
  virtual int GetAGCStatus(bool& enabled, int& mode) = 0;
  // Echo mode 3: the full canceller; 4: mobile echo control.
  virtual int SetECStatus(bool enable, int mode = 0, int aesMode = 0, int aesAttenuation = 28) = 0;
  virtual int GetECStatus(bool& enabled, int& mode, int& aesMode, int& aesAttenuation) = 0;
};

#undef VOX_SUB_API
