// The call screen's life: its layout, the footers it shows for placed and
// incoming calls, the caller's name and picture, the background
// notification, and giving the main view back when the call ends.
#include "calls/vl_media_call_view_controller.h"

#include <algorithm>
#include <cmath>

#include "base/application_delegate.h"
#include "base/session_logger.h"
#include "calls/kp_media_call_view_controller.h"
#include "fnd/bundle.h"
#include "fnd/text.h"
#include "ui/application.h"
#include "ui/font.h"
#include "ui/system_services.h"
#include "ui/window.h"
#include "widgets/device_additions.h"

namespace calls {

namespace {

std::shared_ptr<VLIncomingCallFooterViewController> gIncomingFooter;
std::shared_ptr<VLOutgoingCallFooterViewController> gOutgoingFooter;
// Screens alive: the footers go with the last.
int gLiveScreens = 0;

constexpr double kHeaderHeight = 96;
// The screen's own view as it is made, before it is placed and sized.
const ui::Rect kLoadedRootFrame{0, 20, 320, 460};
const ui::Color kBarColor = ui::Color::white(0, 0.7);

void roundedWhiteBorder(ui::View& view) {
  view.layer().cornerRadius = 5;
  view.layer().borderWidth = 1;
  view.layer().borderColor = ui::Color::whiteColor();
}

std::shared_ptr<ui::Label> screenLabel(const ui::Rect& frame, const ui::Font& font, ui::Color color, int lines) {
  auto label = ui::Label::create(frame);
  label->setFont(font);
  label->setTextColor(color);
  label->setBackgroundColor(ui::Color::clear());
  label->setOpaque(false);
  label->setNumberOfLines(lines);
  label->setLineBreakMode(ui::LineBreak::TailTruncation);
  return label;
}

std::shared_ptr<ui::Label> holdLabel(const ui::Rect& frame) {
  auto label = screenLabel(frame, ui::Font::boldSystem(16), ui::Color::whiteColor(), 1);
  label->setTextAlignment(ui::TextAlign::Center);
  label->setText(fnd::localized("On Hold"));
  roundedWhiteBorder(*label);
  label->setHidden(true);
  return label;
}

// The screen's own view: a tap that no control takes ends here.
class CallScreenRootView : public ui::View {
 public:
  explicit CallScreenRootView(const ui::Rect& frame) : ui::View(frame) {}
  std::string className() const override { return "VLMediaCallView"; }
  void touchesEnded(const std::vector<ui::Touch*>&, const ui::Event&) override {
    if (tapped) tapped();
  }
  std::function<void()> tapped;
};

}  // namespace

std::string displayableCallerName(std::string_view id, size_t limit) {
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < id.size() && characters < limit;) {
    const fnd::Utf8CodePoint cp = fnd::decodeUtf8At(id, i);
    i += cp.bytes;
    if (cp.value < 0x20 || cp.value == 0x7F) continue;
    fnd::appendUtf8(out, cp.valid ? cp.value : U'\uFFFD');
    ++characters;
  }
  return out;
}

std::string callTimeText(long long seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  } else {
    // Hours, then minutes and seconds with two digits each.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  }
  return text;
}

std::shared_ptr<VLMediaCallViewController> VLMediaCallViewController::create(VLMediaCallScreenSeams seams) {
  if (!gIncomingFooter) gIncomingFooter = std::make_shared<VLIncomingCallFooterViewController>();
  if (!gOutgoingFooter) gOutgoingFooter = std::make_shared<VLOutgoingCallFooterViewController>();
  auto screen = std::make_shared<VLMediaCallViewController>(std::move(seams));
  gIncomingFooter->setDelegate(std::weak_ptr<VLIncomingCallFooterViewControllerDelegate>(screen));
  gOutgoingFooter->setDelegate(std::weak_ptr<VLCallFooterActionsDelegate>(screen));
  return screen;
}

