// The call layer's part of the program's composition. Main thread, at launch.
#pragma once

#include <functional>
#include <string>

namespace calls {
struct KVoiceAccountSeams;
}
namespace settings {
struct VLSettingsSeams;
}
namespace shell {
struct VLAppDelegateSeams;
}

namespace messenger {

// The program's call options: engine device names and the call services' hosts.
struct CallOptions {
  std::string captureDevice;  // the engine's microphone ("wav:PATH", "tone:HZ", "sdl", ...)
  std::string renderDevice;   // the engine's speaker
  std::string camera;         // "synthetic:0" or a Y4M file the engine plays as its camera
  std::string backCamera;     // the back camera: "synthetic:1" (the engine's second one) or a Y4M file
  std::string sipHost;        // "host:port" of the SIP registrar and proxy alone
  std::string stunHost;       // "host:port" of the STUN server
  std::string voiceHost;      // "host:port" of the voice web application
  std::string callLogHost;    // "host:port" of the call-log service
  // Phone calls allowed: the feature switch's fetches set bit 1 as one that
  // said yes would (they clear it otherwise).
  bool phoneCalls = false;
};
// Reads the call options among "--option value" pairs.
void readCallOption(CallOptions& options, const std::string& option, const std::string& value);
// The keypads' tone output for the engine's render device: the sound card
// for "sdl" or "sdl:NAME"; for "wav:DIR/NAME.wav", "wav:DIR/NAME-keypad.wav"
// (one file, one writer); a memory store as named; else "null".
std::string keypadToneOutputFor(const std::string& renderDevice);
// Writes the options into the preferences the SDK, the engines and the call
// layer read (the keypads' tones follow the render device); empty ones leave
// them as they are. Before the call layer is made.
void applyCallOptions(const CallOptions& options);

// Points the SDK's servers at "host:port": the SIP domain, proxy and port,
// and the STUN, relay, bandwidth-test and pinhole hosts.
void pointCallServicesAt(const std::string& hostAndPort);
// The application state and the remote feature bits the call layer reads.
void installCallEnvironment();
// The environment, the call manager with a terminal stand-in for the call
// screens (`say` gets its lines), and the contact screens' call actions.
void installCallLayer(const std::function<void(const std::string&)>& say);
// What the voice account's screen is made with.
calls::KVoiceAccountSeams voiceAccountSeams();
// Debug Logs sets the call layer's log level; Voice Settings opens the voice
// account's screen.
void installCallSettingsSeams(settings::VLSettingsSeams& options);
// The application delegate's call seams: the call in progress, resuming an
// incoming call, and releasing the call manager.
void installCallDelegateSeams(shell::VLAppDelegateSeams& seams);

}  // namespace messenger
