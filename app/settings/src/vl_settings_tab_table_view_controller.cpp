/*
 * Shows the settings table on phone and tablet and applies what the user changes in it. Row titles
 * live in items_, and the same row numbers drive cell building, selection and switch tags, so
 * these places have to change together. Cells read preferences and seams afresh whenever they are
 * built, which lets a plain reload bring the table up to date. Availability flows both ways: a
 * tapped row is sent out as a code, and a status notification turns the code back into the checked
 * row. A shared navigation controller, built on first use, holds the table as its root.
 */
#include "settings/vl_settings_tab_table_view_controller.h"

#include <cmath>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "widgets/vl_availability_bar_controller.h"
#include "fnd/bundle.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_chat_controller.h"
#include "settings/vl_settings_choosers.h"
#include "settings/vl_settings_report_problem_view_controller.h"
#include "settings/vl_settings_tab_footer_view.h"
#include "ui/application.h"
#include "ui/image_view.h"
#include "ui/navigation_item.h"
#include "ui/tab_bar_controller.h"
#include "ui/text_measurer.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"
#include "widgets/drawing_utilities.h"

namespace settings {

namespace {

// A cell comes back from reuse under the same identifier, so all rows sharing one need the same
// cell style. kPlainCell serves availability, options and about rows alike, so each user of it has
// to set the icon, accessory and selection style again.
constexpr const char* kPlainCell = "PlainCell";
constexpr const char* kValueCell = "ValueCell";
constexpr const char* kSubtitleCell = "SubtitleCell";
constexpr const char* kMyDetailsCell = "MyDetailsCell";
// The two kinds of switch row must not share an identifier, because a cell's handler is bound to
// either the options or the about method when the cell is created.
constexpr const char* kOptionsSwitchCell = "OptionsSwitchCell";
constexpr const char* kAboutSwitchCell = "AboutSwitchCell";
// The smallest share of the rows' font size a switch row's name may shrink to on one line.
constexpr double kSwitchNameShrinkLimit = 0.9;
// Options rows (the phone's numbering; the tablet has no Landscape Keyboard).
constexpr int kOptionPrivacy = 0, kOptionVoiceSettings = 1, kOptionSortOrder = 2, kOptionOfflineContacts = 3;
constexpr int kAboutVersion = 0, kAboutLegal = 1, kAboutReportProblem = 2, kAboutDebugLogs = 3;

// Empty until sharedController fills it, and empty again after resetShared.
std::shared_ptr<VLSettingsTabNavigationController>& sharedSettingsTab() {
  static std::shared_ptr<VLSettingsTabNavigationController> tab;
  return tab;
}


}  // namespace

// ---- cells ----

std::shared_ptr<VLSwitchTableViewCell> VLSwitchTableViewCell::initWithReuseIdentifier(const std::string& identifier) {
  return std::make_shared<VLSwitchTableViewCell>(identifier);
}

// rowFont_ keeps the label's font as it was at creation. layoutSubviews changes the label's font,
// so it needs this untouched copy to start from.
VLSwitchTableViewCell::VLSwitchTableViewCell(const std::string& identifier)
    : ui::TableViewCell(ui::CellStyle::Default, identifier),
      switchControl_(ui::Switch::create()),
      rowFont_(textLabel()->font()) {
  setAccessoryView(switchControl_);
  setSelectionStyle(ui::CellSelectionStyle::None);
}

void VLSwitchTableViewCell::layoutSubviews() {
  // A reused cell starts again from one line at the rows' font.
  const auto& label = textLabel();
  label->setFont(rowFont_);
  label->setNumberOfLines(1);
  // The base layout has to run after the reset and before the frame is read, since it decides how
  // much width the name gets beside the switch.
  ui::TableViewCell::layoutSubviews();
  const ui::Rect line = label->frame();
  // A name a little too wide shrinks unseen; one that would shrink visibly wraps.
  const double fitted = ui::TextMeasurer::shared().fitFontSize(label->text(), rowFont_, line.width(), 1);
  // With a 17-point row font the limit is 15.3 points. A name that fits at 16 stays on one line,
  // while one that would need 14 goes on to the two-line layout.
  if (fitted >= rowFont_.pointSize() * kSwitchNameShrinkLimit) return;
  const double room = contentView()->bounds().height();
  ui::Font font = rowFont_;
  while (2 * font.lineHeight() > room && font.pointSize() > 13) font = font.withSize(font.pointSize() - 0.5);
  // The loop above has taken half a point off at a time until two lines fit the row or the font is
  // down to 13. A row 44 high with a line height of 20 needs no shrinking, as two lines take 40.
  const double height = 2 * font.lineHeight();
  label->setFont(font);
  label->setNumberOfLines(2);
  // Centres the two lines on a whole coordinate: 40 in a row of 44 starts at 2. If two lines are
  // too tall even at 13 points, the start is negative and the text runs over both edges.
  label->setFrame({line.x(), std::floor((room - height) / 2), line.width(), height});
}

std::shared_ptr<VLSettingsMyDetailsTableViewCell> VLSettingsMyDetailsTableViewCell::initWithReuseIdentifier(
    const std::string& identifier) {
  return std::make_shared<VLSettingsMyDetailsTableViewCell>(identifier);
}

VLSettingsMyDetailsTableViewCell::VLSettingsMyDetailsTableViewCell(const std::string& identifier)
    : ui::TableViewCell(ui::CellStyle::Subtitle, identifier) {
  displayImageWell_ = contacts::VLDisplayImageWell::create();
  displayImageButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  displayImageButton_->setBackgroundImage(ui::Image::named("display_image_gradient_back.png"), ui::kStateNormal);
  displayImageButton_->setBackgroundImage(ui::Image::named("display_image_gradient_back_down.png"), ui::kStateHighlighted);
  displayImageButton_->setImageEdgeInsets({15, 14, 15, 16});
  contentView()->addSubview(displayImageButton_);
  contentView()->addSubview(displayImageWell_);
  setAccessoryType(ui::CellAccessory::DisclosureIndicator);
}

// The well is used only to frame the picture. It takes the image, stays hidden, and its background
// image is then scaled to at most 64 by 64 and shown on the button, which is what the user sees
// and taps. If the well yields no framed image, the button's picture is cleared, so a reused cell
// does not keep an old one.
void VLSettingsMyDetailsTableViewCell::setImage(const ui::Image& image) {
  displayImageWell_->setImage(image);
  displayImageWell_->setHidden(true);
  const ui::Image framed = displayImageWell_->backgroundImageForState(ui::kStateNormal);
  displayImageButton_->setImage(framed ? widgets::imageScaledToMaximumSize(framed, {64, 64}) : ui::Image(),
                                ui::kStateNormal);
}

// With a detail text the name sits at 14 and the detail starts right under it at 42, which is 14
// plus 28. Without one the name drops to 26. The choice depends on the detail text, so a change to
// that text needs a new layout pass. In a cell 320 wide the name gets 206 and the detail 196.
void VLSettingsMyDetailsTableViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double w = bounds().width();
  displayImageButton_->setFrame(ui::Rect(-1, -1, 84, 81));
  displayImageWell_->setFrame(ui::Rect(10, 10, 60, 60));
  if (!detailTextLabel()->text().empty()) {
    textLabel()->setFrame(ui::Rect(90, 14, w - 114, 28));
    detailTextLabel()->setFrame(ui::Rect(90, 42, w - 124, 24));
  } else {
    textLabel()->setFrame(ui::Rect(90, 26, w - 114, 28));
  }
}