std::shared_ptr<VLIncomingCallFooterViewController> VLMediaCallViewController::incomingCallFooter() {
  return gIncomingFooter;
}
std::shared_ptr<VLOutgoingCallFooterViewController> VLMediaCallViewController::outgoingCallFooter() {
  return gOutgoingFooter;
}

VLMediaCallScreenSeams VLMediaCallScreenSeams::filled(VLMediaCallScreenSeams seams) {
  if (!seams.activeCall) seams.activeCall = [] { return VLMediaControllerDelegate::sharedDelegate()->activeCall(); };
  if (!seams.flipCamera) seams.flipCamera = [] { VLMediaControllerDelegate::sharedDelegate()->flipCamera(); };
  if (!seams.deviceFeatures) seams.deviceFeatures = [] { return widgets::deviceFeatures(); };
  return seams;
}

VLMediaCallViewController::VLMediaCallViewController(VLMediaCallScreenSeams seams)
    : seams_(VLMediaCallScreenSeams::filled(std::move(seams))) {
  ++gLiveScreens;
}

VLMediaCallViewController::~VLMediaCallViewController() {
  if (controlsTimer_) controlsTimer_->invalidate();
  if (holdCall_) {
    holdCall_->statusObservable().unsubscribe(holdToken_);
    holdCall_->remoteHoldObservable().unsubscribe(remoteHoldToken_);
  }
  if (proximityOn_) ui::Proximity::shared().setMonitoringEnabled(false);
  if (footer_) footer_->removeFromSuperview();
  if (--gLiveScreens > 0) return;
  gIncomingFooter.reset();
  gOutgoingFooter.reset();
}

std::shared_ptr<VLMediaCallViewController> VLMediaCallViewController::self() {
  return std::static_pointer_cast<VLMediaCallViewController>(shared_from_this());
}

KMediaCallPtr VLMediaCallViewController::activeCall() const {
  KMediaCallPtr active = seams_.activeCall ? seams_.activeCall() : nullptr;
  return active ? active : call_;
}

// ---- layout ----

void VLMediaCallViewController::loadView() {
  auto root = std::make_shared<CallScreenRootView>(kLoadedRootFrame);
  // During a video call a tap on the screen shows or hides the controls.
  root->tapped = [weak = std::weak_ptr<VLMediaCallViewController>(self())] {
    auto screen = weak.lock();
    if (screen && screen->isVideo()) screen->flipControls();
  };
  root->setBackgroundColor(ui::Color::rgb(0.11, 0.13, 0.17));
  root->setAutoresizesSubviews(true);
  header_ = ui::View::create({0, 0, 320, kHeaderHeight});
  header_->setAutoresizingMask(ui::kFlexibleWidth);
  picture_ = ui::ImageView::create(ui::Rect(12, 12, 72, 72));
  picture_->setContentMode(ui::ContentMode::ScaleAspectFit);
  picture_->setClipsToBounds(true);
  icon_ = ui::ImageView::create(ui::Rect(92, 16, 22, 22));
  icon_->setContentMode(ui::ContentMode::ScaleAspectFit);
  name_ = screenLabel({118, 14, 192, 26}, ui::Font::boldSystem(20), ui::Color::whiteColor(), 1);
  message_ = screenLabel({92, 42, 218, 40}, ui::Font::system(15), ui::Color::white(0.85), 2);
  for (const std::shared_ptr<ui::View>& v :
       std::initializer_list<std::shared_ptr<ui::View>>{picture_, icon_, name_, message_})
    header_->addSubview(v);
  center_ = ui::View::create({0, kHeaderHeight, 320, kCallFooterFrame.y() - kHeaderHeight});
  center_->setOpaque(false);
  center_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->addSubview(center_);
  root->addSubview(header_);
  setView(root);
}

