// The details' add and edit modes: the name header, the editing rules of the
// identity rows, replacing identities, saving to the messenger service,
// cancelling and deleting.
#include <algorithm>

#include "contacts/vl_contact_detail_cells.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "fnd/bundle.h"
#include "messaging/km_service_keys.h"
#include "model/log.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_im_networks.h"
#include "ui/alert_view.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"
#include "widgets/bar_button_factories.h"
#include "widgets/device_additions.h"
#include "widgets/panic_button.h"
#include "widgets/shared_views.h"

namespace contacts {

namespace {

constexpr const char* kNameRowIdentifier = "foo";
// The delete button starts at 10 and is 43 high, which leaves 12 below it.
constexpr double kEditFooterHeight = 65;

// A new identity of the class from what the user typed, or null when the
// text makes none (a telephone number needs a digit at least).
model::VLIdentityPtr editedIdentityOfClass(const std::string& identityClass, const std::string& text) {
  model::VLIdentityPtr made;
  // The general IM class has no maker of its own here; its text becomes a KIM identity, just as
  // for the KIM class.
  if (identityClass == "VLIdentityKIM" || identityClass == "VLIdentityIM") {
    made = model::VLIdentityKIM::identityWithIdentifier(text);
  } else if (identityClass == "VLIdentityAIM") {
    made = model::VLIdentityAIM::identityWithIdentifier(text);
  } else if (identityClass == "VLIdentityMSN") {
    made = model::VLIdentityMSN::identityWithIdentifier(text);
  } else if (identityClass == "VLIdentityLotus") {
    made = model::VLIdentityLotus::identityWithIdentifier(text);
  } else if (identityClass == "VLIdentityLCS") {
    made = model::VLIdentityLCS::identityWithIdentifier(text);
  } else if (identityClass == "VLIdentityTelephone") {
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return nullptr;
    made = model::VLIdentityTelephone::identityWithIdentifier(text);
  } else if (identityClass == "VLIdentityEmail") {
    made = model::VLIdentityEmail::identityWithIdentifier(text);
  }
  // A class name not listed above leaves the pointer null and ends here too, as does an identity
  // whose raw ID came out empty. Callers thus have one failure to test for.
  if (!made || made->rawID().empty()) return nullptr;
  return made;
}

// A missing key and a value that is no string both read as empty text, so a comparison of two
// dictionaries treats absent and empty alike.
std::string infoText(const fnd::Dict& info, const char* key) {
  const fnd::Value* value = info.find(key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

}  // namespace

// ---------------------------------------------------------------- the look

void VLContactDetailsViewController::updateUIForEditOrAddMode() {
  // Runs on each updateUI in edit or add mode, not just on entering the mode, so it must stand
  // being repeated: the header is kept, while the bar buttons are made anew.
  const bool adding = mode_ == kVLContactDetailsModeAdd;
  setTitle(fnd::localized(adding ? "Add Contact" : isMe_ ? "Edit My Details" : "Edit Contact"));
  setupHeaderAddView();
  // The header and its table survive from one rebuild to the next, so the name row has to be asked
  // for again to show a changed name.
  headerAddTableView_->reloadData();
  if (adding)
    mainTableView_->setTableFooterView(nullptr);
  else
    setupFooterEditView();

  // The buttons and the delayed call hold the screen weakly. The screen owns editButton_, so a
  // strong pointer in its handler would keep both alive for good.
  std::weak_ptr<VLContactDetailsViewController> weak =
      std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  std::weak_ptr<void> target = weak;
  auto& item = *navigationItem();
  if (adding) {
    auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"), ui::BarButtonItemStyle::Plain);
    cancel->setTarget(target, [weak](ui::BarButtonItem&) {
      if (auto self = weak.lock()) self->cancelAdding();
    });
    item.setLeftBarButtonItem(cancel);
  } else {
    item.setLeftBarButtonItem(nullptr);
  }
  item.setHidesBackButton(true);
  // Done leads to doneAdding in edit mode as well. That method sends the changes and then returns
  // to display mode through doneEditing.
  editButton_ = widgets::customDoneButtonWithTitle(fnd::localized("Done"), target, [weak](ui::Control&, const ui::Event*) {
    if (auto self = weak.lock()) self->doneAdding();
  });
  item.setRightBarButtonItem(editButton_);
  // updateUI reloads the table with the edit mode's sections right after this method returns. The
  // switch to editing follows later and animates on those new rows.
  widgets::dispatchAfterDelay(kEditingSwitchDelay, [weak] {
    if (auto self = weak.lock()) self->setEditingOnTableView(true);
  });
}

// Builds the header once and keeps it until setupHeaderDisplayView drops it. The two headers
// exclude each other: building either one releases the other, and a null pointer is what tells
// each setup method to build again.
void VLContactDetailsViewController::setupHeaderAddView() {
  if (!headerAddView_) {
    headerDisplay_.reset();
    const double width = widgets::isPad() ? 320 : view()->bounds().width();
    auto header = std::make_shared<widgets::SeparatorBarView>(ui::Rect{0, 0, width, kHeaderAddHeight});
    header->setBackgroundColor(ui::Color::rgb(202 / 255.0, 210 / 255.0, 222 / 255.0, 1));
    headerAddView_ = header;
    ui::Rect nameFrame{0, 7, width, 72};
    // The picture well belongs to the user's own details only. It takes the left 72 of the header,
    // and the name table starts beside it. Whether it exists is settled when the header is built.
    if (isMe_) {
      headerAddImageWell_ = VLDisplayImageWell::create({6, 11, 64, 64});
      headerAddImageWell_->setShowsAsEditable(true);
      std::weak_ptr<VLContactDetailsViewController> weak =
          std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
      headerAddImageWell_->addTarget(
          std::weak_ptr<void>(weak.lock()),
          [weak](ui::Control&, const ui::Event*) {
            if (auto self = weak.lock()) self->changeImage();
          },
          ui::kTouchUpInside);
      headerAddView_->addSubview(headerAddImageWell_);
      nameFrame = {72, 7, view()->bounds().width() - 72, 72};
    }
    headerAddTableView_ = ui::TableView::create(nameFrame, ui::TableViewStyle::Grouped);
    headerAddTableView_->setRowHeight(kNameRowHeight);
    headerAddTableView_->setScrollEnabled(false);
    headerAddTableView_->setSectionHeaderHeight(4);
    headerAddTableView_->setSectionFooterHeight(0);
    headerAddTableView_->setBackgroundColor(ui::Color::clear());
    auto self = std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
    // This screen serves both the name table and the main table. The table callbacks therefore
    // compare the address of the table they are given before they do anything else.
    headerAddTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
    headerAddTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
    headerAddView_->addSubview(headerAddTableView_);
  }
  // Set on each call, even when the header already existed, because display mode puts its own
  // header in this place. The picture is refreshed at the same time.
  mainTableView_->setTableHeaderView(headerAddView_);
  if (headerAddImageWell_ && seams_.iconForContact) headerAddImageWell_->setImage(seams_.iconForContact(currentContact_));
}

// A reused cell already has its label, so the label is found by its tag and not added again. The
// pointer to it is stored anew each time, as the table may hand back a different cell.
std::shared_ptr<ui::TableViewCell> VLContactDetailsViewController::addTableCellForRow(ui::TableView& tv) {
  auto cell = tv.dequeueReusableCell(kNameRowIdentifier);
  if (!cell) {
    cell = ui::TableViewCell::create(ui::CellStyle::Default, kNameRowIdentifier);
    auto label = ui::Label::create({17, 17, 200, 30});
    label->setFont(ui::Font::boldSystem(16));
    label->setHighlightedTextColor(ui::Color::whiteColor());
    label->setBackgroundColor(ui::Color::clear());
    label->setTag(1);
    cell->contentView()->addSubview(label);
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
  }
  addTableNameLabel_ = std::dynamic_pointer_cast<ui::Label>(cell->contentView()->viewWithTag(1));
  const std::string name = currentContact_ ? currentContact_->fullName() : std::string();
  if (addTableNameLabel_) {
    // An empty name shows a grey placeholder that also tells the order in which the name is read.
    // Text and colour are both set each time, since a reused label may still hold the other state.
    addTableNameLabel_->setText(name.empty() ? fnd::localized("Last, First") : name);
    addTableNameLabel_->setTextColor(name.empty() ? ui::Color::lightGray() : ui::Color::black());
  }
  return cell;
}

// Made afresh on each call, so the delete button follows the current isMe_. The user's own details
// keep the empty footer without a button.
void VLContactDetailsViewController::setupFooterEditView() {
  footerEditView_ = ui::View::create({0, 0, mainTableView_->bounds().width(), kEditFooterHeight});
  if (!isMe_) {
    auto button = widgets::PanicButton::create({9, 10, 302, 43});
    button->setTitle(fnd::localized("Delete Contact"));
    button->setTag(kVLDeleteContactButtonTag);
    std::weak_ptr<VLContactDetailsViewController> weak =
        std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
    button->addTarget(
        std::weak_ptr<void>(weak.lock()),
        [weak](ui::Control&, const ui::Event*) {
          if (auto self = weak.lock()) self->deleteContact();
        },
        ui::kTouchUpInside);
    footerEditView_->addSubview(button);
  }
  mainTableView_->setTableFooterView(footerEditView_);
}

void VLContactDetailsViewController::setEditingOnTableView(bool editing) {
  if (mainTableView_) mainTableView_->setEditing(editing, true);
}

// ---------------------------------------------------------------- editing rules

bool VLContactDetailsViewController::canEditRow(ui::TableView& tv, ui::IndexPath ip) {
  // The name row in the header table is never editable; a tap on it goes through didSelectRow.
  if (&tv != mainTableView_.get()) return false;
  // Outside edit and add mode, rows after the first section count as editable, but
  // editingStyleForRow still gives them no control.
  return isEditingOrAdding() || ip.section > 0;
}

ui::CellEditingStyle VLContactDetailsViewController::editingStyleForRow(ui::TableView& tv, ui::IndexPath ip) {
  if (&tv != mainTableView_.get() || !isEditingOrAdding()) return ui::CellEditingStyle::None;
  const int type = sectionType(ip.section);
  // The first IM account cannot go; with none, its add row shows no control.
  if (type == kVLSectionIMAccounts && ip.row == 0) return ui::CellEditingStyle::None;
  // The add row must be tested before the delete rule, which would also match it. With two phone
  // numbers, rows 0 and 1 get Delete and row 2 gets Insert.
  if (isAddRow(type, ip.row)) return ui::CellEditingStyle::Insert;
  // Relies on the order of the section constants: the identity sections start at
  // kVLSectionIMAccounts, and the action kinds come before it.
  return type >= kVLSectionIMAccounts ? ui::CellEditingStyle::Delete : ui::CellEditingStyle::None;
}

// Three things arrive here: the delete control, the insert control and the row action sent by
// commitRowAction when a cell is tapped. Delete removes the identity at once. The other two share
// one path, where the row alone decides between adding and editing. Outside edit and add mode
// nothing happens, and didSelectRow answers the tap.
void VLContactDetailsViewController::commitEditingStyle(ui::TableView& tv, ui::CellEditingStyle style,
                                                        ui::IndexPath ip) {
  if (&tv != mainTableView_.get() || !isEditingOrAdding() || !currentContact_) return;
  const int type = sectionType(ip.section);
  if (type < kVLSectionIMAccounts) return;
  if (style == ui::CellEditingStyle::Delete) {
    model::VLIdentityPtr identity = identityForSectionIdentifierAtIndex(type, ip.row);
    // The add row lies one past the end of the list, so it gives no identity and cannot be
    // deleted.
    if (!identity) return;
    if (seams_.removeIdentity) seams_.removeIdentity(identity);
    // Looks the contact up again so that the rows no longer show the removed identity. A copy of
    // the pointer is passed because setCurrentContact overwrites the member that its argument
    // would otherwise refer to.
    setCurrentContact(model::VLContactPtr(currentContact_));
    updateUI();
    return;
  }
  if (auto cell = tv.cellForRow(ip)) cell->setSelected(true);
  if (isAddRow(type, ip.row))
    beginAddingIdentityOfClass(identityClassForSectionIdentifier(type));
  else
    beginEditingIdentity(identityForSectionIdentifierAtIndex(type, ip.row));
}

std::string VLContactDetailsViewController::identityClassForSectionIdentifier(int type) const {
  switch (type) {
    case kVLSectionIMAccounts: return "VLIdentityIM";
    case kVLSectionPhoneNumbers: return "VLIdentityTelephone";
    case kVLSectionEmailAddresses: return "VLIdentityEmail";
    default: return {};
  }
}

// ---------------------------------------------------------------- identities

void VLContactDetailsViewController::beginEditingIdentity(const model::VLIdentityPtr& identity) {
  if (!identity) return;
  // IM identities of any network are passed under the one general class name, so the editor is
  // opened the same way for all of them. Other identities give their own class name.
  const std::string identityClass =
      std::dynamic_pointer_cast<model::VLIdentityIM>(identity) ? "VLIdentityIM" : identity->className();
  if (seams_.showIdentityEditor)
    seams_.showIdentityEditor(*this, identityClass, identity);
  else
    model::log(model::kLogLevelState, kVLContactDetailsLogPlace, "no identity editor yet");
}

// The null identity tells the editor that there is nothing to replace; the class name says what
// kind to make.
void VLContactDetailsViewController::beginAddingIdentityOfClass(const std::string& identityClass) {
  if (seams_.showIdentityEditor)
    seams_.showIdentityEditor(*this, identityClass, nullptr);
  else
    model::log(model::kLogLevelState, kVLContactDetailsLogPlace, "no identity editor yet");
}

// Replaces an identity by removing the old one and adding a new one; it never alters the old one
// in place. A null old identity means a plain addition. The result is false, with nothing changed,
// when there is no contact, no network or no valid value. Only the last of these shows an alert.
bool VLContactDetailsViewController::createOrUpdateIdentity(const model::VLIdentityPtr& old,
                                                            const std::string& identityClass,
                                                            const std::string& identifier, const std::string& label) {
  if (!currentContact_) return false;
  // With no network check supplied, the network counts as available.
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return false;
  // The new identity is made first: a value that makes none keeps the old one.
  model::VLIdentityPtr made = editedIdentityOfClass(identityClass, identifier);
  if (!made) {
    showInvalidValueAlert();
    return false;
  }
  if (old && seams_.removeIdentity) seams_.removeIdentity(old);
  made->setLabel(label);
  // The favorite mark is carried over from the identity being replaced, as the new object knows
  // nothing of it. The label comes from the caller instead. A new identity without a predecessor
  // starts unmarked.
  made->setIsFavorite(old && old->isFavorite());
  if (seams_.addIdentityToContact) seams_.addIdentityToContact(made, currentContact_);
  // The extra update is sent after the identity has been added to the contact, and only for a
  // favorite.
  if (made->isFavorite() && seams_.updateIdentity) seams_.updateIdentity(made);
  auto navigation = navigationController();
  // Pops the editor if it lies on top. When this screen is already the top one, a pop would close
  // the details themselves.
  if (navigation && navigation->topViewController().get() != this) navigation->popViewController(true);
  fireContactChangedNotification();
  setCurrentContact(model::VLContactPtr(currentContact_));
  return true;
}

// ---------------------------------------------------------------- contact information

fnd::Dict VLContactDetailsViewController::currentContactInfo() const {
  // Sets all six keys whatever the contact holds, with empty text for what is missing. Two results
  // can therefore be compared key by key in changedContactDetailsFromEdit.
  fnd::Dict info;
  const model::VLContactPtr& contact = currentContact_;
  info.set(messaging::KMServiceFirstNameKey, contact ? contact->firstName() : std::string());
  info.set(messaging::KMServiceLastNameKey, contact ? contact->lastName() : std::string());
  // Takes the first number with the label, in its formatted form. With two mobile numbers only the
  // first is reported, so a change to the second does not count as a change here.
  auto firstNumber = [&](const char* label) -> std::string {
    if (!contact) return {};
    for (const auto& phone : contact->phoneNumbers())
      if (phone->label() == label) return phone->prettyFormattedNumber();
    return {};
  };
  info.set(messaging::KMServiceMobilePhoneKey, firstNumber(model::kVLIdentityLabelMobile));
  info.set(messaging::KMServiceHomePhoneKey, firstNumber(model::kVLIdentityLabelHome));
  info.set(messaging::KMServiceWorkPhoneKey, firstNumber(model::kVLIdentityLabelWork));
  std::string email;
  if (contact) {
    auto addresses = contact->emailAddresses();
    if (!addresses.empty()) email = addresses.front()->rawID();
  }
  info.set(messaging::KMServiceEmailKey, email);
  return info;
}

// Compares the contact with the picture of it that beginEditing stored; without that picture there
// is nothing to report. A value that was cleared counts as a change and is kept as empty text: a
// last name that goes from "Lee" to nothing gives an entry with an empty last name.
std::optional<fnd::Dict> VLContactDetailsViewController::changedContactDetailsFromEdit() const {
  if (!editContactInfo_ || !currentContact_) return std::nullopt;
  const fnd::Dict current = currentContactInfo();
  fnd::Dict changed;
  for (const char* key : {messaging::KMServiceFirstNameKey, messaging::KMServiceLastNameKey,
                          messaging::KMServiceMobilePhoneKey, messaging::KMServiceHomePhoneKey,
                          messaging::KMServiceWorkPhoneKey, messaging::KMServiceEmailKey}) {
    const std::string now = infoText(current, key);
    if (now != infoText(*editContactInfo_, key)) changed.set(key, now);
  }
  if (changed.empty()) return std::nullopt;
  return changed;
}

// Prefers the localized "Friends", and uses it too when no groups exist. Otherwise it takes the
// first in the set's sort order: "Family" and "Work" give "Family".
std::string VLContactDetailsViewController::groupForNewBuddy(const std::set<std::string>& groups) {
  const std::string friends = fnd::localized("Friends");
  if (groups.empty() || groups.count(friends)) return friends;
  return *groups.begin();
}

// ---------------------------------------------------------------- modes

void VLContactDetailsViewController::beginEditing() {
  std::weak_ptr<VLContactDetailsViewController> weak =
      std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  editButton_ = widgets::customDoneButtonWithTitle(fnd::localized("Done"), std::weak_ptr<void>(weak.lock()),
                                                   [weak](ui::Control&, const ui::Event*) {
                                                     if (auto self = weak.lock()) self->doneEditing();
                                                   });
  navigationItem()->setRightBarButtonItem(editButton_);
  setMode(kVLContactDetailsModeEdit);
  // This is the baseline for changedContactDetailsFromEdit. It has to be taken before the user
  // changes an identity, because identity edits reach the contact at once and not when Done is
  // tapped.
  editContactInfo_ = currentContactInfo();
}

// Only leaves edit mode; it sends nothing. It also drops the baseline, so doneAdding has to work
// out the changes before calling it.
void VLContactDetailsViewController::doneEditing() {
  setMode(kVLContactDetailsModeDisplay);
  std::weak_ptr<VLContactDetailsViewController> weak =
      std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  widgets::dispatchAfterDelay(kEditingSwitchDelay, [weak] {
    if (auto self = weak.lock()) self->setEditingOnTableView(false);
  });
  editContactInfo_.reset();
}

// A popover is closed on its own and ends the matter. Otherwise the screen was shown modally, and
// the navigation controller around it, if there is one, is what has to be dismissed.
void VLContactDetailsViewController::closeAddedScreen() {
  if (popoverController_) {
    popoverController_->dismiss(true);
    popoverController_.reset();
    return;
  }
  std::shared_ptr<ui::ViewController> shown = navigationController();
  if (!shown) shown = shared_from_this();
  if (auto presenter = shown->presentingViewController())
    presenter->dismissModalViewController(true);
  else
    shown->dismissModalViewController(true);
}

void VLContactDetailsViewController::cancelAdding() {
  // Outside add mode cancelling merely returns to display. Identities added or removed meanwhile
  // stay that way, as they were applied when they were edited.
  if (mode_ != kVLContactDetailsModeAdd) {
    doneEditing();
    return;
  }
  // The contact being added already exists by now, so cancelling has to remove it again, unless
  // keepsContactOnCancel_ says that it should stay.
  if (currentContact_ && !keepsContactOnCancel_ && seams_.removeContactWithIdentity)
    seams_.removeContactWithIdentity(currentContact_->identity());
  closeAddedScreen();
}

// Checks the contact, sends its details to the service for each IM account, announces the result
// and then closes. The user's own contact skips the sending and is only announced. The local
// pointer keeps the contact alive through the calls and the notification.
void VLContactDetailsViewController::doneAdding() {
  const model::VLContactPtr contact = currentContact_;
  // Without an IM account the screen stays in its mode, so the user can add one and tap Done
  // again. This holds for edit mode too.
  if (contact && contact->IMAccounts().empty()) {
    ui::AlertView::create(fnd::localized("IM Account Required"),
                          fnd::localized("You must add at least one IM account to this contact."), {},
                          fnd::localized("OK"))
        ->show();
    return;
  }
  if (contact && !isMe_) {
    fnd::Dict details = contact->details();
    if (!details.empty() && !details.find(model::vlci_displayName)) {
      const std::string name = model::VLContact::displayNameForDetails(details);
      if (!name.empty()) details.set(model::vlci_displayName, name);
      if (seams_.updateContactInformation) seams_.updateContactInformation(contact->identity(), details);
    }
    // Both dictionaries are made once, before the loop writes names into the accounts, so each
    // account is sent the same values. They also outlive the loop, which points sent at one of
    // them.
    const std::optional<fnd::Dict> changed = changedContactDetailsFromEdit();
    const fnd::Dict info = currentContactInfo();
    for (const auto& account : contact->IMAccounts()) {
      const fnd::Dict* sent = nullptr;
      // An account already in the buddy list receives only what changed, and nothing if there was
      // no change. Any other account is added as a buddy with the full information and a group.
      // Without a list check, accounts count as not listed.
      if (seams_.isIdentityInBuddyList && seams_.isIdentityInBuddyList(account)) {
        if (!changed) continue;
        if (seams_.setContactInfoForIdentity) seams_.setContactInfoForIdentity(*changed, account);
        sent = &*changed;
      } else {
        const std::string group = groupForNewBuddy(seams_.messengerGroupNames ? seams_.messengerGroupNames()
                                                                              : std::set<std::string>{});
        if (seams_.setBuddyGroupNamesForIdentity) seams_.setBuddyGroupNamesForIdentity({group}, account);
        if (seams_.addBuddy) seams_.addBuddy(account, group, info);
        sent = &info;
      }
      // The list names a buddy's row from the account itself: it takes the
      // names just sent, so the row shows them before the next buddy list.
      if (const std::string* first = sent->get(messaging::KMServiceFirstNameKey).asString())
        account->setFirstName(*first);
      if (const std::string* last = sent->get(messaging::KMServiceLastNameKey).asString())
        account->setLastName(*last);
    }
  }
  if (contact) {
    // Sent before the screen closes, and with the contact attached, so that observers need not ask
    // this screen for it.
    fnd::NotificationCenter::defaultCenter().post(mode_ == kVLContactDetailsModeAdd
                                                      ? model::kVLContactWasCreatedNotification
                                                      : model::kVLContactDidChangeNotification,
                                                  nullptr, {}, contact);
  }
  if (mode_ != kVLContactDetailsModeAdd)
    doneEditing();
  else
    closeAddedScreen();
}

// ---------------------------------------------------------------- deleting

void VLContactDetailsViewController::deleteContact() {
  auto self = std::static_pointer_cast<VLContactDetailsViewController>(shared_from_this());
  auto sheet = ui::ActionSheet::create(fnd::localized("Really delete this contact?"),
                                       std::static_pointer_cast<ui::ActionSheetDelegate>(self), fnd::localized("Cancel"),
                                       fnd::localized("Delete"));
  // The sheet only asks; the deleting is done in clickedButtonAtIndex. On a phone it is shown over
  // the whole window when the view is in one, on a pad over the table.
  std::shared_ptr<ui::View> host = mainTableView_;
  if (!widgets::isPad()) {
    if (ui::Window* window = view()->window()) host = window->shared_from_this();
  }
  sheet->showInView(host);
}

void VLContactDetailsViewController::clickedButtonAtIndex(ui::ActionSheet&, int index) {
  // Index 0 is the button that deletes. Any other index leaves the contact as it is.
  if (index != 0 || !currentContact_) return;
  // A pointer of its own keeps the contact usable for the loop and the notification, even if
  // currentContact_ changes meanwhile.
  const model::VLContactPtr contact = currentContact_;
  for (const auto& account : contact->IMAccounts()) {
    std::set<std::string> groups =
        seams_.messengerGroupNamesForIdentity ? seams_.messengerGroupNamesForIdentity(account) : std::set<std::string>{};
    // The store writes a fresh buddy list a few seconds late: an account it
    // names no group for yet may be a buddy all the same, and no group named
    // takes it out of every group the service holds it in.
    if (groups.empty()) groups.insert(std::string());
    // Removal works group by group, so an account in "Friends" and "Work" takes two calls.
    for (const std::string& group : groups)
      if (seams_.removeBuddyFromGroup) seams_.removeBuddyFromGroup(account, group);
    // What is held about the account itself is reset as well, after it has left its groups.
    if (seams_.setMessengerGroupNamesForIdentity) seams_.setMessengerGroupNamesForIdentity(std::nullopt, account);
    if (seams_.setAvailabilityForIdentity) seams_.setAvailabilityForIdentity(0, account);
    if (seams_.resetClientCapabilitiesForIdentity) seams_.resetClientCapabilitiesForIdentity(account);
  }
  fnd::NotificationCenter::defaultCenter().post(model::kVLContactWasDeletedNotification, nullptr, {}, contact);
  // With a null contact setCurrentContact returns before it rebuilds anything, so the screen is
  // not redrawn for a contact that is gone while it closes.
  setCurrentContact(nullptr);
  if (popoverController_) {
    popoverController_->dismiss(true);
    popoverController_.reset();
  } else if (auto navigation = navigationController()) {
    navigation->popViewController(true);
  }
}

void VLContactDetailsViewController::changeImage() {
  // Reached from the picture well, which exists only for the user's own details. The picture is
  // changed on the status screen and not here.
  if (seams_.showMyStatus)
    seams_.showMyStatus(*this);
  else
    model::log(model::kLogLevelState, kVLContactDetailsLogPlace, "no status screen yet");
}

}  // namespace contacts
