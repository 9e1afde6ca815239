// The strip that slides down from the top of a screen while conversations
// hold unread messages: a count badge and a line such as " New message from
// Bob". Its controller shows, updates and removes it from the chat
// controller's unread summary; a tap asks for the conversation. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "model/vl_chat.h"
#include "model/vl_contact.h"
#include "model/vl_instant_message.h"
#include "ui/control.h"
#include "ui/font.h"
#include "ui/image.h"

namespace chat {

// Posted on a tap of the bar with the contact as object (or none), and
// {"addRequestsOnly": true} when only add requests are unread.
inline constexpr const char* kVLChatRequestNotification = "VLChatRequestNotification";
inline constexpr const char* kVLChatRequestAddRequestsOnly = "addRequestsOnly";

class VLChatNotificationBar : public ui::Control {
 public:
  static std::shared_ptr<VLChatNotificationBar> create(const ui::Rect& frame);
  explicit VLChatNotificationBar(const ui::Rect& frame);

  int unreadMessagesCount() const { return unreadMessagesCount_; }
  // Stores the count and rebuilds the text (set it after the others).
  void setUnreadMessagesCount(int count);
  int unreadAddRequestCount() const { return unreadAddRequestCount_; }
  void setUnreadAddRequestCount(int count) { unreadAddRequestCount_ = count; }
  const model::VLContactPtr& contact() const { return contact_; }
  void setContact(model::VLContactPtr contact) { contact_ = std::move(contact); }
  const model::VLInstantMessagePtr& instantMessage() const { return instantMessage_; }
  void setInstantMessage(model::VLInstantMessagePtr message) { instantMessage_ = std::move(message); }
  const std::string& messageString() const { return messageString_; }
  // The badge's rectangle as last drawn.
  ui::Rect badgeRect() const;
  // Where the count text goes: x 17 for a narrow badge, else 15.
  ui::Point countTextOrigin() const;

  // The superview's width (0 without one) by the background's height.
  ui::Size sizeThatFits(ui::Size size) const override;
  void didMoveToSuperview() override;
  std::string className() const override { return "VLChatNotificationBar"; }
  std::string describeContents() const override { return messageString_; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  void setUp();
  void updateMessageString();
  void barTapped();
  static bool landscape();
  ui::Image backgroundImage() const;
  double badgeWidth() const;

  int unreadMessagesCount_ = 1;
  int unreadAddRequestCount_ = 0;
  model::VLContactPtr contact_;
  model::VLInstantMessagePtr instantMessage_;
  std::string messageString_;
  ui::Font textFont_ = ui::Font::boldSystem(12);
  std::vector<fnd::ObserverHandle> observers_;
};

// The screen that hosts the bar.
class VLChatNotificationBarControllerDelegate {
 public:
  virtual ~VLChatNotificationBarControllerDelegate() = default;
  virtual bool shouldDisplayNotificationBarForChat(const model::VLChatPtr& chat) = 0;
  virtual ui::Point originForNotificationBar() = 0;
  virtual void displayNotificationBar(const std::shared_ptr<VLChatNotificationBar>& bar) = 0;
  virtual void willDisplayNotificationBar(VLChatNotificationBar& bar) = 0;
  virtual void willRemoveNotificationBar(VLChatNotificationBar& bar) = 0;
};

class VLChatNotificationBarController : public std::enable_shared_from_this<VLChatNotificationBarController> {
 public:
  static constexpr double kSlideSeconds = 1.0;

  // Whoever the contacts know by a remote identity now (null when nobody).
  using ContactLookup = std::function<model::VLContactPtr(const model::VLIdentityPtr& identity)>;

  // `currentContact` names the sender: a conversation keeps the contact it
  // was made with, which is only the account name when its first message came
  // in before the buddy list with the names was applied. Without it, or when
  // it knows nobody, the conversation's own contact is shown.
  static std::shared_ptr<VLChatNotificationBarController> create(ContactLookup currentContact = {});
  VLChatNotificationBarController() = default;
  ~VLChatNotificationBarController();

  VLChatNotificationBarControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(VLChatNotificationBarControllerDelegate* delegate) { delegate_ = delegate; }
  // The bar; made and shown on first use.
  std::shared_ptr<VLChatNotificationBar> notificationBar();
  // The bar now shown or sliding out, if any.
  const std::shared_ptr<VLChatNotificationBar>& currentBar() const { return bar_; }

  void updatedCount(const fnd::Notification& summary);

 private:
  void displayNotificationBar();
  void removeNotificationBar();

  std::shared_ptr<VLChatNotificationBar> bar_;
  bool leaving_ = false;  // bar_ is sliding out
  VLChatNotificationBarControllerDelegate* delegate_ = nullptr;
  ContactLookup currentContact_;
  fnd::ObserverHandle observer_;
};

}  // namespace chat
