/*
 * Lists the chats that carry a pending add request and lets the user open one or block them all.
 * The rows come from a copy of the chat controller's request chats, taken in viewDidLoad and taken
 * again after each change of its "chats" list. Edit shows a Block All button above the rows; once
 * confirmed in an alert, it denies and ignores the senders and then removes their chats. The
 * screen pops itself when no requests are left, but only while it is the top screen. The backend,
 * the chat controller and the network check are reached through replaceable functions.
 */
#include "chat/kp_add_request_table_view_controller.h"

#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/kp_add_request.h"
#include "model/vl_instant_message_authorization.h"
#include "ui/navigation_controller.h"
#include "widgets/device_additions.h"

namespace chat {

// Each function looks up its shared object when called, so the seams can be made before the
// backend or the controller exists; a missing backend turns the call into a no-op.
KPAddRequestSeams KPAddRequestSeams::defaultSeams() {
  KPAddRequestSeams seams;
  seams.chatController = [] { return messaging::VLChatController::sharedController(); };
  seams.denyAll = [](const std::vector<model::VLIdentityPtr>& senders, const model::VLIdentityPtr& local) {
    if (auto backend = messaging::VLBackendIMKorvi::sharedBackend()) backend->denyBuddyAuthorizationForUsersSender(senders, local);
  };
  seams.ignoreAsSpam = [](const std::vector<model::VLIdentityPtr>& senders) {
    if (auto backend = messaging::VLBackendIMKorvi::sharedBackend()) backend->ignoreUsersMarkAsSpim(senders, true);
  };
  seams.isNetworkAvailable = [] {
    auto delegate = base::applicationDelegate();
    // Without an application delegate the network counts as available, so blocking is not held
    // back.
    return !delegate || delegate->isNetworkAvailable();
  };
  return seams;
}

// ---------------------------------------------------------------- cell

KPAddRequestTableViewCell::KPAddRequestTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier) {
  picture_ = ui::ImageView::create(ui::Image::named("default_display_image.png"));
  picture_->setContentMode(ui::ContentMode::ScaleAspectFill);
  picture_->setClipsToBounds(true);
  contentView()->addSubview(picture_);
  nameLabel_ = ui::Label::create();
  nameLabel_->setFont(ui::Font::boldSystem(16));
  contentView()->addSubview(nameLabel_);
  messageLabel_ = ui::Label::create();
  messageLabel_->setFont(ui::Font::system(13));
  messageLabel_->setTextColor(ui::Color::darkGray());
  contentView()->addSubview(messageLabel_);
}

// Cells are reused, so both labels are written every time; a null request empties them. The
// picture is not touched and stays the default image. The accessibility texts are read back from
// the labels and must be set after them.
void KPAddRequestTableViewCell::setAddBuddyRequest(const model::VLInstantMessageAuthorizationPtr& request) {
  request_ = request;
  nameLabel_->setText(request ? model::KPAddRequestUtilities::constructNameTextFromAddBuddyRequest(*request) : "");
  messageLabel_->setText(request ? request->text() : "");
  setAccessibilityLabel(nameLabel_->text());
  setAccessibilityValue(messageLabel_->text());
}

void KPAddRequestTableViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  picture_->setFrame({7, 7, 48, 48});
  const double x = 63;
  // A content width of 320 leaves 320 - 63 - 8 = 249 points for the labels; the floor of 0 keeps a
  // very narrow cell from getting a negative width.
  const double w = std::max(0.0, b.width() - x - 8);
  nameLabel_->setFrame({x, 9, w, 22});
  messageLabel_->setFrame({x, 32, w, 20});
}

// ---------------------------------------------------------------- list

std::shared_ptr<KPAddRequestTableViewController> KPAddRequestTableViewController::create(KPAddRequestSeams seams) {
  return std::make_shared<KPAddRequestTableViewController>(std::move(seams));
}

KPAddRequestTableViewController::KPAddRequestTableViewController(KPAddRequestSeams seams)
    : ui::TableViewController(ui::TableViewStyle::Plain), seams_(std::move(seams)) {
  setTitle(fnd::localized("Add Requests"));
}

