#include "chat/vl_chats_table_view_controller.h"

#include <algorithm>

#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_images.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/image_view.h"
#include "chat/kp_add_request_table_view_controller.h"
#include "ui/navigation_controller.h"
#include "ui/text_measurer.h"
#include "ui/window.h"
#include "widgets/availability_icons.h"
#include "model/vl_identity_telephone.h"
#include "widgets/bar_button_factories.h"
#include "widgets/navigation_additions.h"
#include "widgets/navigation_controller.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"
#include "widgets/list_screen_support.h"

namespace chat {

namespace {

std::weak_ptr<VLChatsTableViewController>& lastChatsList() {
  static std::weak_ptr<VLChatsTableViewController> list;
  return list;
}

std::function<bool()>& chatsListLandscape() {
  static std::function<bool()> allow;
  return allow;
}

// The conversation's only participant, or none.
model::VLContactPtr soleParticipant(const model::VLChatPtr& chat) {
  return chat && chat->participants().size() == 1 ? chat->participants().front() : nullptr;
}

model::VLIdentityPtr firstMessengerIdentity(const model::VLContactPtr& contact) {
  return contact ? contact->firstIMAccount() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- seams

VLChatsListSeams VLChatsListSeams::defaultSeams() {
  VLChatsListSeams seams;
  seams.chatController = [] { return messaging::VLChatController::sharedController(); };
  seams.contactForIdentity = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->contactWithIdentity(identity);
  };
  seams.coalescedContactForIdentity = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->coalescedContactWithIdentity(identity);
  };
  seams.addChatSeams = VLAddChatSeams::defaultSeams();
  seams.displayImageForContact = [](const model::VLContactPtr& contact) -> ui::Image {
    auto identity = firstMessengerIdentity(contact);
    auto backend = messaging::VLBackendIMKorvi::sharedBackend();
    auto images = backend ? backend->displayImages() : nullptr;
    return images && identity ? images->displayImageForIdentity(identity) : ui::Image();
  };
  seams.availabilityIconForIdentity = [](const model::VLIdentityPtr& identity) -> ui::Image {
    std::string name = model::VLContactController::sharedController()->availabilityIconForIdentity(identity);
    return name.empty() ? ui::Image() : ui::Image::named(name);
  };
  // The Messages tab hosts the same availability bar as the Contacts tab,
  // driven by the one shared controller.
  seams.availabilityBarController = [] { return widgets::VLAvailabilityBarController::sharedController(); };
  seams.makeAddRequestList = []() -> std::shared_ptr<ui::ViewController> {
    return KPAddRequestTableViewController::create(KPAddRequestSeams::defaultSeams());
  };
  seams.isAddRequestList = [](const ui::ViewController& vc) {
    return dynamic_cast<const KPAddRequestTableViewController*>(&vc) != nullptr;
  };
  return seams;
}

// ---------------------------------------------------------------- add-request bar

std::shared_ptr<KPAddRequestInfoBar> KPAddRequestInfoBar::create(const ui::Rect& frame) {
  return std::make_shared<KPAddRequestInfoBar>(frame);
}

KPAddRequestInfoBar::KPAddRequestInfoBar(const ui::Rect& frame) : ui::Control(frame) {
  setAutoresizingMask(ui::kFlexibleWidth);
  setAccessibilityTraits(ui::kAccessibilityTraitButton);
}

void KPAddRequestInfoBar::setRequestCount(unsigned count) {
  if (count == count_) return;
  count_ = count;
  setAccessibilityLabel(std::to_string(count) + " " + fnd::localized("Add Requests"));
  setNeedsDisplay();
}

double KPAddRequestInfoBar::countTextWidth() const {
  return ui::TextMeasurer::shared().size(std::to_string(count_), ui::Font::boldSystem(12)).width;
}

ui::Rect KPAddRequestInfoBar::badgeRect() const { return {10, 5, std::max(countTextWidth() + 10, 20.0), 20}; }

ui::Point KPAddRequestInfoBar::countOrigin() const { return {countTextWidth() + 10 < 20 ? 17.0 : 15.0, 7}; }

void KPAddRequestInfoBar::draw(ui::GraphicsContext& g, const ui::Rect&) {
  g.drawImage(ui::Image::named("message_notification_bg.png").stretchable(1, 0), bounds());
  const ui::Rect badge = badgeRect();
  g.drawImage(ui::Image::named("alert_badge.png").stretchable(10, 0), badge);
  const ui::Font font = ui::Font::boldSystem(12);
  g.save();
  g.setShadow({0, 1}, 1, ui::Color::rgb(0, 0, 0, 0.35));
  g.setFillColor(ui::Color::whiteColor());
  g.drawText(std::to_string(count_), countOrigin(), font);
  // The label runs to the bar's right edge, truncated there.
  const double x = 12 + badge.width();
  g.drawText(fnd::localized("Add Requests"), ui::Point{x, 7}, std::max(0.0, bounds().width() - x - 4), font,
             ui::LineBreak::TailTruncation, ui::TextAlign::Left);
  g.restore();
}

// ---------------------------------------------------------------- life cycle

std::shared_ptr<VLChatsTableViewController> VLChatsTableViewController::create(VLChatsListSeams seams) {
  auto list = std::make_shared<VLChatsTableViewController>(std::move(seams));
  list->start();
  lastChatsList() = list;
  return list;
}

std::shared_ptr<VLChatsTableViewController> VLChatsTableViewController::sharedController() {
  return lastChatsList().lock();
}

void VLChatsTableViewController::setAllowLandscape(std::function<bool()> allow) {
  chatsListLandscape() = std::move(allow);
}

VLChatsTableViewController::VLChatsTableViewController(VLChatsListSeams seams) : seams_(std::move(seams)) {
  setTitle(fnd::localized("Messages"));
}

VLChatsTableViewController::~VLChatsTableViewController() {
  observers_.clear();
  if (auto controller = observedController_.lock()) controller->removeListObserver(chatsToken_);
  removeTableHeader();
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLChatsTableViewController::start() {
  observe(model::kVLContactPresenceValuesChangedNotification, &VLChatsTableViewController::presenceValuesChanged);
  observe(messaging::kVLDisplayImageDidChangeNotification, &VLChatsTableViewController::displayImageChanged);
  observe(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, &VLChatsTableViewController::displayImageChanged);
  observe(messaging::kConnectorIMKorviConnectedSuccessfully, &VLChatsTableViewController::connectedSuccessfully);
  observe(messaging::kConnectorIMKorviDisconnected, &VLChatsTableViewController::imKorviDisconnected);
  observe(model::kApplicationDidReceiveMemoryWarningNotification, &VLChatsTableViewController::memoryWarning);
  observe(model::kVLContactDidChangeNotification, &VLChatsTableViewController::contactsChanged);
  observe(model::kVLContactsWereMergedNotification, &VLChatsTableViewController::contactsChanged);
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (controller) {
    std::weak_ptr<VLChatsTableViewController> weak =
        std::static_pointer_cast<VLChatsTableViewController>(shared_from_this());
    observedController_ = controller;
    chatsToken_ = controller->addListObserver([weak](const std::string& key, bool willChange) {
      if (key != "chats" || willChange) return;
      if (auto self = weak.lock()) self->chatsChanged();
    });
  }
}

void VLChatsTableViewController::observe(const char* name,
                                         void (VLChatsTableViewController::*handler)(const fnd::Notification&)) {
  // Presence comes from the contact controller's threads too; the table is
  // only touched on the main thread.
  observers_.push_back(widgets::observeOnMainThread(
      name, std::weak_ptr(std::static_pointer_cast<VLChatsTableViewController>(shared_from_this())), handler));
}

// ---------------------------------------------------------------- the view

void VLChatsTableViewController::loadView() {
  const ui::Rect frame = widgets::defaultViewFrame();
  std::weak_ptr<VLChatsTableViewController> weakSelf =
      std::static_pointer_cast<VLChatsTableViewController>(shared_from_this());
  auto root = widgets::makeListRootView(frame, [weakSelf](bool inWindow) {
    if (auto list = weakSelf.lock()) list->viewMovedToWindow(inWindow);
  });
  setView(root);
  setupNavigationBarButtonsForEditing(false);
  const ui::Rect bounds = root->bounds();
  tableView_ = VFAnimatingTableView::create({0, kTableTop, bounds.width(), bounds.height() - kTableTop});
  tableView_->setRowHeight(kRowHeight);
  tableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  auto self = std::static_pointer_cast<VLChatsTableViewController>(shared_from_this());
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  if (connected_) tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  root->addSubview(tableView_);
  if (auto controller = seams_.availabilityBarController ? seams_.availabilityBarController() : nullptr) {
    barController_ = controller;
    availabilityBar_ =
        widgets::VLAvailabilityBar::create({0, 0, bounds.width(), widgets::VLAvailabilityBar::normalHeight()});
    availabilityBar_->setAutoresizingMask(ui::kFlexibleWidth);
    root->addSubview(availabilityBar_);
  }
  if (addRequestInfoBar_) tableView_->setTableHeaderView(addRequestInfoBar_);
  auto& item = *navigationItem();
  if (!widgets::isPad()) {
    item.setTitleView(ui::ImageView::create(ui::Image::named("navigation_logo.png")));
  } else {
    item.setTitleView(ui::View::create({0, 0, 143, 23}));
  }
}

void VLChatsTableViewController::viewDidLoad() {
  updateTableHeader();
  if (auto controller = barController_.lock()) controller->hostViewDidLoad(availabilityBar_);
}

void VLChatsTableViewController::viewDidUnload() { removeTableHeader(); }

std::shared_ptr<VFAnimatingTableView> VLChatsTableViewController::tableView() {
  view();
  return tableView_;
}

void VLChatsTableViewController::viewMovedToWindow(bool inWindow) {
  // A host that shows or hides the view without the appearance calls (the
  // launch's flip to the tabs) gets them here.
  if (inWindow && !appeared_) {
    viewWillAppear(false);
    viewDidAppear(false);
  } else if (!inWindow && appeared_) {
    viewWillDisappear(false);
    viewDidDisappear(false);
  }
}

void VLChatsTableViewController::viewWillAppear(bool animated) {
  view();
  appeared_ = true;
  if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRow(*selected, animated);
  if (auto controller = barController_.lock()) controller->hostViewWillAppear(shared_from_this(), availabilityBar_);
}

void VLChatsTableViewController::viewDidAppear(bool animated) {
  isOnScreen_ = true;
  if (isDirty_) {
    resetCachedPresenceValues();
    reloadTable();
    isDirty_ = false;
  }
  if (auto controller = barController_.lock()) controller->hostViewDidAppear(animated);
}

void VLChatsTableViewController::viewWillDisappear(bool animated) {
  appeared_ = false;
  // Leaving the list cancels an edit of the status message.
  if (auto controller = barController_.lock()) controller->hostViewWillDisappearFrom(shared_from_this(), animated);
}

void VLChatsTableViewController::viewDidDisappear(bool) { isOnScreen_ = false; }

bool VLChatsTableViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  if (widgets::isPad() || o == ui::InterfaceOrientation::Portrait) return true;
  const bool landscape = o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight;
  return landscape && chatsListLandscape() && chatsListLandscape()();
}

// ---------------------------------------------------------------- rows

const std::vector<model::VLChatPtr>& VLChatsTableViewController::displayableChats() {
  if (!displayableChatsValid_) {
    auto controller = seams_.chatController ? seams_.chatController() : nullptr;
    if (controller) {
      controller->chatsWithSomethingOtherThanAddBuddy(displayableChatsCache_);
    } else {
      displayableChatsCache_.clear();
    }
    displayableChatsValid_ = true;
  }
  return displayableChatsCache_;
}

void VLChatsTableViewController::chatsChanged() {
  // An arrival changes the list but seldom the buttons: the editing state
  // and whether rows exist (as the buttons see them, before the list is
  // read again) decide them.
  const bool editing = tableView_ && tableView_->isEditing();
  if (buttonsMadeFor_ != std::pair{editing, !displayableChats().empty()}) setupNavigationBarButtonsForEditing(editing);
  // A message that moved its conversation to the front changed that row
  // alone: the other rows shown keep their cells (and only move down), while
  // no add-request bar comes, goes or stays (setting it reloads the table).
  auto controller = observedController_.lock();
  model::VLChatPtr moved = controller ? controller->chatMovedToFront() : nullptr;
  const bool hadBar = addRequestInfoBar_ != nullptr;
  shownBefore_.clear();
  if (moved && tableView_ && displayableChatsValid_ && !hadBar) {
    for (const auto& [ip, cell] : tableView_->shownRows()) {
      if (ip.section == 0 && ip.row < static_cast<int>(displayableChatsCache_.size()) &&
          displayableChatsCache_[static_cast<size_t>(ip.row)] != moved)
        shownBefore_.emplace_back(ip.row, displayableChatsCache_[static_cast<size_t>(ip.row)]);
    }
  }
  if (moved && displayableChatsValid_) {
    // The list read again would mostly be the one held, its first part moved
    // one place down: turned so, it is read over with hardly a write.
    auto at = std::find(displayableChatsCache_.begin(), displayableChatsCache_.end(), moved);
    if (at != displayableChatsCache_.end()) std::rotate(displayableChatsCache_.begin(), at, at + 1);
  }
  displayableChatsValid_ = false;
  updateTableHeader();
  if (shownBefore_.empty() || addRequestInfoBar_) {
    reloadTable();
    return;
  }
  const auto& chats = displayableChats();
  unchangedRows_.clear();
  for (const auto& [row, chat] : shownBefore_) {
    // Most often one row further down.
    size_t at = static_cast<size_t>(row) + 1;
    if (at >= chats.size() || chats[at] != chat)
      at = static_cast<size_t>(std::find(chats.begin(), chats.end(), chat) - chats.begin());
    if (at < chats.size()) unchangedRows_.push_back({{0, row}, {0, static_cast<int>(at)}});
  }
  shownBefore_.clear();
  ++reloadCount_;
  tableView_->reloadDataKeepingRows(unchangedRows_);
  // A kept row's age is told again against now, as a configured one is.
  for (const auto& [from, to] : unchangedRows_) {
    if (auto cell = std::dynamic_pointer_cast<VLChatTableCell>(tableView_->cellForRow(to))) cell->setDate(cell->date());
  }
}

void VLChatsTableViewController::reloadTable() {
  ++reloadCount_;
  if (tableView_) tableView_->reloadData();
}

int VLChatsTableViewController::numberOfRows(ui::TableView&, int) {
  return static_cast<int>(displayableChats().size());
}

std::optional<double> VLChatsTableViewController::heightForRow(ui::TableView&, ui::IndexPath) { return kRowHeight; }

std::optional<double> VLChatsTableViewController::heightForRowsInSection(ui::TableView&, int) { return kRowHeight; }

std::shared_ptr<ui::TableViewCell> VLChatsTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<VLChatTableCell>(tv.dequeueReusableCell(VLChatTableCell::kReuseIdentifier));
  if (!cell) cell = VLChatTableCell::create({0, 0, tv.bounds().width(), kRowHeight}, VLChatTableCell::kReuseIdentifier);
  const auto& chats = displayableChats();
  if (ip.row >= 0 && ip.row < static_cast<int>(chats.size())) configureCell(*cell, chats[ip.row]);
  return cell;
}

