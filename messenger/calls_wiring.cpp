// The call layer in the program: the environment it asks of the layers above
// it, the call manager (made at launch so it follows the messenger's
// connection) with the phone's and the tablet's call screens, and the entry
// points the other screens start calls with.
#include "calls_wiring.h"

#include <cstdlib>
#include <filesystem>

#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "calls/kp_media_call_view_controller.h"
#include "calls/kvoice_account_table_view_controller.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "base/app_preferences.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "model/vl_connector_apple_ab.h"
#include "settings/vl_settings_seams.h"
#include "shell/app_delegate.h"
#include "shell/features_manager.h"
#include "ui/device.h"

namespace messenger {

namespace {

using calls::KMediaCallPtr;
using calls::VLMediaControllerDelegate;

// "host:port" split at its last colon; no port: empty.
std::pair<std::string, std::string> callsHostAndPort(const std::string& hostAndPort) {
  const size_t colon = hostAndPort.rfind(':');
  if (colon == std::string::npos) return {hostAndPort, {}};
  return {hostAndPort.substr(0, colon), hostAndPort.substr(colon + 1)};
}

// The SIP registrar and proxy at "host:port" (no port: the SDK's own).
void writeSipServer(fnd::UserDefaults& defaults, const std::string& hostAndPort) {
  const auto [host, port] = callsHostAndPort(hostAndPort);
  defaults.set("CsUserSipDomain", host);
  defaults.set("CsUserSipDomainProxy", host);
  if (!port.empty()) {
    defaults.set("CsServerPortStr", port);
    defaults.set("CsServerPrefPort", std::atoi(port.c_str()));
  }
}

}  // namespace

void readCallOption(CallOptions& options, const std::string& option, const std::string& value) {
  const std::pair<const char*, std::string CallOptions::*> texts[] = {
      {"--capture-device", &CallOptions::captureDevice}, {"--render-device", &CallOptions::renderDevice},
      {"--camera", &CallOptions::camera},                {"--back-camera", &CallOptions::backCamera},
      {"--sip-host", &CallOptions::sipHost},
      {"--stun-host", &CallOptions::stunHost},           {"--voice-host", &CallOptions::voiceHost},
      {"--call-log-host", &CallOptions::callLogHost}};
  for (const auto& [name, member] : texts)
    if (option == name) options.*member = value;
}

std::string keypadToneOutputFor(const std::string& renderDevice) {
  if (renderDevice == "sdl" || renderDevice.rfind("sdl:", 0) == 0) return "sdl";
  if (renderDevice.rfind("wav:", 0) == 0 && renderDevice.size() > 4) {
    // A file has one writer: the tones go beside the engine's file.
    std::filesystem::path file = renderDevice.substr(4);
    const std::string extension = file.extension().string();
    file.replace_filename(file.stem().string() + "-keypad" + (extension.empty() ? ".wav" : extension));
    return "wav:" + file.string();
  }
  if (renderDevice.rfind("memory:", 0) == 0) return renderDevice;
  return "null";
}

void applyCallOptions(const CallOptions& options) {
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  if (!options.captureDevice.empty()) defaults.set("VoxCaptureDevice", options.captureDevice);
  if (!options.renderDevice.empty()) {
    defaults.set("VoxRenderDevice", options.renderDevice);
    // The keypads' tones sound where the call does.
    defaults.set("AudioQueueOutputDevice", keypadToneOutputFor(options.renderDevice));
  }
  if (!options.camera.empty() || !options.backCamera.empty()) {
    // A file becomes one of the engine's cameras, as does the second
    // synthetic camera; the first is the device's front camera, the one calls
    // start with, the other its back camera, the one a flip turns to.
    fnd::Array files;
    auto engineCamera = [&files](const std::string& name) -> std::string {
      if (name.empty() || name == "synthetic:0") return name;
      if (name == "synthetic:1") {
        files.push_back(fnd::Value(name));
        return name;
      }
      const std::string path = name.rfind("y4m:", 0) == 0 ? name.substr(4) : name;
      files.push_back(fnd::Value(path));
      return "y4m:" + path;
    };
    ui::DeviceProfile profile = ui::Device::current().profile();
    // The device has the cameras it is given (the tablet's own profile has
    // none): video calls, and a flip when there are two.
    profile.hasCamera = profile.cameraRecordsMovies = true;
    profile.hasFrontCamera = profile.hasFrontCamera || !options.camera.empty();
    if (!options.camera.empty()) profile.frontCameraID = engineCamera(options.camera);
    if (!options.backCamera.empty()) profile.backCameraID = engineCamera(options.backCamera);
    if (!files.empty()) defaults.set("VoxVideoCameras", fnd::Value(std::move(files)));
    ui::Device::current().setProfile(profile);
  }
  if (!options.sipHost.empty()) writeSipServer(defaults, options.sipHost);
  if (!options.stunHost.empty()) defaults.set("CsStunServer", options.stunHost);
  if (!options.callLogHost.empty()) defaults.set("CallLogServer", options.callLogHost);
  defaults.synchronize();
  if (!options.voiceHost.empty()) {
    base::VLAppPreferences::sharedPreferences()->setVoiceWebappServer(options.voiceHost);
    // Its redirects stay inside the host's own domain.
    fnd::Bundle::setLocalized("URLs", "korvi.example", callsHostAndPort(options.voiceHost).first);
  }
  if (options.phoneCalls) shell::VLFeaturesManager::sharedManager()->setSwitchAllowsPSTN(true);
}

void pointCallServicesAt(const std::string& hostAndPort) {
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  writeSipServer(defaults, hostAndPort);
  const std::string host = callsHostAndPort(hostAndPort).first;
  for (const char* key : {"CsStunServer", "CsTurnServer", "CsBwServer", "CsPinholeServer"}) defaults.set(key, host);
  defaults.synchronize();
}

void installCallEnvironment() {
  // The background test is the environment's own default.
  calls::CallEnvironment environment;
  environment.remoteFeatureBits = [] { return shell::VLFeaturesManager::sharedManager()->features(); };
  calls::CallEnvironment::install(std::move(environment));
}

void installCallLayer(const std::function<void(const std::string&)>& say) {
  installCallEnvironment();
  calls::VLMediaControllerDelegateSeams seams;
  seams.makeCallScreen = [say](const KMediaCallPtr& call, bool tablet) -> calls::KPMediaCallScreenPtr {
    if (tablet) return calls::makeTabletCallScreen(call);
    std::string remote = call && call->remoteCallerID() ? call->remoteCallerID()->displayID() : "?";
    // The other side by its ID or number, without its sign-in's resource.
    remote = remote.substr(0, remote.find('/'));
    say(std::string("call screen: ") + (call && call->isIncoming() ? "incoming call from " : "calling ") + remote);
    // The screen asks the shared manager for its active call and camera flip.
    return calls::VLMediaCallViewController::create();
  };
  VLMediaControllerDelegate::installSeams(std::move(seams));
  // Made now, so that the messenger's connection logs the SDK in.
  VLMediaControllerDelegate::sharedDelegate();

  // The address book's paid call ("Call using…") is the Calls tab's phone call.
  model::VLConnectorAppleAB::Seams book = model::VLConnectorAppleAB::seams();
  book.makePstnCall = [](const std::string& number) {
    VLMediaControllerDelegate::sharedDelegate()->makePstnCallFor(number);
  };
  model::VLConnectorAppleAB::setSeams(std::move(book));

  shell::VLAppDelegate::setCallActions(
      {[](const std::string& rawID) { VLMediaControllerDelegate::sharedDelegate()->makeVoiceCallFor(rawID); },
       [](const std::string& rawID) { VLMediaControllerDelegate::sharedDelegate()->makeVideoCallFor(rawID); }});
}

void installCallSettingsSeams(settings::VLSettingsSeams& options) {
  options.setCallLayerLogLevel = [](int level) { calls::KMediaController::sharedController()->setLogLevel(level); };
  // Voice Settings: the account's screen, its sections by the feature bits
  // the feature switch holds when it is opened.
  options.voiceSettingsScreen = []() -> std::shared_ptr<ui::ViewController> {
    return calls::KVoiceAccountTableViewController::initWithStyle(voiceAccountSeams());
  };
}

calls::KVoiceAccountSeams voiceAccountSeams() { return calls::KVoiceAccountSeams::defaultSeams(); }

void installCallDelegateSeams(shell::VLAppDelegateSeams& seams) {
  seams.hasActiveCall = [] { return VLMediaControllerDelegate::sharedDelegate()->activeCall() != nullptr; };
  seams.continueIncomingCall = [] { VLMediaControllerDelegate::sharedDelegate()->continueIncomingCall(); };
  seams.disposeCallManager = [] { VLMediaControllerDelegate::dispose(); };
}

}  // namespace messenger