void VLMediaCallViewController::viewDidLoad() {
  roundedWhiteBorder(*picture_);
  std::function<KMediaCallPtr()> active = [weak = std::weak_ptr<VLMediaCallViewController>(self())] {
    auto screen = weak.lock();
    return screen ? screen->activeCall() : nullptr;
  };
  voiceControls_ = std::make_shared<VLMediaCallVoiceControlsViewController>(std::move(active));
  addControls(*voiceControls_);
  wireButton(voiceControls_->dialpadButton(), &VLMediaCallViewController::pressedDialpadButton);
}

const std::shared_ptr<ui::Label>& VLMediaCallViewController::voiceHoldMessageLabel() {
  view();
  if (!voiceHold_) {
    // Last in the header, as it was laid out; its frame does not follow the
    // header's size.
    voiceHold_ = holdLabel({92, 46, 90, 26});
    header_->addSubview(voiceHold_);
  }
  return voiceHold_;
}

const std::shared_ptr<ui::Label>& VLMediaCallViewController::videoTimerLabel() {
  loadVideoLabels();
  return videoTimer_;
}

const std::shared_ptr<ui::Label>& VLMediaCallViewController::videoHoldMessageLabel() {
  loadVideoLabels();
  return videoHold_;
}

void VLMediaCallViewController::loadVideoLabels() {
  auto root = view();
  if (videoTimer_) return;
  videoTimer_ = screenLabel({0, 8, 320, 26}, ui::Font::boldSystem(18), ui::Color::whiteColor(), 1);
  videoTimer_->setTextAlignment(ui::TextAlign::Center);
  videoTimer_->setShadowColor(ui::Color::white(0, 0.8));
  videoTimer_->setShadowOffset({0, 1});
  videoTimer_->setAutoresizingMask(ui::kFlexibleWidth);
  videoTimer_->setHidden(true);
  videoHold_ = holdLabel({115, 8, 90, 26});
  videoHold_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
  // Laid out for the screen as it was made, then resized as the screen has
  // been since (in a stand-in of its first size), and stacked over the
  // header as when they came with it.
  auto made = ui::View::create({{0, 0}, kLoadedRootFrame.size});
  made->setAutoresizesSubviews(true);
  made->addSubview(videoTimer_);
  made->addSubview(videoHold_);
  made->setFrame({{0, 0}, root->bounds().size});
  root->insertSubviewAbove(videoTimer_, *header_);
  root->insertSubviewAbove(videoHold_, *videoTimer_);
}

void VLMediaCallViewController::wireButton(const std::shared_ptr<ui::Button>& button,
                                           void (VLMediaCallViewController::*fn)()) {
  const std::weak_ptr<VLMediaCallViewController> weak = self();
  button->addTarget(weak, [weak, fn](ui::Control&, const ui::Event*) {
    if (auto s = weak.lock()) {
      ((*s).*fn)();
      s->controlTapped();
    }
  }, ui::kTouchUpInside);
}

void VLMediaCallViewController::addControls(VLMediaCallControlsViewControllerBase& controls) {
  auto controlsView = controls.view();
  controlsView->setContentMode(ui::ContentMode::Center);
  controlsView->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleTopMargin |
                                    ui::kFlexibleBottomMargin);
  roundedWhiteBorder(*controlsView);
  controlsView->setCenter({center_->bounds().midX(), center_->bounds().midY()});
  controlsView->setHidden(true);
  center_->addSubview(controlsView);
  wireButton(controls.muteButton(), &VLMediaCallViewController::pressedMuteButton);
  wireButton(controls.speakerButton(), &VLMediaCallViewController::pressedSpeakerButton);
  wireButton(controls.holdButton(), &VLMediaCallViewController::pressedHoldButton);
}