std::string VLChatsTableViewController::cacheKey(const model::VLContactPtr& contact) const {
  return contact && contact->identity() ? contact->identity()->identifier() : std::string();
}

std::optional<ui::Image> VLChatsTableViewController::cachedAvailabilityIcon(const model::VLContactPtr& contact) const {
  auto found = displayCache_.find(cacheKey(contact));
  if (found == displayCache_.end()) return std::nullopt;
  return found->second;
}

model::VLContactPtr VLChatsTableViewController::currentContact(const model::VLChatPtr& chat) const {
  model::VLContactPtr contact = soleParticipant(chat);
  if (!contact || !seams_.contactForIdentity) return contact;
  // A rename or a merge can leave the conversation holding the contact as it
  // was: the row names whoever holds its remote identity now.
  const model::VLIdentityPtr identity = chat->remoteIdentity();
  model::VLContactPtr current = identity ? seams_.contactForIdentity(identity) : nullptr;
  return current ? current : contact;
}

void VLChatsTableViewController::configureCell(VLChatTableCell& cell, const model::VLChatPtr& chat) {
  model::VLContactPtr contact = currentContact(chat);
  model::VLIdentityPtr messenger = firstMessengerIdentity(contact);
  cell.setTitle(contact ? contact->displayName() : fnd::localized("No Contact"));
  ui::Image picture = contact && seams_.displayImageForContact ? seams_.displayImageForContact(contact) : ui::Image();
  if (!picture) picture = ui::Image::named(messenger ? "default_display_image.png" : "sms_display_image.png");
  cell.setDisplayImage(picture);
  // The icon is cached per contact: the null image stands for "no icon".
  ui::Image icon;
  if (contact) {
    const std::string key = cacheKey(contact);
    auto found = displayCache_.find(key);
    if (found == displayCache_.end()) {
      if (messenger && seams_.availabilityIconForIdentity) icon = seams_.availabilityIconForIdentity(messenger);
      displayCache_[key] = icon;
    } else {
      icon = found->second;
    }
  }
  cell.setAvailabilityIcon(icon);
  const auto& messages = chat->instantMessages();
  model::VLInstantMessagePtr last = messages.empty() ? nullptr : messages.back();
  // A chat restored from the archive holds its last message only as the
  // last incoming one until its conversation loads.
  if (!last) last = chat->lastIncomingMessage();
  cell.setHasUnreadMessages(chat->numberOfUnreadMessages() > 0);
  cell.followChat(chat);
  cell.showLastItem(last);
  cell.setDate(last ? last->date().secondsSince2001 : 0);
}

void VLChatsTableViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  const auto& chats = displayableChats();
  if (ip.row < 0 || ip.row >= static_cast<int>(chats.size())) return;
  model::VLChatPtr chat = chats[ip.row];
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (chat->remoteIdentity() && controller) {
    controller->bringChatToFrontAnimated(chat, true);
    if (widgets::isPad()) {
      if (popoverController_) popoverController_->dismiss(true);
      popoverController_.reset();
      tv.deselectRow(ip, true);
    }
    return;
  }
  auto alert = ui::AlertView::create(fnd::localized("Unable to load chat"),
                                     fnd::localized("An error has occurred and this chat can not be loaded"), {},
                                     fnd::localized("Continue"));
  alert->show();
}

// ---------------------------------------------------------------- editing

void VLChatsTableViewController::setupNavigationBarButtonsForEditing(bool editing) {
  auto self = std::static_pointer_cast<VLChatsTableViewController>(shared_from_this());
  std::weak_ptr<VLChatsTableViewController> weak = self;
  auto& item = *navigationItem();
  const bool hasRows = !displayableChats().empty();
  buttonsMadeFor_ = std::pair{editing, hasRows};
  auto editItem = [&]() -> std::shared_ptr<ui::BarButtonItem> {
    if (!hasRows) return nullptr;
    auto edit = ui::BarButtonItem::withSystemItem(static_cast<int>(ui::SystemItem::Edit));
    edit->setTarget(std::weak_ptr<void>(self), [weak](ui::BarButtonItem&) {
      if (auto list = weak.lock()) list->toggleEditMode();
    });
    return edit;
  };
  auto doneItem = [&] {
    return widgets::customDoneButtonWithTitle(fnd::localized("Done"), std::weak_ptr<void>(self), [weak](ui::Control&, const ui::Event*) {
      if (auto list = weak.lock()) list->toggleEditMode();
    });
  };
  if (widgets::isPad()) {
    item.setRightBarButtonItem(editing ? doneItem() : editItem());
    return;
  }
  if (editing) {
    item.setLeftBarButtonItem(doneItem());
    auto deleteAll = ui::BarButtonItem::withTitle(fnd::localized("Delete All"));
    deleteAll->setTarget(std::weak_ptr<void>(self), [weak](ui::BarButtonItem&) {
      if (auto list = weak.lock()) list->clearAll();
    });
    item.setRightBarButtonItem(deleteAll);
  } else {
    item.setLeftBarButtonItem(editItem());
    auto compose = ui::BarButtonItem::withSystemItem(static_cast<int>(ui::SystemItem::Compose));
    compose->setAccessibilityLabel(fnd::localized("New message"));
    compose->setTarget(std::weak_ptr<void>(self), [weak](ui::BarButtonItem&) {
      if (auto list = weak.lock()) list->addChat();
    });
    item.setRightBarButtonItem(compose);
  }
}

