/*
 * Shows the contacts of the current group in a table, keeps the rows up to date and leads from a
 * row to its chat or details. Notifications arrive on the main thread and either reload the table,
 * touch single visible rows, or only set isDirty_ while the table is off screen, which the next
 * viewWillAppear makes good. While a finger drags the list, rows use only pictures already in
 * memory and queue the rest, and the end of scrolling fetches those still visible. Everything
 * outside the list is reached through optional callbacks in seams_, each tested before use.
 */
#include "contacts/vl_contacts_table_view_controller.h"

#include <algorithm>
#include <functional>

#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im.h"
#include "ui/image_view.h"
#include "widgets/availability_icons.h"
#include "widgets/device_additions.h"
#include "widgets/list_screen_support.h"

namespace contacts {

namespace {

// Sort-order changes of the contact list; no poster in the tree yet.
constexpr const char* kVLContactsSortOrderChangedNotification = "VLContactsSortOrderChangedNotification";

// Weak, so remembering the list does not keep it alive. sharedController() returns null once the
// list created last is gone.
std::weak_ptr<VLContactsTableViewController>& lastList() {
  static std::weak_ptr<VLContactsTableViewController> list;
  return list;
}

ui::Image defaultDisplayImage() { return ui::Image::named("default_display_image.png"); }

// "First Last", either name alone, or the raw ID.
std::string rowName(const model::VLIdentityPtr& identity) {
  if (!identity) return {};
  if (auto im = std::dynamic_pointer_cast<model::VLIdentityIM>(identity)) {
    const std::string& first = im->firstName();
    const std::string& last = im->lastName();
    if (!first.empty() && !last.empty()) return first + " " + last;
    if (!first.empty()) return first;
    if (!last.empty()) return last;
  }
  // Reached by identities that are not of the IM type and by IM identities with both names empty.
  return identity->rawID();
}

bool sameIdentity(const model::VLIdentityPtr& a, const fnd::ObjectPtr& b) {
  // The pointer test is a shortcut; isEqual also matches a different object for the same identity.
  // A null on either side matches nothing, so a row without identity ignores a notification
  // without object.
  return a && b && (a.get() == b.get() || a->isEqual(*b));
}

}  // namespace

// ---------------------------------------------------------------- life cycle

std::shared_ptr<VLContactsTableViewController> VLContactsTableViewController::create(VLContactScreenSeams seams) {
  auto list = std::make_shared<VLContactsTableViewController>(std::move(seams));
  // Registration needs shared_from_this, which does not work until a shared pointer owns the
  // object. That is why it is not in the constructor, and why a list made without create() hears
  // no notifications.
  list->start();
  lastList() = list;
  return list;
}

std::shared_ptr<VLContactsTableViewController> VLContactsTableViewController::sharedController() {
  return lastList().lock();
}

VLContactsTableViewController::VLContactsTableViewController(VLContactScreenSeams seams) : seams_(std::move(seams)) {
  setTitle(fnd::localized("Contacts"));
}

VLContactsTableViewController::~VLContactsTableViewController() {
  // Observers go first so that no notification is delivered to a list half taken down. The table
  // is then detached because others may hold it longer than the list lives.
  observers_.clear();
  removeGestureRecognizer();
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLContactsTableViewController::start() {
  observe(messaging::kVLDisplayImageDidChangeNotification, &VLContactsTableViewController::displayImageChanged);
  observe(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, &VLContactsTableViewController::displayImageUpdate);
  // Any of these may add, remove, rename or move rows, so they share one handler that reloads the
  // whole table and does not try to patch it.
  for (const char* name : {model::kVLContactWasCreatedNotification, model::kVLContactWasDeletedNotification,
                           model::kVLContactDidChangeNotification, model::kVLContactsWereMergedNotification,
                           kVLContactsSortOrderChangedNotification, model::kVLContactRenameGroupNotification,
                           model::kVLContactMoveBuddiesNotification}) {
    observe(name, &VLContactsTableViewController::updateContactsDisplay);
  }
  observe(model::kVLContactPresenceValuesChangedNotification, &VLContactsTableViewController::presenceValuesChanged);
  observe(messaging::kConnectorIMKorviConnectedSuccessfully, &VLContactsTableViewController::presenceValuesChanged);
  observe(model::kVLContactControllerResetNotification, &VLContactsTableViewController::resetView);
  observe(model::kConnectorIMKorviDisconnected, &VLContactsTableViewController::imKorviDisconnected);
  observe(model::kApplicationDidReceiveMemoryWarningNotification, &VLContactsTableViewController::memoryWarning);
}

void VLContactsTableViewController::observe(const char* name,
                                            void (VLContactsTableViewController::*handler)(const fnd::Notification&)) {
  // The contact notifications come from the presence and import threads
  // too; the table may only be looked at and changed on the main thread.
  observers_.push_back(widgets::observeOnMainThread(
      name, std::weak_ptr(std::static_pointer_cast<VLContactsTableViewController>(shared_from_this())), handler));
}

// ---------------------------------------------------------------- the view

void VLContactsTableViewController::loadView() {
  const ui::Rect frame = widgets::defaultViewFrame();
  std::weak_ptr<VLContactsTableViewController> weakSelf =
      std::static_pointer_cast<VLContactsTableViewController>(shared_from_this());
  // The root view holds this callback and the controller holds the root view, so the callback must
  // not own the controller.
  auto root = widgets::makeListRootView(frame, [weakSelf](bool inWindow) {
    if (auto list = weakSelf.lock()) list->viewMovedToWindow(inWindow);
  });
  const ui::Rect bounds = root->bounds();
  // The height is cut by as much as the top is moved down, so the table still ends at the root's
  // lower edge.
  tableView_ = ui::TableView::create({bounds.x(), bounds.y() + kTableTop, bounds.width(), bounds.height() - kTableTop},
                                     ui::TableViewStyle::Plain);
  tableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  tableView_->setAutoresizesSubviews(true);
  tableView_->setRowHeight(kRowHeight);
  auto self = std::static_pointer_cast<VLContactsTableViewController>(shared_from_this());
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  root->addSubview(tableView_);

  // The user's own bar, above the table, handed to its controller.
  availabilityBar_ = widgets::VLAvailabilityBar::create({0, 0, frame.width(), widgets::VLAvailabilityBar::normalHeight()});
  availabilityBar_->setAutoresizingMask(ui::kFlexibleWidth);
  root->addSubview(availabilityBar_);

  auto& item = *navigationItem();
  if (!widgets::isPad()) {
    auto add = ui::BarButtonItem::withSystemItem(static_cast<int>(ui::SystemItem::Add));
    add->setAccessibilityLabel(fnd::localized("Add Contact"));
    // The button belongs to this controller's navigation item. Capturing a strong pointer here
    // would make a circle and the list would not be freed.
    add->setTarget(std::weak_ptr<void>(self), [weak = std::weak_ptr(self)](ui::BarButtonItem&) {
      if (auto list = weak.lock()) list->beginAddNewContact();
    });
    item.setLeftBarButtonItem(add);
    auto compose = ui::BarButtonItem::withSystemItem(static_cast<int>(ui::SystemItem::Compose));
    compose->setAccessibilityLabel(fnd::localized("New message"));
    compose->setTarget(std::weak_ptr<void>(self), [weak = std::weak_ptr(self)](ui::BarButtonItem&) {
      if (auto list = weak.lock()) list->addChat();
    });
    item.setRightBarButtonItem(compose);
    auto logo = ui::ImageView::create(ui::Image::named("navigation_logo.png"));
    item.setTitleView(logo);
  } else {
    // The tablet gets a blank title view and neither of the two buttons from here.
    item.setTitleView(ui::View::create({0, 0, 143, 23}));
  }
  // The root is handed over last, when table, bar and navigation item are complete.
  setView(root);
}

void VLContactsTableViewController::viewDidLoad() {
  // Without this call the tablet has no swipeMenu_, and the swipe handlers then return at their
  // first test.
  if (!widgets::isPad()) addGestureRecognizer();
  auto controller = seams_.availabilityBarController ? seams_.availabilityBarController() : nullptr;
  // Kept as a weak pointer, because the bar controller is not the list's own. Each later use locks
  // it and skips the step when it is gone.
  barController_ = controller;
  if (controller) controller->hostViewDidLoad(availabilityBar_);
}

void VLContactsTableViewController::viewMovedToWindow(bool inWindow) {
  // A host that puts the view on screen or takes it away without the
  // appearance calls (the launch's flip to the tabs and back) gets them here,
  // so the list is filled and hosts the bar all the same.
  if (inWindow && !appeared_) {
    viewWillAppear(false);
    viewDidAppear(false);
  } else if (!inWindow && appeared_) {
    viewWillDisappear(false);
    viewDidDisappear(false);
  }
}

void VLContactsTableViewController::viewDidUnload() {
  barController_.reset();
  removeGestureRecognizer();
}

std::shared_ptr<ui::TableView> VLContactsTableViewController::tableView() {
  // Called for its effect: asking for the view loads it if needed, and loading is what creates
  // tableView_.
  view();
  return tableView_;
}

std::shared_ptr<widgets::VLAvailabilityBar> VLContactsTableViewController::availabilityBar() {
  view();
  return availabilityBar_;
}

// Being in a window, and not the appeared_ flag, decides whether a change is shown now or put off
// through isDirty_.
bool VLContactsTableViewController::tableIsOnScreen() const { return tableView_ && tableView_->window(); }

bool VLContactsTableViewController::tableIsDragging() const { return tableView_ && tableView_->isDragging(); }

// ---------------------------------------------------------------- contents

void VLContactsTableViewController::setCurrentGroup(model::VLGroupPtr group) {
  currentGroup_ = std::move(group);
  // Only the buddy-list group also holds presence: status messages with it.
  messengerCache_ = dynamic_cast<model::VLDataCacheMessenger*>(currentGroup_.get());
  showStatusMessages_ = messengerCache_ != nullptr;
  updateTableViewForSearchString();
}

void VLContactsTableViewController::updateTableViewForSearchString() {
  reloadTable();
  // Only this path clears the flag. A bare reloadTable() leaves it set, which resetView relies on.
  isDirty_ = false;
}

void VLContactsTableViewController::reloadTable() {
  if (messengerCache_) messengerCache_->logData();
  if (tableView_) tableView_->reloadData();
}

int VLContactsTableViewController::numberOfSections(ui::TableView&) {
  const size_t sections = currentGroup_ ? currentGroup_->numberOfSections() : 0;
  // The table is told of at least one section even when there is nothing to show; without a group
  // numberOfRows then gives it no rows.
  return sections == 0 ? 1 : static_cast<int>(sections);
}

int VLContactsTableViewController::numberOfRows(ui::TableView&, int section) {
  // The sign is tested before the cast, since -1 as size_t would become a huge section number.
  if (!currentGroup_ || section < 0) return 0;
  return static_cast<int>(currentGroup_->countForSection(static_cast<size_t>(section)));
}

std::optional<std::string> VLContactsTableViewController::titleForHeader(ui::TableView&, int section) {
  if (!currentGroup_ || section < 0) return std::nullopt;
  return currentGroup_->nameForSection(static_cast<size_t>(section));
}

int VLContactsTableViewController::sectionForSectionIndexTitle(ui::TableView&, const std::string&, int) { return 0; }

std::optional<double> VLContactsTableViewController::heightForRow(ui::TableView&, ui::IndexPath) { return kRowHeight; }

std::optional<double> VLContactsTableViewController::heightForRowsInSection(ui::TableView&, int) { return kRowHeight; }

std::shared_ptr<ui::TableViewCell> VLContactsTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<VLContactTableViewCell>(tv.dequeueReusableCell(kVLContactTableViewCellIdentifier));
  if (!cell) {
    cell = VLContactTableViewCell::create();
    std::weak_ptr<VLContactsTableViewController> weak =
        std::static_pointer_cast<VLContactsTableViewController>(shared_from_this());
    // The target is attached only to a new cell. A recycled one still carries it, so doing this on
    // every fill would register it again and again.
    cell->detailsButton()->addTarget(
        weak,
        [weak](ui::Control& button, const ui::Event* event) {
          if (auto list = weak.lock()) list->checkButtonTapped(button, event);
        },
        ui::kTouchUpInside);
  }
  configureCell(*cell, ip);
  return cell;
}

void VLContactsTableViewController::configureCell(VLContactTableViewCell& cell, ui::IndexPath ip) {
  const bool valid = currentGroup_ && ip.section >= 0 && ip.row >= 0;
  // The clamp only keeps the casts in range. For a path such as section -1, row 3 valid is false,
  // the identity stays null and the row is drawn with an empty name and the default picture.
  const size_t section = static_cast<size_t>(std::max(0, ip.section));
  const size_t row = static_cast<size_t>(std::max(0, ip.row));
  model::VLIdentityPtr identity = valid ? currentGroup_->identityForSectionIndex(section, row) : nullptr;
  const bool dragging = tableIsDragging();

  ui::Image picture;
  if (identity) {
    if (dragging) {
      // While the finger moves only the memory layer is asked; what is
      // missing is fetched once the scrolling stops.
      model::VLDataCacheImages::Lookup lookup =
          seams_.displayImageFromMemory ? seams_.displayImageFromMemory(identity) : model::VLDataCacheImages::Lookup{};
      picture = lookup.image;
      // A lookup that is marked cached but has no picture is not queued, so the answer "none" is
      // not asked for again after the scroll.
      if (!picture && !lookup.isCached) imageRequestQueue_.push_back(identity);
    } else if (seams_.displayImageForIdentity) {
      picture = seams_.displayImageForIdentity(identity);
    }
  }
  // A picture is set in every case; otherwise a recycled cell would go on showing the previous
  // contact's face.
  cell.setDisplayImage(picture ? picture : defaultDisplayImage());
  cell.setDisplayName(rowName(identity));

  // Stays 0 unless the group holds presence and the connection is up, so values left over from an
  // earlier connection are not shown.
  int32_t availability = 0;
  if (identity && messengerCache_ && seams_.isConnected && seams_.isConnected()) {
    availability = messengerCache_->availabilityForIdentity(identity);
  }
  cell.setOpiImage(widgets::iconForAvailability(availability));

  if (showStatusMessages_) {
    model::VLStatusMessagePtr status = identity && messengerCache_ ? messengerCache_->statusMessageForIdentity(identity) : nullptr;
    // The message held by the group wins. The lookup through the contact is only the second choice
    // and is left out while dragging, to keep filling rows quick.
    if (!status && identity && !dragging && seams_.statusMessageForContact) {
      status = seams_.statusMessageForContact(currentGroup_->contactForSectionIndex(section, row));
    }
    // An empty text is written as well, which clears what the cell showed before.
    cell.setStatusMessage(status ? status->text() : std::string());
  }
  // Moved in last because the steps above still read it. The cell's copy is what later picture
  // updates, swipes and taps go by.
  cell.setIdentity(std::move(identity));
}

// ---------------------------------------------------------------- pictures

void VLContactsTableViewController::updateVisibleCellsAfterScrollingEnds() {
  if (!tableView_) return;
  const auto cells = tableView_->visibleCells();  // a copy: setting an image may lay rows out
  for (const auto& visible : cells) {
    auto cell = std::dynamic_pointer_cast<VLContactTableViewCell>(visible);
    if (!cell) continue;
    const model::VLIdentityPtr& identity = cell->identity();
    // Only rows in view are served. If 30 identities were queued during a drag and 8 rows are
    // visible at the end, at most those 8 are fetched; the others are asked for when their rows
    // are next filled.
    const bool queued = identity && std::any_of(imageRequestQueue_.begin(), imageRequestQueue_.end(),
                                                [&](const model::VLIdentityPtr& q) { return q && q->isEqual(*identity); });
    if (queued && seams_.displayImageForIdentity) {
      // If there is still no picture the default one set by configureCell stays.
      if (ui::Image picture = seams_.displayImageForIdentity(identity)) cell->setDisplayImage(picture);
    }
    cell->setNeedsLayout();
  }
  // Emptied as a whole, with the entries whose rows have scrolled away, so the queue does not grow
  // from one scroll to the next.
  imageRequestQueue_.clear();
}

// Gives up the pending fetches. The affected rows keep the default picture until they are filled
// again.
void VLContactsTableViewController::didReceiveMemoryWarning() { imageRequestQueue_.clear(); }

void VLContactsTableViewController::memoryWarning(const fnd::Notification&) { didReceiveMemoryWarning(); }

void VLContactsTableViewController::displayImageUpdate(const fnd::Notification& note) {
  if (!tableIsOnScreen() || !seams_.displayImageForIdentity) return;
  for (const auto& visible : tableView_->visibleCells()) {
    auto cell = std::dynamic_pointer_cast<VLContactTableViewCell>(visible);
    if (!cell || !sameIdentity(cell->identity(), note.object)) continue;
    // The notification only names the identity, so the picture is fetched here. If none is found
    // the row keeps what it has, unlike in displayImageChanged.
    if (ui::Image picture = seams_.displayImageForIdentity(cell->identity())) cell->setDisplayImage(picture);
  }
}

void VLContactsTableViewController::displayImageChanged(const fnd::Notification& note) {
  if (!tableView_) return;
  const fnd::Value* value = note.userInfo.find("image");
  auto carried = value ? value->asObjectOf<messaging::VLImageObject>() : nullptr;
  // This notification carries the picture itself. When it is missing or empty the default is
  // shown, so a picture that was taken away also disappears from the row.
  const ui::Image picture = carried && carried->image ? carried->image : defaultDisplayImage();
  for (const auto& visible : tableView_->visibleCells()) {
    auto cell = std::dynamic_pointer_cast<VLContactTableViewCell>(visible);
    if (cell && sameIdentity(cell->identity(), note.object)) cell->setDisplayImage(picture);
  }
}

// ---------------------------------------------------------------- reloads

void VLContactsTableViewController::updateContactsDisplay(const fnd::Notification&) {
  if (!tableIsOnScreen()) {
    isDirty_ = true;
    return;
  }
  std::weak_ptr<VLContactsTableViewController> weak =
      std::static_pointer_cast<VLContactsTableViewController>(shared_from_this());
  // The reload waits for a later pass of the run loop, so the code that posted the change is not
  // interrupted by it. The list may be gone by then, hence the weak pointer.
  fnd::RunLoop::main().perform([weak] {
    if (auto self = weak.lock()) self->updateTableViewForSearchString();
  });
}

void VLContactsTableViewController::presenceValuesChanged(const fnd::Notification&) {
  if (tableIsOnScreen()) {
    // Reloads at once, in contrast to updateContactsDisplay.
    updateTableViewForSearchString();
  } else {
    isDirty_ = true;
  }
}

void VLContactsTableViewController::imKorviDisconnected(const fnd::Notification&) {
  if (!tableView_) return;
  // Signed out: no rows until the contact controller has reset.
  tableView_->setDataSource({});
  tableView_->reloadData();
}

void VLContactsTableViewController::resetView(const fnd::Notification&) {
  if (tableView_) {
    // Gives back the data source that imKorviDisconnected took away; without this the table would
    // stay empty after the next sign-in.
    tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(
        std::static_pointer_cast<VLContactsTableViewController>(shared_from_this())));
  }
  // reloadTable does not clear the flag, so the next viewWillAppear loads the rows once more.
  isDirty_ = true;
  reloadTable();
}

