/*
 * Shows grouped-table screens in which the user picks a name order, picks or types a value, opens
 * a legal page, or turns the non-contact filter on or off. The name order and privacy screens hold
 * no choice of their own: rows are drawn from the shared preferences and a tap writes back to
 * them. The value selector keeps its choice in selectedItem_ and hands it to the caller's block,
 * going through a pushed string form for a custom value. Check marks are moved on the cells at
 * hand instead of reloading the table, so each cellForRow must be able to redraw the same state
 * from what is stored.
 */
#include "settings/vl_settings_choosers.h"

#include "base/app_preferences.h"
#include "fnd/bundle.h"
#include "fnd/notification.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "ui/label.h"
#include "ui/navigation_controller.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"

namespace settings {

namespace {

constexpr ui::Size kSettingsPopoverSize{320, 480};

// Sets both the mark and the colour in either case, so a reused cell or the row that was chosen
// before loses its old look.
void markChooserRow(ui::TableViewCell& cell, bool marked) {
  cell.setAccessoryType(marked ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  cell.textLabel()->setTextColor(marked ? widgets::Colors::appleDetailTextColor() : ui::Color::black());
}

// Called from viewDidAppear, so the size is asked for again whenever a screen comes back to the
// front, for instance after a pushed page that asked for another size. On the phone it does
// nothing.
void useSettingsPopoverSize(ui::ViewController& screen) {
  if (widgets::isPad()) screen.setContentSizeForViewInPopover(kSettingsPopoverSize);
}

std::shared_ptr<ui::Label> footerNotice(const ui::Rect& frame, const char* text) {
  auto label = ui::Label::create(frame);
  label->setFont(ui::Font::boldSystem(13));
  label->setNumberOfLines(3);
  label->setTextColor(widgets::Colors::darkBlueInfoTextColor());
  label->setTextAlignment(ui::TextAlign::Center);
  label->setBackgroundColor(ui::Color::clear());
  label->setText(fnd::localized(text));
  return label;
}

}  // namespace

// ---- sort order ----

std::shared_ptr<VLNameOrderingTableViewController> VLNameOrderingTableViewController::initWithMode(int mode) {
  return std::make_shared<VLNameOrderingTableViewController>(mode);
}

// Mode 0 edits the sort order and any other value edits the display order. The constructor,
// storedValue() and didSelectRow() each make this test and must agree, or the title, the mark and
// the saved preference would belong to different settings.
VLNameOrderingTableViewController::VLNameOrderingTableViewController(int mode)
    : ui::TableViewController(ui::TableViewStyle::Grouped), mode_(mode) {
  setTitle(fnd::localized(mode == 0 ? "Sort Order" : "Display Order"));
}

void VLNameOrderingTableViewController::loadView() {
  ui::TableViewController::loadView();
  tableView()->setBackgroundColor(widgets::Colors::windowBackgroundColor());
}

void VLNameOrderingTableViewController::viewDidAppear(bool) { useSettingsPopoverSize(*this); }

// The stored number is also the row number: 0 marks "First, Last" and 1 marks "Last, First". Any
// other stored value matches no row, so neither is marked. It is read again for each cell, so
// there is no copy to keep in step.
long VLNameOrderingTableViewController::storedValue() const {
  auto preferences = base::VLAppPreferences::sharedPreferences();
  return mode_ == 0 ? preferences->contactsSortOrdering() : preferences->displayNameOrdering();
}

int VLNameOrderingTableViewController::numberOfRows(ui::TableView&, int) { return 2; }

std::shared_ptr<ui::TableViewCell> VLNameOrderingTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  // Each row has its own reuse identifier, so a cell that comes back already carries the right
  // text and only the mark needs refreshing. With one shared identifier the text would have to be
  // set outside the creation branch.
  const char* identifier = ip.row == 0 ? "FirstLast" : "LastFirst";
  auto cell = tv.dequeueReusableCell(identifier);
  if (!cell) {
    cell = ui::TableViewCell::create(ui::CellStyle::Default, identifier);
    cell->textLabel()->setText(fnd::localized(ip.row == 0 ? "First, Last" : "Last, First"));
  }
  markChooserRow(*cell, storedValue() == ip.row);
  return cell;
}

// The preference is written before the notification goes out, so an observer that reads it while
// being notified finds the new order. Only the sort order is announced; a change of display order
// posts nothing here. Tapping the row already chosen writes and posts again.
void VLNameOrderingTableViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  auto preferences = base::VLAppPreferences::sharedPreferences();
  if (mode_ == 0) {
    preferences->setContactsSortOrdering(ip.row);
    fnd::NotificationCenter::defaultCenter().post(kVLContactsSortOrderChangedNotification);
  } else {
    preferences->setDisplayNameOrdering(ip.row);
  }
  // Walks both rows so that the old mark goes as the new one comes: a tap on row 1 clears row 0
  // and marks row 1. A row without a cell is skipped, and cellForRow draws its mark from the
  // stored value later.
  for (int row = 0; row < 2; ++row)
    if (auto cell = tv.cellForRow({0, row})) markChooserRow(*cell, row == ip.row);
  tv.deselectRow(ip, true);
}

