/*
 * Provides the editors for one phone, email or IM identity, plus the list from which its label is
 * picked. The base editor owns the value field, the label row and the Save button, while the
 * derived constructors supply class name, keyboard, sizes and labels that loadView reads later.
 * Tapping the label row pushes the chooser, and the editor's next viewWillAppear collects the
 * choice from it. Saving validates the value and then passes class, text and stored label to
 * saveBlock_. The IM editor also guesses the service from the address and refuses duplicates.
 */
#include "contacts/vl_edit_identity_view_controller.h"

#include <algorithm>

#include "fnd/bundle.h"
#include "model/config.h"
#include "model/vl_identity_im_networks.h"
#include "ui/alert_view.h"
#include "ui/navigation_controller.h"
#include "widgets/device_additions.h"

namespace contacts {

namespace {

constexpr const char* kValueCellIdentifier = "EditValueCell";
constexpr const char* kLabelCellIdentifier = "EditLabelCell";
constexpr const char* kChooserCellIdentifier = "AddEditValueCell";

// The key of a label, and the text shown for it when it has no translation.
struct LabelKey {
  const char* key;
  const char* shownWithoutTranslation;
  // The language-independent label that is saved, whatever translation the user saw.
  const char* stored;
};
// Several keys can share a stored label: "home", "home phone" and "home e-mail" are separate so
// that each can have its own translation, yet all are stored as "home".
constexpr LabelKey kLabelKeys[] = {
    {"mobile", "mobile", "mobile"},       {"home", "home", "home"},          {"home phone", "home", "home"},
    {"home e-mail", "home", "home"},      {"work", "work", "work"},          {"main", "main", "main"},
    {"home fax", "home fax", "home fax"}, {"work fax", "work fax", "work fax"}, {"pager", "pager", "pager"},
    {"other", "other", "other"},
};

std::string shownLabel(const char* key, const char* withoutTranslation) {
  return fnd::Bundle::localized(key, "Localizable", withoutTranslation);
}

ui::Rect editorViewFrame() { return {0, 0, 320, widgets::isPad() ? 480.0 : 368.0}; }

}  // namespace

// ---------------------------------------------------------------- the base editor

std::shared_ptr<VLEditIdentityViewController> VLEditIdentityViewController::viewControllerForIdentityClass(
    const std::string& identityClass, SaveBlock saveBlock) {
  // Stays null for a class name not listed below, so callers must check the result. The IM name
  // covers both services; that editor settles on the specific class when saving.
  std::shared_ptr<VLEditIdentityViewController> editor;
  if (identityClass == "VLIdentityTelephone")
    editor = std::make_shared<VLEditIdentityTelephoneViewController>();
  else if (identityClass == "VLIdentityEmail")
    editor = std::make_shared<VLEditIdentityEmailViewController>();
  else if (identityClass == "VLIdentityIM")
    editor = std::make_shared<VLEditIdentityIMViewController>();
  if (editor) editor->saveBlock_ = std::move(saveBlock);
  return editor;
}

// Reverses shownLabel by translating each key again and comparing texts, so it has to run under
// the same language that built the labels. Text that matches no entry, such as an IM service name,
// comes back unchanged.
std::string VLEditIdentityViewController::storedLabelForShownLabel(const std::string& shown) {
  for (const LabelKey& entry : kLabelKeys)
    if (shown == shownLabel(entry.key, entry.shownWithoutTranslation)) return entry.stored;
  return shown;
}

VLEditIdentityViewController::VLEditIdentityViewController() = default;

VLEditIdentityViewController::~VLEditIdentityViewController() {
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLEditIdentityViewController::loadView() {
  auto root = ui::View::create(editorViewFrame());
  // Off the iPad the table is 368 - 168 = 200 points high, which leaves the lower part of the root
  // view to the keyboard.
  const double tableHeight = widgets::isPad() ? 480 : root->bounds().height() - 168;
  tableView_ = ui::TableView::create({0, 0, root->bounds().width(), tableHeight}, ui::TableViewStyle::Grouped);
  tableView_->setSectionHeaderHeight(0);
  tableView_->setSectionFooterHeight(0);
  auto self = std::static_pointer_cast<VLEditIdentityViewController>(shared_from_this());
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  // The keyboard covers what the table leaves; the ground matches the table.
  root->setBackgroundColor(tableView_->backgroundColor());
  root->addSubview(tableView_);
  setView(root);

  // The value field is made here so it exists before the table asks for
  // its row.
  rawIDTextField_ = ui::TextField::create({10, 10, root->bounds().width() - 40, valueFieldHeight_});
  rawIDTextField_->setFont(ui::Font::system(valueFontSize_));
  rawIDTextField_->setPlaceholder(placeholder_);
  rawIDTextField_->traits().keyboardType = keyboardType_;
  rawIDTextField_->traits().autocapitalization = ui::Autocapitalization::None;
  rawIDTextField_->traits().autocorrection = ui::Autocorrection::No;
  // currentRawID_ carries the value into the field, both for an identity being edited and for text
  // that didSelectRow put aside.
  rawIDTextField_->setText(currentRawID_);
  rawIDTextField_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(self));
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLEditIdentityViewController> weak = self;
  // The observer is limited to this one text field, so typing elsewhere does not trigger it. It
  // holds the editor weakly and therefore does not keep it alive.
  changes_ = fnd::ObserverHandle(center, center.addObserver(ui::kTextFieldTextDidChangeNotification,
                                                            rawIDTextField_.get(), [weak](const fnd::Notification&) {
                                                              if (auto editor = weak.lock()) editor->rawIDTextFieldDidChange();
                                                            }));

  saveButton_ = ui::BarButtonItem::withTitle(fnd::localized("Save"), ui::BarButtonItemStyle::Plain);
  saveButton_->setTarget(std::weak_ptr<void>(self), [weak](ui::BarButtonItem&) {
    if (auto editor = weak.lock()) editor->saveIdentity();
  });
  // Save starts disabled and is enabled by rawIDTextFieldDidChange once the field has text.
  saveButton_->setEnabled(false);
  navigationItem()->setRightBarButtonItem(saveButton_);
}

std::shared_ptr<ui::TableViewCell> VLEditIdentityViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  if (ip.section == 0) {
    auto cell = tv.dequeueReusableCell(kValueCellIdentifier);
    if (!cell) {
      cell = ui::TableViewCell::create(ui::CellStyle::Default, kValueCellIdentifier);
      cell->setSelectionStyle(ui::CellSelectionStyle::None);
    }
    // There is one value field for the editor's lifetime; it moves to whichever cell the table
    // supplies, keeping its text.
    if (rawIDTextField_->superview() != cell->contentView().get()) cell->contentView()->addSubview(rawIDTextField_);
    return cell;
  }
  auto cell = tv.dequeueReusableCell(kLabelCellIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kLabelCellIdentifier);
  cell->textLabel()->setText(currentLabel_);
  cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
  // Remembered so that populateEditLabelCellWithText can change the label without reloading the
  // table.
  labelCell_ = cell;
  return cell;
}

