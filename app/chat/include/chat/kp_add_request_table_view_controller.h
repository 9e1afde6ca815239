// The add-request inbox: the conversations holding a pending buddy request
// as one list (picture, name, the request's text); a tap opens the
// conversation, and in edit mode a Block All header declines every
// request, ignores the senders as spam and removes their conversations.
// The list closes itself when the last request is gone. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "messaging/vl_chat_controller.h"
#include "model/vl_chat.h"
#include "ui/alert_view.h"
#include "ui/button.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/table_view_controller.h"

namespace chat {

struct KPAddRequestSeams {
  std::function<std::shared_ptr<messaging::VLChatController>()> chatController;
  // Declines the requests of all the senders as the local identity.
  std::function<void(const std::vector<model::VLIdentityPtr>& senders, const model::VLIdentityPtr& local)> denyAll;
  // Puts the senders on the ignore list, marked as spam.
  std::function<void(const std::vector<model::VLIdentityPtr>& senders)> ignoreAsSpam;
  // False (after telling the user) while there is no network.
  std::function<bool()> isNetworkAvailable;

  // On the shared chat controller, the messaging backend and the
  // application delegate.
  static KPAddRequestSeams defaultSeams();
};

// One request: the picture, the requester's name (or raw ID) and the text.
class KPAddRequestTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "AddRequestCell";
  static constexpr double contentViewHeight() { return 62; }
  explicit KPAddRequestTableViewCell(const std::string& reuseIdentifier);
  void setAddBuddyRequest(const model::VLInstantMessageAuthorizationPtr& request);
  const model::VLInstantMessageAuthorizationPtr& addBuddyRequest() const { return request_; }
  const std::shared_ptr<ui::Label>& nameLabel() const { return nameLabel_; }
  const std::shared_ptr<ui::Label>& messageLabel() const { return messageLabel_; }
  void layoutSubviews() override;

 private:
  model::VLInstantMessageAuthorizationPtr request_;
  std::shared_ptr<ui::ImageView> picture_;
  std::shared_ptr<ui::Label> nameLabel_;
  std::shared_ptr<ui::Label> messageLabel_;
};

class KPAddRequestTableViewController : public ui::TableViewController, public ui::AlertViewDelegate {
 public:
  static std::shared_ptr<KPAddRequestTableViewController> create(KPAddRequestSeams seams);
  explicit KPAddRequestTableViewController(KPAddRequestSeams seams);
  ~KPAddRequestTableViewController() override;

  const std::vector<model::VLChatPtr>& addBuddyChats() const { return addBuddyChats_; }
  bool isEditingRequests() const { return editing_; }
  void toggleEditing();
  // The Block All header while editing, else null.
  const std::shared_ptr<ui::View>& blockAllHeader() const { return header_; }
  // The header's button: asks in an alert first.
  void blockAllPressed();
  void blockAllAddRequests();
  void chatsChanged();

  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

 protected:
  void viewDidLoad() override;

 private:
  void setEditItem();
  KPAddRequestSeams seams_;
  std::vector<model::VLChatPtr> addBuddyChats_;
  bool editing_ = false;
  std::shared_ptr<ui::View> header_;
  std::weak_ptr<messaging::VLChatController> observed_;
  uint64_t token_ = 0;
};

}  // namespace chat
