/*
 * Runs the video call screen on top of the base call controller: it rebuilds the base's view tree
 * around a remote picture and a small local preview. Status changes from the base pick the layout,
 * and taps from the root or the video views slide the connected header and footer in and out.
 * Subscriptions to the call and to identity notifications are made when the view appears and
 * dropped when it disappears or the controller dies. Handlers that can outlast the controller hold
 * it weakly and do nothing once it is gone. The video views go to the call only after the screen
 * has appeared and the application is active.
 */
#include "calls/kp_video_call_view_controller.h"

#include <cmath>

#include "fnd/bundle.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im_networks.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "widgets/device_additions.h"

namespace calls {

namespace {

constexpr double kPreviewRightInset = 24;
constexpr double kPreviewBottomInset = 20;
constexpr double kStatusBarHeight = 20;

// The screen's root view: a touch that ends on it (or on a view that
// passes touches up, as the video views do) toggles the controls.
class KPVideoCallRootView : public ui::View {
 public:
  KPVideoCallRootView(const ui::Rect& frame, std::function<void()> tapped) : View(frame), tapped_(std::move(tapped)) {}
  // An empty callback is allowed and makes the touch do nothing.
  void touchesEnded(const std::vector<ui::Touch*>&, const ui::Event&) override {
    if (tapped_) tapped_();
  }
  std::string className() const override { return "KPVideoCallView"; }

 private:
  std::function<void()> tapped_;
};

// Adds the shift to whatever offset the view already has, so a move of 100 down followed by 100 up
// ends at the starting place. The frame itself is not touched.
ui::Transform movedBy(const ui::View& view, double dy) {
  return ui::Transform::translation(0, dy).concat(view.transform());
}

}  // namespace

KPVideoCallViewController::KPVideoCallViewController(KPCallScreenSeams seams)
    : KPMediaCallViewController(std::move(seams)) {}

// The base part still exists while this destructor runs, so call() can still be used to
// unsubscribe.
KPVideoCallViewController::~KPVideoCallViewController() { stopObservingVideo(); }

std::string KPVideoCallViewController::notificationBody() const {
  return fnd::localized("is inviting you to a video call...");
}

// ---- layout ----

void KPVideoCallViewController::loadView() {
  // The base builds its own view first; its subviews are then moved into a new root, because this
  // screen needs a root that reports taps. Until setView at the end, view() still returns the
  // base's root.
  KPMediaCallViewController::loadView();
  auto calling = view();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The controller owns this view, so a strong capture here would form a cycle and neither would
  // be freed.
  auto root = std::make_shared<KPVideoCallRootView>(calling->frame(), [weak] {
    if (auto self = std::static_pointer_cast<KPVideoCallViewController>(weak.lock())) self->screenTapped();
  });
  root->setBackgroundColor(ui::Color::black());
  root->setAutoresizesSubviews(true);
  const ui::Rect bounds = root->bounds();
  const double w = bounds.width(), h = bounds.height();

  // Insertion order sets the depth: gradient at the bottom, remote picture next, then the base's
  // views, so the caller's picture covers the video until the connected layout fades it out.
  backgroundGradientView_ = std::make_shared<KPBackgroundImageView>(bounds);
  backgroundGradientView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->addSubview(backgroundGradientView_);
  // The video views pass taps on to the screen; the remote one lets the
  // background show until its first picture.
  auto delegate = std::static_pointer_cast<KPVideoCallViewController>(shared_from_this());
  remoteVideoView_ = VLVideoCallView::create(bounds);
  remoteVideoView_->setDelegate(std::weak_ptr<VLVideoCallViewDelegate>(delegate));
  remoteVideoView_->setOpaque(false);
  remoteVideoView_->setBackgroundColor(ui::Color::clear());
  remoteVideoView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->addSubview(remoteVideoView_);
  // The base's views (picture, header, labels, footer) move over.
  auto moved = calling->subviews();
  // The loop walks a local copy of the list, since adding a view to the new root takes it away
  // from the old one.
  for (auto& v : moved) root->addSubview(v);
  // While calling, the preview sits above the footer.
  localVideoView_ = VLVideoCallView::create(ui::Rect(w - kPreviewWidth - kPreviewRightInset,
                                              h - footerView()->frame().height() - kPreviewHeight - kPreviewBottomInset,
                                              kPreviewWidth, kPreviewHeight));
  localVideoView_->setDelegate(std::weak_ptr<VLVideoCallViewDelegate>(delegate));
  localVideoView_->setClipsToBounds(true);
  localVideoView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
  // Directly below the footer, so the buttons stay on top where the two overlap.
  // showRemoteHoldStatus relies on this order to dim the video but not the footer.
  root->insertSubviewBelow(localVideoView_, *footerView());

  // Starts above the screen, from -71 to -20, and has no parent yet; showConnectedLayout adds it
  // once the calling header has slid away.
  inCallHeaderView_ = std::make_shared<KPBackgroundImageView>(ui::Rect(0, -71, w, 51));
  inCallHeaderView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleBottomMargin);
  inCallInfoView_ = std::make_shared<KPInCallInfoView>(ui::Rect(0, 0, 300, 51));
  inCallHeaderView_->addSubview(inCallInfoView_);
  // While connected the timer runs in the connected header's strip.
  callTimerLabel()->removeFromSuperview();
  // The old label has to leave its parent before this call, because afterwards callTimerLabel()
  // returns the new one and the old one could no longer be reached that way.
  setCallTimerLabel(inCallInfoView_->callTimerLabel());

