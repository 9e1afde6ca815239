// messenger: signs in with a name and password, keeps the session polling
// and reports sign-in, the buddy list, connection changes and alerts on the
// terminal (the password is never printed). SIGINT or SIGTERM saves the
// session as at termination and ends the program.
//
//   messenger --user NAME --password PASSWORD [--messenger-host HOST:PORT]
//             [--login-host HOST:PORT] [--ca-file PEM]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/app_preferences.h"
#include "base/server_hosts.h"
#include "fnd/bundle.h"
#include "fnd/http.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "messaging/alert_presenter.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_sound_set.h"

namespace {

std::atomic<bool> gStop{false};
void onStopSignal(int) { gStop = true; }

class TerminalAlerts : public messaging::AlertPresenter {
 public:
  void presentAlert(const messaging::Alert& alert) override {
    std::cout << "[alert] " << alert.title;
    if (!alert.message.empty()) std::cout << ": " << alert.message;
    std::cout << std::endl;
  }
};

void say(const std::string& line) { std::cout << "[messenger] " << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  std::string user, password, messengerHost, loginHost, caFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--user") user = value;
    if (option == "--password") password = value;
    if (option == "--messenger-host") messengerHost = value;
    if (option == "--login-host") loginHost = value;
    if (option == "--ca-file") caFile = value;
  }
  if (user.empty() || password.empty()) {
    std::fprintf(stderr, "usage: messenger --user NAME --password PASSWORD [--messenger-host H:P] "
                         "[--login-host H:P] [--ca-file PEM]\n");
    return 2;
  }
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);

  fnd::RunLoop::registerMainThread();
  if (!messengerHost.empty()) fnd::Bundle::setLocalized("URLs", base::hosts::kMessengerServer, messengerHost);
  if (!loginHost.empty()) fnd::Bundle::setLocalized("URLs", base::hosts::kLoginProduction, loginHost);
  if (!caFile.empty()) fnd::Http::setCAFile(caFile);
  messaging::setAlertPresenter(std::make_shared<TerminalAlerts>());
  messaging::VLCredentialManagerKorvi::installUserNameSource();

  auto backend = messaging::VLBackendIMKorvi::sharedBackend();
  // The conversations and the event sounds behind the backend.
  auto chatSeams = messaging::VLChatController::defaultSeams();
  chatSeams.isConnected = [backend] { return backend->isConnected(); };
  chatSeams.signIn = [backend] { backend->signIn(); };
  messaging::VLChatController::setSharedSeams(std::move(chatSeams), nullptr);
  messaging::VLBackendSeams backendSeams;
  backendSeams.updateSelfAvailabilityStateOrMessage = [] {
    messaging::VLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
  };
  backendSeams.playSoundForEvent = [](const std::string& event) {
    say("sound: " + event);
    messaging::VLSoundSet::defaultSoundSet().playSoundForEvent(event);
  };
  backendSeams.setMute = [](bool mute) { messaging::VLSoundSet::defaultSoundSet().setMute(mute); };
  backend->setSeams(std::move(backendSeams));
  backend->onContacts = [](const fnd::Array& contacts) {
    say("buddy list: " + std::to_string(contacts.size()) + " contacts");
    for (const fnd::Value& entry : contacts) say("  " + entry.description());
  };

  auto& center = fnd::NotificationCenter::defaultCenter();
  std::vector<fnd::ObserverHandle> observers;
  for (const char* name : {messaging::kVLConnectorIMKorviConnecting, messaging::kConnectorIMKorviConnectedSuccessfully,
                           messaging::kConnectorIMKorviDisconnected}) {
    observers.emplace_back(center, center.addObserver(name, nullptr, [](const fnd::Notification& n) { say(n.name); }));
  }
  observers.emplace_back(center, center.addObserver(messaging::kVLChatUnreadMessageSummaryNotification, nullptr,
                                                    [](const fnd::Notification& n) {
                                                      say("unread: " + n.userInfo.get("count").description() +
                                                          " in " +
                                                          std::to_string(n.userInfo.get("unreadChats").size()) +
                                                          " chats");
                                                    }));
  auto manager = messaging::VLCredentialManagerKorvi::defaultManager();
  observers.emplace_back(center, center.addObserver(messaging::kVLCredentialManagerLoginFailure, nullptr,
                                                    [](const fnd::Notification&) { say("sign-in failed"); }));
  // The sign-in screen's path: a password sign-in, then the backend carries on
  // with the cookies it brought.
  bool started = false;
  observers.emplace_back(center, center.addObserver(messaging::kVLCredentialManagerLoginSuccess, nullptr,
                                                    [&](const fnd::Notification&) {
                                                      if (started) return;
                                                      started = true;
                                                      say("signed in as " + user);
                                                      backend->signIn();
                                                    }));
  say("signing in as " + user + " (password ********)");
  manager->startAuthenticationWithNamePassword(user, password);

  while (!gStop) fnd::RunLoop::main().runFor(fnd::Ms(200));

  say("stopping: saving the session");
  if (backend->isConnected()) backend->saveSessionState();
  backend->endPeriodicals();
  if (auto chats = messaging::VLChatController::sharedController(); chats->hasChats()) chats->saveUnreadMessageCounts();
  base::VLAppPreferences::sharedPreferences()->save();
  return 0;
}
