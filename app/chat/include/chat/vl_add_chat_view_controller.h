// The "New Message" screen: a "To:" field for a name, a messenger ID or a
// phone number, and below it up to 10 matching contacts and the identities
// made from the typed text. A row, or return, hands one identity to the
// delegate, which opens the conversation. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "model/vl_contact.h"
#include "model/vl_identity.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/popover_controller.h"
#include "ui/table_view.h"
#include "ui/table_view_cell.h"
#include "ui/text_field.h"
#include "ui/view_controller.h"
#include "widgets/kp_popover_controller.h"

namespace chat {

class VLAddChatViewController;

class VLAddChatViewControllerDelegate {
 public:
  virtual ~VLAddChatViewControllerDelegate() = default;
  virtual void addChatViewControllerDismissAnimated(VLAddChatViewController& screen, bool animated) = 0;
  virtual void addChatViewControllerBeginChatWithIdentity(VLAddChatViewController& screen,
                                                          const model::VLIdentityPtr& identity) = 0;
};

struct VLAddChatSeams {
  // At most `limit` contacts matching the text.
  std::function<std::vector<model::VLContactPtr>(const std::string& text, int limit)> contactsForSearchString;
  // Whether a connector with the title is registered.
  std::function<bool(const std::string& title)> hasConnectorWithTitle;
  static VLAddChatSeams defaultSeams();
};

// A result row: the name, the network's icon and the identity.
class VLAddChatTableCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "VLAddChatTableCell";
  explicit VLAddChatTableCell(const std::string& reuseIdentifier);
  const std::shared_ptr<ui::Label>& nameLabel() const { return nameLabel_; }
  const std::shared_ptr<ui::Label>& identityLabel() const { return identityLabel_; }
  const std::shared_ptr<ui::ImageView>& networkImageView() const { return networkImageView_; }
  void setHighlighted(bool highlighted, bool animated = false) override;

 private:
  std::shared_ptr<ui::Label> nameLabel_;
  std::shared_ptr<ui::ImageView> networkImageView_;
  std::shared_ptr<ui::Label> identityLabel_;
};

class VLAddChatViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public ui::TextFieldDelegate,
                                public widgets::KPPopoverHolder {
 public:
  static std::shared_ptr<VLAddChatViewController> create(VLAddChatSeams seams = VLAddChatSeams::defaultSeams());
  explicit VLAddChatViewController(VLAddChatSeams seams);
  ~VLAddChatViewController() override;

  void setDelegate(std::weak_ptr<VLAddChatViewControllerDelegate> d) { delegate_ = std::move(d); }
  // Kept weakly: the popover holds this screen, and the application
  // delegate holds the popover while it is the visible one.
  std::shared_ptr<ui::PopoverController> popoverController() const { return popoverController_.lock(); }
  void setPopoverController(std::shared_ptr<ui::PopoverController> pc) override { popoverController_ = std::move(pc); }

  // Contacts (model::VLContact) and identities, in row order.
  const std::vector<fnd::ObjectPtr>& searchResults() const { return searchResults_; }
  std::shared_ptr<ui::TableView> tableView();
  std::shared_ptr<ui::TextField> textField();
  // The identities made from the text: the messenger's and one per
  // registered network, or one mobile number for a phone number.
  std::vector<model::VLIdentityPtr> adhocResultsForText(const std::string& text) const;
  // Text made of phone characters only and holding at least one digit.
  static bool isPhoneNumberText(const std::string& text);

  void dismiss();
  void textFieldDidChange();
  bool textFieldShouldReturn(ui::TextField& tf) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;

 protected:
  void loadView() override;

 private:
  void notifyDelegate(const model::VLIdentityPtr& identity);
  void endChoosing();

  VLAddChatSeams seams_;
  std::weak_ptr<VLAddChatViewControllerDelegate> delegate_;
  std::weak_ptr<ui::PopoverController> popoverController_;
  std::vector<fnd::ObjectPtr> searchResults_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::TextField> textField_;
  std::shared_ptr<ui::View> overlayView_;
  fnd::ObserverHandle textObserver_;
};

}  // namespace chat
