/*
 * Shows contacts in a table under a search field, either as named sections or as one flat list of
 * matches. Typing, like each appearance, leads to updateTableViewForSearchString, which fills
 * filtered_ from the seams and reloads the table; the data source methods then read filtered_. The
 * seams are functions supplied from outside, and each is tested before use, so one that isn't set
 * yields no rows or an empty name. While the search field is being edited, the table gives up the
 * keyboard's height at its bottom.
 */
#include "contacts/vl_contact_chooser_table_view_controller.h"

#include <algorithm>
#include <cctype>

#include "fnd/run_loop.h"
#include "ui/keyboard.h"
#include "widgets/device_additions.h"
#include "widgets/keyboard_listener.h"

namespace contacts {

namespace {

constexpr const char* kChooserRowIdentifier = "VLContactChooserCell";

// Built once and shared: A to Z at positions 0 to 25 and # at 26. sectionForSectionIndexTitle
// compares these positions, so the order matters.
const std::vector<std::string>& indexTitles() {
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> made;
    for (char c = 'A'; c <= 'Z'; ++c) made.emplace_back(1, c);
    made.emplace_back("#");
    return made;
  }();
  return titles;
}

}  // namespace

VLContactChooserTableViewController::VLContactChooserTableViewController(VLContactScreenSeams seams)
    : seams_(std::move(seams)) {}

VLContactChooserTableViewController::~VLContactChooserTableViewController() {
  // The views are null if loadView never ran. If they outlive the screen, clearing the pointers
  // keeps them from calling back into it.
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
  if (searchField_) searchField_->setDelegate({});
}

void VLContactChooserTableViewController::loadView() {
  const ui::Rect content = widgets::contentFrameBelowNavigationBar();
  auto root = ui::View::create({0, 0, content.width(), content.height()});
  root->setAutoresizingMask(ui::kFlexibleHeight);
  const ui::Rect bounds = root->bounds();
  auto self = std::static_pointer_cast<VLContactChooserTableViewController>(shared_from_this());
  searchField_ = toolkit::VFSemiTransparentSearchField::create({0, 0, bounds.width(), kSearchFieldHeight});
  searchField_->traits().autocapitalization = ui::Autocapitalization::None;
  searchField_->traits().autocorrection = ui::Autocorrection::No;
  // The casts pick one base class each, since the screen serves as delegate of both views and as
  // data source. shared_from_this above requires that a shared_ptr owns it.
  searchField_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(self));
  tableView_ = ui::TableView::create({0, kSearchFieldHeight, bounds.width(), bounds.height() - kSearchFieldHeight},
                                     ui::TableViewStyle::Plain);
  tableView_->setAutoresizingMask(ui::kFlexibleHeight);
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  root->addSubview(tableView_);
  root->addSubview(searchField_);
  setView(root);

  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLContactChooserTableViewController> weak = self;
  // Limited to this search field, so typing in other fields causes no rebuild. The queued work
  // carries no text: it reads the field when it runs, so after quick typing even an early rebuild
  // uses the latest text.
  textChanges_ = fnd::ObserverHandle(
      center, center.addObserver(ui::kTextFieldTextDidChangeNotification, searchField_.get(), [weak](const fnd::Notification&) {
        // Rebuilt on the main run loop, without holding up the typing.
        fnd::RunLoop::main().perform([weak] {
          if (auto chooser = weak.lock()) chooser->updateTableViewForSearchString();
        });
      }));
  setupBarButtonItems();
}

void VLContactChooserTableViewController::updateTableViewForSearchString() {
  view();
  std::string text = searchField_->text();
  // Taking unsigned char keeps bytes above 127 within the range tolower accepts; a negative char
  // would be undefined behaviour.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<Section> sections;
  if (!text.empty()) {
    // Matches go into one section without a name, even when there are none, so a search shows
    // neither a header nor the letter index.
    Section found;
    if (seams_.identitiesForDisplayNameSearchString) found.identities = seams_.identitiesForDisplayNameSearchString(text, kSearchLimit);
    // Holds the limit even if the seam returns more than it was asked for.
    if (found.identities.size() > static_cast<size_t>(kSearchLimit)) found.identities.resize(kSearchLimit);
    sections.push_back(std::move(found));
  } else if (seams_.allContactsSections) {
    for (model::VLGroupSection& section : seams_.allContactsSections())
      sections.push_back({section.name.value_or(std::string()), std::move(section.identities)});
  }
  // Must be replaced before the reload, because the table's questions are answered from filtered_.
  filtered_ = std::move(sections);
  tableView_->reloadData();
}

model::VLIdentityPtr VLContactChooserTableViewController::identityAtIndexPath(ui::IndexPath ip) const {
  // Negative values are ruled out before the casts, which would turn them into huge indexes. A
  // path outside the current list gives null, and cellForRow then shows an empty name.
  if (ip.section < 0 || ip.row < 0 || static_cast<size_t>(ip.section) >= filtered_.size()) return nullptr;
  const auto& identities = filtered_[static_cast<size_t>(ip.section)].identities;
  return static_cast<size_t>(ip.row) < identities.size() ? identities[static_cast<size_t>(ip.row)] : nullptr;
}

