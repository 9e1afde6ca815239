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
#include <optional>
#include <string>
#include <vector>

#include "contacts/vl_contact_header_view_controller.h"
#include "contacts/vl_contact_screen_seams.h"
#include "contacts/vl_display_image_well.h"
#include "fnd/notification.h"
#include "fnd/value.h"
#include "ui/action_sheet.h"
#include "model/vl_contact.h"
#include "ui/bar_button_item.h"
#include "ui/button.h"
#include "ui/popover_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

namespace contacts {

class VLEditIdentityContactViewController;

// The screen's modes.
enum VLContactDetailsMode : int { kVLContactDetailsModeDisplay = 0, kVLContactDetailsModeAdd = 1,
                                  kVLContactDetailsModeEdit = 2 };

// The kinds of table sections, in the order they may appear.
enum VLContactDetailsSectionType : int { kVLSectionActions = 0, kVLSectionCalls = 1, kVLSectionIMAccounts = 2,
                                         kVLSectionPhoneNumbers = 3, kVLSectionEmailAddresses = 4 };

inline constexpr const char* kVLMediaTableViewCellIdentifier = "VLMediaTableViewCell";
inline constexpr const char* kVLAddNewIdentityTableViewCellIdentifier = "VLAddNewIdentityTableViewCell";
// Where the details log what waits for screens not built yet.
inline constexpr const char* kVLContactDetailsLogPlace = "VLContactDetailsViewController";

// The tag of the Delete Contact button.
inline constexpr int kVLDeleteContactButtonTag = 101011;

class VLContactDetailsViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public ui::ActionSheetDelegate {
 public:
  static constexpr double kRowHeight = 38;
  static constexpr double kNameRowHeight = 64;
  // Taps leave the row selected this long.
  static constexpr double kDeselectDelay = 0.2;
  // The table takes its editing look this long after a mode change.
  static constexpr double kEditingSwitchDelay = 0.1;
  static constexpr double kHeaderAddHeight = 84;

  // A screen in display mode, following the picture notifications of the
  // contact's IM accounts for the own picture button.
  static std::shared_ptr<VLContactDetailsViewController> create(VLContactScreenSeams seams);
  explicit VLContactDetailsViewController(VLContactScreenSeams seams);
  ~VLContactDetailsViewController() override;

  const VLContactScreenSeams& seams() const { return seams_; }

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
  // Add and edit modes: the header with the name row (and the user's own
  // picture button), and the footer with Delete Contact.
  const std::shared_ptr<ui::View>& headerAddView() const { return headerAddView_; }
  const std::shared_ptr<ui::TableView>& headerAddTableView() const { return headerAddTableView_; }
  const std::shared_ptr<VLDisplayImageWell>& headerAddImageWell() const { return headerAddImageWell_; }
  const std::shared_ptr<ui::Label>& addTableNameLabel() const { return addTableNameLabel_; }
  const std::shared_ptr<ui::View>& footerEditView() const { return footerEditView_; }
  // The name editor pushed last: its contact becomes the screen's when the
  // screen shows again.
  const std::shared_ptr<VLEditIdentityContactViewController>& editIdentityContactViewController() const {
    return editIdentityContactViewController_;
  }
  void setEditIdentityContactViewController(std::shared_ptr<VLEditIdentityContactViewController> editor) {
    editIdentityContactViewController_ = std::move(editor);
  }

  // ---- rebuilding ----
  void updateUI();
  // The page's last control (the table's footer: Delete Contact or Merge
  // With...) is never left cut by the foot of the page (the tab bar's top):
  // when part of it shows, the table scrolls the least that shows it whole.
  void showLastControlWhole();
  // The identities of an identity section type (none for other types).
  std::vector<model::VLIdentityPtr> identitiesForTableSectionTypeIdentifier(int type) const;
  // 0: the first IM account; 1: the messenger account; 2 to 4: that list's
  // entry at index. Null otherwise.
  model::VLIdentityPtr identityForSectionIdentifierAtIndex(int type, int index) const;
  // What a phone or e-mail row shows as its label.
  static std::string phoneLabelText(const std::string& label);
  static std::string emailLabelText(const std::string& label);

  // ---- actions ----
  // Display mode to edit mode, capturing the contact information.
  void beginEditing();
  // Edit mode back to display mode.
  void doneEditing();
  // Done in add and edit mode: refuses a contact without IM account;
  // otherwise names the contact, adds new IM accounts as buddies, sends the
  // changed details of existing buddies and announces the contact.
  void doneAdding();
  // Add mode: removes the new contact and closes; else as doneEditing.
  void cancelAdding();
  // Whether Cancel in add mode leaves the contact in the store: a contact the
  // add screen was given (the other side of a conversation) existed before
  // and stays; one the add screen made for itself goes again.
  void setKeepsContactOnCancel(bool keeps) { keepsContactOnCancel_ = keeps; }
  bool keepsContactOnCancel() const { return keepsContactOnCancel_; }
  // Asks for confirmation; Delete takes the IM accounts off the buddy list.
  void deleteContact();
  void changeImage();
  void beginEditingIdentity(const model::VLIdentityPtr& identity);
  void beginAddingIdentityOfClass(const std::string& identityClass);
  // The editor's result: a new identity of the class (an IM network's class,
  // "VLIdentityTelephone" or "VLIdentityEmail") replacing the old one (or
  // added), keeping the old one's star. False, with nothing changed, when
  // the network is down or the value makes no identity of the class.
  bool createOrUpdateIdentity(const model::VLIdentityPtr& old, const std::string& identityClass,
                              const std::string& identifier, const std::string& label);
  // The six details the messenger service keeps for a buddy.
  fnd::Dict currentContactInfo() const;
  // The entries that differ from those captured when editing began; none
  // when nothing changed or editing did not begin.
  std::optional<fnd::Dict> changedContactDetailsFromEdit() const;
  const std::optional<fnd::Dict>& editContactInfo() const { return editContactInfo_; }
  // The group a new buddy goes into: "Friends" without groups or when one
  // has that name, else the first name in order.
  static std::string groupForNewBuddy(const std::set<std::string>& groups);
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
  bool canEditRow(ui::TableView& tv, ui::IndexPath ip) override;
  ui::CellEditingStyle editingStyleForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void commitEditingStyle(ui::TableView& tv, ui::CellEditingStyle style, ui::IndexPath ip) override;
  bool respondsToCommitEditingStyle() const override { return true; }

  // ---- the delete confirmation ----
  void clickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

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
  void setupHeaderAddView();
  void setupFooterEditView();
  std::shared_ptr<ui::TableViewCell> addTableCellForRow(ui::TableView& tv);
  void setEditingOnTableView(bool editing);
  void closeAddedScreen();
  void showInvalidValueAlert();
  void observePictures();
  bool isAccountOfCurrentContact(const fnd::ObjectPtr& object) const;
  void displayImageUpdate(const fnd::Notification& note);
  void displayImageChanged(const fnd::Notification& note);
  std::string identityClassForSectionIdentifier(int type) const;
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
  bool keepsContactOnCancel_ = false;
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
  std::shared_ptr<ui::View> headerAddView_;
  std::shared_ptr<ui::TableView> headerAddTableView_;
  std::shared_ptr<VLDisplayImageWell> headerAddImageWell_;
  std::shared_ptr<ui::Label> addTableNameLabel_;
  std::shared_ptr<ui::View> footerEditView_;
  std::optional<fnd::Dict> editContactInfo_;
  std::shared_ptr<VLEditIdentityContactViewController> editIdentityContactViewController_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace contacts
