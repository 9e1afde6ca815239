// The Voice Settings screen: its table, taps, typed numbers and the
// account's reports.
#include "calls/kvoice_account_table_view_controller.h"

#include "base/application_delegate.h"
#include "base/session_logger.h"
#include "calls/call_environment.h"
#include "calls/kmedia_controller.h"
#include "calls/kmedia_errors.h"
#include "calls/voice_responder_additions.h"
#include "fnd/bundle.h"
#include "ui/application.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"

namespace calls {

// Each function looks up the app's state when it is called, not when the seams are made. The
// screen itself reads the account once, in its constructor, and the feature bits once, in
// initWithStyle.
KVoiceAccountSeams KVoiceAccountSeams::defaultSeams() {
  KVoiceAccountSeams seams;
  seams.isNetworkAvailable = [] {
    auto app = base::applicationDelegate();
    // With no application delegate the network counts as available.
    return !app || app->isNetworkAvailable();
  };
  // The remote feature bits the call layer's environment reads.
  seams.features = [] {
    const auto& bits = CallEnvironment::current().remoteFeatureBits;
    // An environment without a feature function yields no bits, so the phone-call sections are
    // left out.
    return bits ? bits() : uint32_t{0};
  };
  // The account in the shared media controller's account slot.
  seams.userAccount = [] {
    // The cast gives null when the slot holds a different kind of account, and the screen then
    // runs without one.
    return std::dynamic_pointer_cast<KMediaAccount>(KMediaController::sharedController()->userAccount());
  };
  return seams;
}

std::shared_ptr<KVoiceAccountTableRow> KVoiceAccountTableRow::rowWithName(std::string name, bool selected) {
  return std::make_shared<KVoiceAccountTableRow>(std::move(name), selected);
}

std::shared_ptr<KVoiceAccountTableSection> KVoiceAccountTableSection::sectionWithNameSectionIdRows(
    std::string name, int sectionId, std::vector<KVoiceAccountTableRowPtr> rows) {
  return std::make_shared<KVoiceAccountTableSection>(std::move(name), sectionId, std::move(rows));
}

// ---- creation and release ----

std::shared_ptr<KVoiceAccountTableViewController> KVoiceAccountTableViewController::initWithStyle(
    KVoiceAccountSeams seams) {
  // Creation takes two steps because the delegate and the observers need weak pointers to the
  // screen, and those exist only once a shared pointer owns it. A screen made through the
  // constructor alone has no sections and hears nothing from the account.
  auto screen = std::make_shared<KVoiceAccountTableViewController>(std::move(seams));
  const bool phoneCalls = screen->seams_.features && (screen->seams_.features() & kVoicePhoneCallsFeature) != 0;
  if (auto& account = screen->accountInfo_) {
    account->setDelegate(std::weak_ptr<KMediaAccountDelegate>(screen));
    screen->startObservingAccount();
  }
  // The sections must exist before the updates below, which look them up by id and do nothing if
  // they are absent.
  screen->buildSections(phoneCalls);
  if (auto& account = screen->accountInfo_) {
    // Observers report later changes only, so the account's present values are copied in once
    // here. Balance and forwarding are skipped without phone calls because their sections were not
    // built.
    if (phoneCalls) screen->updateCallForwardingInfo(account->callForwardingInfo());
    screen->updateVoicemailInfo(account->voicemailInfo());
    if (phoneCalls) screen->updateCallvaneBalance(account->balanceString());
  }
  return screen;
}

KVoiceAccountTableViewController::KVoiceAccountTableViewController(KVoiceAccountSeams seams)
    : ui::TableViewController(ui::TableViewStyle::Grouped), seams_(std::move(seams)) {
  setTitle(fnd::localized("Voice Settings"));
  // The account may be null. The table then keeps its starting rows, and taps send nothing to an
  // account.
  if (seams_.userAccount) accountInfo_ = seams_.userAccount();
}

KVoiceAccountTableViewController::~KVoiceAccountTableViewController() {
  if (!accountInfo_) return;
  // The tokens were collected by startObservingAccount. The account can outlive this screen, so
  // its handlers are taken out here.
  for (auto token : observations_) accountInfo_->removeObserver(token);
  // Only this screen's own (now expired) delegation is cleared: a newer
  // screen on the same account keeps hearing of failures.
  if (!accountInfo_->delegate()) accountInfo_->setDelegate({});
}

// Each handler reads the current value from the account and passes it to the matching update
// method. The account keeps the handlers and the screen keeps the account, so a strong capture
// would form a cycle and the destructor would not run.
void KVoiceAccountTableViewController::startObservingAccount() {
  std::weak_ptr<KVoiceAccountTableViewController> weak =
      std::static_pointer_cast<KVoiceAccountTableViewController>(shared_from_this());
  observations_.push_back(accountInfo_->addObserverForKey("callForwardingInfo", [weak] {
    if (auto self = weak.lock()) self->updateCallForwardingInfo(self->accountInfo_->callForwardingInfo());
  }));
  observations_.push_back(accountInfo_->addObserverForKey("voicemailInfo", [weak] {
    if (auto self = weak.lock()) self->updateVoicemailInfo(self->accountInfo_->voicemailInfo());
  }));
  observations_.push_back(accountInfo_->addObserverForKey("balanceString", [weak] {
    if (auto self = weak.lock()) self->updateCallvaneBalance(self->accountInfo_->balanceString());
  }));
}

// Table positions depend on the features: with phone calls the order is balance 0, voicemail 1,
// forwarding 2, and without them voicemail is section 0. Code must therefore go by sectionId, not
// by index. The last row of the voicemail and forwarding sections is the "Add New..." row, and the
// updates and taps rely on it staying last.
void KVoiceAccountTableViewController::buildSections(bool phoneCalls) {
  auto addNew = [] { return KVoiceAccountTableRow::rowWithName(fnd::localized("Add New...")); };
  if (phoneCalls) {
    sections_.push_back(KVoiceAccountTableSection::sectionWithNameSectionIdRows(
        fnd::localized("Callvane Balance"), kBalanceSection,
        {KVoiceAccountTableRow::rowWithName(fnd::localized("$0.00"))}));
  }
  sections_.push_back(KVoiceAccountTableSection::sectionWithNameSectionIdRows(fnd::localized("Voicemail To:"),
                                                                              kVoicemailSection, {addNew()}));
  if (phoneCalls) {
    // Row 0 is the fixed choice for no forwarding and starts out checked. Numbers are later put
    // between it and the last row.
    sections_.push_back(KVoiceAccountTableSection::sectionWithNameSectionIdRows(
        fnd::localized("Forward Calls:"), kForwardingSection,
        {KVoiceAccountTableRow::rowWithName(fnd::localized("Do not forward Calls"), true), addNew()}));
  }
}

// Gives null for a section that was not built, so callers must test the result.
KVoiceAccountTableSectionPtr KVoiceAccountTableViewController::sectionWithId(int sectionId) const {
  for (const auto& section : sections_) {
    if (section->sectionId == sectionId) return section;
  }
  return nullptr;
}

// Turns a table position into a section. Both ends are checked before the cast, since a negative
// index would become a huge unsigned one.
KVoiceAccountTableSectionPtr KVoiceAccountTableViewController::sectionAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= sections_.size()) return nullptr;
  return sections_[static_cast<size_t>(index)];
}