  remoteHoldStatusView_ = ui::View::create(ui::Rect(0, 0, 300, 44));
  remoteHoldStatusView_->setBackgroundColor(ui::Color::white(0, 0.75));
  remoteHoldStatusView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
  remoteHoldStatusLabel_ = kpCallScreenLabel(remoteHoldStatusView_->bounds(), 18);
  remoteHoldStatusLabel_->setTextAlignment(ui::TextAlign::Center);
  remoteHoldStatusView_->addSubview(remoteHoldStatusLabel_);
  dimmingView_ = ui::View::create(bounds);
  dimmingView_->setBackgroundColor(ui::Color::white(0, 0.6));
  dimmingView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);

  // The callback receives the base type; the cast down holds because this controller is the one
  // that creates the button.
  flipCameraButton_ = makeControlButton(kKPGlyphFlipCamera, [](KPMediaCallViewController& s) {
    static_cast<KPVideoCallViewController&>(s).flipCamera();
  });
  flipCameraButton_->setAccessibilityLabel(fnd::localized("Switch Camera"));
  shrinkVideoButton_ = makeControlButton(kKPGlyphShrinkVideo, [](KPMediaCallViewController& s) {
    static_cast<KPVideoCallViewController&>(s).shrinkVideo();
  });
  shrinkVideoButton_->setAccessibilityLabel(fnd::localized("Shrink Video"));
  // Takes the same frame as the shrink button, so both share one place in the controls. The code
  // that shows one of them hides the other.
  fullScreenButton_ = ui::Button::create(shrinkVideoButton_->frame());
  fullScreenButton_->setImage(ui::Image::named(kKPGlyphFullScreen));
  fullScreenButton_->setAccessibilityLabel(fnd::localized("Full Screen"));
  fullScreenButton_->addTarget(std::weak_ptr<void>(weak.lock()), [weak](ui::Control&, const ui::Event*) {
    if (auto self = std::static_pointer_cast<KPVideoCallViewController>(weak.lock())) self->fillVideo();
  }, ui::kTouchUpInside);
  fullScreenButton_->setHidden(true);
  callControlsView()->addSubview(fullScreenButton_);
  setView(root);
}

void KPVideoCallViewController::viewDidLoad() {
  KPMediaCallViewController::viewDidLoad();
  view()->setFrame(ui::Screen::main().bounds());
  // Without a remote caller ID there is no identity, so the availability icon is not set here and
  // later availability notifications are ignored.
  if (call() && call()->remoteCallerID()) {
    remoteIdentity_ = model::VLIdentityKIM::identityWithIdentifier(callerText());
  }
  if (remoteIdentity_) inCallOpiImageView()->setImage(seams_.availabilityIcon(callerText()));
  remoteHoldStatusLabel_->setText(fnd::localized("Video call is on hold"));
  remoteHoldStatusView_->layer().cornerRadius = 2;
  const ui::Rect bounds = view()->bounds();
  // The strip is 44 high, so its centre is 22 + 22 = 44 and its top edge is at 22, just below a
  // status bar of 20.
  remoteHoldStatusView_->setCenter(
      {std::floor(bounds.width() / 2), std::floor(remoteHoldStatusView_->frame().height() / 2) + 22});
  // Stays in the view tree from here on and is shown or hidden by alpha alone, unlike the dimming
  // view, which is inserted and removed.
  remoteHoldStatusView_->setAlpha(0);
  view()->addSubview(remoteHoldStatusView_);
  setWantsFullScreenLayout(true);
  inCallHeaderView_->setBackgroundImage("bgd-connected-nav-1x51.png");
  backgroundGradientView_->setBackgroundImage("bgd-gradient-1x768.png");
}