void VLChatsTableViewController::toggleEditMode() {
  auto table = tableView();
  // The Done a finger across a row brought ends that row's editing: its
  // Delete hides and the list's buttons come back (the table's end of the
  // row's editing sets them).
  if (table->hideSwipedDelete()) {
    setupNavigationBarButtonsForEditing(table->isEditing());
    return;
  }
  table->setEditing(!table->isEditing(), true);
  setupNavigationBarButtonsForEditing(table->isEditing());
}

void VLChatsTableViewController::willBeginEditingRow(ui::TableView&, ui::IndexPath) {
  setupNavigationBarButtonsForEditing(true);
}

void VLChatsTableViewController::didEndEditingRow(ui::TableView&, ui::IndexPath) {
  setupNavigationBarButtonsForEditing(false);
}

void VLChatsTableViewController::commitEditingStyle(ui::TableView& tv, ui::CellEditingStyle style, ui::IndexPath ip) {
  if (style != ui::CellEditingStyle::Delete) return;
  const auto& chats = displayableChats();
  if (ip.row < 0 || ip.row >= static_cast<int>(chats.size())) return;
  model::VLChatPtr chat = chats[ip.row];
  displayCache_.erase(cacheKey(soleParticipant(chat)));
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (controller) {
    controller->removeChat(chat);
    // The tablet's paged container drops the conversation's page.
    if (auto* screens = controller->screens()) screens->removeChat(chat);
  }
  if (tv.isEditing() && displayableChats().empty()) toggleEditMode();
}

