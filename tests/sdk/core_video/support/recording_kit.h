// A video engine kit that does nothing but write down each call, with the
// results (and last errors) a test sets per operation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vox/video_engine.h"

namespace cvtest {

// Each operation except the last-error query goes through rec(), which stores the entry and looks
// up the answer. With nothing set every operation succeeds with 0, so a test names only the
// failures it wants. The callback pointers are borrowed, not owned.
class RecordingKit final : public VoxVideoEngine {
 public:
  // An entry is the operation name, in some cases followed by a blank and details, as in
  // "SetDeviceRotation 1". Tests compare these texts exactly, so changing one here breaks them.
  std::vector<std::string> calls;
  // The key is the name alone, without the VoxVideo_ prefix and without details:
  // "SetCaptureDevice" also governs the entry "SetCaptureDevice B", but not "SetCaptureDeviceIndex
  // 0 0".
  std::map<std::string, int> results;  // operation -> result (0 when absent)
  std::map<std::string, int> errors;   // operation -> last error it leaves
  // Written by StartRecording, when it gets a codec, and by the two codec setters; the three codec
  // getters copy it out again, whatever channel or index they are asked for. Tests also change it
  // directly to plant an answer.
  VoxVideo_CodecInst last_codec;       // the last record handed in
  VoxTraceCallback* trace = nullptr;
  VoxVideoCallback* callback = nullptr;
  VoxVideoRenderCallback* local_renderer = nullptr;
  // Stays as it is until an operation listed in errors runs. A successful call does not reset it.
  int last_error = 0;
  int mtu = 0;

  // Counts entries that begin with the given text, not whole names. "SetCaptureDevice" alone would
  // count "SetCaptureDeviceIndex 0 0" too, and "Stop" would count "StopSend", so give enough of
  // the entry to tell them apart.
  int count(const std::string& op) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(op, 0) == 0 ? 1 : 0;
    return n;
  }

