// One contact's details: in display mode the contact's header (picture,
// name, availability, status) over a grouped table of actions (send an IM,
// an SMS or an e-mail; voice and video calls) and the contact's IM
// accounts, phone numbers and e-mail addresses, each of which performs its
// default capability when tapped. Add and edit modes reuse the same table
// with an add row closing every identity section.
//
// The screen reaches the model, the conversations and the calls only through
// the contact screens' seams. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "contacts/vl_contact_header_view_controller.h"
#include "contacts/vl_contact_screen_seams.h"
#include "model/vl_contact.h"
#include "ui/bar_button_item.h"
#include "ui/button.h"
#include "ui/popover_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

namespace contacts {

// The screen's modes.
enum VLContactDetailsMode : int { kVLContactDetailsModeDisplay = 0, kVLContactDetailsModeAdd = 1,
                                  kVLContactDetailsModeEdit = 2 };

// The kinds of table sections, in the order they may appear.
enum VLContactDetailsSectionType : int { kVLSectionActions = 0, kVLSectionCalls = 1, kVLSectionIMAccounts = 2,
                                         kVLSectionPhoneNumbers = 3, kVLSectionEmailAddresses = 4 };

inline constexpr const char* kVLMediaTableViewCellIdentifier = "VLMediaTableViewCell";
inline constexpr const char* kVLAddNewIdentityTableViewCellIdentifier = "VLAddNewIdentityTableViewCell";

class VLContactDetailsViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 38;
  static constexpr double kNameRowHeight = 64;
  // Taps leave the row selected this long.
  static constexpr double kDeselectDelay = 0.2;

  // A screen in display mode.
  static std::shared_ptr<VLContactDetailsViewController> create(VLContactScreenSeams seams);
  explicit VLContactDetailsViewController(VLContactScreenSeams seams);
  ~VLContactDetailsViewController() override;

  // ---- state ----
  int mode() const { return mode_; }
  // Display mode shows the action and call sections; then the screen is
  // rebuilt.
  void setMode(int mode);
  // The coalesced contact of the given contact's identity (none stays none);
  // decides isMe and rebuilds the screen.
  void setCurrentContact(const model::VLContactPtr& contact);
  const model::VLContactPtr& currentContact() const { return currentContact_; }
  bool isMe() const { return isMe_; }
  void setIsMe(bool isMe) { isMe_ = isMe; }
  bool showsAlerts() const { return showsAlerts_; }
  bool showsMedia() const { return showsMedia_; }
  bool isEditingOrAdding() const { return mode_ == kVLContactDetailsModeAdd || mode_ == kVLContactDetailsModeEdit; }
  const std::vector<int>& tableSectionTypeIdentifiers() const { return sectionTypes_; }
  int sendIMRowIndex() const { return sendIMRowIndex_; }
  int sendSMSRowIndex() const { return sendSMSRowIndex_; }
  int sendEmailRowIndex() const { return sendEmailRowIndex_; }
  int callVoiceRowIndex() const { return callVoiceRowIndex_; }
  int callVideoRowIndex() const { return callVideoRowIndex_; }
  const std::shared_ptr<ui::PopoverController>& popoverController() const { return popoverController_; }
  void setPopoverController(std::shared_ptr<ui::PopoverController> pc) { popoverController_ = std::move(pc); }

  // ---- parts ----
  std::shared_ptr<ui::TableView> mainTableView();
  const std::shared_ptr<VLContactHeaderViewController>& headerDisplayViewController() const { return headerDisplay_; }
  // The display-mode footer: "Merge With…" for another person's contact.
  const std::shared_ptr<ui::View>& footerDisplayView() const { return footerDisplayView_; }
  const std::shared_ptr<ui::Button>& mergeButton() const { return mergeButton_; }
  const std::shared_ptr<ui::BarButtonItem>& editButton() const { return editButton_; }

  // ---- rebuilding ----
  void updateUI();
  // The identities of an identity section type (none for other types).
  std::vector<model::VLIdentityPtr> identitiesForTableSectionTypeIdentifier(int type) const;
  // 0: the first IM account; 1: the messenger account; 2 to 4: that list's
  // entry at index. Null otherwise.
  model::VLIdentityPtr identityForSectionIdentifierAtIndex(int type, int index) const;
  // What a phone or e-mail row shows as its label.
  static std::string phoneLabelText(const std::string& label);
  static std::string emailLabelText(const std::string& label);

  // ---- actions ----
  void beginEditing();
  void mergeIntoButtonPressed();
  // Performs what the identity's kind does by default (IM, call, e-mail),
  // within the rules for networks, the own ID, telephony and disabled rows;
  // the selected row is deselected 0.2 s later.
  void performDefaultCapabilityForIdentityInSectionIdentifierAtIndex(int type, int index);
  // The Add SMS form saved a number: false (the form stays) when the network
  // is down or the text is no telephone number (an alert says so).
  bool addSMSNumber(const std::string& value);
  // Posts the contact-changed notification for the contact.
  void fireContactChangedNotification();

  // ---- table ----
  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void willBeginEditingRow(ui::TableView&, ui::IndexPath) override {}

  // ---- appearance ----
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 protected:
  void loadView() override;

 private:
  void updateUIForDisplayMode();
  void updateUIForEditOrAddMode();
  void setupHeaderDisplayView();
  void setupFooterDisplayView();
  int sectionType(int section) const;
  bool isAddRow(int type, int row) const;
  std::shared_ptr<ui::TableViewCell> mainTableCellForRow(ui::TableView& tv, ui::IndexPath ip);
  void inDisplayModeSelectionDidChangeToIndexPath(ui::IndexPath ip);
  void openSMSChatOrAddNumber();
  void dismissPopover();
  void deselectRowLater();

  VLContactScreenSeams seams_;
  model::VLContactPtr currentContact_;
  int mode_ = kVLContactDetailsModeDisplay;
  bool isMe_ = false;
  bool showsAlerts_ = true;
  bool showsMedia_ = true;
  std::vector<int> sectionTypes_;
  int sendIMRowIndex_ = -1, sendSMSRowIndex_ = -1, sendEmailRowIndex_ = -1;
  int callVoiceRowIndex_ = -1, callVideoRowIndex_ = -1;
  std::shared_ptr<ui::TableView> mainTableView_;
  std::shared_ptr<VLContactHeaderViewController> headerDisplay_;
  std::shared_ptr<ui::View> footerDisplayView_;
  std::shared_ptr<ui::Button> mergeButton_;
  std::shared_ptr<ui::BarButtonItem> editButton_;
  std::shared_ptr<ui::PopoverController> popoverController_;
};

}  // namespace contacts