std::optional<double> VLEditIdentityViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
  return ip.section == 0 ? valueRowHeight_ : 44.0;
}

// Returning nullopt refuses the selection, so only the label row in section 1 can be selected.
std::optional<ui::IndexPath> VLEditIdentityViewController::willSelectRow(ui::TableView&, ui::IndexPath ip) {
  if (ip.section != 1) return std::nullopt;
  return ip;
}

void VLEditIdentityViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  if (ip.section != 1) return;
  // Keeps the typed text, because loadView would refill a newly made field from currentRawID_.
  currentRawID_ = rawIDTextField_->text();
  auto found = std::find(labels_.begin(), labels_.end(), currentLabel_);
  // A label that is not in the list gives row -1, which matches no row, so the chooser opens
  // without a checkmark.
  const int row = found == labels_.end() ? -1 : static_cast<int>(found - labels_.begin());
  labelViewController_ = std::make_shared<VLEditIdentityLabelViewController>(labels_, currentLabel_, row);
  if (auto navigation = navigationController()) navigation->pushViewController(labelViewController_, true);
}

bool VLEditIdentityViewController::textFieldShouldReturn(ui::TextField&) { return true; }

void VLEditIdentityViewController::viewWillAppear(bool animated) {
  view();
  // A chooser still held here means the editor is reappearing after a label was picked. It is
  // released after its label is read, so a later appearance does not apply the same choice again.
  // Without a chooser, an empty label defaults to the first in the list.
  if (labelViewController_) {
    currentLabel_ = labelViewController_->currentLabel();
    labelViewController_.reset();
  } else if (currentLabel_.empty() && !labels_.empty()) {
    currentLabel_ = labels_.front();
  }
  if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRow(*selected, true);
  tableView_->reloadData();
  // Runs after the label is settled, since the IM editor may replace the label at this point. It
  // also sets the Save button for text that was filled in rather than typed.
  rawIDTextFieldDidChange();
  ui::ViewController::viewWillAppear(animated);
}

void VLEditIdentityViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  rawIDTextField_->becomeFirstResponder();
}

void VLEditIdentityViewController::rawIDTextFieldDidChange() {
  const bool enabled = !rawIDTextField_->text().empty();
  saveButton_->setEnabled(enabled);
  saveButton_->setStyle(enabled ? ui::BarButtonItemStyle::Done : ui::BarButtonItemStyle::Plain);
}

void VLEditIdentityViewController::populateEditLabelCellWithText(const std::string& label) {
  if (label.empty()) return;
  currentLabel_ = label;
  // The remembered cell may have been reused or scrolled away, so its text is changed only while
  // the table still shows it as the label row. currentLabel_ is updated either way, and the next
  // cellForRow picks it up.
  if (labelCell_ && tableView_ && tableView_->cellForRow({1, 0}) == labelCell_) labelCell_->textLabel()->setText(label);
}

void VLEditIdentityViewController::saveIdentity() {
  // A failed validation leaves the editor as it is and saveBlock_ is not called. Empty text is not
  // tested here; the disabled Save button keeps it out.
  if (!validateIdentity()) return;
  if (saveBlock_) saveBlock_(identityClass_, rawIDTextField()->text(), storedLabelForShownLabel(currentLabel_));
}

// ---------------------------------------------------------------- the three editors

VLEditIdentityTelephoneViewController::VLEditIdentityTelephoneViewController() {
  identityClass_ = "VLIdentityTelephone";
  keyboardType_ = ui::KeyboardType::PhonePad;
  valueFieldHeight_ = 40;
  valueFontSize_ = 30;
  valueRowHeight_ = 60;
  placeholder_ = fnd::localized("Phone");
  setTitle(fnd::localized("Edit Phone"));
  // The first label is the default for a new number. "home phone" is looked up under its own key
  // but appears as "home" when untranslated.
  labels_ = {shownLabel("mobile", "mobile"), shownLabel("home phone", "home"), shownLabel("work", "work"),
             shownLabel("main", "main"),     shownLabel("home fax", "home fax"), shownLabel("work fax", "work fax"),
             shownLabel("pager", "pager"),   shownLabel("other", "other")};
}

VLEditIdentityEmailViewController::VLEditIdentityEmailViewController() {
  identityClass_ = "VLIdentityEmail";
  keyboardType_ = ui::KeyboardType::EmailAddress;
  placeholder_ = fnd::localized("Email");
  setTitle(fnd::localized("Email"));
  labels_ = {shownLabel("home e-mail", "home"), shownLabel("work", "work"), shownLabel("other", "other")};
}

VLEditIdentityIMViewController::VLEditIdentityIMViewController() {
  identityClass_ = "VLIdentityKIM";
  keyboardType_ = ui::KeyboardType::EmailAddress;
  placeholder_ = fnd::localized("IM Account");
  setTitle(fnd::localized("Edit IM"));
  // The order is fixed: index 0 belongs to VLIdentityKIM and index 1 to VLIdentityMSN. The guess
  // in rawIDTextFieldDidChange and classForCurrentLabel both rely on these positions.
  labels_ = {fnd::localized("Korvi!"), fnd::localized("Windows Live (MSN)")};
}

// Takes everything after the first '@' and looks for an exact match in the configured domains. An
// address without '@' is not a match, so a half-typed one counts as the other service.
bool VLEditIdentityIMViewController::looksLikeMSNAddress(const std::string& address) {
  const size_t at = address.find('@');
  if (at == std::string::npos) return false;
  const std::string domain = address.substr(at + 1);
  const auto& domains = model::config()->msnMailDomains;
  return std::find(domains.begin(), domains.end(), domain) != domains.end();
}

void VLEditIdentityIMViewController::rawIDTextFieldDidChange() {
  VLEditIdentityViewController::rawIDTextFieldDidChange();
  const bool msn = looksLikeMSNAddress(rawIDTextField()->text());
  // currentLabelIndex_ records the last guess, not the label shown, and the label changes only
  // when the guess does. If index 1 was guessed and the user then picks labels_[0] by hand,
  // further typing that still matches a listed domain leaves that choice alone.
  if (msn && currentLabelIndex_ != 1) {
    currentLabelIndex_ = 1;
    populateEditLabelCellWithText(labels_[1]);
  } else if (!msn && currentLabelIndex_ != 0) {
    currentLabelIndex_ = 0;
    populateEditLabelCellWithText(labels_[0]);
  }
}