// ---- the table ----

std::shared_ptr<VLSettingsTabTableViewController> VLSettingsTabTableViewController::initWithStyle(VLSettingsSeams seams) {
  // The observers are added here and not in the constructor, because their weak pointer can be
  // made only once a shared pointer owns the table. Being weak, it lets the table go away while a
  // handler is still registered.
  auto table = std::make_shared<VLSettingsTabTableViewController>(std::move(seams));
  std::weak_ptr<VLSettingsTabTableViewController> weak = table;
  auto& center = fnd::NotificationCenter::defaultCenter();
  table->observers_.emplace_back(center, center.addObserver(messaging::kSelfStatusDidChangeNotification, nullptr,
                                                            [weak](const fnd::Notification&) {
                                                              if (auto self = weak.lock()) self->availabilityDidChange();
                                                            }));
  // Registered without a particular object, so displayImageChanged itself checks whose picture
  // changed.
  table->observers_.emplace_back(center, center.addObserver(messaging::kVLDisplayImageDidChangeNotification, nullptr,
                                                            [weak](const fnd::Notification& note) {
                                                              if (auto self = weak.lock()) self->displayImageChanged(note);
                                                            }));
  return table;
}

VLSettingsTabTableViewController::VLSettingsTabTableViewController(VLSettingsSeams seams)
    : ui::TableViewController(ui::TableViewStyle::Grouped), seams_(std::move(seams)) {
  // The order of these lists is the numbering used everywhere else. Options rows 0 to 3 are the
  // same on both devices. On the phone 4 is Landscape Keyboard, 5 Shake to BUZZ and 6 Sign Out
  // Preference; on the tablet Shake to BUZZ is 4 and Sign Out Preference 5.
  auto l = [](const char* text) { return fnd::localized(text); };
  std::vector<std::string> options = {l("Privacy"), l("Voice Settings"), l("Sort Order"), l("Offline Contacts")};
  if (!widgets::isPad()) options.push_back(l("Landscape Keyboard"));
  options.push_back(l("Shake to BUZZ"));
  options.push_back(l("Sign Out Preference"));
  items_ = {{l("My Details")},
            {l("Available"), l("Busy"), l("Invisible")},
            options,
            {l("Version"), l("Legal"), l("Report Problem"), l("Debug Logs")}};
}

