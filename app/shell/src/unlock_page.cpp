/*
 * Shows the account unlock page in a web view under a bar with a Cancel button, and notices that
 * the user is done by the address the page moves on to. loadView builds the views and starts the
 * load; shouldStartLoad then checks requests until one begins with the return address, at which
 * point it removes the related cookies, stops that load and tells the delegate. Cancel tells the
 * delegate too, and leaves closing the page to it.
 */
#include "shell/unlock_page.h"

#include <cstdio>
#include <cstdlib>

#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "fnd/cookie_store.h"
#include "shell/remote_hosts.h"
#include "ui/application.h"
#include "ui/bar_button_item.h"
#include "ui/device.h"
#include "ui/navigation_item.h"
#include "widgets/navigation_bar.h"

namespace shell {

namespace {

struct Addresses {
  std::string unlock;
  std::string back;
};

const Addresses& addresses() {
  static const Addresses fixed = [] {
    const std::string portal = hosts::resolved(hosts::kMobilePortal);
    return Addresses{"https://" + hosts::resolved(hosts::kMobileLogin) +
                         "?captcha=1&.intl=us&.lang=en-US&.done=http://" + portal,
                     "http://" + portal};
  }();
  return fixed;
}

}  // namespace

// Called for its effect: the addresses are built by the time a page exists, from the hosts as
// resolved then, and stay the same afterwards.
KPUnlockAccountWebViewController::KPUnlockAccountWebViewController() { addresses(); }

const std::string& KPUnlockAccountWebViewController::unlockURL() { return addresses().unlock; }
const std::string& KPUnlockAccountWebViewController::returnURL() { return addresses().back; }

void KPUnlockAccountWebViewController::loadView() {
  const ui::Rect frame = ui::Application::shared().applicationFrame();
  auto root = ui::View::create(frame);
  const double width = frame.width();

  navigateBar_ = widgets::NavigationBar::create(ui::Rect(0, 0, width, 44));
  navigateBar_->setAutoresizingMask(ui::kFlexibleWidth);
  auto item = std::make_shared<ui::NavigationItem>(fnd::Bundle::localized("Unlock Your Account"));
  auto cancel = ui::BarButtonItem::withTitle(fnd::Bundle::localized("Cancel"), ui::BarButtonItemStyle::Plain);
  // A strong pointer here could close a cycle, since the page holds the bar, the bar its item and
  // the item this button.
  std::weak_ptr<ViewController> weak = weak_from_this();
  cancel->setTarget(weak, [weak](ui::BarButtonItem&) {
    if (auto self = std::static_pointer_cast<KPUnlockAccountWebViewController>(weak.lock())) self->cancelUnlockAccountAction();
  });
  item->setLeftBarButtonItem(cancel);
  navigateBar_->setItems({item});

  // The web view takes what the bar's 44 leaves: a 320 by 460 frame gives it 320 by 416, starting
  // at 44.
  unlockWebView_ = ui::WebView::create(ui::Rect(0, 44, width, frame.height() - 44));
  unlockWebView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  unlockWebView_->setDelegate(std::dynamic_pointer_cast<ui::WebViewDelegate>(shared_from_this()));

  indicatorView_ = ui::ActivityIndicator::create(ui::ActivityIndicatorStyle::Gray);
  indicatorView_->setHidesWhenStopped(true);

  root->addSubview(unlockWebView_);
  root->addSubview(indicatorView_);
  root->addSubview(navigateBar_);
  setView(root);
  // Must come after both views exist, as it returns early without them.
  conformToCurrentOrientation();
  unlockWebView_->loadRequest(unlockURL());
  indicatorView_->startAnimating();
}

void KPUnlockAccountWebViewController::viewDidUnload() {
  navigateBar_.reset();
  indicatorView_.reset();
  unlockWebView_.reset();
}

bool KPUnlockAccountWebViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  return ui::Device::current().isPad() || o == ui::InterfaceOrientation::Portrait;
}

void KPUnlockAccountWebViewController::conformToCurrentOrientation() {
  if (!unlockWebView_ || !indicatorView_) return;
  const double halfWidth = unlockWebView_->frame().width() / 2;
  const double halfHeight = unlockWebView_->frame().height() / 2;
  const int orientation = static_cast<int>(ui::Application::shared().statusBarOrientation());
  const bool landscape = orientation == 3 || orientation == 4;
  if (ui::Device::current().isPad() && landscape) {
    // On a tablet in landscape the halves change places: a web view 768 wide and 960 high gives
    // the centre 480, 384.
    indicatorView_->setCenter({halfHeight, halfWidth});
  } else {
    indicatorView_->setCenter({halfWidth, halfHeight});
  }
}

void KPUnlockAccountWebViewController::cancelUnlockAccountAction() {
  // The copy keeps the delegate alive for the call, even if this page lets go of it meanwhile.
  if (auto d = delegate_) d->UnlockCancelled();
}

void KPUnlockAccountWebViewController::clearRelatedCookies() {
  fnd::CookieStore& store = fnd::CookieStore::shared();
  const std::string domain = hosts::resolved(hosts::kCookieDomain);
  for (const fnd::Cookie& cookie : store.cookies()) {
    // The domain must match exactly, so a cookie stored for a subdomain stays, as do B and F.
    if (cookie.domain == domain && cookie.name != "B" && cookie.name != "F") store.remove(cookie.name, cookie.domain);
  }
}

bool KPUnlockAccountWebViewController::shouldStartLoad(ui::WebView& webView, const std::string& url) {
  std::shared_ptr<KPUnlockAccountWebViewControllerDelegate> finished;
  {
    std::lock_guard guard(lock_);
    if (&webView != unlockWebView_.get() || unblocked_) return true;
    // A prefix test: the unlock address carries the return address in its query but does not start
    // with it, so the first load goes through.
    if (url.rfind(returnURL(), 0) != 0) return true;
    clearRelatedCookies();
    // Set under the lock, so a second request for the return address does not report again.
    unblocked_ = true;
    finished = delegate_;
  }
  // Told outside the lock: the delegate may switch screens and drop us.
  if (finished) finished->UnlockFinished();
  return false;
}

void KPUnlockAccountWebViewController::webViewDidFinishLoad(ui::WebView& webView) {
  if (&webView == unlockWebView_.get() && indicatorView_ && indicatorView_->isAnimating()) indicatorView_->stopAnimating();
}

void KPUnlockAccountWebViewController::didFailLoad(ui::WebView&, const std::string& error) {
  // atoi reads the number at the start of the text and gives 0 if there is none.
  const int code = std::atoi(error.c_str());
  auto app = base::applicationDelegate();
  if (code == kInterruptedByPolicyChange || (app && app->isNetworkAvailable())) {
    std::printf("Web view can't load page with error code: %d\n", code);
  } else {
    std::printf("Web view can't load page due to no internet connection\n");
  }
}

}  // namespace shell