void VLChatsTableViewController::clearAll() {
  auto sheet = ui::ActionSheet::create(fnd::localized("Do you really want to delete all conversations?"),
                                       std::static_pointer_cast<VLChatsTableViewController>(shared_from_this()),
                                       fnd::localized("Cancel"), fnd::localized("Delete"));
  auto window = ui::Application::shared().keyWindow();
  sheet->showInView(window ? std::static_pointer_cast<ui::View>(window) : view());
}

void VLChatsTableViewController::clickedButtonAtIndex(ui::ActionSheet&, int index) {
  if (index != 0) return;
  if (auto controller = seams_.chatController ? seams_.chatController() : nullptr) {
    controller->removeAllChats();
    // The tablet's pages all go with them.
    if (auto* screens = controller->screens()) screens->removeAllChats();
  }
  displayCache_.clear();
  toggleEditMode();
}

void VLChatsTableViewController::addChat(const std::shared_ptr<ui::BarButtonItem>& from) {
  widgets::PushSender sender;
  sender.barItem = from ? from : navigationItem()->rightBarButtonItem();
  presentNewMessageFrom(*this, sender);
}

void VLChatsTableViewController::presentNewMessageFrom(ui::ViewController& presenter, const widgets::PushSender& sender) {
  auto screen = VLAddChatViewController::create(seams_.addChatSeams);
  screen->setDelegate(std::static_pointer_cast<VLChatsTableViewController>(shared_from_this()));
  newMessagePresenter_ = presenter.shared_from_this();
  auto popover = widgets::presentModalViewControllerWithSender(presenter, widgets::NavigationController::create(screen),
                                                               sender, true);
  if (popover) popoverController_ = popover;
}

