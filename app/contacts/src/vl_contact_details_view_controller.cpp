/*
 * Shows one contact as a grouped table and lets the user act on it, in display, edit or add mode.
 * A change of mode, or a new contact, ends in updateUI, which rebuilds header, footer, bar
 * buttons, section kinds and action row indices before it reloads the table. The table callbacks
 * answer from that state, so it has to be rebuilt when the contact's identities change. In display
 * mode a tap is turned, by section kind and row index, into a chat, call, mail or text. That work
 * leaves through hooks in seams_, which are tested for presence before use.
 */
#include "contacts/vl_contact_details_view_controller.h"

#include "display_image_observers.h"

#include <algorithm>
#include <array>

#include "contacts/vl_contact_detail_cells.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_edit_identity_view_controller.h"
#include "fnd/bundle.h"
#include "messaging/vl_backend_display_images.h"
#include "model/log.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_im.h"
#include "model/vl_urls_parser.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"

namespace contacts {

namespace {

// The merge button starts at 12 and is 42 high, which leaves 10 below it.
constexpr double kMergeFooterHeight = 64;

// The networks whose accounts open a conversation when tapped.
bool isChatNetwork(const std::string& network) {
  // An IM account on a network not listed here is still shown, but tapping it just clears the
  // selection again.
  static constexpr std::array<const char*, 4> kNetworks = {"korvi", "msn", "lotus", "lcs"};
  return std::any_of(kNetworks.begin(), kNetworks.end(), [&](const char* n) { return network == n; });
}

// Null equals nothing, not even another null, so an unknown own identity never matches an account.
bool sameIdentity(const model::VLIdentityPtr& a, const model::VLIdentityPtr& b) {
  return a && b && (a == b || a->isEqual(*b));
}

std::string addRowText(int type) {
  switch (type) {
    case kVLSectionIMAccounts: return fnd::localized("Add new IM");
    case kVLSectionPhoneNumbers: return fnd::localized("Add new Phone/SMS");
    case kVLSectionEmailAddresses: return fnd::localized("Add new Email");
    default: return {};
  }
}

// Turns a list of one identity type into a list of the base type. The pointers are copied, the
// identities themselves are shared.
template <class T>
std::vector<model::VLIdentityPtr> asIdentities(const std::vector<std::shared_ptr<T>>& list) {
  return {list.begin(), list.end()};
}

}  // namespace

// ---------------------------------------------------------------- life cycle

std::shared_ptr<VLContactDetailsViewController> VLContactDetailsViewController::create(VLContactScreenSeams seams) {
  // Construction takes several steps because the later ones call shared_from_this, which needs a
  // shared pointer that already owns the object. The constructor could not do it: observing needs
  // it, and setMode loads the view, which needs it for the table's delegate.
  auto details = std::make_shared<VLContactDetailsViewController>(std::move(seams));
  details->observePictures();
  details->setMode(kVLContactDetailsModeDisplay);
  return details;
}

void VLContactDetailsViewController::observePictures() {
  std::weak_ptr<VLContactDetailsViewController> weak =
      std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  // Both handlers are bound through a weak pointer, as observers_ belongs to this screen and
  // should not be what keeps it alive.
  observeDisplayImages(observers_, whileAlive(weak, &VLContactDetailsViewController::displayImageChanged),
                       whileAlive(weak, &VLContactDetailsViewController::displayImageUpdate));
}

bool VLContactDetailsViewController::isAccountOfCurrentContact(const fnd::ObjectPtr& object) const {
  if (!currentContact_ || !object) return false;
  for (const auto& account : currentContact_->IMAccounts())
    if (account && account->isEqual(*object)) return true;
  return false;
}

void VLContactDetailsViewController::displayImageUpdate(const fnd::Notification& note) {
  if (!headerAddImageWell_ || !isAccountOfCurrentContact(note.object) || !seams_.iconForContact) return;
  // Asks for the current icon, and keeps the picture on show when none comes back.
  // displayImageChanged differs: it takes the picture from the notification itself and falls back
  // to the default one.
  if (ui::Image icon = seams_.iconForContact(currentContact_)) headerAddImageWell_->setImage(icon);
}

void VLContactDetailsViewController::displayImageChanged(const fnd::Notification& note) {
  // The well exists only in the add and edit header of the user's own contact; in the other cases
  // there is no picture here to refresh.
  if (!headerAddImageWell_ || !isAccountOfCurrentContact(note.object)) return;
  const fnd::Value* value = note.userInfo.find("image");
  auto carried = value ? value->asObjectOf<messaging::VLImageObject>() : nullptr;
  headerAddImageWell_->setImage(carried && carried->image ? carried->image
                                                          : ui::Image::named("default_display_image.png"));
}

VLContactDetailsViewController::VLContactDetailsViewController(VLContactScreenSeams seams) : seams_(std::move(seams)) {}

VLContactDetailsViewController::~VLContactDetailsViewController() {
  if (mainTableView_) {
    // The table can outlive this screen if something else still holds its view, so it must stop
    // calling back before the screen is gone.
    mainTableView_->setDelegate({});
    mainTableView_->setDataSource({});
  }
}

void VLContactDetailsViewController::loadView() {
  const ui::Rect defaults = widgets::defaultViewFrame();
  const ui::Rect bar = ui::Application::shared().statusBarFrame();
  // Takes the longer side of the status bar, which gives the screen width whichever way round its
  // frame is reported: 320 by 20 and 20 by 320 both give 320.
  const double width = std::max(bar.width(), bar.height());
  auto root = ui::View::create({0, defaults.y(), width, defaults.height()});
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  const ui::Rect bounds = root->bounds();
  mainTableView_ = ui::TableView::create({0, -1, bounds.width(), bounds.height()}, ui::TableViewStyle::Grouped);
  mainTableView_->setSectionHeaderHeight(9);
  mainTableView_->setSectionFooterHeight(0);
  mainTableView_->setRowHeight(kRowHeight);
  mainTableView_->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  mainTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  auto self = std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  mainTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  mainTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  root->addSubview(mainTableView_);
  setView(root);
}

std::shared_ptr<ui::TableView> VLContactDetailsViewController::mainTableView() {
  // Called for its effect: it loads the view, and loadView is what creates the table.
  view();
  return mainTableView_;
}

// ---------------------------------------------------------------- state

void VLContactDetailsViewController::setMode(int mode) {
  mode_ = mode;
  // The action and call sections belong to display mode alone. The flags must be set before
  // updateUI, which reads them to list the sections.
  showsAlerts_ = showsMedia_ = mode == kVLContactDetailsModeDisplay;
  updateUI();
}

// Shows the given contact or, where the lookup finds one, the coalesced contact that its identity
// belongs to. Calling it again with the same contact is how other methods refresh after a change.
void VLContactDetailsViewController::setCurrentContact(const model::VLContactPtr& contact) {
  model::VLContactPtr coalesced;
  if (contact) {
    coalesced = seams_.coalescedContactWithIdentity ? seams_.coalescedContactWithIdentity(contact->identity()) : nullptr;
    // Without the contact controller the contact given is the one shown.
    if (!coalesced) coalesced = contact;
  }
  currentContact_ = std::move(coalesced);
  // A null contact is stored, but nothing is rebuilt and isMe_ keeps its value. Callers that stay
  // on screen have to call updateUI themselves.
  if (!currentContact_) return;
  view();
  model::VLIdentityPtr me = seams_.messengerMe ? seams_.messengerMe() : nullptr;
  model::VLContactPtr self = me && seams_.contactWithIdentity ? seams_.contactWithIdentity(me) : nullptr;
  // Has to be known before updateUI, because the title, the footer and the action rows depend on
  // it. With no own identity or no lookup it is false.
  isMe_ = self && (self == currentContact_ || self->isEqual(*currentContact_));
  updateUI();
}

// ---------------------------------------------------------------- rebuilding

void VLContactDetailsViewController::updateUI() {
  view();
  if (mode_ == kVLContactDetailsModeDisplay)
    updateUIForDisplayMode();
  else
    updateUIForEditOrAddMode();

  const bool editing = isEditingOrAdding();
  const model::VLContactPtr& contact = currentContact_;
  const bool hasIM = contact && !contact->IMAccounts().empty();
  const bool hasPhone = contact && !contact->phoneNumbers().empty();
  const bool hasEmail = contact && !contact->emailAddresses().empty();
  // The position in this list is the table's section number. A contact with only a phone number
  // gives actions, calls, phone numbers in display mode, so section 2 holds the phones. In edit
  // and add mode the three identity sections are listed even when empty, as each needs its add
  // row.
  sectionTypes_.clear();
  if (showsAlerts_) sectionTypes_.push_back(kVLSectionActions);
  if (showsMedia_) sectionTypes_.push_back(kVLSectionCalls);
  if (editing || hasIM) sectionTypes_.push_back(kVLSectionIMAccounts);
  if (editing || hasPhone) sectionTypes_.push_back(kVLSectionPhoneNumbers);
  if (editing || hasEmail) sectionTypes_.push_back(kVLSectionEmailAddresses);

  // -1 means that the row is not offered, and no table row can match it. The reset comes first so
  // that nothing is left from the previous contact. For the user's own contact all five stay at
  // -1, which leaves both sections without rows.
  sendIMRowIndex_ = sendSMSRowIndex_ = sendEmailRowIndex_ = callVoiceRowIndex_ = callVideoRowIndex_ = -1;
  if (contact && !isMe_) {
    if (hasIM) sendIMRowIndex_ = 0;
    // The SMS row is always offered: without a mobile number it asks for one.
    sendSMSRowIndex_ = hasIM ? 1 : 0;
    // The indices close up over missing rows. With an IM account and an email they are 0, 1 and 2;
    // without the IM account, SMS moves to 0 and email to 1.
    if (hasEmail) sendEmailRowIndex_ = sendSMSRowIndex_ + 1;
    if (auto kim = contact->KIMAccount()) {
      auto supports = [&](int interaction) {
        return seams_.identitySupportsInteraction && seams_.identitySupportsInteraction(kim, interaction);
      };
      if (supports(model::kVLInteractionVoice)) callVoiceRowIndex_ = 0;
      // Video takes row 1 below voice, or row 0 when voice is not supported. Row 0 therefore does
      // not always mean a voice call.
      if (supports(model::kVLInteractionVideo)) callVideoRowIndex_ = callVoiceRowIndex_ == 0 ? 1 : 0;
    }
  }
  // The reload comes after the section list and the row indices are complete, since the callbacks
  // read them.
  mainTableView_->reloadData();
  showLastControlWhole();
}

void VLContactDetailsViewController::showLastControlWhole() {
  auto footer = mainTableView_->tableFooterView();
  if (!footer || !view()->window()) return;
  // After a reload the footer's frame is out of date until the table has been laid out.
  mainTableView_->layoutIfNeeded();
  const ui::Rect last = footer->frame();
  const double foot = mainTableView_->bounds().maxY();
  // Scrolls only when the bottom edge cuts through the footer. With the edge at 480, a footer from
  // 450 to 514 is brought into view, while one that starts at 500 is left for the user to scroll
  // to.
  if (last.y() < foot && last.maxY() > foot) mainTableView_->scrollRectToVisible(last, false);
}

void VLContactDetailsViewController::updateUIForDisplayMode() {
  setTitle(fnd::localized(isMe_ ? "My Details" : "Details"));
  setupFooterDisplayView();
  setupHeaderDisplayView();
  // The header is kept between rebuilds, so it is handed the contact each time.
  headerDisplay_->setCurrentContact(currentContact_);
  headerDisplay_->setImageShowsEditable(false);
  mainTableView_->setTableHeaderView(headerDisplay_->view());

  auto& item = *navigationItem();
  item.setLeftBarButtonItem(nullptr);
  item.setHidesBackButton(false);
  editButton_ = ui::BarButtonItem::withSystemItem(static_cast<int>(ui::SystemItem::Edit));
  std::weak_ptr<VLContactDetailsViewController> weak =
      std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  editButton_->setTarget(std::weak_ptr<void>(weak.lock()), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->beginEditing();
  });
  item.setRightBarButtonItem(editButton_);
}

