#include "calls_tab_wiring.h"

#include "base/application_delegate.h"
#include "calls/kmedia_controller.h"
#include "calls/vl_calls_navigation_controller.h"
#include "calls/vl_calls_tab_seams.h"
#include "calls/vl_media_controller_delegate.h"
#include "shell/features_manager.h"
#include "ui/tab_bar_controller.h"

namespace messenger {

void installCallsTabSeams() {
  // The process's media controller is made first: making it points the
  // shared call history, and so Recents, at its call records.
  calls::KMediaController::sharedController();
  calls::VLCallsTabSeams seams = calls::VLCallsTabSeams::defaultSeams();
  // The content service's feature switch decides whether the dialpad shows.
  seams.features = &shell::VLFeaturesManager::sharedManager()->featuresProperty();
  // The dialpad and Recents place their calls through the call manager.
  using calls::VLMediaControllerDelegate;
  seams.makePstnCallFor = [](const std::string& number) {
    VLMediaControllerDelegate::sharedDelegate()->makePstnCallFor(number);
  };
  seams.makeVoiceCallForUsingIdentity = [](const std::string& remote, const std::optional<std::string>& local) {
    VLMediaControllerDelegate::sharedDelegate()->makeVoiceCallForUsingIdentity(remote, local);
  };
  seams.makeVideoCallForUsingIdentity = [](const std::string& remote, const std::optional<std::string>& local) {
    VLMediaControllerDelegate::sharedDelegate()->makeVideoCallForUsingIdentity(remote, local);
  };
  seams.allowChatLandscape = [] { return shell::VLApplication::allowChatLandscape(); };
  seams.selectedTabScreen = []() -> std::shared_ptr<ui::ViewController> {
    auto app = base::applicationDelegate();
    auto tabs = app ? app->tabBarController() : nullptr;
    return tabs ? tabs->selectedViewController() : nullptr;
  };
  calls::VLCallsTabSeams::install(std::move(seams));
}

void putCallsTabIntoSlot(shell::VLAppDelegateSeams& seams) {
  auto others = seams.tabScreen;
  seams.tabScreen = [others](int tab) -> std::shared_ptr<ui::ViewController> {
    if (tab == 2) return calls::VLCallsNavigationController::sharedController();
    return others ? others(tab) : nullptr;
  };
}

void endCallsTab() {
  // The tab's call screen owns Recents, whose end disposes the shared history.
  calls::VLCallsNavigationController::resetShared();
}

}  // namespace messenger
