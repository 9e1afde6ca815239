/*
 * Folds one contact into another through a chooser and a merge screen. A tap in the chooser opens
 * the merge screen with the tapped contact as the current one and the contact the user started
 * from as the other. The merge screen works out which fields disagree and keeps them, with a
 * preferred contact for each, in a state object that the conflict list edits and the preview
 * reads. Merging hands both contacts and the preferences to the mergeContacts seam, and the result
 * goes to the finish callback. Both contacts must be set before the merge view loads, because
 * loading computes the conflicts.
 */
#include "contacts/vl_contact_merge_view_controller.h"

#include <algorithm>

#include "contacts/vl_contact_detail_cells.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "fnd/bundle.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_im.h"
#include "ui/image_view.h"
#include "ui/navigation_controller.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"

namespace contacts {

namespace {

constexpr const char* kMergeRowIdentifier = "VLMergeConflictCell";
constexpr double kConflictDeselectDelay = 0.3;
constexpr double kPreviewHeaderHeight = 90;

// A null on either side gives false, so two missing identities do not count as the same contact.
// The pointer test comes first and spares the isEqual call when both point to one object.
bool sameContactIdentity(const model::VLIdentityPtr& a, const model::VLIdentityPtr& b) {
  return a && b && (a == b || a->isEqual(*b));
}

// Covers the title and company keys alone; any other key gives an empty string. The display name
// is therefore handled by the callers before they come here.
std::string textForKey(const model::VLContact& contact, const std::string& key) {
  if (key == model::vlci_CorpTitle) return contact.title();
  if (key == model::vlci_CompanyTitle) return contact.organizationName();
  return {};
}

// Copies a list of a derived identity type into a list of base pointers, so that phones, emails
// and IM accounts can go through the same duplicate check in addUniqueValuesFromArray.
template <class T>
std::vector<model::VLIdentityPtr> identityList(const std::vector<std::shared_ptr<T>>& list) {
  return {list.begin(), list.end()};
}

}  // namespace

// ---------------------------------------------------------------- the chooser

VLContactChooserMergeIntoTableViewController::VLContactChooserMergeIntoTableViewController(
    VLContactScreenSeams seams, std::function<void(const model::VLContactPtr&)> finish)
    : VLContactChooserTableViewController(std::move(seams)), finish_(std::move(finish)) {}

// The placeholder is searched for because a translation may put the name anywhere in the title.
// With no contact it is replaced by an empty string, and a title without a placeholder is used as
// it stands.
void VLContactChooserMergeIntoTableViewController::setCurrentContact(model::VLContactPtr contact) {
  currentContact_ = std::move(contact);
  std::string title = fnd::localized("Merge %@ With\u2026");
  const std::string name = currentContact_ ? currentContact_->displayName() : std::string();
  if (auto at = title.find("%@"); at != std::string::npos) title.replace(at, 2, name);
  setTitle(title);
}

// Rebuilds the rows in one of two ways: search text gives a single unnamed section of matches, and
// an empty field gives the full sectioned list. Both leave out the contact being merged and the
// user's own contact, since neither can be a merge target.
void VLContactChooserMergeIntoTableViewController::updateTableViewForSearchString() {
  std::string text = searchField()->text();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const model::VLIdentityPtr merged = currentContact_ ? currentContact_->identity() : nullptr;
  const model::VLIdentityPtr own = ownContactIdentity();
  std::vector<Section> sections;
  // Row -1 means there is nowhere to scroll to. A search leaves it so, and the scroll at the end
  // is skipped.
  removedAt_ = {-1, -1};
  if (!text.empty()) {
    Section found;
    // The limit applies to the search itself, before the two contacts are filtered out, so fewer
    // than kSearchLimit rows can remain even when more matches exist.
    if (seams().identitiesForDisplayNameSearchString)
      for (auto& identity : seams().identitiesForDisplayNameSearchString(text, kSearchLimit))
        if (!sameContactIdentity(identity, merged) && !isOwnContact(identity, own)) found.identities.push_back(identity);
    // Pushed even when nothing matched, so a search without results still has one section, with no
    // rows.
    sections.push_back(std::move(found));
  } else if (seams().allContactsSections) {
    // The loop owns the returned sections, which is why identities can be moved out of them below
    // instead of copied.
    for (model::VLGroupSection& section : seams().allContactsSections()) {
      Section kept{section.name.value_or(std::string()), {}};
      for (auto& identity : section.identities) {
        // Positions are counted in the filtered list, not the source. If two contacts of this
        // letter are already kept, the spot is row 1 of the section about to be pushed. If the
        // merged contact leads its letter and the previous section holds four rows, the spot is
        // row 3 of that section. The previous section cannot be empty, because empty ones are not
        // pushed.
        if (sameContactIdentity(identity, merged)) {
          // The place just before the merged contact.
          if (!kept.identities.empty())
            removedAt_ = {static_cast<int>(sections.size()), static_cast<int>(kept.identities.size()) - 1};
          else if (!sections.empty())
            removedAt_ = {static_cast<int>(sections.size()) - 1, static_cast<int>(sections.back().identities.size()) - 1};
          else
            removedAt_ = {0, 0};
          continue;
        }
        if (!isOwnContact(identity, own)) kept.identities.push_back(std::move(identity));
      }
      // A letter left without contacts shows no header.
      if (!kept.identities.empty()) sections.push_back(std::move(kept));
    }
  }
  // The order matters: the new sections have to be in place before the reload, and the reload has
  // to come before the scroll, because removedAt_ indexes the new rows.
  filtered_ = std::move(sections);
  tableView()->reloadData();
  // Section 0, row 0 is skipped because the list already begins there. The scroll lets the user
  // start near the contact being merged instead of at the top.
  if (removedAt_.row >= 0 && !(removedAt_.section == 0 && removedAt_.row == 0))
    tableView()->scrollToRow(removedAt_, ui::ScrollPosition::Top, false);
}

// Goes from the messenger identity to the contact that holds it, and from there to that contact's
// own identity. The result is null when a seam is unset or a lookup finds nothing, and
// isOwnContact then filters out no row.
model::VLIdentityPtr VLContactChooserMergeIntoTableViewController::ownContactIdentity() const {
  const model::VLIdentityPtr me = seams().messengerMe ? seams().messengerMe() : nullptr;
  const model::VLContactPtr own = me && seams().contactWithIdentity ? seams().contactWithIdentity(me) : nullptr;
  return own ? own->identity() : nullptr;
}

bool VLContactChooserMergeIntoTableViewController::isOwnContact(const model::VLIdentityPtr& identity,
                                                               const model::VLIdentityPtr& own) const {
  // A row's contact holds only the identity it was looked up by, so the
  // user's card is known by its contact identity, not by the messenger ID
  // the card holds.
  if (!own || !identity) return false;
  // The direct comparison settles the simple case without a contact lookup, which otherwise runs
  // once for each candidate row.
  if (sameContactIdentity(identity, own)) return true;
  const model::VLContactPtr contact = seams().contactWithIdentity ? seams().contactWithIdentity(identity) : nullptr;
  return contact && sameContactIdentity(contact->identity(), own);
}

// Needs the controller to be owned by a shared_ptr already, since shared_from_this has nothing to
// share otherwise. The handler captures a weak pointer so that the button does not keep its own
// screen alive.
void VLContactChooserMergeIntoTableViewController::setupBarButtonItems() {
  auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"), ui::BarButtonItemStyle::Bordered);
  std::weak_ptr<VLContactChooserMergeIntoTableViewController> weak =
      std::static_pointer_cast<VLContactChooserMergeIntoTableViewController>(shared_from_this());
  cancel->setTarget(std::weak_ptr<void>(weak.lock()), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->cancelButtonPressed();
  });
  navigationItem()->setLeftBarButtonItem(cancel);
}