void VLContactDetailsViewController::setupHeaderDisplayView() {
  if (headerDisplay_) return;
  if (headerAddTableView_) {
    // The old header still hangs in the main table until the new one replaces it below, so its
    // name table is cut off from this screen first.
    headerAddTableView_->setDelegate({});
    headerAddTableView_->setDataSource({});
  }
  headerAddView_.reset();
  headerAddTableView_.reset();
  // Releasing the well also makes the picture notifications do nothing until an edit header is
  // built again.
  headerAddImageWell_.reset();
  addTableNameLabel_.reset();
  headerDisplay_ = VLContactHeaderViewController::create(seams_);
  headerDisplay_->view()->setFrame({0, 0, view()->bounds().width(), 0});
  mainTableView_->setTableHeaderView(headerDisplay_->view());
}

void VLContactDetailsViewController::setupFooterDisplayView() {
  // The merge chooser has no other way in: a button under the table offers
  // it for another person's contact.
  if (isMe_ || !currentContact_) {
    // Dropping the footer here means that it is built anew for the next contact of another person.
    footerDisplayView_.reset();
    mergeButton_.reset();
    mainTableView_->setTableFooterView(nullptr);
    return;
  }
  if (!footerDisplayView_) {
    const double width = view()->bounds().width();
    footerDisplayView_ = ui::View::create({0, 0, width, kMergeFooterHeight});
    footerDisplayView_->setAutoresizingMask(ui::kFlexibleWidth);
    // Built once and reused for later contacts: the handler passes no contact, and
    // mergeIntoButtonPressed reads the current one when tapped.
    mergeButton_ = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    mergeButton_->setFrame({10, 12, width - 20, 42});
    mergeButton_->setAutoresizingMask(ui::kFlexibleWidth);
    mergeButton_->setTitle(fnd::localized("Merge With\u2026"));
    mergeButton_->setTitleFont(ui::Font::boldSystem(17));
    mergeButton_->setTitleColor(widgets::Colors::appleDetailTextColor());
    std::weak_ptr<VLContactDetailsViewController> weak =
        std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
    mergeButton_->addTarget(
        std::weak_ptr<void>(weak.lock()),
        [weak](ui::Control&, const ui::Event*) {
          if (auto self = weak.lock()) self->mergeIntoButtonPressed();
        },
        ui::kTouchUpInside);
    footerDisplayView_->addSubview(mergeButton_);
  }
  mainTableView_->setTableFooterView(footerDisplayView_);
}

