// The tablet's video call screen: the calling header and footer while the
// call is set up; once connected, the remote video fills the screen with the
// local preview inset at the bottom right, and a tap shows or hides the
// controls. The remote video can be shrunk to twice its size and filled
// again; a notice over dimmed video shows while the other side holds.
// Main thread; made with std::make_shared.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/kp_media_call_view_controller.h"
#include "calls/vl_video_call_view.h"
#include "fnd/notification.h"
#include "model/vl_identity.h"

namespace calls {

class KPVideoCallViewController : public KPMediaCallViewController, public VLVideoCallViewDelegate {
 public:
  static constexpr double kPreviewWidth = 160;
  static constexpr double kPreviewHeight = 120;

  explicit KPVideoCallViewController(KPCallScreenSeams seams = {});
  ~KPVideoCallViewController() override;

  std::string nibName() const { return "KPVideoCallView"; }
  std::string notificationBody() const override;
  void configureUIForCallStateOldState(int newState, int oldState) override;
  void setRemoteUserNameAndImage() override;

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;

  bool respondsToDidStartLocalVideoWithSize() const override { return true; }
  void didStartLocalVideoWithSize(float width, float height) override;

  // ---- actions ----
  void flipCamera();
  void shrinkVideo();
  void fillVideo();
  // A tap on the screen or on a video: toggles the controls while connected.
  void screenTapped();
  void videoCallViewTapped(VLVideoCallView& view) override;
  void showRemoteHoldStatus(bool hold);
  void identityAvailabilityChanged(const fnd::Notification& n);
  void updateVideoOrientationForInterfaceOrientation(ui::InterfaceOrientation o);

  // ---- fields and outlets ----
  const model::VLIdentityPtr& remoteIdentity() const { return remoteIdentity_; }
  bool startedLocalVideo() const { return startedLocalVideo_; }
  std::pair<float, float> localVideoSize() const { return localVideoSize_; }
  const std::shared_ptr<VLVideoCallView>& remoteVideoView() const { return remoteVideoView_; }
  const std::shared_ptr<VLVideoCallView>& localVideoView() const { return localVideoView_; }
  const std::shared_ptr<ui::Button>& fullScreenButton() const { return fullScreenButton_; }
  const std::shared_ptr<ui::Button>& shrinkVideoButton() const { return shrinkVideoButton_; }
  const std::shared_ptr<ui::Button>& flipCameraButton() const { return flipCameraButton_; }
  const std::shared_ptr<KPBackgroundImageView>& inCallHeaderView() const { return inCallHeaderView_; }
  const std::shared_ptr<KPInCallInfoView>& inCallInfoView() const { return inCallInfoView_; }
  const std::shared_ptr<ui::ImageView>& inCallOpiImageView() const { return inCallInfoView_->opiImageView(); }
  const std::shared_ptr<ui::View>& remoteHoldStatusView() const { return remoteHoldStatusView_; }
  const std::shared_ptr<ui::Label>& remoteHoldStatusLabel() const { return remoteHoldStatusLabel_; }
  const std::shared_ptr<ui::View>& dimmingView() const { return dimmingView_; }
  const std::shared_ptr<KPBackgroundImageView>& backgroundGradientView() const { return backgroundGradientView_; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void releaseOutlets() override;

 private:
  void showConnectedLayout();
  void followRemoteVideoSize(float width, float height);
  void attachVideoViews(bool localFirst);
  void stopObservingVideo();
  void setControlsEnabled(bool enabled);

  model::VLIdentityPtr remoteIdentity_;
  bool startedLocalVideo_ = false;
  std::pair<float, float> localVideoSize_{0.0f, 0.0f};
  std::optional<fnd::Observable<std::pair<float, float>>::Token> sizeToken_;
  std::optional<fnd::Observable<bool>::Token> holdToken_;
  std::vector<fnd::ObserverHandle> observers_;

  std::shared_ptr<VLVideoCallView> remoteVideoView_, localVideoView_;
  std::shared_ptr<ui::View> remoteHoldStatusView_, dimmingView_;
  std::shared_ptr<ui::Button> fullScreenButton_, shrinkVideoButton_, flipCameraButton_;
  std::shared_ptr<KPBackgroundImageView> inCallHeaderView_, backgroundGradientView_;
  std::shared_ptr<KPInCallInfoView> inCallInfoView_;
  std::shared_ptr<ui::Label> remoteHoldStatusLabel_;
};

}  // namespace calls