const std::shared_ptr<VLMediaCallVideoControlsViewController>& VLMediaCallViewController::videoControls() {
  view();
  if (!videoControls_) {
    videoControls_ = std::make_shared<VLMediaCallVideoControlsViewController>(
        [weak = std::weak_ptr<VLMediaCallViewController>(self())] {
          auto screen = weak.lock();
          return screen ? screen->activeCall() : nullptr;
        },
        seams_.deviceFeatures());
    addControls(*videoControls_);
    wireButton(videoControls_->flipCameraButton(), &VLMediaCallViewController::pressedFlipCameraButton);
  }
  return videoControls_;
}

// ---- caller ----

VLRemoteCallerInfo VLMediaCallViewController::remoteCallerInfoForCall() const {
  VLRemoteCallerInfo info;
  const KMediaIdentityPtr& remote = call_ ? call_->remoteCallerID() : nullptr;
  const std::string id =
      remote ? displayableCallerName(messengerIDOfParty(remote->stringIdentifier()), kMaxNameLength) : std::string();
  const std::string number = !id.empty() && call_->callType() == KMediaCall::kTypePhone ? phoneCallerText(id) : "";
  if (!number.empty()) {
    // A number names no messenger contact: shown as the dialpad wrote it.
    info.name = displayableCallerName(number, kMaxNameLength);
  } else if (!id.empty()) {
    info.name = id;
    KPCallerLook look = contactLookForCaller(id);
    if (!look.name.empty()) info.name = displayableCallerName(look.name, kMaxNameLength);
    info.displayImage = look.picture;
  } else {
    info.name = fnd::localized("Unknown Caller");
  }
  if (!info.displayImage) info.displayImage = ui::Image::named("default_display_image.png");
  return info;
}

// ---- showing ----

void VLMediaCallViewController::showFooterViewWithMessage(const std::shared_ptr<ui::View>& footer,
                                                          const std::string& message) {
  auto root = view();
  auto delegate = base::applicationDelegate();
  auto main = delegate ? delegate->mainView() : nullptr;
  // The screen runs from under the status bar down to the main view's foot;
  // the main view itself may already start under the status bar.
  const double width = main ? main->frame().width() : 320;
  const double bottom = main ? main->frame().maxY() : 480;
  root->setFrame({0, kStatusBarHeight, width, bottom - kStatusBarHeight});
  header_->setBackgroundColor(kBarColor);
  footer->setBackgroundColor(kBarColor);
  const VLRemoteCallerInfo caller = remoteCallerInfoForCall();
  name_->setText(caller.name);
  picture_->setImage(caller.displayImage);
  icon_->setImage(ui::Image::named(isVideo() ? "swipe_menu_camera.png" : "swipe_menu_mic.png"));
  message_->setText(message);
  if (footer_ && footer_ != footer) footer_->removeFromSuperview();
  footer_ = footer;
  ui::Rect frame = kCallFooterFrame;
  frame.origin.y = root->bounds().height() - frame.height();
  frame.size.width = root->bounds().width();
  footer_->setFrame(frame);
  if (footer_->superview() != root.get()) root->addSubview(footer_);
  footer_->setHidden(false);
  header_->setHidden(false);
  layoutVideoViews();
  if (delegate) delegate->replaceMainViewWith(root, self());
}

void VLMediaCallViewController::setUpVideoViews(bool startPreview) {
  auto root = view();
  const ui::Rect bounds = root->bounds();
  if (!remoteVideo_) {
    remoteVideo_ = VLVideoCallView::create(bounds);
    remoteVideo_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  }
  if (!localVideo_) {
    localVideo_ = VLVideoCallView::create({{0, 0}, kPreviewSize});
    localVideo_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
  }
  root->insertSubviewAt(remoteVideo_, 0);
  remoteVideo_->addSubview(localVideo_);
  layoutVideoViews();
  remoteVideo_->setDelegate(std::weak_ptr<VLVideoCallViewDelegate>(self()));
  localVideo_->setDelegate(std::weak_ptr<VLVideoCallViewDelegate>(self()));
  call_->setRemoteView(remoteVideo_.get());
  if (!startPreview) return;
  std::weak_ptr<VLMediaCallViewController> weak = self();
  fnd::RunLoop::main().performAfter(fnd::Ms(static_cast<int>(kLocalViewDelay * 1000)), [weak] {
    auto screen = weak.lock();
    if (screen && screen->call_ && screen->localVideo_) screen->call_->setLocalView(screen->localVideo_.get());
  });
}