KPAddRequestTableViewController::~KPAddRequestTableViewController() {
  // observed_ is weak and is set together with token_, so nothing is removed if the view never
  // loaded or the controller has already gone.
  if (auto controller = observed_.lock()) controller->removeListObserver(token_);
}

void KPAddRequestTableViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  tableView()->setRowHeight(KPAddRequestTableViewCell::contentViewHeight());
  setEditItem();
  // The observer outlives this call inside the controller, so it holds the list weakly; a strong
  // pointer would keep the destructor, which unregisters it, from running.
  std::weak_ptr<KPAddRequestTableViewController> weak =
      std::static_pointer_cast<KPAddRequestTableViewController>(shared_from_this());
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (controller) {
    addBuddyChats_ = controller->addBuddyRequestChats();
    observed_ = controller;
    token_ = controller->addListObserver([weak](const std::string& key, bool willChange) {
      // The observer is told before and after a change. Only the call after it counts, because
      // before it the controller still has the old chats.
      if (key != "chats" || willChange) return;
      if (auto self = weak.lock()) self->chatsChanged();
    });
  }
}

void KPAddRequestTableViewController::setEditItem() {
  // A new item each time, so the bar shows the new title.
  auto item = ui::BarButtonItem::withTitle(fnd::localized(editing_ ? "Cancel" : "Edit"));
  std::weak_ptr<KPAddRequestTableViewController> weak =
      std::static_pointer_cast<KPAddRequestTableViewController>(shared_from_this());
  // The list holds the item through its navigation item, so the handler keeps only a weak pointer
  // back.
  item->setTarget(std::weak_ptr<void>(shared_from_this()), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->toggleEditing();
  });
  navigationItem()->setRightBarButtonItem(item);
}

// The flag flips first because setEditItem reads it to pick the title. The header exists only
// while editing: it is built anew on each entry and dropped on leaving.
void KPAddRequestTableViewController::toggleEditing() {
  editing_ = !editing_;
  setEditItem();
  if (editing_) {
    auto header = ui::View::create({0, 0, tableView()->bounds().width(), 54});
    // In a header 320 wide the button is 300 wide, 10 points in from each side; the flexible width
    // keeps those margins when the header is resized.
    auto button = ui::Button::create({10, 8, std::max(0.0, header->bounds().width() - 20), 38});
    button->setTitle(fnd::localized("Block All"));
    button->setTitleColor(ui::Color::whiteColor());
    button->setBackgroundColor(ui::Color::rgb255(200, 40, 40));
    button->layer().cornerRadius = 8;
    button->setAutoresizingMask(ui::kFlexibleWidth);
    std::weak_ptr<KPAddRequestTableViewController> weak =
        std::static_pointer_cast<KPAddRequestTableViewController>(shared_from_this());
    button->addTarget(
        std::weak_ptr<void>(shared_from_this()),
        [weak](ui::Control&, const ui::Event*) {
          if (auto self = weak.lock()) self->blockAllPressed();
        },
        ui::kTouchUpInside);
    header->addSubview(button);
    header_ = header;
    tableView()->setTableHeaderView(header_);
  } else {
    tableView()->setTableHeaderView(nullptr);
    header_.reset();
  }
}

// Nothing is blocked here; the alert reports the choice to clickedButtonAtIndex.
void KPAddRequestTableViewController::blockAllPressed() {
  auto alert = ui::AlertView::create(fnd::localized("Block All"),
                                     fnd::localized("Are you sure you want to block all these users?"),
                                     std::static_pointer_cast<KPAddRequestTableViewController>(shared_from_this()),
                                     fnd::localized("Cancel"), {fnd::localized("Block")});
  alert->show();
}

void KPAddRequestTableViewController::clickedButtonAtIndex(ui::AlertView& alert, int index) {
  // The alert has just Cancel and Block, so an index other than Cancel's means Block.
  if (index != alert.cancelButtonIndex()) blockAllAddRequests();
}