void VLSettingsTabTableViewController::loadView() {
  ui::TableViewController::loadView();
  tableView()->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  // Comes after the base loadView because it reloads the table view made there. It also sets the
  // checked availability row for the first display.
  availabilityDidChange();
  widgets::VLAvailabilityBarController::sharedController();
}

// The footer receives its own copy of the seams, so it works with the same functions as this
// table.
void VLSettingsTabTableViewController::viewDidLoad() { tableView()->setTableFooterView(VLSettingsTabFooterView::init(seams_)); }

void VLSettingsTabTableViewController::viewWillAppear(bool animated) {
  if (!widgets::isPad()) {
    // This tab has no availability bar.
    auto bar = widgets::VLAvailabilityBarController::sharedController();
    bar->setCurrentViewController(nullptr);
    bar->setAvailabilityBar(nullptr);
  }
  ui::TableViewController::viewWillAppear(animated);
}

// The late reload picks up values changed on a pushed screen, such as the sort order, once the
// user is back here. The handle is kept in reloadTimer_, and the weak pointer makes the callback
// do nothing if the table is gone by then.
void VLSettingsTabTableViewController::viewDidAppear(bool) {
  if (widgets::isPad()) setContentSizeForViewInPopover({320, 480});
  std::weak_ptr<VLSettingsTabTableViewController> weak =
      std::static_pointer_cast<VLSettingsTabTableViewController>(shared_from_this());
  reloadTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(250), [weak] {
    if (auto self = weak.lock()) self->tableView()->reloadData();
  });
}

// The tablet turns every way. The phone accepts portrait at any time and the two landscape
// directions only when the allowChatLandscape seam exists and agrees; upside-down portrait is
// refused.
bool VLSettingsTabTableViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  if (widgets::isPad()) return true;
  if (o == ui::InterfaceOrientation::Portrait) return true;
  return seams_.allowChatLandscape && seams_.allowChatLandscape() &&
         (o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight);
}

int VLSettingsTabTableViewController::numberOfSections(ui::TableView&) { return static_cast<int>(items_.size()); }

int VLSettingsTabTableViewController::numberOfRows(ui::TableView&, int section) {
  // A section outside items_ has 0 rows instead of reading past the vector.
  return section >= 0 && section < static_cast<int>(items_.size()) ? static_cast<int>(items_[static_cast<size_t>(section)].size()) : 0;
}

std::optional<std::string> VLSettingsTabTableViewController::titleForHeader(ui::TableView&, int section) {
  static constexpr const char* kHeaders[] = {"My Details", "Availability", "Options", "About"};
  // Debug is tested before the range check and has a fixed title that is not localized. The other
  // sections use their number as the index into kHeaders, so that array must follow the section
  // order.
  if (section == kSectionDebug) return std::string("Debug");
  if (section < 0 || section > kSectionAbout) return std::nullopt;
  return fnd::localized(kHeaders[section]);
}

std::optional<double> VLSettingsTabTableViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
  return ip.section == kSectionMyDetails ? kMyDetailsRowHeight : kRowHeight;
}