// The single source for the rows of the identity sections. The row count, the place of the add row
// and the lookup by index all use it, which keeps them in agreement. The action and call sections
// have no list and give an empty one.
std::vector<model::VLIdentityPtr> VLContactDetailsViewController::identitiesForTableSectionTypeIdentifier(int type) const {
  if (!currentContact_) return {};
  switch (type) {
    case kVLSectionIMAccounts: return asIdentities(currentContact_->IMAccounts());
    case kVLSectionPhoneNumbers: return asIdentities(currentContact_->phoneNumbers());
    case kVLSectionEmailAddresses: return asIdentities(currentContact_->emailAddresses());
    default: return {};
  }
}

model::VLIdentityPtr VLContactDetailsViewController::identityForSectionIdentifierAtIndex(int type, int index) const {
  if (!currentContact_) return nullptr;
  // For actions the index is ignored and the first IM account stands for the whole section. Calls
  // likewise use the contact's one KIM account, whatever the row.
  if (type == kVLSectionActions) {
    auto accounts = currentContact_->IMAccounts();
    return accounts.empty() ? nullptr : accounts.front();
  }
  if (type == kVLSectionCalls) return currentContact_->KIMAccount();
  auto list = identitiesForTableSectionTypeIdentifier(type);
  // The add row has the index just past the end and so gives null, which callers must expect.
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : nullptr;
}