// ---- the rows follow the account ----

void KVoiceAccountTableViewController::updateCallvaneBalance(const std::string& balance) {
  // Shown at the table's next reload.
  auto section = sectionWithId(kBalanceSection);
  if (section && !section->rows().empty()) section->rows().front()->setName(balance);
}

void KVoiceAccountTableViewController::updateVoicemailInfo(const fnd::Array& info) {
  auto section = sectionWithId(kVoicemailSection);
  if (!section || section->rows().empty()) return;
  auto& rows = section->rows();
  // The "Add New..." row is held aside while the list is rebuilt and then put back at the end. Two
  // addresses give three rows, and an empty list leaves just this one.
  KVoiceAccountTableRowPtr addNew = rows.back();
  rows.clear();
  for (const fnd::Value& entry : info) {
    const fnd::Dict* fields = entry.asDict();
    // An entry that is not a dictionary is skipped without giving up the rest.
    if (!fields) continue;
    rows.push_back(KVoiceAccountTableRow::rowWithName(fields->get(KMediaAccount::kVoicemailInfoEmailKey).toString(),
                                                      fields->get(KMediaAccount::kVoicemailInfoSelectedKey).toBool()));
  }
  rows.push_back(addNew);
  reloadTableIfLoaded();
}

void KVoiceAccountTableViewController::updateCallForwardingInfo(const fnd::Dict& info) {
  auto section = sectionWithId(kForwardingSection);
  // The fixed first and last rows must both be there. With a single row, the erase range below
  // would start after its own end.
  if (!section || section->rows().size() < 2) return;
  auto& rows = section->rows();
  if (info.get(KMediaAccount::kCallForwardingInfoFlagKey).toBool()) {
    const std::string number = info.get(KMediaAccount::kCallForwardingInfoNumberKey).toString();
    bool matched = false;
    for (const auto& row : rows) {
      // Compares by exact text and also clears the mark on rows that differ, including the first
      // one. A number already listed is checked again, not added twice.
      row->setSelected(row->name() == number);
      matched = matched || row->isSelected();
    }
    // A number not yet listed goes in just before the last row. With the rows "Do not forward
    // Calls", 5550100 and "Add New...", a report of 5550199 makes it the third of four rows and
    // the only checked one.
    if (!matched) rows.insert(rows.end() - 1, KVoiceAccountTableRow::rowWithName(number, true));
  } else {
    // With forwarding off, everything between the first and last rows goes. With just those two
    // rows the range is empty and nothing is erased.
    rows.erase(rows.begin() + 1, rows.end() - 1);
    rows.front()->setSelected(true);
  }
  reloadTableIfLoaded();
}