void VLChatsTableViewController::addChatViewControllerDismissAnimated(VLAddChatViewController&, bool animated) {
  if (widgets::isPad()) {
    if (popoverController_) popoverController_->dismiss(animated);
  } else if (auto presenter = newMessagePresenter_.lock()) {
    presenter->dismissModalViewController(animated);
  }
  newMessagePresenter_.reset();
}

void VLChatsTableViewController::addChatViewControllerBeginChatWithIdentity(VLAddChatViewController& screen,
                                                                           const model::VLIdentityPtr& identity) {
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (identity && controller) {
    const model::VLIdentity& chosen = *identity;
    if (typeid(chosen) == typeid(model::VLIdentityTelephone)) {
      model::VLContactPtr contact = seams_.coalescedContactForIdentity ? seams_.coalescedContactForIdentity(identity)
                                                                       : nullptr;
      if (contact)
        controller->chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
            nullptr, {contact}, true, true, false, false, true);
    } else {
      controller->chatAsIdentityWithParticipantsShouldCreateShouldDisplayShowAnimation(nullptr, {identity}, true, true,
                                                                                       false);
    }
  }
  addChatViewControllerDismissAnimated(screen, true);
}

void VLChatsTableViewController::showAddRequestList() {
  auto navigation = navigationController();
  if (!navigation || !seams_.makeAddRequestList) return;
  auto top = navigation->topViewController();
  if (top && seams_.isAddRequestList && seams_.isAddRequestList(*top)) return;
  if (auto inbox = seams_.makeAddRequestList()) navigation->pushViewController(inbox, true);
}

// ---------------------------------------------------------------- header