// Drops the views together with the identity that viewDidLoad looks up, so a later load has to
// build both again. The size, hold and availability handlers check isViewLoaded() before they use
// these pointers.
void KPVideoCallViewController::releaseOutlets() {
  KPMediaCallViewController::releaseOutlets();
  remoteVideoView_.reset();
  localVideoView_.reset();
  fullScreenButton_.reset();
  shrinkVideoButton_.reset();
  flipCameraButton_.reset();
  inCallHeaderView_.reset();
  inCallInfoView_.reset();
  remoteHoldStatusView_.reset();
  remoteHoldStatusLabel_.reset();
  dimmingView_.reset();
  backgroundGradientView_.reset();
  remoteIdentity_.reset();
}

void KPVideoCallViewController::setRemoteUserNameAndImage() {
  KPMediaCallViewController::setRemoteUserNameAndImage();
  // The name can be set before the view exists; the header's label is then left alone, as its
  // outlets are still null.
  if (!isViewLoaded()) return;
  setNameLabelText(*inCallInfoView_->remoteUserNameLabel(), callerName_);
  // The new name changes the width, so the size has to be settled before centring. Centring uses
  // the header's width because the info view lies in the header's coordinates, and the floor keeps
  // the centre on a whole point.
  inCallInfoView_->sizeToFit();
  inCallInfoView_->setCenter({std::floor(inCallHeaderView_->frame().width() / 2), inCallInfoView_->center().y});
  inCallInfoView_->setNeedsLayout();
  inCallInfoView_->layoutIfNeeded();
}

// ---- appearing ----

void KPVideoCallViewController::viewWillAppear(bool animated) {
  KPMediaCallViewController::viewWillAppear(animated);
  // Clears earlier subscriptions first, so appearing twice without a disappearance between does
  // not leave two handlers for the same event.
  stopObservingVideo();
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto me = [weak] { return std::static_pointer_cast<KPVideoCallViewController>(weak.lock()); };
  // Registered for no particular object, so changes of other identities arrive too;
  // identityAvailabilityChanged filters them.
  observers_.emplace_back(center, center.addObserver(model::kVLIdentityAvailabilityDidChange, nullptr,
                                                     [me](const fnd::Notification& n) {
                                                       if (auto self = me()) self->identityAvailabilityChanged(n);
                                                     }));
  if (call()) {
    sizeToken_ = call()->remoteVideoSizeObservable().subscribe(
        [me](const std::pair<float, float>&, const std::pair<float, float>& size) {
          if (auto self = me()) self->followRemoteVideoSize(size.first, size.second);
        });
    holdToken_ = call()->remoteHoldObservable().subscribe([me](const bool&, const bool& hold) {
      if (auto self = me()) self->showRemoteHoldStatus(hold);
    });
  }
  remoteVideoView_->setFrame(view()->bounds());
}

void KPVideoCallViewController::viewDidAppear(bool animated) {
  KPMediaCallViewController::viewDidAppear(animated);
  // When the application is not active yet, attaching waits for the activation notification and
  // then puts the local view first. The observer sits in observers_, so disappearing before that
  // cancels the wait.
  if (ui::Application::shared().state() == ui::ApplicationState::Active) {
    attachVideoViews(false);
    return;
  }
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  observers_.emplace_back(
      center, center.addObserver(ui::kApplicationDidBecomeActiveNotification, nullptr, [weak](const fnd::Notification&) {
        auto self = std::static_pointer_cast<KPVideoCallViewController>(weak.lock());
        // Later activations also arrive here while the screen is up; once local video has started,
        // the views are not attached again.
        if (self && !self->startedLocalVideo_) self->attachVideoViews(true);
      }));
}

// The call receives plain pointers, while this controller keeps ownership of both views. The flag
// changes only the order in which the two are handed over.
void KPVideoCallViewController::attachVideoViews(bool localFirst) {
  if (!call()) return;
  if (localFirst) call()->setLocalView(localVideoView_.get());
  call()->setRemoteView(remoteVideoView_.get());
  if (!localFirst) call()->setLocalView(localVideoView_.get());
}