void VLMediaCallViewController::layoutVideoViews() {
  if (!remoteVideo_) return;
  auto root = view();
  remoteVideo_->setFrame(root->bounds());
  const ui::Rect b = remoteVideo_->bounds();
  // The preview keeps to the lower right corner, above the footer while the
  // footer shows, so no bar or button covers any of it.
  const bool footerShows = footer_ && !footer_->isHidden() && footer_->superview() == root.get();
  const double bottom = footerShows ? footer_->frame().y() : b.height();
  const ui::Rect preview{b.width() - kPreviewMargin - kPreviewSize.width,
                         bottom - kPreviewMargin - kPreviewSize.height, kPreviewSize.width, kPreviewSize.height};
  if (localVideo_) localVideo_->setFrame(preview);
  if (!isVideo() || !videoControls_ || !videoControls_->isViewLoaded()) return;
  // The centre view, which holds the controls, starts under the header, or
  // at the top once the header hides: the controls placed in the room the
  // header leaves lie inside it, where taps reach them instead of passing
  // to the video behind (which would hide them).
  const double centreTop = !header_->isHidden() ? header_->frame().maxY() : 0;
  const double centreBottom = center_->frame().maxY();
  center_->setFrame({0, centreTop, b.width(), std::max(0.0, centreBottom - centreTop)});
  auto controls = videoControls_->view();
  const double top = !header_->isHidden() ? header_->frame().maxY() : videoTimerLabel()->frame().maxY();
  const ui::Rect frame = videoControlsFrame(b, top, bottom, preview, controls->bounds().size);
  controls->setCenter(center_->convertPointFrom({frame.midX(), frame.midY()}, root.get()));
}

ui::Rect VLMediaCallViewController::videoControlsFrame(const ui::Rect& screen, double top, double bottom,
                                                       const ui::Rect& preview, ui::Size size) {
  auto centred = [&](double left, double right, double high, double low) {
    return ui::Rect{std::floor((left + right - size.width) / 2), std::floor((high + low - size.height) / 2),
                    size.width, size.height};
  };
  // The room above the preview, under the header or the call time.
  const double above = preview.y() - kPreviewMargin;
  if (above - top >= size.height) return centred(screen.minX(), screen.maxX(), top, above);
  // Where that is too low (a turned screen), the room to its left.
  const double left = preview.x() - kPreviewMargin;
  if (left - screen.minX() >= size.width) return centred(screen.minX(), left, top, bottom);
  // Neither holds them: whole on the screen, between the top and the bottom.
  ui::Rect frame = centred(screen.minX(), screen.maxX(), top, bottom);
  frame.origin.x = std::max(screen.minX(), std::min(frame.x(), screen.maxX() - size.width));
  frame.origin.y = std::max(screen.minY(), std::min(frame.y(), screen.maxY() - size.height));
  return frame;
}

void VLMediaCallViewController::showOutgoingCall() {
  if (!call_) return;
  mode_ = 0;
  ui::Application::shared().setIdleTimerDisabled(true);
  view();
  if (isVideo()) {
    setUpVideoViews(true);
  } else {
    startProximityMonitoring();
  }
  showFooterViewWithMessage(gOutgoingFooter ? gOutgoingFooter->view() : nullptr, fnd::localized("Calling..."));
  showInCallControls();
  std::weak_ptr<KMediaCall> weak = call_;
  fnd::RunLoop::main().perform([weak] {
    if (auto call = weak.lock()) call->startOutgoingCall();
  });
}