// Compares the shown label with the two service names. Any other label yields an empty string,
// which saveIdentity takes as a sign to keep identityClass_.
std::string VLEditIdentityIMViewController::classForCurrentLabel() const {
  if (currentLabel_ == labels_[0]) return "VLIdentityKIM";
  if (currentLabel_ == labels_[1]) return "VLIdentityMSN";
  return {};
}

bool VLEditIdentityIMViewController::validateIdentity() {
  const std::string typed = rawIDTextField()->text();
  // An unchanged address passes at once; otherwise the identity being edited could be found in the
  // buddy list and reported as its own duplicate.
  if (currentIdentity_ && currentIdentity_->rawID() == typed) return true;
  const std::string identityClass = classForCurrentLabel();
  model::VLIdentityPtr made;
  if (identityClass == "VLIdentityKIM")
    made = model::VLIdentityKIM::identityWithIdentifier(typed);
  else if (identityClass == "VLIdentityMSN")
    made = model::VLIdentityMSN::identityWithIdentifier(typed);
  // The duplicate check is optional and runs only when isIdentityInBuddyList_ was supplied.
  if (made && isIdentityInBuddyList_ && isIdentityInBuddyList_(made)) {
    ui::AlertView::create(
        fnd::localized("Duplicate IM Address"),
        fnd::localized("This Korvi! ID is already in your Zevavorad List, and cannot be added to another contact."), {},
        fnd::localized("OK"))
        ->show();
    return false;
  }
  return true;
}

void VLEditIdentityIMViewController::saveIdentity() {
  // The class has to be settled before the base method runs, because that method passes
  // identityClass_ to saveBlock_.
  if (std::string identityClass = classForCurrentLabel(); !identityClass.empty()) identityClass_ = identityClass;
  VLEditIdentityViewController::saveIdentity();
}

// ---------------------------------------------------------------- the label chooser

VLEditIdentityLabelViewController::VLEditIdentityLabelViewController(std::vector<std::string> labels,
                                                                     std::string currentLabel, int selectedRow)
    : labels_(std::move(labels)), currentLabel_(std::move(currentLabel)), selectedRow_(selectedRow) {
  setTitle(fnd::localized("Label"));
}

VLEditIdentityLabelViewController::~VLEditIdentityLabelViewController() {
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLEditIdentityLabelViewController::loadView() {
  tableView_ = ui::TableView::create(editorViewFrame(), ui::TableViewStyle::Grouped);
  auto self = std::static_pointer_cast<VLEditIdentityLabelViewController>(shared_from_this());
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  setView(tableView_);
}

std::shared_ptr<ui::TableViewCell> VLEditIdentityLabelViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell(kChooserCellIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kChooserCellIdentifier);
  // Negative rows are raised to 0 before the cast, since a negative int would turn into a huge
  // size_t. Rows past the end show empty text.
  const size_t row = static_cast<size_t>(std::max(0, ip.row));
  cell->textLabel()->setText(row < labels_.size() ? labels_[row] : std::string());
  cell->setAccessoryType(ip.row == selectedRow_ ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  return cell;
}

// Moves the checkmark at once but waits kLeaveDelay before leaving, so the user sees the new mark.
// currentLabel_ keeps its old value until then.
void VLEditIdentityLabelViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  selectedRow_ = ip.row;
  tv.reloadData();
  std::weak_ptr<VLEditIdentityLabelViewController> weak =
      std::static_pointer_cast<VLEditIdentityLabelViewController>(shared_from_this());
  // The weak pointer lets the chooser be destroyed during the delay, in which case nothing
  // happens.
  widgets::dispatchAfterDelay(kLeaveDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    const size_t row = static_cast<size_t>(std::max(0, self->selectedRow_));
    // The label must be stored before the pop, because the editor reads it when it reappears.
    // selectedRow_ is read now rather than captured at the tap, so the latest tap decides.
    if (row < self->labels_.size()) self->currentLabel_ = self->labels_[row];
    if (auto navigation = self->navigationController()) navigation->popViewController(true);
  });
}

void VLEditIdentityLabelViewController::viewDidAppear(bool animated) {
  if (widgets::isPad()) setContentSizeForViewInPopover({320, 480});
  ui::ViewController::viewDidAppear(animated);
}

}  // namespace contacts