// ---------------------------------------------------------------- appearance

void VLContactsTableViewController::viewWillAppear(bool animated) {
  // Makes sure the view is loaded, because tableView_ is used below without a test.
  view();
  appeared_ = true;
  // The group is asked for at the first appearance, and again at later ones as long as none was
  // available.
  if (!currentGroup_) {
    setCurrentGroup(seams_.messengerGroup ? seams_.messengerGroup() : nullptr);
    isDirty_ = true;
  }
  if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRow(*selected, animated);
  if (isDirty_) updateTableViewForSearchString();
  // The list becomes the bar's host (an edit in progress moves here).
  if (auto controller = barController_.lock()) controller->hostViewWillAppear(shared_from_this(), availabilityBar_);
}

void VLContactsTableViewController::viewDidAppear(bool animated) {
  if (auto controller = barController_.lock()) controller->hostViewDidAppear(animated);
}

void VLContactsTableViewController::viewWillDisappear(bool animated) {
  // Cleared at the start, so that the view leaving its window afterwards does not run the
  // disappearance a second time through viewMovedToWindow.
  appeared_ = false;
  // Leaving the list cancels an edit of the status (the controller leaves an
  // edit another host has taken over alone).
  auto controller = barController_.lock();
  if (controller) controller->hostViewWillDisappearFrom(shared_from_this(), animated);
  // Otherwise the menu would still lie on its row when the list comes back.
  removeCurrentSwipeMenu();
}

