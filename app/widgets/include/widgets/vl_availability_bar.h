// VLAvailabilityBar: the strip at the top of a contact or conversation list
// that shows the signed-in user's picture, availability and status message,
// and turns into the status message editor. The bar only lays out and styles
// its subviews for a mode it is told (the mode numbers of
// VLAvailabilityBarController), keeps its own picture and availability icon
// current, and reports taps to its delegate. Main thread; the notifications it
// observes are expected on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fnd/notification.h"
#include "model/vl_identity.h"
#include "model/vl_status_message.h"
#include "ui/activity_indicator.h"
#include "ui/button.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/text_field.h"

namespace widgets {

// The own presence states the bar and its controller tell apart.
inline constexpr int kAvailabilityOffline = 5;
inline constexpr int kAvailabilityInvisible = 6;

// The modes a bar is laid out for (VLAvailabilityBarMode).
enum VLAvailabilityBarMode : int {
  kVLAvailabilityBarModeUndecided = 0,
  kVLAvailabilityBarModeConnecting = 1,
  kVLAvailabilityBarModeConnected = 2,   // the availability title, for a moment after connecting
  kVLAvailabilityBarModeNormal = 3,      // no status text and not invisible
  kVLAvailabilityBarModeStatus = 4,      // a status text, or "Invisible to Everyone"
  kVLAvailabilityBarModeStatusSet = 5,   // just set from the editor; kept as 4
  kVLAvailabilityBarModeEditing = 6,     // status field and link field
};

// Receives the bar's taps. Held weakly; every hook is optional.
class VLAvailabilityBarDelegate {
 public:
  virtual ~VLAvailabilityBarDelegate() = default;
  // A touch sequence on the bar ended with exactly one touch.
  virtual void availabilityBarTapped() {}
  // The picture button was tapped (touch up inside; never while connecting).
  virtual void displayImageTapped(ui::Button& /*button*/) {}
  // Return was pressed in the status field.
  virtual void setStatusMessage() {}
};

// Where bars read the user's own state. An empty function answers none: 5
// (offline), no status message, no picture, no identity. The defaults read
// the shared chat controller, the own contact and the contact store.
struct VLAvailabilityBarSources {
  std::function<int32_t()> selfAvailabilityState;
  std::function<model::VLStatusMessagePtr()> selfStatusMessage;
  // The own contact's picture (null when none: the default picture is drawn).
  std::function<ui::Image()> ownPicture;
  // The signed-in user's messenger identity, whose picture changes count.
  std::function<model::VLIdentityPtr()> ownIdentity;

  static VLAvailabilityBarSources defaults();
};

class VLAvailabilityBar : public ui::ImageView {
 public:
  // The bar at the frame, in the connecting layout.
  static std::shared_ptr<VLAvailabilityBar> create(const ui::Rect& frame);
  // As create; the flag changes nothing.
  static std::shared_ptr<VLAvailabilityBar> initWithFrameShowsText(const ui::Rect& frame, bool showsText);
  explicit VLAvailabilityBar(const ui::Rect& frame);
  ~VLAvailabilityBar() override;

  // Where every bar reads the own state (defaults() until set). Tests install
  // their own; an empty struct answers none.
  static void setSources(VLAvailabilityBarSources sources);
  static const VLAvailabilityBarSources& sources();

  // 38: the height outside edit mode; 74 in edit mode (room for the link field).
  static double normalHeight() { return 38; }
  static double editingHeight() { return normalHeight() + 36; }
  // The picture's place, and the place that pushes it off the left edge
  // (phone 28 x 28, tablet 42 x 42), decided when asked.
  static ui::Rect k_userIconRect();
  static ui::Rect k_userIconHiddenRect();
  static ui::Size k_userIconSize();

  // The localised title of an availability: 1 "Available", 2 "Idle", 3
  // "Busy", 4 "Mobile", 6 "Invisible to Everyone", any other "Not Connected".
  static std::string titleForAvailability(int32_t availability);

  void setDelegate(std::weak_ptr<VLAvailabilityBarDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<VLAvailabilityBarDelegate> delegate() const { return delegate_.lock(); }

  // Lays the bar out for a mode (1 to 6); any other value only sets the
  // picture button's enabled state. The picture is disabled while connecting.
  void configureForMode(int mode);
  // Refreshes picture, availability icon, label and background style for an
  // availability value. An own status change does this too, except in the
  // connecting and connected layouts, whose texts stay until the mode changes.
  void updateForStatus(int32_t availability);

  // Declared with the bar; nothing sets it.
  int32_t currentAvailability() const { return 0; }
  // The bar's own copy of a mode number; the controller reads it and leaves it 0.
  int mode() const { return mode_; }
  void setMode(int mode) { mode_ = mode; }

  // The status message last read by updateForStatus (null when none).
  const model::VLStatusMessagePtr& statusMessage() const { return statusMessage_; }
  // The spinner, present only while connecting.
  const std::shared_ptr<ui::ActivityIndicator>& activityIndicator() const { return activityIndicator_; }
  const std::shared_ptr<ui::ImageView>& statusImageView() const { return statusImageView_; }
  const std::shared_ptr<ui::Button>& userIconView() const { return userIconView_; }
  // The status field; null until a mode first needs it.
  const std::shared_ptr<ui::TextField>& input() const { return input_; }
  const std::shared_ptr<ui::Label>& label() const { return label_; }
  // Whether the status background ("availability_bar_status.png") is shown.
  bool showsStatusStyle() const { return statusStyle_; }
  // Whether the user's own picture is drawn (not the default one).
  bool showsOwnPicture() const { return ownPictureShown_; }

  // A touch sequence on the bar (from the first finger down to the last one
  // up) that held exactly one touch sends availabilityBarTapped when it
  // ends; one with more fingers, or a cancelled one, sends nothing.
  void touchesBegan(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  void touchesCancelled(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  std::string className() const override { return "VLAvailabilityBar"; }

 private:
  void setUp();
  void k_createInput();
  void k_styleWithStatus(bool status);
  void setBackground(bool status);
  void setPicture(const ui::Image& picture);
  void stopSpinner();
  void pictureChanged(const fnd::Notification& notification);
  void ownStatusChanged();

  std::weak_ptr<VLAvailabilityBarDelegate> delegate_;
  int mode_ = 0;
  int layout_ = 0;                 // the mode last laid out
  size_t activeTouches_ = 0;       // fingers on the bar now
  size_t touchesInSequence_ = 0;   // fingers that came down since the bar was last free
  bool sequenceCancelled_ = false;
  bool statusStyle_ = false;
  bool ownPictureShown_ = false;
  model::VLStatusMessagePtr statusMessage_;
  std::shared_ptr<ui::ActivityIndicator> activityIndicator_;
  std::shared_ptr<ui::ImageView> statusImageView_;
  std::shared_ptr<ui::Button> userIconView_;
  std::shared_ptr<ui::TextField> input_;
  std::shared_ptr<ui::Label> label_;
  fnd::ObserverHandle pictureObserver_, updateObserver_, resetObserver_, statusObserver_;
};

}  // namespace widgets