// Returns null when the table has no cell to reuse, and the callers then create one. The content
// view's tag is cleared so that a value from the cell's former row does not carry over.
std::shared_ptr<ui::TableViewCell> VLSettingsTabTableViewController::dequeueReusableCellWithIdentifier(
    ui::TableView& tv, const std::string& identifier) {
  auto cell = tv.dequeueReusableCell(identifier);
  if (cell) cell->contentView()->setTag(0);
  return cell;
}

// Only the Sort Order row has such a text. Ordering 0 reads as first name first, and any other
// value as last name first.
std::optional<std::string> VLSettingsTabTableViewController::sortLabelTextForIndexPath(ui::IndexPath ip) const {
  if (ip.section != kSectionOptions || ip.row != kOptionSortOrder) return std::nullopt;
  return fnd::localized(base::VLAppPreferences::sharedPreferences()->contactsSortOrdering() == 0 ? "First, Last"
                                                                                                 : "Last, First");
}

// Makes or reuses a switch row. The handler is added only when the cell is created; adding it on
// each reuse would make one flick of the switch run it several times. As about is captured at that
// moment, an identifier must always be passed with the same about value.
std::shared_ptr<ui::TableViewCell> VLSettingsTabTableViewController::switchCell(ui::TableView& tv, const char* identifier,
                                                                                int tag, bool on, bool about) {
  auto cell = std::dynamic_pointer_cast<VLSwitchTableViewCell>(dequeueReusableCellWithIdentifier(tv, identifier));
  if (!cell) {
    cell = VLSwitchTableViewCell::initWithReuseIdentifier(identifier);
    std::weak_ptr<VLSettingsTabTableViewController> weak =
        std::static_pointer_cast<VLSettingsTabTableViewController>(shared_from_this());
    cell->switchControl()->addTarget(weak_from_this(),
                                     [weak, about](ui::Control& sender, const ui::Event*) {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       auto& control = static_cast<ui::Switch&>(sender);
                                       about ? self->switchValueChangeAbout(control) : self->switchValueChangeOptions(control);
                                     },
                                     ui::kValueChanged);
  }
  // Set on every use, because the tag is how the change handlers know which setting a reused
  // switch now stands for.
  cell->switchControl()->setTag(tag);
  cell->switchControl()->setOn(on);
  return cell;
}

// Picks the cell kind by row: a value cell for Sort Order, switches for the on-off settings and a
// plain cell for rows that open a screen. The row must exist in items_, as the title is read
// without a range check; numberOfRows keeps the table within it.
std::shared_ptr<ui::TableViewCell> VLSettingsTabTableViewController::cellForSectionOptionsAtRow(ui::TableView& tv, int row) {
  auto preferences = base::VLAppPreferences::sharedPreferences();
  const bool pad = widgets::isPad();
  if (row == kOptionSortOrder) {
    auto cell = dequeueReusableCellWithIdentifier(tv, kValueCell);
    if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Value1, kValueCell);
    cell->textLabel()->setText(items_[kSectionOptions][static_cast<size_t>(row)]);
    cell->detailTextLabel()->setText(sortLabelTextForIndexPath({kSectionOptions, row}).value_or(""));
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    cell->setSelectionStyle(ui::CellSelectionStyle::Blue);
    return cell;
  }
  std::shared_ptr<ui::TableViewCell> cell;
  // The tags equal the row numbers, and switchValueChangeOptions relies on that. Row 4 stands for
  // a different setting on each device, so the same tablet test has to be made in both places.
  if (row == kOptionOfflineContacts) cell = switchCell(tv, kOptionsSwitchCell, 3, preferences->displayOfflineContacts(), false);
  if (row == 4) cell = pad ? switchCell(tv, kOptionsSwitchCell, 4, preferences->shakeToBuzz(), false)
                           : switchCell(tv, kOptionsSwitchCell, 4, preferences->allowHorizontalKeyboard(), false);
  if (row == 5 && !pad) cell = switchCell(tv, kOptionsSwitchCell, 5, preferences->shakeToBuzz(), false);
  if (!cell) {
    cell = dequeueReusableCellWithIdentifier(tv, kPlainCell);
    if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kPlainCell);
    // A plain cell may have served an availability row before, and its icon would otherwise
    // remain.
    cell->imageView()->setImage(ui::Image());
    cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    cell->setSelectionStyle(ui::CellSelectionStyle::Blue);
  }
  cell->textLabel()->setText(items_[kSectionOptions][static_cast<size_t>(row)]);
  return cell;
}