// Finishing with the unchanged contact tells the caller which contact to go on with, in the same
// way as a completed merge does.
void VLContactChooserMergeIntoTableViewController::cancelButtonPressed() {
  if (finish_) finish_(currentContact_);
}

// The roles swap here: when the user starts from contact A and taps B, B becomes the current
// contact, whose values win by default, and A becomes the other. A row whose contact cannot be
// found does nothing.
void VLContactChooserMergeIntoTableViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  model::VLIdentityPtr identity = identityAtIndexPath(ip);
  model::VLContactPtr chosen = identity && seams().contactWithIdentity ? seams().contactWithIdentity(identity) : nullptr;
  if (!chosen) return;
  // The callback is copied, not moved, because the user can come back from the merge screen and
  // this chooser's Cancel still needs it.
  auto merge = std::make_shared<VLContactMergeViewController>(seams(), finish_);
  merge->setCurrentContact(chosen);
  merge->setOtherContact(currentContact_);
  if (auto navigation = navigationController()) navigation->pushViewController(merge, true);
}

// ---------------------------------------------------------------- the merge screen

VLContactMergeViewController::VLContactMergeViewController(VLContactScreenSeams seams,
                                                           std::function<void(const model::VLContactPtr&)> finish)
    : seams_(std::move(seams)), state_(std::make_shared<VLContactMergeState>()) {
  // The callback lives in the state next to the contacts and choices. The conflict list and the
  // preview get the same state object, so a choice made in one shows in the other without any
  // message between them.
  state_->finish = std::move(finish);
  // Named for what it does: the details screen below is "Details" already.
  setTitle(fnd::localized("Merge"));
}