// Known labels are translated and a label of the user's own is shown as it is. An empty label
// counts as home, which has a key separate from the one for email so that the two can be worded
// differently.
std::string VLContactDetailsViewController::phoneLabelText(const std::string& label) {
  for (const char* key : {"mobile", "work", "main", "home fax", "work fax", "pager", "other"})
    if (label == key) return fnd::localized(key);
  if (label.empty() || label == "home") return fnd::Bundle::localized("home phone", "Localizable", "home");
  return label;
}

std::string VLContactDetailsViewController::emailLabelText(const std::string& label) {
  for (const char* key : {"work", "other"})
    if (label == key) return fnd::localized(key);
  if (label.empty() || label == "home") return fnd::Bundle::localized("home e-mail", "Localizable", "home");
  return label;
}

// ---------------------------------------------------------------- table

int VLContactDetailsViewController::sectionType(int section) const {
  // A section outside the list gives -1, for which numberOfRows returns 0.
  return section >= 0 && static_cast<size_t>(section) < sectionTypes_.size() ? sectionTypes_[static_cast<size_t>(section)]
                                                                             : -1;
}

bool VLContactDetailsViewController::isAddRow(int type, int row) const {
  if (!isEditingOrAdding() || type < kVLSectionIMAccounts) return false;
  // The add row follows the last identity: with three phone numbers it is row 3, with none it is
  // row 0. It exists only in edit and add mode.
  return row == static_cast<int>(identitiesForTableSectionTypeIdentifier(type).size());
}