// ---- value selector ----

std::shared_ptr<VLValueSelectorViewController> VLValueSelectorViewController::initWithTitle(std::string title,
                                                                                           bool allowCustomInput,
                                                                                           SelectionBlock block) {
  return std::make_shared<VLValueSelectorViewController>(std::move(title), allowCustomInput, std::move(block));
}

VLValueSelectorViewController::VLValueSelectorViewController(std::string title, bool allowCustomInput, SelectionBlock block)
    : ui::TableViewController(ui::TableViewStyle::Grouped),
      allowCustomInput_(allowCustomInput),
      selectionBlock_(std::move(block)) {
  setTitle(std::move(title));
}

void VLValueSelectorViewController::loadView() {
  ui::TableViewController::loadView();
  tableView()->setBackgroundColor(widgets::Colors::windowBackgroundColor());
}

void VLValueSelectorViewController::viewDidAppear(bool) { useSettingsPopoverSize(*this); }

// Besides counting, this places the custom row right after the last item: with three items, rows 0
// to 2 are the items, customSelection_ becomes 3 and the result is 4. cellForRow, didSelectRow and
// stringFormSaveValue rely on that number, so the table must have asked for its row count since
// the items last changed. Without custom input customSelection_ is left alone.
int VLValueSelectorViewController::numberOfRows(ui::TableView&, int) {
  const int count = static_cast<int>(items_.size());
  if (!allowCustomInput_) return count;
  customSelection_ = count;
  return count + 1;
}

std::shared_ptr<ui::TableViewCell> VLValueSelectorViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  constexpr const char* kIdentifier = "VLValueSelectorViewController";
  auto cell = tv.dequeueReusableCell(kIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kIdentifier);
  const bool custom = allowCustomInput_ && ip.row == customSelection_;
  // All rows share one identifier, so the text is set on every call. A row past the end of the
  // items gets an empty text instead of an index out of range.
  cell->textLabel()->setText(custom ? std::string("custom")
                                    : ip.row < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(ip.row)]
                                                                              : std::string());
  markChooserRow(*cell, ip.row == selectedItem_);
  return cell;
}

// Moves the mark from selectedItem_ to the given row. The old row is cleared first, so when both
// are the same row it still ends up marked, and selectedItem_ changes last because the first step
// needs its old value. A row scrolled out of sight has no cell to change; cellForRow marks it
// correctly from selectedItem_ when it returns.
void VLValueSelectorViewController::mark(ui::TableView& tv, int row) {
  if (auto old = tv.cellForRow({0, selectedItem_})) markChooserRow(*old, false);
  if (auto now = tv.cellForRow({0, row})) markChooserRow(*now, true);
  selectedItem_ = row;
}

void VLValueSelectorViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  tv.deselectRow(ip, false);
  // Handled before the test for an unchanged row, so tapping the custom row opens the form even
  // when it is already the chosen one and a new value can be typed. Nothing is marked or reported
  // until the form saves.
  if (allowCustomInput_ && ip.row == customSelection_) {
    showStringFormViewController();
    return;
  }
  if (ip.row == selectedItem_) return;
  mark(tv, ip.row);
  // nullopt says that the choice is a listed item, to be found by its row; a typed value comes
  // with its text instead. The block runs after the mark has moved, and not at all for a tap on
  // the row already chosen.
  if (selectionBlock_) selectionBlock_(ip.row, std::nullopt);
}

void VLValueSelectorViewController::showStringFormViewController() {
  auto form = widgets::VLStringFormViewController::initWithTitleDelegate("Enter Value", this);
  if (auto navigation = navigationController()) navigation->pushViewController(form, true);
}

// The block is called on every save, even if the custom row was chosen before, since the text may
// differ. The value is passed on as it came, an empty one included. Going back to this screen by
// name, not by one step, also removes whatever else lies above it.
void VLValueSelectorViewController::stringFormSaveValue(widgets::VLStringFormViewController&, const std::string& value) {
  if (selectedItem_ != customSelection_) mark(*tableView(), customSelection_);
  selectedItem_ = customSelection_;
  if (selectionBlock_) selectionBlock_(customSelection_, value);
  if (auto navigation = navigationController()) navigation->popToViewController(shared_from_this(), true);
}

// Cancelling leaves the mark and selectedItem_ as they were and does not call the block.
void VLValueSelectorViewController::stringFormCancelWithAnimation(widgets::VLStringFormViewController&, bool) {
  if (auto navigation = navigationController()) navigation->popToViewController(shared_from_this(), true);
}

// ---- legal pages ----

std::shared_ptr<VLSettingsLegalViewController> VLSettingsLegalViewController::initWithNibNameBundle() {
  return std::make_shared<VLSettingsLegalViewController>();
}

VLSettingsLegalViewController::VLSettingsLegalViewController() { setTitle(fnd::localized("Legal")); }

// The clamp keeps the index inside the three addresses: row 5 would give the last page and row -1
// the first. The built-in address is both the key and the fallback for the "URLs" table, so a
// bundle can replace a page without a code change.
std::string VLSettingsLegalViewController::pageAddressForRow(int row) {
  const char* builtIn = kVLLegalPageAddresses[static_cast<size_t>(std::clamp(row, 0, 2))];
  return fnd::Bundle::localized(builtIn, "URLs", builtIn);
}

void VLSettingsLegalViewController::loadView() {
  auto root = ui::View::create(widgets::contentFrameBelowNavigationBar());
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  tableView_ = ui::TableView::create(root->bounds(), ui::TableViewStyle::Grouped);
  tableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  tableView_->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  // shared_from_this() needs an object already owned by a shared_ptr, so this wiring belongs here
  // and not in the constructor. It yields the base type, hence the cast to this class before the
  // casts to the two table interfaces.
  auto self = std::static_pointer_cast<VLSettingsLegalViewController>(shared_from_this());
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  root->addSubview(tableView_);
  setView(root);
  setContentSizeForViewInPopover(kSettingsPopoverSize);
}

void VLSettingsLegalViewController::viewDidAppear(bool) { useSettingsPopoverSize(*this); }

int VLSettingsLegalViewController::numberOfRows(ui::TableView&, int) { return 3; }

std::shared_ptr<ui::TableViewCell> VLSettingsLegalViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  static constexpr const char* kTitles[] = {"Terms of Service", "Privacy Policy", "Copyright/License Notice"};
  auto cell = tv.dequeueReusableCell("cell");
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, "cell");
  cell->textLabel()->setText(fnd::localized(kTitles[std::clamp(ip.row, 0, 2)]));
  cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
  return cell;
}

void VLSettingsLegalViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  auto page = std::make_shared<ui::ViewController>();
  // The page asks for the size this screen has now, so a popover has no reason to change size when
  // it is pushed.
  page->setContentSizeForViewInPopover(view()->bounds().size);
  // The title is taken from the tapped cell and so matches the localized row text; without a cell
  // the page stays untitled.
  if (auto cell = tv.cellForRow(ip)) page->setTitle(cell->textLabel()->text());
  auto web = ui::WebView::create(view()->bounds());
  web->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  web->setDataDetectorTypes(1u | 2u);  // phone numbers and links
  web->setShowsPageText(true);
  page->setView(web);
  web->loadRequest(pageAddressForRow(ip.row));
  tv.deselectRow(ip, true);
  if (auto navigation = navigationController()) navigation->pushViewController(page, true);
}

// ---- privacy ----

std::shared_ptr<VLSettingsPrivacyViewController> VLSettingsPrivacyViewController::init(VLSettingsSeams seams) {
  return std::make_shared<VLSettingsPrivacyViewController>(std::move(seams));
}

VLSettingsPrivacyViewController::VLSettingsPrivacyViewController(VLSettingsSeams seams)
    : ui::TableViewController(ui::TableViewStyle::Grouped), seams_(std::move(seams)) {
  setTitle(fnd::localized("Privacy"));
}

void VLSettingsPrivacyViewController::loadView() {
  ui::TableViewController::loadView();
  tableView()->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  auto footer = footerNotice(ui::Rect(0, 0, 260, 64), "Ignore incoming messages from anyone who is not in my Zevavorad List.");
  footer->setContentMode(ui::ContentMode::Center);
  tableView()->setTableFooterView(footer);
}

void VLSettingsPrivacyViewController::viewDidAppear(bool) { useSettingsPopoverSize(*this); }

int VLSettingsPrivacyViewController::numberOfRows(ui::TableView&, int) { return 1; }

std::optional<std::string> VLSettingsPrivacyViewController::titleForHeader(ui::TableView&, int) {
  return fnd::localized("Ignore List");
}

std::shared_ptr<ui::TableViewCell> VLSettingsPrivacyViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell("SwitchCell");
  if (!cell) {
    cell = ui::TableViewCell::create(ui::CellStyle::Default, "SwitchCell");
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    auto control = ui::Switch::create();
    // The cell belongs to this screen's table, so a strong capture in the switch's handler would
    // form a cycle and keep the screen alive.
    std::weak_ptr<VLSettingsPrivacyViewController> weak =
        std::static_pointer_cast<VLSettingsPrivacyViewController>(shared_from_this());
    control->addTarget(weak_from_this(),
                       [weak](ui::Control& sender, const ui::Event*) {
                         if (auto self = weak.lock()) self->switchValueChangeOptions(static_cast<ui::Switch&>(sender));
                       },
                       ui::kValueChanged);
    cell->setAccessoryView(control);
  }
  auto control = std::static_pointer_cast<ui::Switch>(cell->accessoryView());
  control->setTag(ip.row);
  // Done outside the creation branch, so a reused cell also shows the stored choice.
  control->setOn(base::VLAppPreferences::sharedPreferences()->filterNonBuddyIMs());
  cell->textLabel()->setText(fnd::localized("Ignore Non-Contacts"));
  return cell;
}

// An empty isNetworkAvailable counts as being online. The choice is stored before the update seam
// is called, because that seam takes no argument and sends the stored value. Offline nothing is
// stored and the switch slides back: with the filter stored as off, a flip to on returns to off.
void VLSettingsPrivacyViewController::switchValueChangeOptions(ui::Switch& control) {
  auto preferences = base::VLAppPreferences::sharedPreferences();
  if (!seams_.isNetworkAvailable || seams_.isNetworkAvailable()) {
    preferences->setFilterNonBuddyIMs(control.isOn());
    if (seams_.updateFilterNonBuddyIMsPreference) seams_.updateFilterNonBuddyIMsPreference();
  } else {
    control.setOn(preferences->filterNonBuddyIMs(), true);
  }
}

}  // namespace settings