// Prefers the coalesced contact for this identity and falls back to the given one when the seam is
// unset or returns null. The conflict list is not recomputed here.
void VLContactMergeViewController::setCurrentContact(const model::VLContactPtr& contact) {
  model::VLContactPtr coalesced =
      contact && seams_.coalescedContactWithIdentity ? seams_.coalescedContactWithIdentity(contact->identity()) : nullptr;
  state_->currentContact = coalesced ? coalesced : contact;
}

// Starts from empty collections, so a second run drops earlier choices. With either contact
// missing there is nothing to compare and both stay empty.
void VLContactMergeViewController::checkForConflicts() {
  state_->conflictKeys.clear();
  state_->preferredContactForConflicts.clear();
  const model::VLContactPtr& target = state_->currentContact;
  const model::VLContactPtr& other = state_->otherContact;
  if (!target || !other) return;
  // Adds the key and its default choice together. The other methods rely on each conflict key
  // having a preferred contact, and the current contact is the default.
  auto conflict = [&](const char* key) {
    state_->conflictKeys.push_back(key);
    state_->preferredContactForConflicts[key] = target;
  };
  // The name: one has a name and the other none, or first or last names differ.
  const bool targetNamed = !target->firstName().empty() || !target->lastName().empty();
  const bool otherNamed = !other->firstName().empty() || !other->lastName().empty();
  // A part missing on one side is no disagreement. "Sam" against "Sam Lee" gives no name conflict:
  // both are named, the first names match, and one last name is empty.
  const bool firstDiffer = !target->firstName().empty() && !other->firstName().empty() &&
                           target->firstName() != other->firstName();
  const bool lastDiffer =
      !target->lastName().empty() && !other->lastName().empty() && target->lastName() != other->lastName();
  if (targetNamed != otherNamed || firstDiffer || lastDiffer) conflict(model::vlci_displayName);
  // The display image never conflicts. Title and company: both set and different.
  for (const char* key : {model::vlci_CorpTitle, model::vlci_CompanyTitle}) {
    // One empty value is no conflict, so "Manager" against nothing is not listed, while "Manager"
    // against "Director" is. The comparison is exact, and a difference in case alone counts.
    const std::string a = textForKey(*target, key), b = textForKey(*other, key);
    if (!a.empty() && !b.empty() && a != b) conflict(key);
  }
}