bool VLContactsTableViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  if (widgets::isPad()) return true;
  if (o == ui::InterfaceOrientation::Portrait) return true;
  const bool landscape = o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight;
  // On the phone landscape needs the callback's consent, and a missing callback counts as no.
  // Upside down is neither portrait nor landscape here and is refused.
  return landscape && seams_.allowChatLandscape && seams_.allowChatLandscape();
}

// ---------------------------------------------------------------- selection

std::optional<ui::IndexPath> VLContactsTableViewController::willSelectRow(ui::TableView&, ui::IndexPath ip) {
  // Returning no path refuses the selection, so a tap on the row under the open menu does not open
  // its chat.
  if (currentSwipeMenuIndexPath_ && *currentSwipeMenuIndexPath_ == ip) return std::nullopt;
  return ip;
}

void VLContactsTableViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  showChatForIndexPath(ip, false);
  if (widgets::isPad() && popoverController_) {
    popoverController_->dismiss(true);
    // Dropped after the dismissal, so a later selection does not dismiss the same popover again.
    popoverController_.reset();
  }
  tv.deselectRow(ip, true);
}

// The contact of the row the person touched. The presence thread changes the
// buddy-list group at any time and the table reloads on a later pass, so in
// between the group's entry at an index path may be another buddy's or
// none (its sections are rebuilt as a sign-in's buddy list comes in): the
// row's own identity, as drawn, decides, and the group's contact is taken
// only while it still holds that identity there.
model::VLContactPtr VLContactsTableViewController::contactForRow(ui::IndexPath ip) {
  if (!currentGroup_ || ip.section < 0 || ip.row < 0) return nullptr;
  const auto section = static_cast<size_t>(ip.section);
  const auto row = static_cast<size_t>(ip.row);
  auto cell = tableView_ ? std::dynamic_pointer_cast<VLContactTableViewCell>(tableView_->cellForRow(ip)) : nullptr;
  model::VLIdentityPtr shown = cell ? cell->identity() : nullptr;
  // With no cell on screen, or a cell without identity, there is nothing drawn to compare with,
  // and the group's entry is taken as it is.
  if (!shown) return currentGroup_->contactForSectionIndexForce(section, row, true);
  model::VLIdentityPtr held = currentGroup_->identityForSectionIndex(section, row);
  if (held && held->isEqual(*shown)) {
    if (model::VLContactPtr contact = currentGroup_->contactForSectionIndexForce(section, row, true)) return contact;
  }
  // If the row was drawn for Ann and the group now holds Bob at that place, Ann is looked up by
  // her identity. The result may be null, and the callers then open nothing.
  return seams_.contactWithIdentity ? seams_.contactWithIdentity(shown) : nullptr;
}