  int VoxVideo_Init(int, int, int, int) override { return rec("Init"); }
  int VoxVideo_GetVersion(char*, int) override { return rec("GetVersion"); }
  int VoxVideo_SetPhoneBuild(int) override { return rec("SetPhoneBuild"); }
  int VoxVideo_EnableFrameUpScaling(int) override { return rec("EnableFrameUpScaling"); }
  int VoxVideo_InitThreadContext() override { return rec("InitThreadContext"); }
  // The one operation that leaves no entry, so that an engine looking up an error does not disturb
  // the exact lists the tests compare.
  int VoxVideo_LastError() override { return last_error; }
  int VoxVideo_SetTraceFilter(unsigned int f) override { return rec("SetTraceFilter " + std::to_string(f)); }
  int VoxVideo_SetDebugTraceFileName(const char* p) override { return rec(std::string("SetDebugTraceFileName ") + p); }
  int VoxVideo_SetTraceCallback(VoxTraceCallback* cb) override {
    trace = cb;
    return rec("SetTraceCallback");
  }
  int VoxVideo_Terminate() override { return rec("Terminate"); }
  int VoxVideo_Run() override { return rec("Run"); }
  int VoxVideo_Stop() override { return rec("Stop"); }
  int VoxVideo_CreateChannel(int) override { return rec("CreateChannel"); }
  int VoxVideo_DeleteChannel(int) override { return rec("DeleteChannel"); }
  int VoxVideo_SetVoiceEngine(void*) override { return rec("SetVoiceEngine"); }
  int VoxVideo_SetAudioChannel(int, int) override { return rec("SetAudioChannel"); }
  int VoxVideo_StartRecording(int, const char*, const VoxVideo_CodecInst* c, int, int) override {
    // Without a codec the record from an earlier call stays in place.
    if (c) last_codec = *c;
    return rec("StartRecording");
  }
  int VoxVideo_StopRecording(int) override { return rec("StopRecording"); }
  // Notes only whether a codec came along; last_codec is left alone.
  int VoxVideo_StartRecordingCamera(const char*, const VoxVideo_CodecInst* c, int) override {
    return rec(c ? "StartRecordingCamera codec" : "StartRecordingCamera null");
  }
  int VoxVideo_StopRecordingCamera() override { return rec("StopRecordingCamera"); }
  int VoxVideo_GetNofCodecs() override { return rec("GetNofCodecs"); }
  int VoxVideo_GetCodec(int, VoxVideo_CodecInst& c) override {
    // The record is filled in even when the test has set a failing result for the operation.
    c = last_codec;
    return rec("GetCodec");
  }
  int VoxVideo_SetSendCodec(int, const VoxVideo_CodecInst& c, int) override {
    last_codec = c;
    return rec("SetSendCodec");
  }
  int VoxVideo_GetSendCodec(int, VoxVideo_CodecInst& c) override {
    c = last_codec;
    return rec("GetSendCodec");
  }
  int VoxVideo_SetReceiveCodec(int, const VoxVideo_CodecInst& c, int) override {
    last_codec = c;
    return rec("SetReceiveCodec");
  }
  int VoxVideo_GetReceiveCodec(int, VoxVideo_CodecInst& c) override {
    c = last_codec;
    return rec("GetReceiveCodec");
  }
  int VoxVideo_GetCaptureDevice(int, char*, int, char*, int) override { return rec("GetCaptureDevice"); }
  int VoxVideo_SetCaptureDevice(int index, int select) override {
    // Recorded under a name of its own, so a test can make the camera selection by id fail while
    // the one by index still succeeds.
    return rec("SetCaptureDeviceIndex " + std::to_string(index) + " " + std::to_string(select));
  }
  int VoxVideo_SetCaptureDevice(const char* id, int) override {
    return rec(std::string("SetCaptureDevice ") + (id ? id : "null"));
  }
  int VoxVideo_GetCaptureCapabilities(int, VoxVideo_CaptureCapability&) override { return rec("GetCaptureCapabilities"); }
  int VoxVideo_MirrorLocalPreview(bool) override { return rec("MirrorLocalPreview"); }
  int VoxVideo_SetDeviceRotation(int r) override { return rec("SetDeviceRotation " + std::to_string(r)); }
  int VoxVideo_IncomingCapturedFrame(int, unsigned char*, int, int, int, int) override {
    return rec("IncomingCapturedFrame");
  }
  int VoxVideo_SetMTU(int, int m) override {
    // The value is kept as a number beside the entry, which carries no details.
    mtu = m;
    return rec("SetMTU");
  }
  int VoxVideo_StartSend(int) override { return rec("StartSend"); }
  int VoxVideo_StopSend(int) override { return rec("StopSend"); }
  int VoxVideo_StartRender(int) override { return rec("StartRender"); }
  int VoxVideo_StopRender(int) override { return rec("StopRender"); }
  int VoxVideo_SetSendTransport(int, Vox_transport* t) override {
    return rec(t ? "SetSendTransport set" : "SetSendTransport null");
  }
  int VoxVideo_ReceivedRTPPacket(int, const void*, int) override { return rec("ReceivedRTPPacket"); }
  int VoxVideo_ReceivedRTCPPacket(int, const void*, int) override { return rec("ReceivedRTCPPacket"); }
  int VoxVideo_EnableRTCP(int, int on) override { return rec("EnableRTCP " + std::to_string(on)); }
  int VoxVideo_EnablePLI(int, int on) override { return rec("EnablePLI " + std::to_string(on)); }
  int VoxVideo_EnableNACK(int, int on) override { return rec("EnableNACK " + std::to_string(on)); }
  int VoxVideo_EnableTMMBR(int, int on) override { return rec("EnableTMMBR " + std::to_string(on)); }
  int VoxVideo_RTCPStat(int, VoxVideo_CallStatistics&, VoxVideo_CallStatistics*) override { return rec("RTCPStat"); }
  int VoxVideo_GetFrameStatistics(int, VoxVideo_FrameStatistics&) override { return rec("GetFrameStatistics"); }
  int VoxVideo_SetCallback(VoxVideoCallback* cb) override {
    // Stored before the result is looked up, so a null clears the pointer even if the call is made
    // to fail.
    callback = cb;
    return rec(cb ? "SetCallback set" : "SetCallback null");
  }
  int VoxVideo_SetChannelCallback(int, VoxVideoChannelCallback* cb) override {
    return rec(cb ? "SetChannelCallback set" : "SetChannelCallback null");
  }
  int VoxVideo_RegisterRenderCallback(int, VoxEffectFilter* f) override {
    return rec(f ? "RegisterRenderCallback set" : "RegisterRenderCallback null");
  }
  int VoxVideo_RegisterCaptureCallback(VoxEffectFilter* f) override {
    return rec(f ? "RegisterCaptureCallback set" : "RegisterCaptureCallback null");
  }
  int VoxVideo_EnableBrightnessAlarm(int) override { return rec("EnableBrightnessAlarm"); }
  // Both overloads share one operation name, so a result set for "AddLocalRenderer" applies to
  // views and callbacks alike. Only the second word of the entry tells them apart.
  int VoxVideo_AddLocalRenderer(void* w) override { return rec(w ? "AddLocalRenderer view" : "AddLocalRenderer view null"); }
  int VoxVideo_AddLocalRenderer(int, VoxVideoRenderCallback* cb) override {
    // Kept so that a test can call the renderer as a kit would and see where the call ends up.
    local_renderer = cb;
    return rec(cb ? "AddLocalRenderer callback" : "AddLocalRenderer callback null");
  }
  int VoxVideo_AddRemoteRenderer(int, void* w) override {
    return rec(w ? "AddRemoteRenderer view" : "AddRemoteRenderer view null");
  }
  int VoxVideo_AddRemoteRenderer(int, int, VoxVideoRenderCallback* cb, int, int) override {
    return rec(cb ? "AddRemoteRenderer callback" : "AddRemoteRenderer callback null");
  }

 private:
  // The entry is stored first, so failing calls are recorded as well.
  int rec(const std::string& call) {
    calls.push_back(call);
    // Without a blank find() gives npos and substr() takes the whole text, so "Run" is its own
    // key.
    const std::string op = call.substr(0, call.find(' '));
    // The last error is set whatever the result is, and before returning, so the engine can ask
    // for it at once.
    if (auto e = errors.find(op); e != errors.end()) last_error = e->second;
    // Looked up with find() and not with [], which would add an empty entry for each operation
    // called.
    auto r = results.find(op);
    return r == results.end() ? 0 : r->second;
  }
};

}  // namespace cvtest