int VLContactDetailsViewController::numberOfSections(ui::TableView& tv) {
  if (&tv == headerAddTableView_.get()) return 1;
  // Before the first updateUI the list is empty. The table then gets one section, which has no
  // rows.
  return sectionTypes_.empty() ? 1 : static_cast<int>(sectionTypes_.size());
}

int VLContactDetailsViewController::numberOfRows(ui::TableView& tv, int section) {
  if (&tv == headerAddTableView_.get()) return 1;
  const int type = sectionType(section);
  switch (type) {
    case kVLSectionActions:
      // Adds one for each row that is offered. This matches the indices because updateUI hands
      // them out without gaps.
      return (sendIMRowIndex_ >= 0) + (sendSMSRowIndex_ >= 0) + (sendEmailRowIndex_ >= 0);
    case kVLSectionCalls:
      return (callVoiceRowIndex_ >= 0) + (callVideoRowIndex_ >= 0);
    case kVLSectionIMAccounts:
    case kVLSectionPhoneNumbers:
    case kVLSectionEmailAddresses:
      return static_cast<int>(identitiesForTableSectionTypeIdentifier(type).size()) + (isEditingOrAdding() ? 1 : 0);
    default:
      return 0;
  }
}

std::optional<double> VLContactDetailsViewController::heightForRow(ui::TableView& tv, ui::IndexPath) {
  return &tv == headerAddTableView_.get() ? kNameRowHeight : kRowHeight;
}

std::shared_ptr<ui::TableViewCell> VLContactDetailsViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  if (&tv == headerAddTableView_.get()) return addTableCellForRow(tv);
  return mainTableCellForRow(tv, ip);
}

