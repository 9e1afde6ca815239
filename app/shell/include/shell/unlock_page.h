// KPUnlockAccountWebViewController: the maker's mobile login page in captcha
// mode, full-screen under a bar with a Cancel button, for unlocking a locked
// account. The page is done when it tries to go to the portal (the return
// address, matched as a prefix): the navigation is refused, the maker's
// cookies other than B and F are cleared and the delegate is told. Once done,
// later navigations are allowed without a test. Main thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ui/activity_indicator.h"
#include "ui/navigation_bar.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"

namespace shell {

class KPUnlockAccountWebViewControllerDelegate {
 public:
  virtual ~KPUnlockAccountWebViewControllerDelegate() = default;
  virtual void UnlockFinished() = 0;
  virtual void UnlockCancelled() = 0;
};

class KPUnlockAccountWebViewController : public ui::ViewController, public ui::WebViewDelegate {
 public:
  // The web view reports a load cut short by a refused navigation with this code.
  static constexpr int kInterruptedByPolicyChange = 102;

  KPUnlockAccountWebViewController();

  // The unlock page and the return address, fixed at the first creation from
  // the "URLs" strings table.
  static const std::string& unlockURL();
  static const std::string& returnURL();

  bool unblocked() const { return unblocked_; }
  void setUnblocked(bool unblocked) { unblocked_ = unblocked; }
  std::shared_ptr<KPUnlockAccountWebViewControllerDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<KPUnlockAccountWebViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::shared_ptr<ui::NavigationBar>& navigateBar() const { return navigateBar_; }
  const std::shared_ptr<ui::ActivityIndicator>& indicatorView() const { return indicatorView_; }
  const std::shared_ptr<ui::WebView>& unlockWebView() const { return unlockWebView_; }

  void loadView() override;
  void viewDidUnload() override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;
  void conformToCurrentOrientation();
  void cancelUnlockAccountAction();
  // Deletes every cookie of the maker's cookie domain except B and F.
  static void clearRelatedCookies();

  bool shouldStartLoad(ui::WebView& webView, const std::string& url) override;
  void webViewDidFinishLoad(ui::WebView& webView) override;
  // `error` holds the platform's error code as decimal text.
  void didFailLoad(ui::WebView& webView, const std::string& error) override;

 private:
  std::mutex lock_;
  bool unblocked_ = false;
  std::shared_ptr<KPUnlockAccountWebViewControllerDelegate> delegate_;
  std::shared_ptr<ui::NavigationBar> navigateBar_;
  std::shared_ptr<ui::ActivityIndicator> indicatorView_;
  std::shared_ptr<ui::WebView> unlockWebView_;
};

}  // namespace shell
