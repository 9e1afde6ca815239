// The call layer in the program: the environment it asks of the layers above
// it, the call manager (made at launch so it follows the messenger's
// connection) with the phone's and the tablet's call screens, and the entry
// points the other screens start calls with.
#include "calls_wiring.h"

#include <cstdlib>

#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "calls/kp_media_call_view_controller.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "settings/vl_settings_seams.h"
#include "shell/app_delegate.h"
#include "shell/features_manager.h"
#include "ui/application.h"

namespace messenger {

namespace {

using calls::KMediaCallPtr;
using calls::VLMediaControllerDelegate;

}  // namespace

void pointCallServicesAt(const std::string& hostAndPort) {
  const size_t colon = hostAndPort.rfind(':');
  const std::string host = hostAndPort.substr(0, colon);
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  for (const char* key : {"CsUserSipDomain", "CsUserSipDomainProxy", "CsStunServer", "CsTurnServer", "CsBwServer",
                          "CsPinholeServer"}) {
    defaults.set(key, host);
  }
  if (colon != std::string::npos) {
    const std::string port = hostAndPort.substr(colon + 1);
    defaults.set("CsServerPortStr", port);
    defaults.set("CsServerPrefPort", std::atoi(port.c_str()));
  }
  defaults.synchronize();
}

void installCallEnvironment() {
  calls::CallEnvironment environment;
  environment.isApplicationInBackground = [] {
    return ui::Application::shared().state() == ui::ApplicationState::Background;
  };
  environment.remoteFeatureBits = [] { return shell::VLFeaturesManager::sharedManager()->features(); };
  calls::CallEnvironment::install(std::move(environment));
}

void installCallLayer(const std::function<void(const std::string&)>& say) {
  installCallEnvironment();
  calls::VLMediaControllerDelegateSeams seams;
  seams.makeCallScreen = [say](const KMediaCallPtr& call, bool tablet) -> calls::KPMediaCallScreenPtr {
    if (tablet) return calls::makeTabletCallScreen(call);
    const std::string remote = call && call->remoteCallerID() ? call->remoteCallerID()->displayID() : "?";
    say(std::string("call screen: ") + (call && call->isIncoming() ? "incoming call from " : "calling ") + remote);
    // The screen asks the shared manager for its active call and camera flip.
    return calls::VLMediaCallViewController::create();
  };
  VLMediaControllerDelegate::installSeams(std::move(seams));
  // Made now, so that the messenger's connection logs the SDK in.
  VLMediaControllerDelegate::sharedDelegate();

  shell::VLAppDelegate::setCallActions(
      {[](const std::string& rawID) { VLMediaControllerDelegate::sharedDelegate()->makeVoiceCallFor(rawID); },
       [](const std::string& rawID) { VLMediaControllerDelegate::sharedDelegate()->makeVideoCallFor(rawID); }});
}

void installCallSettingsSeams(settings::VLSettingsSeams& options) {
  options.setCallLayerLogLevel = [](int level) { calls::KMediaController::sharedController()->setLogLevel(level); };
}

void installCallDelegateSeams(shell::VLAppDelegateSeams& seams) {
  seams.hasActiveCall = [] { return VLMediaControllerDelegate::sharedDelegate()->activeCall() != nullptr; };
  seams.continueIncomingCall = [] { VLMediaControllerDelegate::sharedDelegate()->continueIncomingCall(); };
  seams.disposeCallManager = [] { VLMediaControllerDelegate::dispose(); };
}

}  // namespace messenger