std::shared_ptr<ui::TableViewCell> VLContactDetailsViewController::mainTableCellForRow(ui::TableView& tv,
                                                                                      ui::IndexPath ip) {
  const int type = sectionType(ip.section);
  // Has to come first: no identity belongs to this row, so the code further down would return a
  // cell without content.
  if (isAddRow(type, ip.row)) {
    auto cell = tv.dequeueReusableCell(kVLAddNewIdentityTableViewCellIdentifier);
    if (!cell) cell = VLAddNewIdentityTableViewCell::create(kVLAddNewIdentityTableViewCellIdentifier);
    cell->textLabel()->setText(addRowText(type));
    return cell;
  }
  if (type == kVLSectionActions) {
    // A reused cell of another type turns into null in the cast, and a new one is made in its
    // place.
    auto cell = std::dynamic_pointer_cast<VLAlertTableViewCell>(tv.dequeueReusableCell(kVLAlertTableViewCellIdentifier));
    if (!cell) cell = VLAlertTableViewCell::create();
    std::string text;
    if (ip.row == sendIMRowIndex_) text = fnd::localized("Send IM");
    else if (ip.row == sendSMSRowIndex_) text = fnd::localized("Send SMS");
    else if (ip.row == sendEmailRowIndex_) text = fnd::localized("Send Email");
    cell->textLabel()->setText(text);
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    cell->setItemCount(0);
    return cell;
  }
  if (type == kVLSectionCalls) {
    auto cell = tv.dequeueReusableCell(kVLMediaTableViewCellIdentifier);
    if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kVLMediaTableViewCellIdentifier);
    std::string text;
    if (ip.row == callVoiceRowIndex_) text = fnd::localized("Voice Call");
    else if (ip.row == callVideoRowIndex_) text = fnd::localized("Video Call");
    cell->textLabel()->setText(text);
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<VLFavoritableTableViewCell>(
      tv.dequeueReusableCell(kVLFavoritableTableViewCellIdentifier));
  if (!cell) cell = VLFavoritableTableViewCell::create();
  model::VLIdentityPtr identity = identityForSectionIdentifierAtIndex(type, ip.row);
  if (!identity) return cell;
  if (type == kVLSectionIMAccounts) {
    auto im = std::dynamic_pointer_cast<model::VLIdentityIM>(identity);
    cell->setLabel(im ? im->networkDisplayName() : std::string());
    cell->setValue(identity->rawID());
  } else if (type == kVLSectionPhoneNumbers) {
    auto phone = std::dynamic_pointer_cast<model::VLIdentityTelephone>(identity);
    cell->setLabel(phoneLabelText(identity->label()));
    // Phone numbers are shown formatted; the raw ID is used only if the identity is not a
    // telephone one.
    cell->setValue(phone ? phone->prettyFormattedNumber() : identity->rawID());
  } else {
    cell->setLabel(emailLabelText(identity->label()));
    cell->setValue(identity->rawID());
  }
  // Both are set for each row because prepareForReuse leaves them alone. The star is hidden for
  // identities that are not favorites, so in this table it appears only when it is on.
  cell->setFavorited(identity->isFavorite());
  cell->setDisplaysFavoritedIndicator(identity->isFavorite());
  return cell;
}

void VLContactDetailsViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  if (&tv == headerAddTableView_.get()) {
    if (seams_.showNameEditor)
      seams_.showNameEditor(*this);
    else
      model::log(model::kLogLevelState, kVLContactDetailsLogPlace, "no name editor yet");
    return;
  }
  // In edit and add mode the main table's selection is ignored here, as the tapped cell has
  // already sent its row action to commitEditingStyle.
  if (&tv == mainTableView_.get() && mode_ == kVLContactDetailsModeDisplay) inDisplayModeSelectionDidChangeToIndexPath(ip);
}

// ---------------------------------------------------------------- actions

void VLContactDetailsViewController::inDisplayModeSelectionDidChangeToIndexPath(ui::IndexPath ip) {
  const int type = sectionType(ip.section);
  if (type == kVLSectionActions) {
    if (ip.row == sendIMRowIndex_) {
      // The row stands for the first IM account, so it does the same as tapping row 0 of that
      // section.
      performDefaultCapabilityForIdentityInSectionIdentifierAtIndex(kVLSectionIMAccounts, 0);
    } else if (ip.row == sendSMSRowIndex_) {
      // The Add SMS form keeps the screen (and its popover) as it is.
      if (!currentContact_) return;
      bool hasMobile = false;
      for (const auto& phone : currentContact_->phoneNumbers()) hasMobile = hasMobile || phone->isMobile();
      if (!hasMobile) {
        if (seams_.showAddSMSForm)
          seams_.showAddSMSForm(*this);
        else
          model::log(model::kLogLevelState, kVLContactDetailsLogPlace, "no form to add an SMS number yet");
        return;
      }
      if (seams_.showSMSChat) seams_.showSMSChat(seams_.smsMe ? seams_.smsMe() : nullptr, currentContact_, true);
    } else if (ip.row == sendEmailRowIndex_) {
      performDefaultCapabilityForIdentityInSectionIdentifierAtIndex(kVLSectionEmailAddresses, 0);
    }
  } else if (type == kVLSectionCalls) {
    model::VLIdentityPtr kim = identityForSectionIdentifierAtIndex(kVLSectionCalls, ip.row);
    // Compares with the stored index and not with 0, because video is in row 0 when voice is
    // missing.
    const bool voice = ip.row == callVoiceRowIndex_;
    const auto& call = voice ? seams_.makeVoiceCallFor : seams_.makeVideoCallFor;
    if (kim && call)
      call(kim->displayID());
    else if (kim)
      model::log(model::kLogLevelState, kVLContactDetailsLogPlace, voice ? "no voice calls yet" : "no video calls yet");
  } else if (type >= kVLSectionIMAccounts) {
    performDefaultCapabilityForIdentityInSectionIdentifierAtIndex(type, ip.row);
  }
  // Choosing a row closes the popover around the screen. The cases that return earlier, a missing
  // contact or a missing mobile number, leave it open.
  dismissPopover();
}