void VLChatsTableViewController::updateTableHeader() {
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  const size_t requests = controller ? controller->addBuddyRequestChats().size() : 0;
  if (requests == 0) {
    removeTableHeader();
    return;
  }
  if (!addRequestInfoBar_) {
    const double width = tableView_ ? tableView_->bounds().width() : widgets::defaultViewFrame().width();
    addRequestInfoBar_ = KPAddRequestInfoBar::create({0, 0, width, KPAddRequestInfoBar::kHeight});
    std::weak_ptr<VLChatsTableViewController> weak =
        std::static_pointer_cast<VLChatsTableViewController>(shared_from_this());
    addRequestInfoBar_->addTarget(
        std::weak_ptr<void>(shared_from_this()),
        [weak](ui::Control&, const ui::Event*) {
          if (auto list = weak.lock()) list->showAddRequestList();
        },
        ui::kTouchUpInside);
  }
  addRequestInfoBar_->setRequestCount(static_cast<unsigned>(requests));
  if (tableView_) tableView_->setTableHeaderView(addRequestInfoBar_);
}

void VLChatsTableViewController::removeTableHeader() {
  if (tableView_ && addRequestInfoBar_) tableView_->setTableHeaderView(nullptr);
  addRequestInfoBar_.reset();
}

// ---------------------------------------------------------------- presence

bool VLChatsTableViewController::chatExistsWithContact(const model::VLContactPtr& contact) {
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (!controller || !contact) return false;
  return controller->chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
             nullptr, {contact}, false, false, false, false, false) != nullptr;
}

void VLChatsTableViewController::updateCacheForContact(const model::VLContactPtr& contact) {
  auto messenger = firstMessengerIdentity(contact);
  ui::Image icon = messenger ? (seams_.availabilityIconForIdentity ? seams_.availabilityIconForIdentity(messenger)
                                                                   : ui::Image())
                             : widgets::iconForAvailability(7);
  displayCache_[cacheKey(contact)] = icon;
}

void VLChatsTableViewController::resetCachedPresenceValues() { displayCache_.clear(); }

void VLChatsTableViewController::presenceValuesChanged(const fnd::Notification& note) {
  if (!isOnScreen_) {
    isDirty_ = true;
    return;
  }
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (note.userInfo.empty() || !controller || !controller->hasChats()) return;
  // The keys are identifiers; a contact is refreshed when one of its
  // identities changed and a conversation with exactly that contact exists.
  std::vector<model::VLContactPtr> refreshed;
  for (const model::VLChatPtr& chat : controller->chats()) {
    model::VLContactPtr contact = soleParticipant(chat);
    if (!contact || std::find(refreshed.begin(), refreshed.end(), contact) != refreshed.end()) continue;
    for (const model::VLIdentityPtr& identity : contact->identities()) {
      if (identity && note.userInfo.contains(identity->identifier())) {
        updateCacheForContact(contact);
        refreshed.push_back(contact);
        break;
      }
    }
  }
  if (!refreshed.empty()) reloadTable();
}

void VLChatsTableViewController::displayImageChanged(const fnd::Notification& note) {
  auto identity = std::dynamic_pointer_cast<model::VLIdentity>(note.object);
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (!identity || !controller || !controller->hasChats() || !seams_.contactForIdentity) return;
  model::VLContactPtr contact = seams_.contactForIdentity(identity);
  if (!contact || !chatExistsWithContact(contact)) return;
  updateCacheForContact(contact);
  reloadTable();
}

void VLChatsTableViewController::connectedSuccessfully(const fnd::Notification&) {
  connected_ = true;
  // The rows are the chats of this session: after a sign-out the controller
  // restored new ones, which a row must open and mark read.
  displayableChatsValid_ = false;
  if (tableView_) {
    tableView_->setDataSource(
        std::static_pointer_cast<ui::TableViewDataSource>(std::static_pointer_cast<VLChatsTableViewController>(shared_from_this())));
  }
  resetCachedPresenceValues();
  reloadTable();
}

void VLChatsTableViewController::imKorviDisconnected(const fnd::Notification&) {
  connected_ = false;
  // The session's chats are let go with it; none is read until the next
  // connection (the controller's chats are being reset meanwhile).
  displayableChatsCache_.clear();
  displayableChatsValid_ = true;
  if (tableView_) tableView_->setDataSource({});
  reloadTable();
}

void VLChatsTableViewController::memoryWarning(const fnd::Notification&) { displayCache_.clear(); }

void VLChatsTableViewController::contactsChanged(const fnd::Notification&) {
  // Names show as they are now; pictures and icons are looked up again.
  displayCache_.clear();
  reloadTable();
}

}  // namespace chat
