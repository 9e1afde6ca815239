#include "launch.h"

#include "messaging/vl_credential_manager_korvi.h"
#include "ui/renderer.h"

namespace messenger {

Launch::Launch(const shell::LaunchOptions& options, Say say) : say_(std::move(say)) {
  shell::VLAppDelegateSeams seams = shell::VLAppDelegate::defaultSeams();
  seams.loadConnectors = nullptr;
  seams.setMe = nullptr;
  seams.startLoading = nullptr;
  delegate_ = shell::VLAppDelegate::create(seams);
  shell::VLApplication::install(delegate_);
  delegate_->didFinishLaunchingWithOptions(options);
  say_(std::string("screen: ") + (showingTabs() ? "tabs" : "sign-in"));

  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  signedIn_ = fnd::ObserverHandle(
      center, center.addObserver(messaging::kVLCredentialManagerLoginSuccess, nullptr, [this](const fnd::Notification&) {
        if (showingTabs()) return;
        say_("screen: tabs");
        delegate_->switchToMainUI();
      }));
  signedOut_ = fnd::ObserverHandle(center, center.addObserver("connectorIMKorviDisconnected", nullptr,
                                                              [this](const fnd::Notification&) { say_("screen: sign-in"); }));
}

Launch::~Launch() {
  signedIn_.reset();
  signedOut_.reset();
  shell::VLApplication::uninstall();
}

bool Launch::showingTabs() const { return delegate_->mainView() && delegate_->shownView() == delegate_->mainView(); }

bool Launch::snapshot(const std::string& path) const {
  return delegate_->window() && ui::Renderer::writePNG(*delegate_->window(), path);
}

}  // namespace messenger