void VLContactDetailsViewController::dismissPopover() {
  if (!popoverController_) return;
  popoverController_->dismiss(true);
  popoverController_.reset();
}

void VLContactDetailsViewController::deselectRowLater() {
  std::weak_ptr<VLContactDetailsViewController> weak =
      std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  widgets::dispatchAfterDelay(kDeselectDelay, [weak] {
    auto self = weak.lock();
    if (!self || !self->mainTableView_) return;
    // The selected row is looked up when the delay is over, not when it starts, so this clears
    // whatever is selected by then. If the screen or its table is gone, nothing is done.
    if (auto selected = self->mainTableView_->indexPathForSelectedRow()) self->mainTableView_->deselectRow(*selected, true);
  });
}

// Does what an identity is for when its row is tapped, such as chatting or calling. Cases without
// an action merely clear the selection after a moment, so that the row does not stay highlighted.
void VLContactDetailsViewController::performDefaultCapabilityForIdentityInSectionIdentifierAtIndex(int type,
                                                                                                  int index) {
  auto selected = mainTableView_ ? mainTableView_->indexPathForSelectedRow() : std::nullopt;
  // The disabled state lives in the cell and not in the identity, so it is read from the selected
  // row. Action rows use another cell type, which makes the cast null, and they are never held
  // back by this.
  auto selectedCell = selected ? std::dynamic_pointer_cast<VLFavoritableTableViewCell>(
                                     mainTableView_->cellForRow(*selected))
                               : nullptr;
  model::VLIdentityPtr identity =
      selectedCell && selectedCell->disabled() ? nullptr : identityForSectionIdentifierAtIndex(type, index);
  const std::string capability = identity ? identity->defaultCapability() : std::string();
  if (!identity || capability.empty()) {
    deselectRowLater();
    return;
  }
  if (capability == model::kVLCapabilitySendInstantMessage) {
    if (auto im = std::dynamic_pointer_cast<model::VLIdentityIM>(identity)) {
      // The user's own messenger identity opens no conversation, as it would be one with oneself.
      // Other IM accounts of the user's contact are not stopped by this test.
      const bool ownID = isMe_ && seams_.messengerMe && sameIdentity(identity, seams_.messengerMe());
      if (!isChatNetwork(im->networkSpecifier()) || ownID) {
        deselectRowLater();
        return;
      }
    }
  }
  auto phone = std::dynamic_pointer_cast<model::VLIdentityTelephone>(identity);
  const int telephony = seams_.telephonyCapability ? seams_.telephonyCapability() : widgets::capabilityForFeature(1);
  // Looks at the lowest bit only: a value of 3 allows calls, a value of 2 does not.
  const bool callsAllowed = seams_.remoteFeatures && (seams_.remoteFeatures() & 1u);
  // Calling is replaced only when the telephony value is not 1 and the remote flag is off as well.
  // A mobile number then opens a text conversation, and another number explains why nothing is
  // dialled. In the remaining cases the capability is performed as usual.
  if (capability == model::kVLCapabilityCallTelephone && phone && telephony != 1 && !callsAllowed) {
    if (phone->isMobile()) {
      if (seams_.showSMSChat) seams_.showSMSChat(seams_.smsMe ? seams_.smsMe() : nullptr, currentContact_, true);
    } else {
      ui::AlertView::create(fnd::localized("Phone calls not supported"),
                            fnd::localized("This device is not capable of making phone calls."), {},
                            fnd::localized("OK"))
          ->show();
    }
  } else if (seams_.performCapability) {
    seams_.performCapability(capability, identity);
  }
  deselectRowLater();
}