std::shared_ptr<ui::TableViewCell> VLSettingsTabTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  if (ip.section == kSectionMyDetails) {
    auto cell = std::dynamic_pointer_cast<VLSettingsMyDetailsTableViewCell>(dequeueReusableCellWithIdentifier(tv, kMyDetailsCell));
    if (!cell) {
      cell = VLSettingsMyDetailsTableViewCell::initWithReuseIdentifier(kMyDetailsCell);
      std::weak_ptr<VLSettingsTabTableViewController> weak =
          std::static_pointer_cast<VLSettingsTabTableViewController>(shared_from_this());
      // Added only to a new cell, so that a reused one opens the status screen once per tap. The
      // weak pointer keeps the cell from holding the table that owns it.
      cell->displayImageButton()->addTarget(weak_from_this(),
                                            [weak](ui::Control&, const ui::Event*) {
                                              if (auto self = weak.lock()) self->displayImageTapped();
                                            },
                                            ui::kTouchUpInside);
    }
    updateMyDetailsTableViewCell(*cell);
    return cell;
  }
  if (ip.section == kSectionAvailability) {
    static constexpr const char* kIcons[] = {"availability_indicator_available.png", "availability_indicator_busy.png",
                                             "availability_indicator_invisible.png"};
    auto cell = dequeueReusableCellWithIdentifier(tv, kPlainCell);
    if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kPlainCell);
    // The clamp keeps both the title and the icon lookup inside their three entries, whatever row
    // is asked for.
    cell->textLabel()->setText(items_[kSectionAvailability][static_cast<size_t>(std::clamp(ip.row, 0, 2))]);
    cell->imageView()->setImage(ui::Image::named(kIcons[std::clamp(ip.row, 0, 2)]));
    cell->setSelectionStyle(ui::CellSelectionStyle::Blue);
    // None is set explicitly, since a reused cell may still show the checkmark or arrow of its
    // former row.
    cell->setAccessoryType(ip.row == presenceState_ ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
    return cell;
  }
  if (ip.section == kSectionOptions) return cellForSectionOptionsAtRow(tv, ip.row);
  if (ip.section == kSectionAbout && ip.row == kAboutVersion) {
    auto cell = dequeueReusableCellWithIdentifier(tv, kValueCell);
    if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Value1, kValueCell);
    cell->textLabel()->setText(items_[kSectionAbout][0]);
    cell->detailTextLabel()->setText(fnd::Bundle::info("CFBundleShortVersionString").toString());
    // Value cells are shared with Sort Order, which shows an arrow and can be selected; both must
    // be switched off for the version row.
    cell->setAccessoryType(ui::CellAccessory::None);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    return cell;
  }
  if (ip.section == kSectionAbout && ip.row == kAboutDebugLogs) {
    // Tag 3 is the one value switchValueChangeAbout reacts to.
    auto cell = switchCell(tv, kAboutSwitchCell, 3, base::VLAppPreferences::sharedPreferences()->debugLogs(), true);
    cell->textLabel()->setText(items_[kSectionAbout][kAboutDebugLogs]);
    return cell;
  }
  auto cell = dequeueReusableCellWithIdentifier(tv, kPlainCell);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kPlainCell);
  // Legal and Report Problem end up here. A row that items_ does not list gets an empty title
  // instead of an access out of range.
  const bool listed = ip.section >= 0 && ip.section < static_cast<int>(items_.size()) && ip.row >= 0 &&
                      ip.row < static_cast<int>(items_[static_cast<size_t>(ip.section)].size());
  cell->textLabel()->setText(listed ? items_[static_cast<size_t>(ip.section)][static_cast<size_t>(ip.row)] : std::string());
  cell->imageView()->setImage(ui::Image());
  cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
  cell->setSelectionStyle(ui::CellSelectionStyle::Blue);
  return cell;
}

// Fills the cell from the user's own contact, both when the row is built and when the picture
// changes. Without a contact the name, detail and picture are all emptied.
void VLSettingsTabTableViewController::updateMyDetailsTableViewCell(VLSettingsMyDetailsTableViewCell& cell) {
  model::VLContactPtr own = seams_.ownContact ? seams_.ownContact() : nullptr;
  const std::string name = own ? own->displayName() : std::string();
  auto account = own ? own->KIMAccount() : nullptr;
  cell.textLabel()->setText(name);
  // The account ID is shown only if it adds something. Name Ann with ID ann7 gives (ann7), while a
  // name that is itself ann7 leaves the detail empty.
  cell.detailTextLabel()->setText(!account || name == account->rawID() ? std::string() : "(" + account->rawID() + ")");
  cell.setImage(seams_.pictureForContact && own ? seams_.pictureForContact(own) : ui::Image());
  // The cell places the name by whether the detail is empty, so new texts need a new layout.
  cell.setNeedsLayout();
}