void VLContactMergeViewController::loadView() {
  const ui::Rect frame = widgets::contentFrameBelowNavigationBar();
  auto root = ui::View::create({0, 0, frame.width(), frame.height()});
  root->setAutoresizingMask(ui::kFlexibleHeight | ui::kFlexibleWidth);
  root->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  auto bar = ui::ImageView::create(ui::Image::named("segmented_control_bg.png"));
  bar->setFrame({0, 0, frame.width(), kSegmentBarHeight});
  bar->setAutoresizingMask(ui::kFlexibleWidth);
  root->addSubview(bar);
  // Has to run before the segmented control is created, because the first segment's title depends
  // on whether there are conflicts.
  checkForConflicts();
  segmentedControl_ = ui::SegmentedControl::create(
      {fnd::localized(hasConflicts() ? "Conflicts" : "No Conflicts"), fnd::localized("Preview")},
      {7, 7, frame.width() - 14, kSegmentBarHeight - 14});
  segmentedControl_->setSegmentedControlStyle(ui::SegmentedControlStyle::Bar);
  segmentedControl_->setAutoresizingMask(ui::kFlexibleWidth);
  std::weak_ptr<VLContactMergeViewController> weak =
      std::static_pointer_cast<VLContactMergeViewController>(shared_from_this());
  segmentedControl_->addTarget(
      std::weak_ptr<void>(weak.lock()),
      [weak](ui::Control&, const ui::Event*) {
        if (auto self = weak.lock()) self->segmentSelected();
      },
      ui::kValueChanged);
  root->addSubview(segmentedControl_);
  // Holds whichever part is showing. It starts below the segment bar and takes the remaining
  // height.
  content_ = ui::View::create({0, kSegmentBarHeight, frame.width(), frame.height() - kSegmentBarHeight});
  content_->setAutoresizingMask(ui::kFlexibleHeight | ui::kFlexibleWidth);
  content_->setAutoresizesSubviews(true);
  root->addSubview(content_);
  setView(root);

  auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"), ui::BarButtonItemStyle::Bordered);
  cancel->setTarget(std::weak_ptr<void>(weak.lock()), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->cancelButtonPressed();
  });
  navigationItem()->setLeftBarButtonItem(cancel);
  // Leaves Cancel as the button that leads back to the chooser.
  navigationItem()->setHidesBackButton(true);
  auto merge = ui::BarButtonItem::withTitle(fnd::localized("Merge"), ui::BarButtonItemStyle::Done);
  merge->setTarget(std::weak_ptr<void>(weak.lock()), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->executeMerge();
  });
  navigationItem()->setRightBarButtonItem(merge);
  showConflictsView();
}

// Swaps the visible part inside content_. The parts are not pushed on a navigation controller, so
// their appearance methods are called by hand, one before and one after the view is added.
void VLContactMergeViewController::showPart(const std::shared_ptr<ui::ViewController>& part) {
  // Iterates over a copy, because removing a view changes the list of subviews being walked.
  for (const auto& child : std::vector<std::shared_ptr<ui::View>>(content_->subviews())) child->removeFromSuperview();
  auto shown = part->view();
  shown->setFrame(content_->bounds());
  shown->setAutoresizingMask(ui::kFlexibleHeight | ui::kFlexibleWidth);
  part->viewWillAppear(false);
  content_->addSubview(shown);
  part->viewDidAppear(false);
}

// The part is created on first use and then kept. Switching segments loses no choice, since the
// choices are in state_ and not in the view.
void VLContactMergeViewController::showConflictsView() {
  if (!conflicts_) conflicts_ = std::make_shared<VLContactMergeConflictViewController>(state_);
  showPart(conflicts_);
}

void VLContactMergeViewController::showPreviewView() {
  if (!preview_) preview_ = std::make_shared<VLContactMergePreviewViewController>(state_);
  // Rebuilds the preview from the present choices before it is shown. Without this it could show
  // picks made before the last visit to the conflict list.
  preview_->segmentWillAppear();
  showPart(preview_);
}

void VLContactMergeViewController::segmentSelected() {
  if (segmentedControl_->selectedSegmentIndex() == 0)
    showConflictsView();
  else
    showPreviewView();
}

// Chooses the starting part on each appearance: the conflict list if there is something to decide,
// otherwise the preview.
void VLContactMergeViewController::viewWillAppear(bool animated) {
  // Forces the view to load, so that segmentedControl_ exists and the conflicts are known before
  // they are used below.
  view();
  if (hasConflicts()) {
    segmentedControl_->setSelectedSegmentIndex(0);
    showConflictsView();
  } else {
    segmentedControl_->setSelectedSegmentIndex(1);
    // With nothing to decide, the first segment stays visible as a "No Conflicts" label but cannot
    // be chosen.
    segmentedControl_->setEnabledForSegment(false, 0);
    showPreviewView();
  }
  ui::ViewController::viewWillAppear(animated);
}

// Sends preferences for conflicting fields only. Conflicts in name and title, for example, give
// four entries: display name, first name, last name and title.
void VLContactMergeViewController::executeMerge() {
  auto& preferred = state_->preferredContactForConflicts;
  const auto& keys = state_->conflictKeys;
  // First and last name follow the name chosen.
  if (std::find(keys.begin(), keys.end(), model::vlci_displayName) != keys.end()) {
    preferred[model::vlci_firstName] = preferred[model::vlci_displayName];
    preferred[model::vlci_lastName] = preferred[model::vlci_displayName];
  }
  // The seam takes a list of pairs, so the preferences are copied out of the map. With no seam
  // set, the current contact is returned as the result.
  std::vector<std::pair<std::string, model::VLContactPtr>> map(preferred.begin(), preferred.end());
  model::VLContactPtr merged = seams_.mergeContacts
                                   ? seams_.mergeContacts(state_->currentContact, state_->otherContact, map)
                                   : state_->currentContact;
  if (state_->finish) state_->finish(merged);
}