// A missing contact or network returns false without a message, while a bad number shows the
// alert. True means that the number was handed over and the conversation asked for.
bool VLContactDetailsViewController::addSMSNumber(const std::string& value) {
  if (!currentContact_) return false;
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return false;
  // A number needs a digit at least; anything else is no number to text.
  auto number = model::VLIdentityTelephone::identityWithIdentifier(value);
  const bool hasDigit = std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number || !hasDigit) {
    showInvalidValueAlert();
    return false;
  }
  // The label is also what currentContactInfo searches for when it fills in the mobile number.
  number->setLabel(model::kVLIdentityLabelMobile);
  if (seams_.addIdentityToContact) seams_.addIdentityToContact(number, currentContact_);
  fireContactChangedNotification();
  // The conversation runs from the user's own SMS identity to the contact,
  // who now holds the new number.
  if (seams_.showSMSChat) seams_.showSMSChat(seams_.smsMe ? seams_.smsMe() : nullptr, currentContact_, false);
  return true;
}

void VLContactDetailsViewController::showInvalidValueAlert() {
  ui::AlertView::create(fnd::localized("Invalid Entry"), fnd::localized("Please check what you typed and try again."), {},
                        fnd::localized("OK"))
      ->show();
}

void VLContactDetailsViewController::fireContactChangedNotification() {
  fnd::NotificationCenter::defaultCenter().post(model::kVLContactDidChangeNotification, nullptr, {}, currentContact_);
}

void VLContactDetailsViewController::mergeIntoButtonPressed() {
  if (!currentContact_) return;
  if (seams_.showMergeInto)
    seams_.showMergeInto(currentContact_, *this);
  else
    model::log(model::kLogLevelState, kVLContactDetailsLogPlace, "no merge chooser yet");
}

// ---------------------------------------------------------------- appearance

void VLContactDetailsViewController::viewWillAppear(bool animated) {
  view();
  // Switched on while the screen shows and off again in viewDidDisappear; the parser is shared, so
  // the two calls belong together.
  model::VLURLsParser::sharedParser()->setAutomaticallyStoresURLs(true);
  if (auto selected = mainTableView_->indexPathForSelectedRow()) mainTableView_->deselectRow(*selected, false);
  // Back from the name editor the name row shows unselected again.
  if (headerAddTableView_)
    if (auto selected = headerAddTableView_->indexPathForSelectedRow()) headerAddTableView_->deselectRow(*selected, false);
  // The contact may have changed while the screen was covered; the name
  // editor hands back the contact it stored.
  if (editIdentityContactViewController_) {
    // The editor's contact is taken once and the editor is then released, so that the next
    // appearance refreshes this screen's own contact instead.
    setCurrentContact(editIdentityContactViewController_->currentContact());
    editIdentityContactViewController_.reset();
  } else if (currentContact_) {
    setCurrentContact(model::VLContactPtr(currentContact_));
  }
  // Needed when there is no contact, because setCurrentContact then rebuilds nothing or is not
  // called at all.
  updateUI();
  ui::ViewController::viewWillAppear(animated);
}

void VLContactDetailsViewController::viewDidAppear(bool animated) {
  if (widgets::isPad()) setContentSizeForViewInPopover({320, 480});
  // Repeated here because the rebuild in viewWillAppear may run before the view is in a window, in
  // which case the method returns without scrolling.
  showLastControlWhole();
  ui::ViewController::viewDidAppear(animated);
}

void VLContactDetailsViewController::viewDidDisappear(bool animated) {
  model::VLURLsParser::sharedParser()->setAutomaticallyStoresURLs(false);
  ui::ViewController::viewDidDisappear(animated);
}

}  // namespace contacts