int VLContactChooserTableViewController::numberOfSections(ui::TableView&) {
  // With nothing loaded the table still has one section; numberOfRows answers 0 for it.
  return filtered_.empty() ? 1 : static_cast<int>(filtered_.size());
}

int VLContactChooserTableViewController::numberOfRows(ui::TableView&, int section) {
  if (section < 0 || static_cast<size_t>(section) >= filtered_.size()) return 0;
  return static_cast<int>(filtered_[static_cast<size_t>(section)].identities.size());
}

std::optional<std::string> VLContactChooserTableViewController::titleForHeader(ui::TableView&, int section) {
  if (section < 0 || static_cast<size_t>(section) >= filtered_.size()) return std::nullopt;
  const std::string& name = filtered_[static_cast<size_t>(section)].name;
  if (name.empty()) return std::nullopt;
  return name;
}

std::shared_ptr<ui::TableViewCell> VLContactChooserTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell(kChooserRowIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kChooserRowIdentifier);
  model::VLIdentityPtr identity = identityAtIndexPath(ip);
  model::VLContactPtr contact = identity && seams_.contactWithIdentity ? seams_.contactWithIdentity(identity) : nullptr;
  std::string name = contact ? contact->displayName() : std::string();
  // A contact without names is known by an identity it holds (a messenger
  // ID first), which only the whole contact lists.
  if (name.empty() && identity && seams_.coalescedContactWithIdentity)
    if (auto whole = seams_.coalescedContactWithIdentity(identity)) name = whole->displayName();
  // Set even when the name is empty, since a reused cell still carries the text of its former row.
  cell->textLabel()->setText(name);
  return cell;
}

std::vector<std::string> VLContactChooserTableViewController::sectionIndexTitles(ui::TableView&) {
  // One section offers nothing to jump between, which covers search results as well.
  if (filtered_.size() < 2) return {};
  return indexTitles();
}

int VLContactChooserTableViewController::sectionForSectionIndexTitle(ui::TableView&, const std::string&, int index) {
  const auto& titles = indexTitles();
  // Finds the first section at or after the touched letter. With sections B, M and #, touching E
  // (4) passes B (1) and stops at M (12), so the answer is 1. This needs the sections in index
  // order; a name outside the index stops the search at once.
  for (size_t s = 0; s < filtered_.size(); ++s) {
    auto found = std::find(titles.begin(), titles.end(), filtered_[s].name);
    if (found == titles.end() || found - titles.begin() >= index) return static_cast<int>(s);
  }
  // Every section lies before the title touched: the last one.
  return filtered_.empty() ? 0 : static_cast<int>(filtered_.size()) - 1;
}

void VLContactChooserTableViewController::textFieldDidBeginEditing(ui::TextField&) {
  std::weak_ptr<VLContactChooserTableViewController> weak =
      std::static_pointer_cast<VLContactChooserTableViewController>(shared_from_this());
  // keyboardHeight_ is read when the delay ends, not when editing starts, so a height reported by
  // keyboardWillShow in the meantime is the one used.
  widgets::dispatchAfterDelay(kShrinkDelay, [weak] {
    auto self = weak.lock();
    if (!self || !self->tableView_) return;
    ui::Rect frame = self->tableView_->frame();
    self->tableView_->setFrame({frame.x(), frame.y(), frame.width(), frame.height() - self->keyboardHeight_});
  });
}

void VLContactChooserTableViewController::textFieldDidEndEditing(ui::TextField&) {
  if (!tableView_) return;
  ui::Rect frame = tableView_->frame();
  // Gives back what the delayed shrink takes. The two cancel out as long as keyboardHeight_ is the
  // same for both.
  tableView_->setFrame({frame.x(), frame.y(), frame.width(), frame.height() + keyboardHeight_});
}

void VLContactChooserTableViewController::keyboardWillShow(const fnd::Notification& note) {
  // Without a rectangle in the notification the previous height stays. A keyboard 216 high is
  // stored as 212.
  if (auto keyboard = widgets::keyboardRectForNotification(*view(), note)) keyboardHeight_ = keyboard->height() - 4;
}

void VLContactChooserTableViewController::viewWillAppear(bool animated) {
  // Comes first because it also loads the view, and the next line needs the table.
  updateTableViewForSearchString();
  if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRow(*selected, false);
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLContactChooserTableViewController> weak =
      std::static_pointer_cast<VLContactChooserTableViewController>(shared_from_this());
  // Held from here until viewWillDisappear, so keyboards raised for other screens don't change the
  // stored height.
  keyboard_ = fnd::ObserverHandle(center, center.addObserver(ui::kKeyboardWillShowNotification, nullptr,
                                                             [weak](const fnd::Notification& n) {
                                                               if (auto self = weak.lock()) self->keyboardWillShow(n);
                                                             }));
  ui::ViewController::viewWillAppear(animated);
}

void VLContactChooserTableViewController::viewWillDisappear(bool animated) {
  keyboard_.reset();
  ui::ViewController::viewWillDisappear(animated);
}

}  // namespace contacts