void VLSettingsTabTableViewController::updateKMSDKLogsTableViewCellDetailedText(ui::TableViewCell& cell) {
  switch (base::VLAppPreferences::sharedPreferences()->KMSDKLogLevel()) {
    case 0: cell.detailTextLabel()->setText("all"); break;
    case 1: cell.detailTextLabel()->setText("vox"); break;
    case 2: cell.detailTextLabel()->setText("off"); break;
    default: break;
  }
}

// Returning no path refuses the selection. Switch rows in the options section do get through, but
// didSelectSectionOptionsAtRow has no action for them, so a tap there only deselects the row.
std::optional<ui::IndexPath> VLSettingsTabTableViewController::willSelectRow(ui::TableView&, ui::IndexPath ip) {
  // The version row is not selectable, nor the switch rows.
  if (ip.section == kSectionAbout && (ip.row == kAboutVersion || ip.row == kAboutDebugLogs)) return std::nullopt;
  return ip;
}

// Without a navigation controller the screen is dropped and nothing happens.
void VLSettingsTabTableViewController::push(std::shared_ptr<ui::ViewController> screen) {
  if (auto navigation = navigationController()) navigation->pushViewController(std::move(screen), true);
}

void VLSettingsTabTableViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  switch (ip.section) {
    case kSectionMyDetails: {
      tv.deselectRow(ip, false);
      model::VLContactPtr own = seams_.ownContact ? seams_.ownContact() : nullptr;
      if (own && seams_.contactDetails) push(seams_.contactDetails(own));
      return;
    }
    case kSectionAvailability: {
      // A missing seam counts as being online. When offline the row is just deselected, so the
      // checkmark, the preference and the sent presence all stay as they were.
      if (!seams_.isNetworkAvailable || seams_.isNetworkAvailable()) {
        presenceState_ = std::clamp(ip.row, 0, 2);
        // Turns the row into the availability code: 0 becomes 1, 1 becomes 3 and 2 becomes 6.
        // availabilityDidChange does the reverse, so the two mappings must be changed together.
        const int32_t availability = presenceState_ == 1 ? 3 : presenceState_ == 2 ? 6 : 1;
        tv.deselectRow(ip, false);
        // Moves the checkmark at once, since cells compare their row with presenceState_.
        tv.reloadData();
        base::VLAppPreferences::sharedPreferences()->setPresenceState(availability);
        // The current status text is sent along with the new availability; otherwise an empty
        // message would go out with it. The message is empty only if there is no status text or no
        // seam to read it.
        std::string message;
        if (seams_.selfStatusFullText) message = seams_.selfStatusFullText().value_or("");
        if (seams_.setPresenceWithMessage) seams_.setPresenceWithMessage(availability, message);
        if (seams_.updateSelfAvailabilityStateOrMessage) seams_.updateSelfAvailabilityStateOrMessage();
      } else {
        tv.deselectRow(ip, false);
      }
      return;
    }
    case kSectionOptions:
      tv.deselectRow(ip, true);
      didSelectSectionOptionsAtRow(ip.row);
      return;
    case kSectionAbout:
      tv.deselectRow(ip, true);
      if (ip.row == kAboutLegal) push(VLSettingsLegalViewController::initWithNibNameBundle());
      if (ip.row == kAboutReportProblem) push(VLSettingsReportProblemViewController::initWithNibNameBundle(seams_));
      return;
    case kSectionDebug:
      tv.deselectRow(ip, true);
      if (ip.row == 0) {
        auto selector = VLValueSelectorViewController::initWithTitle(
            "Server", false, [](int index, const std::optional<std::string>&) {
              base::VLAppPreferences::sharedPreferences()->setServerEnvironment(index);
            });
        // The position in this list is the number stored as the server environment, so reordering
        // or inserting entries would change the meaning of values already saved.
        selector->setItems({"production", "production - ac4", "production - sp2", "stage", "stage - ac4", "stage - sp1",
                            "alpha - ac4", "alpha - sp1", "dev", "qa", "qa-phx", "qa-sea"});
        selector->setSelectedItem(static_cast<int>(base::VLAppPreferences::sharedPreferences()->serverEnvironment()));
        push(selector);
        fnd::UserDefaults::standard().set("fullPresenceState", fnd::Value(0));
      }
      return;
    default:
      return;
  }
}