void KPAddRequestTableViewController::blockAllAddRequests() {
  // Offline the whole action is dropped, so no chat disappears without its denial having been
  // handed to the backend.
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return;
  // A copy is needed: removing a chat can reach chatsChanged, which replaces addBuddyChats_ and
  // would invalidate the loop below.
  const std::vector<model::VLChatPtr> chats = addBuddyChats_;
  if (chats.empty()) return;
  std::vector<model::VLIdentityPtr> senders;
  for (const auto& chat : chats) {
    // A chat without a request or a sender adds nobody to the list, yet it is still removed below.
    if (chat->authorizationRequest() && chat->authorizationRequest()->sender())
      senders.push_back(chat->authorizationRequest()->sender());
  }
  // front() relies on the empty check above. The senders are read before the loop below clears the
  // requests they come from.
  const model::VLIdentityPtr local = chats.front()->localIdentity();
  if (seams_.denyAll) seams_.denyAll(senders, local);
  if (seams_.ignoreAsSpam) seams_.ignoreAsSpam(senders);
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  // Keeps the list alive while the chats' changes may pop it.
  auto self = shared_from_this();
  for (const auto& chat : chats) {
    // The request is cleared before the chat is removed, so observers of the removal no longer
    // find one on it.
    chat->clearCachedAuthorizationRequest();
    chat->setAuthorizationRequest(nullptr);
    if (controller) {
      controller->removeChat(chat);
      if (auto* screens = controller->screens()) screens->removeChat(chat);
    }
  }
  auto navigation = navigationController();
  // chatsChanged may already have popped this screen during the loop; without the check on the top
  // screen a second pop would close the one beneath.
  if (navigation && navigation->topViewController() == self) navigation->popViewController(true);
}

void KPAddRequestTableViewController::chatsChanged() {
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  // The chats are fetched again in full rather than patched; without a controller the list becomes
  // empty. They must be stored before reloadData, which reads the row count and the cells from
  // them.
  addBuddyChats_ = controller ? controller->addBuddyRequestChats() : std::vector<model::VLChatPtr>{};
  if (isViewLoaded()) tableView()->reloadData();
  if (!addBuddyChats_.empty()) return;
  auto navigation = navigationController();
  // If another screen lies on top, the empty list stays where it is, as a pop would close that
  // other screen.
  if (navigation && navigation->topViewController() == shared_from_this()) navigation->popViewController(true);
}

int KPAddRequestTableViewController::numberOfRows(ui::TableView&, int) { return static_cast<int>(addBuddyChats_.size()); }

std::optional<double> KPAddRequestTableViewController::heightForRow(ui::TableView&, ui::IndexPath) {
  return KPAddRequestTableViewCell::contentViewHeight();
}

std::shared_ptr<ui::TableViewCell> KPAddRequestTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<KPAddRequestTableViewCell>(
      tv.dequeueReusableCell(KPAddRequestTableViewCell::kReuseIdentifier));
  // The cast also yields null when nothing could be dequeued, so a new cell is made in both cases.
  if (!cell) cell = std::make_shared<KPAddRequestTableViewCell>(KPAddRequestTableViewCell::kReuseIdentifier);
  // A row outside the list gets a cell with no new content instead of reading past the end.
  if (ip.row >= 0 && ip.row < static_cast<int>(addBuddyChats_.size()))
    cell->setAddBuddyRequest(addBuddyChats_[ip.row]->authorizationRequest());
  return cell;
}

void KPAddRequestTableViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  // Guards against a tap on a row that the latest change has removed.
  if (ip.row < 0 || ip.row >= static_cast<int>(addBuddyChats_.size())) return;
  auto controller = seams_.chatController ? seams_.chatController() : nullptr;
  if (controller) controller->bringChatToFront(addBuddyChats_[ip.row]);
  // On the iPad the row's highlight is cleared at once; elsewhere the selection is left as it is.
  if (widgets::isPad()) tv.deselectRow(ip, true);
}

}  // namespace chat