void VLMediaCallViewController::showIncomingCallInMode(bool background) {
  if (!call_) return;
  if (background) {
    showLocalNotification();
  } else {
    ui::Application::shared().setIdleTimerDisabled(true);
    view();
    std::string message = fnd::localized("is calling you...");
    if (isVideo()) {
      setUpVideoViews(false);
      message = fnd::localized("is inviting you to a\r\nvideo call...");
    } else {
      startProximityMonitoring();
    }
    showFooterViewWithMessage(gIncomingFooter ? gIncomingFooter->view() : nullptr, message);
  }
  mode_ = background ? 1 : 0;
}

void VLMediaCallViewController::startShowingActiveCall() {
  if (!call_) return;
  if (isVideo()) {
    header_->setHidden(true);
    layoutVideoViews();
  }
  startCallTimer();
  startObservingHoldStatus();
}

void VLMediaCallViewController::continueIncomingCall() {
  showIncomingCallInMode(false);
  pressedAcceptButton();
}

void VLMediaCallViewController::dismiss() {
  if (mode_ == 1) {
    ui::Application::shared().cancelAllLocalNotifications();
    return;
  }
  stopObservingHoldStatus();
  hideInCallControls();
  stopCallTimer();
  if (auto delegate = base::applicationDelegate()) delegate->restoreMainViewAfter(view());
  ui::Application::shared().setIdleTimerDisabled(false);
  if (!isVideo()) stopProximityMonitoring();
}

// ---- proximity and the notification ----

void VLMediaCallViewController::startProximityMonitoring() {
  ui::Proximity& sensor = ui::Proximity::shared();
  sensor.setMonitoringEnabled(true);
  proximityOn_ = true;
  if (!sensor.isMonitoringEnabled()) {
    base::KMSessionLogger::sharedLogger()->logWithLevel(
        1, "VLMediaCallViewController: this device doesn't support proximity sensor");
    return;
  }
  std::weak_ptr<VLMediaCallViewController> weak = self();
  auto& center = fnd::NotificationCenter::defaultCenter();
  proximity_ = fnd::ObserverHandle(center, center.addObserver(ui::kProximityStateDidChangeNotification, nullptr,
                                                              [weak](const fnd::Notification&) {
                                                                if (auto s = weak.lock())
                                                                  s->view()->setHidden(ui::Proximity::shared().state());
                                                              }));
}

void VLMediaCallViewController::stopProximityMonitoring() {
  ui::Proximity::shared().setMonitoringEnabled(false);
  proximityOn_ = false;
  proximity_.reset();
  if (isViewLoaded()) view()->setHidden(false);
}

void VLMediaCallViewController::showLocalNotification() {
  presentIncomingCallNotification(
      remoteCallerInfoForCall().name,
      fnd::localized(isVideo() ? "is inviting you to a\r\nvideo call..." : "is calling you..."));
}

// ---- rotation ----

bool VLMediaCallViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  if (o == ui::InterfaceOrientation::Portrait) return true;
  return isVideo() && call_->connected();
}

void VLMediaCallViewController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation) {
  base::KMSessionLogger::sharedLogger()->logWithLevel(3, "didRotateFromInterfaceOrientation got called");
  updateVideoOrientation();
}

// The camera is told the turn the screen shows, not the device's: a device
// held upside down while the screen stays upright keeps the preview upright.
void VLMediaCallViewController::updateVideoOrientation() {
  if (!call_) return;
  switch (interfaceOrientation()) {
    case ui::InterfaceOrientation::Portrait: call_->deviceRotation(0); break;
    case ui::InterfaceOrientation::PortraitUpsideDown: call_->deviceRotation(2); break;
    case ui::InterfaceOrientation::LandscapeRight: call_->deviceRotation(3); break;
    case ui::InterfaceOrientation::LandscapeLeft: call_->deviceRotation(1); break;
  }
  layoutVideoViews();
}

}  // namespace calls