void VLSettingsTabTableViewController::didSelectSectionOptionsAtRow(int row) {
  // The phone has Landscape Keyboard at row 4, which pushes Sign Out Preference from 5 to 6.
  const int signOutRow = widgets::isPad() ? 5 : 6;
  if (row == kOptionPrivacy) push(VLSettingsPrivacyViewController::init(seams_));
  if (row == kOptionVoiceSettings) {
    // The screen comes from a seam that may be unset or return null, and in either case the tap
    // opens nothing.
    if (auto screen = seams_.voiceSettingsScreen ? seams_.voiceSettingsScreen() : nullptr) push(screen);
  }
  if (row == kOptionSortOrder) push(VLNameOrderingTableViewController::initWithMode(0));
  if (row == signOutRow) {
    auto selector = VLValueSelectorViewController::initWithTitle(
        fnd::localized("Sign Out Preference"), false, [](int index, const std::optional<std::string>&) {
          base::VLAppPreferences::sharedPreferences()->setSignoutPreference(index);
        });
    // The position is stored as the preference and read by the footer's performSignOut as 0 here,
    // 1 everywhere and 2 ask, so this order must not change on its own.
    selector->setItems({fnd::localized("Sign out here"), fnd::localized("Sign out everywhere"),
                        fnd::localized("Ask every time")});
    selector->setSelectedItem(static_cast<int>(base::VLAppPreferences::sharedPreferences()->signoutPreference()));
    push(selector);
  }
}

// Maps the switch's tag back to its setting. The tags are the row numbers given out in
// cellForSectionOptionsAtRow, so tag 4 means the keyboard setting on the phone and the shake
// setting on the tablet.
void VLSettingsTabTableViewController::switchValueChangeOptions(ui::Switch& control) {
  auto preferences = base::VLAppPreferences::sharedPreferences();
  const bool pad = widgets::isPad();
  const int tag = control.tag();
  if (tag == 3) {
    preferences->setDisplayOfflineContacts(control.isOn());
    // Posted after the preference is stored, so that an observer reading it gets the new value.
    fnd::NotificationCenter::defaultCenter().post(kVLContactsSortOrderChangedNotification);
  } else if (tag == 4 && !pad) {
    preferences->setAllowHorizontalKeyboard(control.isOn());
  } else if ((tag == 4 && pad) || (tag == 5 && !pad)) {
    preferences->setShakeToBuzz(control.isOn());
    // Shake-to-edit is set to the opposite of Shake to BUZZ, so that one shake does not trigger
    // both.
    ui::Application::shared().setApplicationSupportsShakeToEdit(!control.isOn());
  }
}

// One switch drives three things: the debug log preference, the call layer's log level and the
// KMSDK level. On gives 0 for both levels, while off gives 6 for the call layer and 2 for KMSDK,
// so the two scales must not be mixed up.
void VLSettingsTabTableViewController::switchValueChangeAbout(ui::Switch& control) {
  if (control.tag() != 3) return;
  auto preferences = base::VLAppPreferences::sharedPreferences();
  preferences->setDebugLogs(control.isOn());
  if (seams_.setCallLayerLogLevel) seams_.setCallLayerLogLevel(control.isOn() ? 0 : 6);
  preferences->setKMSDKLogLevel(control.isOn() ? 0 : 2);
}

// Turns the availability code back into a row: 6 becomes 2, 3 becomes 1, and anything else,
// including a missing seam, becomes 0. Before the view is loaded only the row is remembered, and
// loadView calls this again.
void VLSettingsTabTableViewController::availabilityDidChange() {
  const int32_t availability = seams_.selfAvailabilityState ? seams_.selfAvailabilityState() : 0;
  presenceState_ = availability == 6 ? 2 : availability == 3 ? 1 : 0;
  if (isViewLoaded()) tableView()->reloadData();
}

