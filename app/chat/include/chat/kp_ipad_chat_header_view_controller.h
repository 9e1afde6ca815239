// KPiPadChatHeaderViewController: the tablet conversation's header above
// the messages: the contact's picture with a white border, the availability
// indicator, the name and status line, and the message, SMS, voice, video,
// picture and details buttons, which it reports to its delegate (the
// conversation screen). It follows the contact model's notifications for
// its whole life. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/kp_name_status_view.h"
#include "fnd/notification.h"
#include "fnd/value.h"
#include "model/vl_chat.h"
#include "model/vl_contact.h"
#include "model/vl_status_message.h"
#include "ui/button.h"
#include "ui/image_view.h"
#include "ui/popover_controller.h"
#include "ui/view_controller.h"

namespace chat {

class KPiPadChatHeaderViewControllerDelegate {
 public:
  virtual ~KPiPadChatHeaderViewControllerDelegate() = default;
  virtual void chatHeaderVideoButtonPressed(ui::Button* sender) = 0;
  virtual void chatHeaderVocieButtonPressed(ui::Button* sender) = 0;
  virtual void chatHeaderContactDetailsButtonPressed(ui::Button* sender) = 0;
  virtual void chatHeaderMessageButtonPressed(ui::Button* sender) = 0;
  virtual void chatHeaderSmsButtonPressed(ui::Button* sender) = 0;
  virtual void chatHeaderPictureButtonPressed(ui::Button* sender) = 0;
};

// What the header asks of the contact model; defaults() reaches the shared
// contact controller and the application.
struct KPChatHeaderSeams {
  std::function<model::VLStatusMessagePtr(const model::VLContactPtr&)> statusMessageForContact;
  std::function<model::VLStatusMessagePtr(const model::VLIdentityPtr&)> statusMessageForIdentity;
  std::function<std::string(const model::VLIdentityPtr&)> availabilityIcon;
  std::function<std::optional<fnd::Data>(const model::VLContactPtr&)> iconForContact;
  std::function<bool(const model::VLIdentityPtr&)> isIdentityInBuddyList;
  std::function<bool(const model::VLIdentityPtr&, int interaction)> supportsInteraction;
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> contactWithIdentity;
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> coalescedContact;
  std::function<void(const std::string& url)> openURL;
  static KPChatHeaderSeams defaults();
};

class KPiPadChatHeaderViewController : public ui::ViewController {
 public:
  static constexpr const char* kUnknownAvailabilityImage = "availability_indicator_unknown.png";
  static constexpr const char* kDefaultDisplayImage = "default_display_image.png";
  static constexpr const char* kBackgroundTile = "bgd-contact-header-tile-3.png";
  static constexpr double kHeight = 80;

  // Observes the model's notifications until it is released.
  static std::shared_ptr<KPiPadChatHeaderViewController> create(KPChatHeaderSeams seams = KPChatHeaderSeams::defaults());
  explicit KPiPadChatHeaderViewController(KPChatHeaderSeams seams);
  ~KPiPadChatHeaderViewController() override;

  // Another contact: everything shown is refreshed from it.
  void setContact(const model::VLContactPtr& contact);
  const model::VLContactPtr& contact() const { return contact_; }
  model::VLChatPtr chat() const { return chat_.lock(); }
  void setChat(const model::VLChatPtr& chat) { chat_ = chat; }
  KPiPadChatHeaderViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(KPiPadChatHeaderViewControllerDelegate* delegate) { delegate_ = delegate; }
  const std::shared_ptr<ui::PopoverController>& popoverController() const { return popoverController_; }
  void setPopoverController(std::shared_ptr<ui::PopoverController> popover) { popoverController_ = std::move(popover); }
  // Non-zero selects the SMS button, zero the message button.
  void setNetwork(int network);

  void videoButtonPressed(ui::Button* sender);
  void voiceButtonPressed(ui::Button* sender);
  void pictureButtonPressed(ui::Button* sender);
  void detailsButtonPressed(ui::Button* sender);
  void messageButtonPressed(ui::Button* sender);
  void smsButtonPressed(ui::Button* sender);
  // A touch at a point of the header's view: inside the name and status
  // text it opens the status message's link, when there is one.
  void touchedAt(ui::Point point);

  const std::shared_ptr<ui::ImageView>& displayImageView() const { return displayImageView_; }
  const std::shared_ptr<ui::ImageView>& opiImageView() const { return opiImageView_; }
  const std::shared_ptr<KPNameStatusView>& nameStatusView() const { return nameStatusView_; }
  const std::shared_ptr<ui::Button>& messageButton() const { return messageButton_; }
  const std::shared_ptr<ui::Button>& smsButton() const { return smsButton_; }
  const std::shared_ptr<ui::Button>& voiceButton() const { return voiceButton_; }
  const std::shared_ptr<ui::Button>& videoButton() const { return videoButton_; }
  const std::shared_ptr<ui::Button>& pictureButton() const { return pictureButton_; }
  const std::shared_ptr<ui::Button>& detailsButton() const { return detailsButton_; }

  void loadView() override;
  void viewDidLoad() override;

 private:
  void observe();
  void pressNetworkButton(ui::Button* sender, const std::shared_ptr<ui::Button>& pressed,
                          const std::shared_ptr<ui::Button>& other, bool sms);
  model::VLIdentityPtr firstMessengerIdentity() const;
  model::VLContactPtr conversationContact() const;
  bool isHeadersContact(const model::VLContactPtr& contact) const;
  void updateDisplayImage();
  void updateOpiImage();
  void updateStatus(const model::VLStatusMessagePtr& status);
  void enableOrDisableSMSButton();
  void enableOrDisableIMButton();
  void updateButtonsBasedOnCapabilities();
  void displayImageChanged(const fnd::Notification& n);
  void presenceValuesChanged(const fnd::Notification& n);
  void identityAvailabilityUpdated(const fnd::Notification& n);
  void contactDidChange(const fnd::Notification& n);
  void contactWasDeleted(const fnd::Notification& n);

  KPChatHeaderSeams seams_;
  model::VLContactPtr contact_;
  std::weak_ptr<model::VLChat> chat_;
  KPiPadChatHeaderViewControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<ui::PopoverController> popoverController_;
  std::shared_ptr<ui::ImageView> displayImageView_;
  std::shared_ptr<ui::ImageView> opiImageView_;
  std::shared_ptr<KPNameStatusView> nameStatusView_;
  std::shared_ptr<ui::Button> messageButton_, smsButton_, voiceButton_, videoButton_, pictureButton_, detailsButton_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace chat