void KPVideoCallViewController::viewWillDisappear(bool animated) {
  stopObservingVideo();
  KPMediaCallViewController::viewWillDisappear(animated);
}

// Can be called repeatedly: the tokens are reset at the end, so a second call finds nothing to
// remove. Tokens are given back to the current call(), so this must run while that is still the
// call they came from; with no call they are simply dropped.
void KPVideoCallViewController::stopObservingVideo() {
  observers_.clear();
  if (call() && sizeToken_) call()->remoteVideoSizeObservable().unsubscribe(*sizeToken_);
  if (call() && holdToken_) call()->remoteHoldObservable().unsubscribe(*holdToken_);
  sizeToken_.reset();
  holdToken_.reset();
}

void KPVideoCallViewController::identityAvailabilityChanged(const fnd::Notification& n) {
  // Compares by isEqual rather than by pointer, so another object for the same identity still
  // matches.
  if (!remoteIdentity_ || !n.object || !remoteIdentity_->isEqual(*n.object)) return;
  if (isViewLoaded()) inCallOpiImageView()->setImage(seams_.availabilityIcon(callerText()));
}

// ---- controls by status ----

void KPVideoCallViewController::setControlsEnabled(bool enabled) {
  shrinkVideoButton_->setEnabled(enabled);
  flipCameraButton_->setEnabled(enabled);
  muteButton()->setEnabled(enabled);
  holdButton()->setEnabled(enabled);
  speakerButton()->setEnabled(enabled);
  speakerOffButton()->setEnabled(enabled);
}

// An outgoing call in the calling state keeps the status text it already has; only an incoming one
// gets the invitation. Going from held to connected skips the connected layout, so the controls
// stay shown or hidden as the user left them. The base runs last in every case.
void KPVideoCallViewController::configureUIForCallStateOldState(int newState, int oldState) {
  if (newState == KMediaCall::kStatusConnecting || newState == KMediaCall::kStatusCalling) {
    if (newState == KMediaCall::kStatusConnecting) {
      callStatusLabel()->setText(fnd::localized("Calling..."));
    } else if (call() && call()->isIncoming()) {
      callStatusLabel()->setText(fnd::localized("is inviting you to a video call..."));
    }
    fullScreenButton_->setHidden(true);
    shrinkVideoButton_->setHidden(false);
    setControlsEnabled(false);
  } else if (newState == KMediaCall::kStatusConnected && oldState != KMediaCall::kStatusHeld) {
    showConnectedLayout();
  }
  KPMediaCallViewController::configureUIForCallStateOldState(newState, oldState);
}

void KPVideoCallViewController::showConnectedLayout() {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ui::Animation::animate(0.3, [this] {
    fullScreenButton_->setHidden(true);
    shrinkVideoButton_->setHidden(false);
    setControlsEnabled(true);
    const bool frontCamera =
        (widgets::deviceFeaturesFor(ui::Device::current().profile()) & widgets::kFeatureFrontCamera) != 0;
    // Has to follow setControlsEnabled(true), which would otherwise switch the button back on for
    // a device without a front camera.
    flipCameraButton_->setEnabled(frontCamera);
    const ui::Rect bounds = view()->bounds();
    auto header = headerView();
    // The centre goes a full height beyond the edge, which leaves a gap of half a height: a header
    // 60 high is centred at -60 and ends at -30. The footer does the same at the bottom.
    header->setCenter({header->center().x, bounds.minY() - header->frame().height()});
    auto footer = footerView();
    footer->setCenter({footer->center().x, bounds.maxY() + footer->frame().height()});
    // A replay of this layout (connected again after the SDK's own hold)
    // starts from the hidden controls' places.
    localVideoView_->setTransform(ui::Transform::identity());
    remoteHoldStatusView_->setTransform(ui::Transform::identity());
    // With the footer gone, the preview drops to the bottom corner. This is its resting place with
    // hidden controls, and screenTapped shifts it from here.
    localVideoView_->setFrame(ui::Rect(bounds.width() - kPreviewWidth - kPreviewRightInset,
                                       bounds.height() - kPreviewHeight - kPreviewBottomInset, kPreviewWidth,
                                       kPreviewHeight));
    localVideoView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
    // The caller's picture and the calling text give way to the video.
    remoteUserImageView()->setAlpha(0);
    callStatusLabel()->setAlpha(0);
    ui::Application::shared().setStatusBarHidden(true, true);
  }, [weak](bool) {
    auto self = std::static_pointer_cast<KPVideoCallViewController>(weak.lock());
    if (!self || !self->isViewLoaded()) return;
    self->localVideoView_->layer().borderWidth = 2;
    self->localVideoView_->layer().borderColor = ui::Color::whiteColor();
    auto header = self->headerView();
    auto inCall = self->inCallHeaderView_;
    // The strip is 51 high, so its centre goes to -51 - 20 = -71, the same hidden place
    // screenTapped uses. The swap waits for the end of the animation so the old header is seen
    // sliding out.
    inCall->setCenter({header->center().x, self->view()->bounds().minY() - inCall->frame().height() - kStatusBarHeight});
    header->removeFromSuperview();
    self->view()->addSubview(inCall);
    // Matches the hidden positions set above, so the next tap shows the controls.
    self->callControlsVisible_ = false;
  });
}

