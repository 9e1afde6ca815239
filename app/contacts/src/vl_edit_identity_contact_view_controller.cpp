/*
 * Edits the first and last name of a contact in a grouped table with one text field per section.
 * loadView creates both fields, viewWillAppear fills them from currentContact_, and the Save
 * button or Return in the last name field runs saveContactIdentity. Saving goes through the
 * optional functions in seams_, swaps in the resulting contact, announces the change and pops the
 * screen.
 */
#include "fnd/bundle.h"
#include "contacts/vl_edit_identity_view_controller.h"
#include "model/vl_contact_controller.h"
#include "ui/navigation_controller.h"
#include "widgets/device_additions.h"

namespace contacts {

namespace {

constexpr const char* kFirstNameRow = "First Name";
constexpr const char* kLastNameRow = "Last Name";

}  // namespace

VLEditIdentityContactViewController::VLEditIdentityContactViewController(VLContactScreenSeams seams)
    : seams_(std::move(seams)) {}

VLEditIdentityContactViewController::~VLEditIdentityContactViewController() {
  // tableView_ is null when loadView never ran. Otherwise the table is detached here, since other
  // owners may keep it alive longer than this controller.
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLEditIdentityContactViewController::loadView() {
  tableView_ = ui::TableView::create({0, 0, 320, widgets::isPad() ? 480.0 : 368.0}, ui::TableViewStyle::Grouped);
  tableView_->setSectionHeaderHeight(4);
  tableView_->setSectionFooterHeight(0);
  // shared_from_this needs the controller to be owned by a shared_ptr already, so the view must
  // not be loaded from a constructor.
  auto self = std::static_pointer_cast<VLEditIdentityContactViewController>(shared_from_this());
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  setView(tableView_);
  std::weak_ptr<VLEditIdentityContactViewController> weak = self;
  auto save = ui::BarButtonItem::withTitle(fnd::localized("Save"), ui::BarButtonItemStyle::Done);
  // The button's action holds only a weak pointer. A strong one would form a cycle, as the
  // controller's own navigation item leads to the button.
  save->setTarget(std::weak_ptr<void>(self), [weak](ui::BarButtonItem&) {
    if (auto editor = weak.lock()) editor->saveContactIdentity();
  });
  navigationItem()->setRightBarButtonItem(save);
  // The fields exist from the start so appearing can fill them.
  for (auto* field : {&firstName_, &lastName_}) {
    *field = ui::TextField::create({10, 2, tableView_->bounds().width() - 40, 37});
    (*field)->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(self));
    (*field)->traits().keyboardType = ui::KeyboardType::ASCIICapable;
    (*field)->traits().autocapitalization = ui::Autocapitalization::Words;
    (*field)->traits().autocorrection = ui::Autocorrection::No;
    (*field)->traits().returnKeyType = ui::ReturnKeyType::Next;
  }
  firstName_->setPlaceholder(fnd::localized(kFirstNameRow));
  lastName_->setPlaceholder(fnd::localized(kLastNameRow));
}

std::shared_ptr<ui::TableViewCell> VLEditIdentityContactViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  const char* row = ip.section == 0 ? kFirstNameRow : kLastNameRow;
  const auto& field = ip.section == 0 ? firstName_ : lastName_;
  // The row name doubles as the reuse identifier, so a cell made for one name is not handed back
  // for the other.
  auto cell = tv.dequeueReusableCell(row);
  if (!cell) {
    cell = ui::TableViewCell::create(ui::CellStyle::Default, row);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
  }
  // The field is a single long-lived view, so it is added only when it is not already in this
  // cell. Its text therefore survives a table reload.
  if (field->superview() != cell->contentView().get()) cell->contentView()->addSubview(field);
  return cell;
}

bool VLEditIdentityContactViewController::textFieldShouldReturn(ui::TextField& field) {
  if (&field == firstName_.get())
    lastName_->becomeFirstResponder();
  else if (&field == lastName_.get())
    saveContactIdentity();
  return true;
}

void VLEditIdentityContactViewController::viewWillAppear(bool animated) {
  // Calling view() first makes sure loadView has run, because the fields and the table are used
  // right after.
  view();
  if (currentContact_) {
    firstName_->setText(currentContact_->firstName());
    lastName_->setText(currentContact_->lastName());
  }
  tableView_->reloadData();
  ui::ViewController::viewWillAppear(animated);
}

void VLEditIdentityContactViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  firstName_->becomeFirstResponder();
}

void VLEditIdentityContactViewController::saveContactIdentity() {
  // Without a network the save stops here and the editor stays open with the typed text. When no
  // check was supplied, the network counts as available.
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return;
  fnd::Dict information;
  if (!firstName_->text().empty()) information.set(model::vlci_firstName, firstName_->text());
  if (!lastName_->text().empty()) information.set(model::vlci_lastName, lastName_->text());
  if (currentContact_) {
    // The other identities are not edited here but are copied along, so the information handed to
    // updateContactInformation still contains them.
    if (const fnd::Value* others = currentContact_->details().find(model::vlci_otherIdentites))
      information.set(model::vlci_otherIdentites, *others);
  }
  // The display name is derived from the new names, so this must come after they are set. An empty
  // result is not stored.
  const std::string name = model::VLContact::displayNameForDetails(information);
  if (!name.empty()) information.set(model::vlci_displayName, name);
  if (currentContact_) {
    if (seams_.updateContactInformation) seams_.updateContactInformation(currentContact_->identity(), information);
    model::VLContactPtr coalesced = seams_.coalescedContactWithIdentity
                                        ? seams_.coalescedContactWithIdentity(currentContact_->identity())
                                        : nullptr;
    if (coalesced) {
      currentContact_ = coalesced;
    } else {
      // Without the contact controller the contact shown takes the names.
      fnd::Dict details = currentContact_->details();
      // Merging into a copy of the details keeps the entries this editor knows nothing about.
      for (const auto& [key, value] : information) details.set(key, value);
      currentContact_->setDetails(details);
    }
    // Posted after currentContact_ may have been replaced, so observers receive the contact that
    // resulted from the save.
    fnd::NotificationCenter::defaultCenter().post(model::kVLContactDidChangeNotification, nullptr, {}, currentContact_);
  }
  if (auto navigation = navigationController()) navigation->popViewController(true);
}

}  // namespace contacts