// Goes back one screen to the chooser and does not call finish, so the user can pick a different
// contact.
void VLContactMergeViewController::cancelButtonPressed() {
  if (auto navigation = navigationController()) navigation->popViewController(true);
}

// ---------------------------------------------------------------- the conflict list

VLContactMergeConflictViewController::VLContactMergeConflictViewController(std::shared_ptr<VLContactMergeState> state)
    : state_(std::move(state)) {}

// The table exists only if the view was loaded, hence the test. Clearing both links leaves a table
// that outlives this controller with nothing to call.
VLContactMergeConflictViewController::~VLContactMergeConflictViewController() {
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLContactMergeConflictViewController::loadView() {
  // The size is only a start value; showPart resizes the table to the content area.
  tableView_ = ui::TableView::create({0, 0, 320, 323}, ui::TableViewStyle::Grouped);
  auto self = std::static_pointer_cast<VLContactMergeConflictViewController>(shared_from_this());
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  setView(tableView_);
}

std::string VLContactMergeConflictViewController::valueForConflictKey(const model::VLContact& contact,
                                                                       const std::string& key) {
  return key == model::vlci_displayName ? contact.displayName() : textForKey(contact, key);
}

// Reports one section even without conflicts. numberOfRows gives that section no rows, and
// titleForHeader gives it no title.
int VLContactMergeConflictViewController::numberOfSections(ui::TableView&) {
  return std::max<int>(1, static_cast<int>(state_->conflictKeys.size()));
}

// Each conflict is a section of two rows: row 0 shows the current contact's value and row 1 the
// other's. cellForRow and didSelectRow depend on this order.
int VLContactMergeConflictViewController::numberOfRows(ui::TableView&, int section) {
  return section < static_cast<int>(state_->conflictKeys.size()) ? 2 : 0;
}

std::optional<std::string> VLContactMergeConflictViewController::titleForHeader(ui::TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(state_->conflictKeys.size())) return std::nullopt;
  const std::string& key = state_->conflictKeys[static_cast<size_t>(section)];
  if (key == model::vlci_displayName) return fnd::localized("Name");
  if (key == model::vlci_CorpTitle) return fnd::localized("Title");
  if (key == model::vlci_CompanyTitle) return fnd::localized("Company");
  return std::nullopt;
}

std::shared_ptr<ui::TableViewCell> VLContactMergeConflictViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell(kMergeRowIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kMergeRowIdentifier);
  // Guards the index into conflictKeys, which is empty when the single filler section is shown.
  if (ip.section < 0 || ip.section >= static_cast<int>(state_->conflictKeys.size())) return cell;
  const std::string& key = state_->conflictKeys[static_cast<size_t>(ip.section)];
  const model::VLContactPtr& contact = ip.row == 0 ? state_->currentContact : state_->otherContact;
  cell->textLabel()->setText(contact ? valueForConflictKey(*contact, key) : std::string());
  const bool targetWins = state_->preferredContactForConflicts[key] == state_->currentContact;
  // Ticks exactly one row of the pair. If the other contact is preferred, targetWins is false: row
  // 0 compares true with false and gets no tick, row 1 compares false with false and gets it.
  cell->setAccessoryType((ip.row == 0) == targetWins ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  return cell;
}

// Records the choice in the shared state, where the preview and executeMerge find it. Tapping the
// row that is already ticked changes nothing.
void VLContactMergeConflictViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  if (ip.section < 0 || ip.section >= static_cast<int>(state_->conflictKeys.size())) return;
  state_->preferredContactForConflicts[state_->conflictKeys[static_cast<size_t>(ip.section)]] =
      ip.row == 0 ? state_->currentContact : state_->otherContact;
  // The reload moves the tick in both rows of the pair. The tapped row is then selected again and
  // let go after the delay, so the tap stays visible for a moment.
  tv.reloadData();
  tv.selectRow(ip, false);
  // The delayed call holds the table weakly, since the screen may be closed before it runs.
  std::weak_ptr<ui::TableView> weak = std::static_pointer_cast<ui::TableView>(tv.shared_from_this());
  widgets::dispatchAfterDelay(kConflictDeselectDelay, [weak, ip] {
    if (auto table = weak.lock()) table->deselectRow(ip, true);
  });
}

