// The in-call controls of the phone's call screen: mute, speaker and hold,
// with the dialpad (voice calls) or the camera flip (video calls). While
// shown they follow the call manager's active call: its hold state, its
// muting and its connection. Main thread.
#pragma once

#include <memory>

#include "calls/kmedia_call.h"
#include "ui/button.h"
#include "ui/view_controller.h"

namespace calls {

class VLMediaCallControlsViewControllerBase : public ui::ViewController {
 public:
  using CallSource = std::function<KMediaCallPtr()>;
  // The active call is asked of `activeCall` (the call manager's).
  explicit VLMediaCallControlsViewControllerBase(CallSource activeCall);
  ~VLMediaCallControlsViewControllerBase() override;

  const std::shared_ptr<ui::Button>& muteButton() { return (void)view(), mute_; }
  const std::shared_ptr<ui::Button>& speakerButton() { return (void)view(), speaker_; }
  const std::shared_ptr<ui::Button>& holdButton() { return (void)view(), hold_; }
  bool isObservingMediaProperties() const { return observedCall_ != nullptr; }

  // The speaker button follows the route, the buttons the active call;
  // the view shows.
  virtual void showViewAndStartObservingActiveCall();
  // The view hides; observation ends; hold and mute lose their selection.
  void hideViewAndStopObservingActiveCall();

 protected:
  void loadView() override;
  // The fourth button (dialpad or flip camera) is made by the subclass.
  virtual std::shared_ptr<ui::Button> makeFourthButton() = 0;
  std::shared_ptr<ui::Button> makeGlyphButton(const char* image, const char* label);
  KMediaCallPtr activeCall() const { return activeCall_ ? activeCall_() : nullptr; }

 private:
  void stopObserving();
  CallSource activeCall_;
  std::shared_ptr<ui::Button> mute_, speaker_, hold_;
  // The selected buttons' background, looked up once for the four buttons.
  ui::Image selectedBackground_;
  KMediaCallPtr observedCall_;
  fnd::Observable<int>::Token statusToken_ = 0;
  fnd::Observable<bool>::Token mutedToken_ = 0, connectedToken_ = 0;
};

class VLMediaCallVoiceControlsViewController : public VLMediaCallControlsViewControllerBase {
 public:
  using VLMediaCallControlsViewControllerBase::VLMediaCallControlsViewControllerBase;
  const std::shared_ptr<ui::Button>& dialpadButton() { return (void)view(), dialpad_; }
  // Also enables the dialpad button for a call to a phone number only.
  void showViewAndStartObservingActiveCall() override;

 protected:
  std::shared_ptr<ui::Button> makeFourthButton() override;

 private:
  std::shared_ptr<ui::Button> dialpad_;
};

class VLMediaCallVideoControlsViewController : public VLMediaCallControlsViewControllerBase {
 public:
  // deviceFeatures: the device's call-feature bits (8: a front camera).
  VLMediaCallVideoControlsViewController(CallSource activeCall, int deviceFeatures);
  const std::shared_ptr<ui::Button>& flipCameraButton() { return (void)view(), flip_; }

 protected:
  std::shared_ptr<ui::Button> makeFourthButton() override;

 private:
  int features_;
  std::shared_ptr<ui::Button> flip_;
};

}  // namespace calls