void KVoiceAccountTableViewController::reloadTableIfLoaded() {
  // Before the view is loaded only the rows change, and the table reads them when it is first
  // filled.
  if (isViewLoaded()) tableView()->reloadData();
}

bool KVoiceAccountTableViewController::isNetworkAvailable() const {
  // A missing network function counts as being online.
  return !seams_.isNetworkAvailable || seams_.isNetworkAvailable();
}

void KVoiceAccountTableViewController::refreshSettings() {
  // Nothing is updated here. Changed values reach the rows through the observers on the account.
  if (accountInfo_ && isNetworkAvailable()) accountInfo_->refreshSettings();
}

// ---- table ----

int KVoiceAccountTableViewController::numberOfSections(ui::TableView&) { return static_cast<int>(sections_.size()); }

int KVoiceAccountTableViewController::numberOfRows(ui::TableView&, int section) {
  auto s = sectionAt(section);
  return s ? static_cast<int>(s->rows().size()) : 0;
}

std::optional<std::string> KVoiceAccountTableViewController::titleForHeader(ui::TableView&, int section) {
  auto s = sectionAt(section);
  if (!s) return std::nullopt;
  return s->name();
}

std::shared_ptr<ui::TableViewCell> KVoiceAccountTableViewController::dequeueReusableCellWithIdentifier(
    ui::TableView& tv, const std::string& identifier) {
  auto cell = tv.dequeueReusableCell(identifier);
  // A recycled cell may still carry the tag from its last use. The result is null when there is
  // nothing to reuse, and cellForRow then creates a cell.
  if (cell) cell->setTag(0);
  return cell;
}

std::shared_ptr<ui::TableViewCell> KVoiceAccountTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto section = sectionAt(ip.section);
  if (!section || ip.row < 0 || static_cast<size_t>(ip.row) >= section->rows().size()) return nullptr;
  const auto& row = section->rows()[static_cast<size_t>(ip.row)];
  // Only the last row of the forwarding section can be typed into: with three rows that is row 2,
  // as 2 + 1 equals 3. The last voicemail row stays an ordinary cell, because tapping it opens a
  // web page.
  const bool editable =
      section->sectionId == kForwardingSection && static_cast<size_t>(ip.row) + 1 == section->rows().size();
  if (editable) {
    auto cell = std::dynamic_pointer_cast<AddNewTableViewCell>(dequeueReusableCellWithIdentifier(tv, kAddNewCellIdentifier));
    if (!cell) {
      // Copied before it is moved into the cell, so the screen keeps its own function for later
      // checks.
      std::function<bool()> network = seams_.isNetworkAvailable;
      cell = AddNewTableViewCell::initWithStyleReuseIdentifier(ui::CellStyle::Default, kAddNewCellIdentifier,
                                                               std::move(network));
    }
    // Set on recycled cells too, so that the end of an edit is reported to this screen. The weak
    // pointer keeps a cell from holding the screen alive.
    cell->setDelegate(std::weak_ptr<EditableTableViewCellDelegate>(
        std::static_pointer_cast<KVoiceAccountTableViewController>(shared_from_this())));
    cell->textField()->traits().autocapitalization = ui::Autocapitalization::None;
    cell->textField()->setText(row->name());
    cell->setAccessoryType(ui::CellAccessory::None);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    return cell;
  }
  auto cell = dequeueReusableCellWithIdentifier(tv, kOrdinaryCellIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kOrdinaryCellIdentifier);
  cell->textLabel()->setText(row->name());
  // Every property is set in both directions, since a recycled cell may still show the check mark
  // or image of another row.
  cell->setAccessoryType(row->isSelected() ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
  cell->imageView()->setImage(ui::Image());
  return cell;
}

void KVoiceAccountTableViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  auto section = sectionAt(ip.section);
  if (!section || ip.row < 0 || static_cast<size_t>(ip.row) >= section->rows().size()) return;
  // Offline, a tap only loses its highlight and no request goes to the account.
  if (!isNetworkAvailable()) {
    tv.deselectRow(ip, true);
    return;
  }
  // Taken as a copy: a change reported by the account during the calls below could rebuild the
  // rows and destroy the original string.
  const std::string name = section->rows()[static_cast<size_t>(ip.row)]->name();
  const bool last = static_cast<size_t>(ip.row) + 1 == section->rows().size();
  switch (section->sectionId) {
    case kForwardingSection:
      // The check mark moves when the account reports the server's answer.
      if (last || !accountInfo_) return;
      // Row 0 is "Do not forward Calls" and passes false, while any number row passes true along
      // with its number.
      accountInfo_->setForwardIncomingCallsWithNumber(ip.row != 0, name);
      return;
    case kVoicemailSection:
      // The last row holds no address, so it leads to the profile page. Any other row's name is
      // itself the address to select.
      if (last) {
        tv.deselectRow(ip, true);
        ui::Application::shared().openURL(fnd::Bundle::localized(kVoiceProfileEmailPage, "URLs", kVoiceProfileEmailPage));
      } else if (accountInfo_) {
        accountInfo_->setVoicemailEmail(name);
      }
      return;
    default:
      // The balance row has no action, so its highlight is simply removed.
      tv.deselectRow(ip, true);
      return;
  }
}

// ---- the editable row ----

std::optional<bool> KVoiceAccountTableViewController::cellShouldBeginEditing(EditableTableViewCell&) {
  auto tv = tableView();
  // Clears a row still highlighted from an earlier tap before typing begins.
  if (auto selected = tv->indexPathForSelectedRow()) tv->deselectRow(*selected, true);
  return true;
}

void KVoiceAccountTableViewController::cellDidEndEditing(EditableTableViewCell& cell) {
  const std::string text = cell.editableText().value_or(std::string());
  // An edit left empty sends nothing, so it cannot switch forwarding to a blank number.
  if (text.empty() || !accountInfo_ || !isViewLoaded()) return;
  auto ip = tableView()->indexPathForCell(cell);
  // The section comes from the cell's present place in the table. If the table cannot place the
  // cell, no request is sent.
  auto section = ip ? sectionAt(ip->section) : nullptr;
  if (!section) return;
  // A typed number also turns forwarding on. No row is added here: updateCallForwardingInfo does
  // that once the account reports the number.
  if (section->sectionId == kForwardingSection) accountInfo_->setForwardIncomingCallsWithNumber(true, text);
  if (section->sectionId == kVoicemailSection) accountInfo_->setVoicemailEmail(text);
}

// ---- the account's failures ----

void KVoiceAccountTableViewController::mediaAccountDidFailUpdatingWithError(KMediaAccount& account,
                                                                           const fnd::ErrorPtr& error) {
  // An error naming a section puts that section back to the account's values.
  const std::string* context = error ? error->userInfo().get(kKMediaErrorContextKey).asString() : nullptr;
  // The rows are restored before the check for a loaded view, so they are right even if the screen
  // is shown later. A null error, or one without a known context, leaves the rows alone.
  if (context && *context == KMediaAccount::kCallForwardingInfoErrorContext) {
    updateCallForwardingInfo(account.callForwardingInfo());
  } else if (context && *context == KMediaAccount::kVoicemailInfoErrorContext) {
    updateVoicemailInfo(account.voicemailInfo());
  }
  // Without a loaded view there is nothing to present the error on, so it goes to the session log
  // instead.
  if (!isViewLoaded()) {
    KM_SESSION_LOG(2, "Voice Settings not shown; error not reported: ", error ? error->description() : std::string());
    return;
  }
  reportError(*view(), error);
}

// ---- appearance ----

void KVoiceAccountTableViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  view()->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  auto refresh = ui::BarButtonItem::withSystemItem(static_cast<int>(ui::SystemItem::Refresh));
  std::weak_ptr<KVoiceAccountTableViewController> weak =
      std::static_pointer_cast<KVoiceAccountTableViewController>(shared_from_this());
  // The button belongs to this screen's navigation item, so a strong capture in its action would
  // keep the screen alive.
  refresh->setTarget(weak_from_this(), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->refreshSettings();
  });
  navigationItem()->setRightBarButtonItem(refresh);
}

void KVoiceAccountTableViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  auto navigation = navigationController();
  // Remembers whether the bar was hidden on arrival, so that viewWillDisappear hides it again only
  // in that case. Without a navigation controller the flag is false, which also keeps the next
  // line from using a null pointer.
  navigationBarHidden_ = navigation && navigation->isNavigationBarHidden();
  if (navigationBarHidden_) navigation->setNavigationBarHidden(false, true);
}

void KVoiceAccountTableViewController::viewWillDisappear(bool animated) {
  ui::TableViewController::viewWillDisappear(animated);
  auto navigation = navigationController();
  // The controller is looked up and tested again, because the screen may have left it since it
  // appeared.
  if (navigationBarHidden_ && navigation) navigation->setNavigationBarHidden(true, true);
}

void KVoiceAccountTableViewController::viewDidAppear(bool animated) {
  ui::TableViewController::viewDidAppear(animated);
  // On a pad the screen can sit in a popover, which takes its size from this value.
  if (widgets::isPad()) setContentSizeForViewInPopover({320, 480});
}

}  // namespace calls