void VLContactMergeConflictViewController::viewWillAppear(bool animated) {
  tableView()->reloadData();
  ui::ViewController::viewWillAppear(animated);
}

// ---------------------------------------------------------------- the preview

VLContactMergePreviewViewController::VLContactMergePreviewViewController(std::shared_ptr<VLContactMergeState> state)
    : state_(std::move(state)) {
  setTitle(fnd::localized("Preview"));
}

VLContactMergePreviewViewController::~VLContactMergePreviewViewController() {
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLContactMergePreviewViewController::loadView() {
  tableView_ = ui::TableView::create({0, 0, 320, 323}, ui::TableViewStyle::Grouped);
  tableView_->setRowHeight(kRowHeight);
  auto self = std::static_pointer_cast<VLContactMergePreviewViewController>(shared_from_this());
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  auto header = ui::View::create({0, 0, 320, kPreviewHeaderHeight});
  imageWell_ = VLDisplayImageWell::create({10, 10, 64, 64});
  header->addSubview(imageWell_);
  // The labels start at 84, which is the image's left edge of 10, its width of 64 and a gap of 10.
  // A width of 226 ends them at 310 and leaves a margin of 10 in the 320 header.
  nameLabel_ = ui::Label::create({84, 10, 226, 22});
  nameLabel_->setFont(ui::Font::boldSystem(16));
  titleLabel_ = ui::Label::create({84, 34, 226, 18});
  companyLabel_ = ui::Label::create({84, 54, 226, 18});
  for (const auto& label : {nameLabel_, titleLabel_, companyLabel_}) {
    label->setBackgroundColor(ui::Color::clear());
    if (label != nameLabel_) label->setFont(ui::Font::system(14));
    header->addSubview(label);
  }
  tableView_->setTableHeaderView(header);
  setView(tableView_);
}

// The view is loaded first because the labels and the table are created in loadView.
void VLContactMergePreviewViewController::segmentWillAppear() {
  view();
  updateConflictsDisplay();
  updatePreviewTable();
}

// A field in conflict shows the preferred contact's value in blue; any other shows the current
// contact's value in gray. The color marks what the user's choice decides.
void VLContactMergePreviewViewController::displayValueForConflictKey(const std::string& key, ui::Label& label) {
  const auto& keys = state_->conflictKeys;
  const model::VLContactPtr& target = state_->currentContact;
  const model::VLContactPtr& other = state_->otherContact;
  auto value = [&](const model::VLContactPtr& contact) {
    if (!contact) return std::string();
    return key == model::vlci_displayName ? contact->displayName() : textForKey(*contact, key);
  };
  std::string text;
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
    text = value(state_->preferredContactForConflicts[key]);
    label.setTextColor(widgets::Colors::attentionBlueTextColor());
  } else {
    text = value(target);
    label.setTextColor(ui::Color::gray());
  }
  // Fills a gap from the other contact. If the current contact has no title and the other is
  // "Manager", there is no conflict and "Manager" appears in gray.
  if (text.empty()) text = value(other);
  label.setText(text);
}

void VLContactMergePreviewViewController::updateConflictsDisplay() {
  view();
  displayValueForConflictKey(model::vlci_displayName, *nameLabel_);
  displayValueForConflictKey(model::vlci_CorpTitle, *titleLabel_);
  displayValueForConflictKey(model::vlci_CompanyTitle, *companyLabel_);
}

// Appends the identities not yet listed, so the first of two equal ones stays. Adding {B, C} to
// {A, B} gives {A, B, C}. Nulls are skipped, and repeats within a single source list are dropped
// too.
void VLContactMergePreviewViewController::addUniqueValuesFromArray(const std::vector<model::VLIdentityPtr>& from,
                                                                   std::vector<model::VLIdentityPtr>& to) {
  for (const auto& identity : from) {
    if (!identity) continue;
    const bool listed = std::any_of(to.begin(), to.end(), [&](const model::VLIdentityPtr& held) {
      return held && (held == identity || held->isEqual(*identity));
    });
    if (!listed) to.push_back(identity);
  }
}

