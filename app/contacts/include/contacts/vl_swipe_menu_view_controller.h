// The quick-action menu a swipe lays over a contact row: picture, voice
// call, SMS and video call. The call layer will own it; until then this
// stand-in shows the four buttons and reports them to its delegate.
// Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/vl_identity.h"
#include "ui/button.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace contacts {

class VLSwipeMenuDelegate {
 public:
  virtual ~VLSwipeMenuDelegate() = default;
  virtual void pictureButtonPressed() = 0;
  virtual void voiceButtonPressed() = 0;
  virtual void smsButtonPressed() = 0;
  virtual void videoButtonPressed() = 0;
};

// The menu's view: four buttons sharing its width.
class VLSwipeMenuView : public ui::View {
 public:
  explicit VLSwipeMenuView(const ui::Rect& frame);
  // Picture, voice, SMS, video.
  const std::vector<std::shared_ptr<ui::Button>>& buttons() const { return buttons_; }
  void layoutSubviews() override;
  std::string className() const override { return "VLSwipeMenuView"; }

 private:
  friend class VLSwipeMenuViewController;
  std::vector<std::shared_ptr<ui::Button>> buttons_;
};

class VLSwipeMenuViewController : public ui::ViewController {
 public:
  static std::shared_ptr<VLSwipeMenuViewController> create();

  // Held weakly.
  void setDelegate(std::weak_ptr<VLSwipeMenuDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<VLSwipeMenuDelegate> delegate() const { return delegate_.lock(); }
  // The identity the buttons act for.
  const model::VLIdentityPtr& identity() const { return identity_; }
  void setIdentity(model::VLIdentityPtr identity) { identity_ = std::move(identity); }
  std::shared_ptr<VLSwipeMenuView> swipeMenuView();

 protected:
  void loadView() override;

 private:
  std::weak_ptr<VLSwipeMenuDelegate> delegate_;
  model::VLIdentityPtr identity_;
};

}  // namespace contacts