// Updates just the My Details cell, and only if the notification's object is an identity equal to
// the user's own account. Other contacts' pictures are ignored. When the table has no such cell at
// hand nothing is lost, because cellForRow fetches the picture again when it builds one.
void VLSettingsTabTableViewController::displayImageChanged(const fnd::Notification& note) {
  model::VLContactPtr own = seams_.ownContact ? seams_.ownContact() : nullptr;
  auto account = own ? own->KIMAccount() : nullptr;
  auto identity = std::dynamic_pointer_cast<model::VLIdentity>(note.object);
  if (!account || !identity || !account->isEqual(*identity) || !isViewLoaded()) return;
  if (auto cell = std::dynamic_pointer_cast<VLSettingsMyDetailsTableViewCell>(tableView()->cellForRow({kSectionMyDetails, 0})))
    updateMyDetailsTableViewCell(*cell);
}

// The status screen is a shared instance, so its delegate and hidden presence section are set
// again each time it opens. It is pushed on the tablet and presented modally on the phone, and
// dismissMyStatusTableViewController has to undo it in the matching way.
void VLSettingsTabTableViewController::displayImageTapped() {
  auto screen = contacts::VLMyStatusTableViewController::sharedController();
  screen->setDelegate(std::static_pointer_cast<contacts::VLMyStatusTableViewControllerDelegate>(
      std::static_pointer_cast<VLSettingsTabTableViewController>(shared_from_this())));
  screen->setShowPresenceSection(false);
  if (widgets::isPad()) {
    push(screen);
  } else {
    presentModalViewController(widgets::NavigationController::create(screen), true);
  }
}

// Mirrors displayImageTapped: a pop for the tablet's push, a modal dismissal for the phone.
void VLSettingsTabTableViewController::dismissMyStatusTableViewController(contacts::VLMyStatusTableViewController&) {
  if (widgets::isPad()) {
    if (auto navigation = navigationController()) navigation->popViewController(true);
  } else {
    dismissModalViewController(true);
  }
}

// Stores the value before going back, and returns to this table however many screens lie above it.
// Cancelling takes the same way back without storing anything.
void VLSettingsTabTableViewController::stringFormSaveValue(widgets::VLStringFormViewController&, const std::string& value) {
  base::VLAppPreferences::sharedPreferences()->setVoiceWebappServer(value);
  if (auto navigation = navigationController()) navigation->popToViewController(shared_from_this(), true);
}

void VLSettingsTabTableViewController::stringFormCancelWithAnimation(widgets::VLStringFormViewController&, bool animated) {
  if (auto navigation = navigationController()) navigation->popToViewController(shared_from_this(), animated);
}

// ---- the navigation controller ----

std::shared_ptr<VLSettingsTabNavigationController> VLSettingsTabNavigationController::sharedController() {
  // A reference to the static slot, so the assignment to tab below is what makes the instance
  // shared. The seams are copied when the table is built; a set installed later has no effect on
  // it until resetShared is followed by a new call here.
  auto& tab = sharedSettingsTab();
  if (tab) return tab;
  auto table = VLSettingsTabTableViewController::initWithStyle(settingsSeams());
  table->setTitle(fnd::localized("Settings"));
  if (!widgets::isPad()) {
    auto logo = ui::ImageView::create(ui::Image::named("navigation_logo.png"));
    table->navigationItem()->setTitleView(logo);
  }
  tab = widgets::NavigationController::create<VLSettingsTabNavigationController>(table);
  tab->table_ = table;
  tab->tabBarItem().setImage(ui::Image::named("options-default.png"));
  tab->tabBarItem().setTitle(fnd::localized("Settings"));
  return tab;
}

// Lets a caller ask without creating the controller, which sharedController would do.
bool VLSettingsTabNavigationController::exists() { return sharedSettingsTab() != nullptr; }
// Gives up only the shared reference. A controller that is still held elsewhere lives on, and the
// next sharedController call builds a separate one.
void VLSettingsTabNavigationController::resetShared() { sharedSettingsTab().reset(); }

void VLSettingsTabNavigationController::viewWillAppear(bool animated) {
  auto delegate = base::applicationDelegate();
  // On the phone, if another tab is selected at this point, the stack goes back to the settings
  // table. This happens before the base call and without animation. With no delegate the selected
  // tab is unknown and the stack is left alone.
  if (!widgets::isPad() && delegate && delegate->selectedTabIndex() != kSettingsTabIndex) popToRootViewController(false);
  widgets::NavigationController::viewWillAppear(animated);
}

}  // namespace settings