void VLContactMergePreviewViewController::updatePreviewTable() {
  phones_.clear();
  emails_.clear();
  ims_.clear();
  // The current contact goes first, so its entries lead each list, and where both contacts hold an
  // equal identity its copy, with its label, is the one shown.
  for (const auto& contact : {state_->currentContact, state_->otherContact}) {
    if (!contact) continue;
    addUniqueValuesFromArray(identityList(contact->phoneNumbers()), phones_);
    addUniqueValuesFromArray(identityList(contact->emailAddresses()), emails_);
    addUniqueValuesFromArray(identityList(contact->IMAccounts()), ims_);
  }
  // Only lists with entries get a section, so section numbers are not fixed. Without phone
  // numbers, section 0 holds the email addresses.
  sectionTypes_.clear();
  if (!phones_.empty()) sectionTypes_.push_back(kPhoneNumbers);
  if (!emails_.empty()) sectionTypes_.push_back(kEmailAddresses);
  if (!ims_.empty()) sectionTypes_.push_back(kIMAccounts);
  tableView()->reloadData();
}

// Maps a table section to its list through sectionTypes_. Null covers the filler section shown
// when both contacts have nothing to list, and callers must test for it.
const std::vector<model::VLIdentityPtr>* VLContactMergePreviewViewController::listForSection(int section) const {
  if (section < 0 || section >= static_cast<int>(sectionTypes_.size())) return nullptr;
  switch (sectionTypes_[static_cast<size_t>(section)]) {
    case kPhoneNumbers: return &phones_;
    case kEmailAddresses: return &emails_;
    case kIMAccounts: return &ims_;
    default: return nullptr;
  }
}

int VLContactMergePreviewViewController::numberOfSections(ui::TableView&) {
  return std::max<int>(1, static_cast<int>(sectionTypes_.size()));
}

int VLContactMergePreviewViewController::numberOfRows(ui::TableView&, int section) {
  const auto* list = listForSection(section);
  return list ? static_cast<int>(list->size()) : 0;
}

std::shared_ptr<ui::TableViewCell> VLContactMergePreviewViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<VLFavoritableTableViewCell>(
      tv.dequeueReusableCell(kVLFavoritableTableViewCellIdentifier));
  if (!cell) cell = VLFavoritableTableViewCell::create();
  // Cells are reused, so the indicator and label color are set each time.
  cell->setDisplaysFavoritedIndicator(false);
  cell->setLabelTextColor(ui::Color::gray());
  const auto* list = listForSection(ip.section);
  // This test also protects the sectionTypes_ lookup below, because a list is found only for a
  // valid section.
  if (!list || ip.row < 0 || static_cast<size_t>(ip.row) >= list->size()) return cell;
  const model::VLIdentityPtr& identity = (*list)[static_cast<size_t>(ip.row)];
  switch (sectionTypes_[static_cast<size_t>(ip.section)]) {
    case kPhoneNumbers: {
      auto phone = std::dynamic_pointer_cast<model::VLIdentityTelephone>(identity);
      // The formatted number needs the telephone type; an identity of another type shows its raw
      // ID.
      cell->setValue(phone ? phone->prettyFormattedNumber() : identity->rawID());
      cell->setLabel(VLContactDetailsViewController::phoneLabelText(identity->label()));
      break;
    }
    case kEmailAddresses:
      cell->setValue(identity->rawID());
      cell->setLabel(VLContactDetailsViewController::emailLabelText(identity->label()));
      break;
    // IM accounts are labeled with the name of their network instead of the identity's own label.
    default: {
      auto im = std::dynamic_pointer_cast<model::VLIdentityIM>(identity);
      cell->setValue(identity->rawID());
      cell->setLabel(im ? im->networkDisplayName() : std::string());
    }
  }
  return cell;
}

void VLContactMergePreviewViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) { tv.deselectRow(ip, true); }

// Refreshes only the header labels. The table rows were already rebuilt by segmentWillAppear,
// which showPreviewView calls before showing this part.
void VLContactMergePreviewViewController::viewWillAppear(bool animated) {
  updateConflictsDisplay();
  ui::ViewController::viewWillAppear(animated);
}

}  // namespace contacts