// ---- taps ----

void KPVideoCallViewController::screenTapped() {
  // Taps while calling, connecting or on hold are ignored, since the positions below belong to the
  // connected layout.
  if (!call() || call()->status() != KMediaCall::kStatusConnected || !isViewLoaded()) return;
  // Fixed before the animation, so the movement and the completion agree on the direction even
  // though the member changes only at the end.
  const bool show = !callControlsVisible_;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ui::Animation::animate(0.4, [this, show] {
    const ui::Rect bounds = view()->bounds();
    auto footer = footerView();
    const double headerHeight = inCallHeaderView_->frame().height();
    const double footerHeight = footer->frame().height();
    ui::Application::shared().setStatusBarHidden(!show, true);
    if (show) {
      // With a strip 51 high the centre is 25.5 + 20 = 45.5, so it fills 20 to 71, right under the
      // status bar.
      inCallHeaderView_->setCenter({inCallHeaderView_->center().x, headerHeight / 2 + kStatusBarHeight});
      footer->setCenter({footer->center().x, bounds.height() - footerHeight / 2});
    } else {
      inCallHeaderView_->setCenter({inCallHeaderView_->center().x, bounds.minY() - headerHeight - kStatusBarHeight});
      footer->setCenter({footer->center().x, bounds.maxY() + footerHeight});
    }
    // The preview rises by exactly the footer's height and sinks by the same amount, so a show and
    // a hide cancel out. showConnectedLayout clears the offset and marks the controls hidden
    // together, which keeps the two in step.
    localVideoView_->setTransform(movedBy(*localVideoView_, show ? -footerHeight : footerHeight));
    // Moves down by the header's 51, which takes its top from 22 to 73, just below the header's
    // lower edge at 71.
    remoteHoldStatusView_->setTransform(movedBy(*remoteHoldStatusView_, show ? headerHeight : -headerHeight));
  }, [weak, show](bool) {
    if (auto self = std::static_pointer_cast<KPVideoCallViewController>(weak.lock())) self->callControlsVisible_ = show;
  });
}

// Both video views have this controller as delegate, so a tap on either picture acts like one on
// the background.
void KPVideoCallViewController::videoCallViewTapped(VLVideoCallView&) { screenTapped(); }

// ---- remote video ----

void KPVideoCallViewController::followRemoteVideoSize(float width, float height) {
  // Sizes that are zero, negative or not finite are dropped, so the division below gives a usable
  // ratio.
  if (!isViewLoaded() || !std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return;
  ui::Rect preview = localVideoView_->frame();
  if (preview.height() <= 0) return;
  const double remoteRatio = static_cast<double>(width) / height;
  // The preview takes the shape of the remote picture at its own height: for 320 by 160 the ratio
  // is 2, so a preview 100 high becomes 200 wide. A matching shape needs no new frame.
  if (std::fabs(preview.width() / preview.height() - remoteRatio) < 1e-9) return;
  // A picture far wider than tall would stretch the inset past the screen.
  preview.size.width = std::min(std::floor(remoteRatio * preview.height()), view()->bounds().width());
  localVideoView_->setFrame(preview);
}

void KPVideoCallViewController::shrinkVideo() {
  if (!call() || !isViewLoaded()) return;
  const auto [rw, rh] = call()->remoteVideoSize();
  // With no usable remote size there is nothing to shrink to, so the picture and the buttons stay
  // as they are.
  if (!std::isfinite(rw) || !std::isfinite(rh) || rw <= 0 || rh <= 0) return;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ui::Animation::animate(0.3, [this, rw = double(rw), rh = double(rh)] {
    const ui::Rect bounds = view()->bounds();
    // Doubles the remote size and centres it, limiting each axis to the screen. On 1024 by 768, a
    // 320 by 240 picture becomes 640 by 480 at (192, 144). One of 640 by 480 would need 1280 by
    // 960, so it gets 1024 by 768 at (0, 0).
    const double w = std::min(2 * rw, bounds.width());
    const double h = std::min(2 * rh, bounds.height());
    const double x = std::max(0.0, std::floor(bounds.width() / 2) - std::floor(rw));
    const double y = std::max(0.0, std::floor(bounds.height() / 2) - std::floor(rh));
    remoteVideoView_->setFrame(ui::Rect(x, y, w, h));
  }, [weak](bool) {
    auto self = std::static_pointer_cast<KPVideoCallViewController>(weak.lock());
    if (!self || !self->isViewLoaded()) return;
    self->fullScreenButton_->setHidden(false);
    self->fullScreenButton_->setEnabled(true);
    self->shrinkVideoButton_->setHidden(true);
    // Flexible margins keep the shrunk picture's size when the screen changes shape; fillVideo
    // restores the mask that stretches it.
    self->remoteVideoView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin |
                                                ui::kFlexibleTopMargin | ui::kFlexibleBottomMargin);
  });
}