void VLContactsTableViewController::showChatForIndexPath(ui::IndexPath ip, bool pictureMode) {
  if (!seams_.showChat) return;
  if (model::VLContactPtr contact = contactForRow(ip)) seams_.showChat(contact, pictureMode);
}

void VLContactsTableViewController::checkButtonTapped(ui::Control&, const ui::Event* event) {
  if (!event || !tableView_) return;
  // The button is not told its row, and a recycled cell changes rows, so the row is found from
  // where the finger is in the table. The first touch that lies over a row decides.
  for (const ui::Touch* touch : event->touches) {
    if (!touch) continue;
    if (auto ip = tableView_->indexPathForRowAtPoint(touch->locationInView(tableView_.get()))) {
      accessoryButtonTapped(*tableView_, *ip);
      return;
    }
  }
}

void VLContactsTableViewController::accessoryButtonTapped(ui::TableView&, ui::IndexPath ip) {
  model::VLContactPtr contact = contactForRow(ip);
  if (!contact || !seams_.showContactDetails) return;
  widgets::PushSender sender;
  sender.view = tableView_;
  sender.isTableView = true;
  // The row's rectangle goes along with the table, so the receiver knows which place on screen the
  // request came from.
  if (tableView_) sender.rowRect = tableView_->rectForRow(ip);
  seams_.showContactDetails(contact, sender);
}

void VLContactsTableViewController::beginAddNewContact() {
  // On the tablet the add button closes the add screen's popover it opened.
  if (auto delegate = base::applicationDelegate()) {
    auto adding = delegate->addContactPopoverController();
    // All three conditions are needed: the popover exists, it is the one now in front, and it is
    // still visible. If one fails, the tap opens the add screen as usual.
    if (adding && delegate->currentVisiblePopoverController() == adding && adding->isPopoverVisible()) {
      adding->dismiss(true);
      delegate->clearAddContactPopover();
      // The tap has done its work by closing the popover; going on would open the add screen again
      // at once.
      return;
    }
  }
  if (seams_.showAddContact) seams_.showAddContact();
}

void VLContactsTableViewController::addChat() {
  if (seams_.showNewMessage) seams_.showNewMessage();
}

}  // namespace contacts