void KPVideoCallViewController::fillVideo() {
  if (!isViewLoaded()) return;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The buttons and the mask change only after the animation, and the completion checks again that
  // the view is loaded, as it may have been released meanwhile.
  ui::Animation::animate(0.3, [this] { remoteVideoView_->setFrame(view()->bounds()); }, [weak](bool) {
    auto self = std::static_pointer_cast<KPVideoCallViewController>(weak.lock());
    if (!self || !self->isViewLoaded()) return;
    self->fullScreenButton_->setHidden(true);
    self->shrinkVideoButton_->setHidden(false);
    self->shrinkVideoButton_->setEnabled(true);
    self->remoteVideoView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  });
}

void KPVideoCallViewController::showRemoteHoldStatus(bool hold) {
  if (!isViewLoaded()) return;
  // While hidden, the dimming view has no parent and so does not follow rotation; its frame has to
  // be renewed each time it is shown.
  if (hold) dimmingView_->setFrame(view()->bounds());
  ui::Animation::animate(0.3, [this, hold] {
    if (hold) {
      // Placed just above the preview, it darkens both pictures but stays below the footer, the
      // connected header and the hold message.
      view()->insertSubviewAbove(dimmingView_, *localVideoView_);
      remoteHoldStatusView_->setAlpha(1);
    } else {
      dimmingView_->removeFromSuperview();
      remoteHoldStatusView_->setAlpha(0);
    }
  });
}

// ---- camera ----

void KPVideoCallViewController::flipCamera() {
  // Calling an empty std::function would throw, so without a handler the button does nothing.
  if (seams_.flipCamera) seams_.flipCamera();
}

void KPVideoCallViewController::didStartLocalVideoWithSize(float width, float height) {
  // This flag ends the wait for activation in viewDidAppear and allows rotations to be reported.
  // The current orientation is sent at once, since earlier rotations were not passed on.
  startedLocalVideo_ = true;
  localVideoSize_ = {width, height};
  updateVideoOrientationForInterfaceOrientation(interfaceOrientation());
}

void KPVideoCallViewController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) {
  KPMediaCallViewController::didRotateFromInterfaceOrientation(from);
  // Uses the orientation now in effect, not the one passed in, which is where the rotation came
  // from.
  if (startedLocalVideo_) updateVideoOrientationForInterfaceOrientation(interfaceOrientation());
}

void KPVideoCallViewController::updateVideoOrientationForInterfaceOrientation(ui::InterfaceOrientation o) {
  if (!call()) return;
  // The values follow neither the order of the cases nor their names: LandscapeLeft sends 1 and
  // LandscapeRight sends 3. An orientation outside these four sends nothing.
  switch (o) {
    case ui::InterfaceOrientation::Portrait:
      call()->deviceRotation(0);
      break;
    case ui::InterfaceOrientation::PortraitUpsideDown:
      call()->deviceRotation(2);
      break;
    case ui::InterfaceOrientation::LandscapeRight:
      call()->deviceRotation(3);
      break;
    case ui::InterfaceOrientation::LandscapeLeft:
      call()->deviceRotation(1);
      break;
  }
}

}  // namespace calls
