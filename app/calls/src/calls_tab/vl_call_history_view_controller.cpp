/*
 * Shows the call history as a table and redials when a row is tapped. Records come from the shared
 * VLCallHistoryController through rows(); its update callback, a locale change and the connector's
 * notifications lead to a reload. cellForRow fills the cells, and while the user drags, pictures
 * missing from memory are queued in imageRequestQueue_ for updateVisibleCellsAfterScrollingEnds to
 * fetch. The views exist between loadView and viewDidUnload only, so code that can run outside
 * that span checks tableView_ or isViewLoaded first.
 */
#include "calls/vl_call_history_view_controller.h"

#include <cmath>

#include "calls/vl_call_history_table_view_cell.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/vl_identity_telephone.h"
#include "ui/application.h"
#include "ui/font.h"

namespace calls {

namespace {

// rows() returns a reference, so the case without a history needs a vector that outlives the call.
const std::vector<VLCallHistoryRecordPtr>& noHistoryRows() {
  static const std::vector<VLCallHistoryRecordPtr> none;
  return none;
}

bool isTelephoneIdentity(const model::VLIdentityPtr& identity) {
  return std::dynamic_pointer_cast<model::VLIdentityTelephone>(identity) != nullptr;
}

}  // namespace

// The setup is done here and not in the constructor because a weak pointer to the controller can
// be taken only once a shared_ptr owns it. The observers capture just that weak pointer, so they
// don't keep the controller alive and do nothing after it is gone.
std::shared_ptr<VLCallHistoryViewController> VLCallHistoryViewController::create(VLCallsTabSeams seams) {
  auto controller = std::make_shared<VLCallHistoryViewController>(std::move(seams));
  controller->history_ = VLCallHistoryController::sharedController();
  // The delegate is handed over as a raw pointer, which is why the destructor has to withdraw it.
  controller->history_->setDelegate(controller.get());
  std::weak_ptr<VLCallHistoryViewController> weak = controller;
  auto& center = fnd::NotificationCenter::defaultCenter();
  auto& observers = controller->observers_;
  observers.emplace_back(center, center.addObserver(kCurrentLocaleDidChangeNotification, nullptr,
                                                    [weak](const fnd::Notification&) {
                                                      if (auto self = weak.lock()) self->reloadData();
                                                    }));
  observers.emplace_back(center, center.addObserver(messaging::kConnectorIMKorviDisconnected, nullptr,
                                                    [weak](const fnd::Notification&) {
                                                      if (auto self = weak.lock()) self->imKorviDisconnected();
                                                    }));
  observers.emplace_back(center, center.addObserver(messaging::kConnectorIMKorviConnectedSuccessfully, nullptr,
                                                    [weak](const fnd::Notification&) {
                                                      if (auto self = weak.lock()) self->imKorviConnectedSuccessfully();
                                                    }));
  return controller;
}

VLCallHistoryViewController::VLCallHistoryViewController(VLCallsTabSeams seams) : seams_(std::move(seams)) {}

VLCallHistoryViewController::~VLCallHistoryViewController() {
  observers_.clear();
  // Another controller may have become the delegate in the meantime, and its registration must
  // stay.
  if (history_ && history_->delegate() == this) history_->setDelegate(nullptr);
  // The reference held here is let go before dispose is called on the shared history.
  history_.reset();
  VLCallHistoryController::dispose();
}

const std::vector<VLCallHistoryRecordPtr>& VLCallHistoryViewController::rows() const {
  return history_ ? history_->callRecords() : noHistoryRows();
}

// ---- view ----

void VLCallHistoryViewController::loadView() {
  const ui::Rect frame = ui::Application::shared().applicationFrame();
  auto root = ui::View::create(frame);
  root->setBackgroundColor(ui::Color::whiteColor());
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  const ui::Rect bounds(0, 0, frame.width(), frame.height());
  emptyLogLabel_ = ui::Label::create(ui::Rect(20, 0, bounds.width() - 40, 120));
  emptyLogLabel_->setTextAlignment(ui::TextAlign::Center);
  emptyLogLabel_->setFont(ui::Font::boldSystem(17));
  emptyLogLabel_->setTextColor(ui::Color::gray());
  emptyLogLabel_->setAutoresizingMask(ui::kFlexibleWidth);
  root->addSubview(emptyLogLabel_);
  tableView_ = ui::TableView::create(bounds);
  tableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  // Added after the label and therefore drawn over it: the empty-log text shows once the table is
  // hidden.
  root->addSubview(tableView_);
  setView(root);
}

void VLCallHistoryViewController::viewDidLoad() {
  auto self = std::static_pointer_cast<VLCallHistoryViewController>(shared_from_this());
  // Both links are weak, so the table does not keep its controller alive.
  tableView_->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
  tableView_->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
  tableView_->setRowHeight(kCallHistoryRowHeight);
  auto& indicator = loadingIndicator();
  const ui::Rect bounds = view()->bounds();
  // Rounded down to whole points to keep the indicator sharp: a width of 375 gives 187, not 187.5.
  indicator->setCenter({std::floor(bounds.width() / 2), std::floor(bounds.height() / 2)});
  view()->addSubview(indicator);
}

// Created on first use and dropped in viewDidUnload. The callbacks that end a load use the field
// instead of this method, so as not to create an indicator just to stop it.
const std::shared_ptr<ui::ActivityIndicator>& VLCallHistoryViewController::loadingIndicator() {
  if (!loadingIndicator_) {
    loadingIndicator_ = ui::ActivityIndicator::create(ui::ActivityIndicatorStyle::Gray);
    loadingIndicator_->setHidesWhenStopped(true);
  }
  return loadingIndicator_;
}

void VLCallHistoryViewController::viewDidUnload() {
  tableView_.reset();
  emptyLogLabel_.reset();
  if (loadingIndicator_) loadingIndicator_->removeFromSuperview();
  loadingIndicator_.reset();
}

void VLCallHistoryViewController::viewWillAppear(bool animated) {
  if (!isViewLoaded()) return;
  if (!rows().empty()) {
    tableView_->setHidden(false);
    if (selectedIndexPath_) tableView_->deselectRow(*selectedIndexPath_, animated);
    selectedIndexPath_.reset();
  } else {
    setTableViewHidden(true);
  }
}

void VLCallHistoryViewController::viewDidAppear(bool) {}

// ---- rows ----

void VLCallHistoryViewController::didBeginLoadingCallRecords() {
  if (isViewLoaded()) loadingIndicator()->startAnimating();
}

// A load that leaves the records as they were updates nothing: its end
// stops the indicator all the same.
void VLCallHistoryViewController::didEndLoadingCallRecords() {
  if (loadingIndicator_) loadingIndicator_->stopAnimating();
}

void VLCallHistoryViewController::callHistoryControllerDidUpdate(VLCallHistoryController&,
                                                                 const std::vector<VLCallHistoryRecordPtr>&) {
  if (loadingIndicator_) loadingIndicator_->stopAnimating();
  reloadData();
}

// An empty history hides the table at once; otherwise the reload is handed to the main run loop.
// By the time it runs the controller may be released or the view unloaded, so the block checks for
// both.
void VLCallHistoryViewController::reloadData() {
  if (!isViewLoaded()) return;
  if (rows().empty()) {
    setTableViewHidden(true);
    return;
  }
  std::weak_ptr<VLCallHistoryViewController> weak =
      std::static_pointer_cast<VLCallHistoryViewController>(shared_from_this());
  fnd::RunLoop::main().perform([weak] {
    auto self = weak.lock();
    if (!self || !self->tableView_) return;
    self->setTableViewHidden(false);
    self->tableView_->reloadData();
  });
}

// The label's text is looked up on each call, which is how a locale change reaches an empty log.
void VLCallHistoryViewController::setTableViewHidden(bool hidden) {
  if (!tableView_) return;
  tableView_->setHidden(hidden);
  emptyLogLabel_->setText(fnd::localized("You have no log entries."));
}

// Without a data source the table reloads to no rows, while the history keeps its records;
// imKorviConnectedSuccessfully restores the link and the rows.
void VLCallHistoryViewController::imKorviDisconnected() {
  if (!tableView_) return;
  tableView_->setDataSource({});
  tableView_->reloadData();
}

void VLCallHistoryViewController::imKorviConnectedSuccessfully() {
  if (!tableView_) return;
  tableView_->setDataSource(
      std::weak_ptr<ui::TableViewDataSource>(std::static_pointer_cast<VLCallHistoryViewController>(shared_from_this())));
  tableView_->reloadData();
}

// ---- table ----

int VLCallHistoryViewController::numberOfRows(ui::TableView&, int) { return static_cast<int>(rows().size()); }

std::optional<double> VLCallHistoryViewController::heightForRow(ui::TableView&, ui::IndexPath) {
  return kCallHistoryRowHeight;
}

// Telephone identities and rows without a remote identity get the default picture, as does a
// lookup that finds nothing.
ui::Image VLCallHistoryViewController::displayImageForRow(const VLCallHistoryRecord& row) {
  const model::VLIdentityPtr& remote = row.remoteIdentity;
  ui::Image image;
  if (remote && !isTelephoneIdentity(remote)) {
    if (tableView_ && tableView_->isDragging()) {
      // While the finger moves only the memory layer is asked; what is
      // missing is fetched once the scrolling stops.
      auto lookup = seams_.displayImageFromMemory ? seams_.displayImageFromMemory(remote)
                                                  : model::VLDataCacheImages::Lookup{};
      image = lookup.image;
      // An entry marked as cached but without an image is not queued: the default picture stays
      // and no fetch follows.
      if (!image && !lookup.isCached) imageRequestQueue_.push_back(remote);
    } else if (seams_.displayImageForIdentity) {
      image = seams_.displayImageForIdentity(remote);
    }
  }
  return image ? image : ui::Image::named(kDefaultDisplayImageName);
}

std::shared_ptr<ui::TableViewCell> VLCallHistoryViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  // A dequeued cell still carries its last row's content, so both the record and the picture are
  // set below.
  auto cell = std::dynamic_pointer_cast<VLCallHistoryTableViewCell>(
      tv.dequeueReusableCell(kVLCallHistoryTableViewCellIdentifier));
  if (!cell) cell = VLCallHistoryTableViewCell::create();
  const auto& all = rows();
  // An index outside the records, possible if they changed after the table last counted them,
  // yields the cell unfilled instead of reading past the vector.
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= all.size()) return cell;
  const VLCallHistoryRecordPtr& row = all[static_cast<size_t>(ip.row)];
  cell->setRecord(row);
  cell->displayImage()->setImage(displayImageForRow(*row));
  return cell;
}

// Goes through the visible cells only and matches them to the queue by identity rather than by
// row, as one contact can fill several rows. The queue is then emptied: a row that has scrolled
// away looks up its picture again in cellForRow when it returns.
void VLCallHistoryViewController::updateVisibleCellsAfterScrollingEnds() {
  if (!tableView_) return;
  const auto cells = tableView_->visibleCells();
  for (const auto& visible : cells) {
    auto cell = std::dynamic_pointer_cast<VLCallHistoryTableViewCell>(visible);
    if (!cell || !cell->record()) continue;
    const model::VLIdentityPtr& remote = cell->record()->remoteIdentity;
    bool waiting = false;
    for (const auto& queued : imageRequestQueue_) {
      if (queued && remote && queued->isEqual(*remote)) waiting = true;
    }
    if (waiting && seams_.displayImageForIdentity) {
      if (ui::Image image = seams_.displayImageForIdentity(remote)) cell->displayImage()->setImage(image);
    }
    cell->setNeedsLayout();
  }
  imageRequestQueue_.clear();
}

// A drag that ends with momentum is still scrolling, so the work then waits for
// scrollViewDidEndDecelerating.
void VLCallHistoryViewController::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
  if (!willDecelerate) updateVisibleCellsAfterScrollingEnds();
}

void VLCallHistoryViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
  updateVisibleCellsAfterScrollingEnds();
}

void VLCallHistoryViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  selectedIndexPath_ = ip;
  const auto& all = rows();
  if (ip.row >= 0 && static_cast<size_t>(ip.row) < all.size()) {
    const VLCallHistoryRecord& row = *all[static_cast<size_t>(ip.row)];
    const std::string remote = row.remoteIdentity ? row.remoteIdentity->rawID() : std::string();
    // A missing local identity is passed on as nullopt, not as an empty string; the PSTN seam
    // takes no local identity at all.
    const std::optional<std::string> local =
        row.localIdentity ? std::optional<std::string>(row.localIdentity->rawID()) : std::nullopt;
    // A row without calls gets -1, which avoids front() on an empty vector. Otherwise the first
    // record decides, the same one that gives the cell its mark.
    const int32_t callType = row.callRecords.empty() ? -1 : row.callRecords.front()->callType();
    if (callType == KMediaCallTypePC2PSTN) {
      if (seams_.makePstnCallFor) seams_.makePstnCallFor(remote);
    } else if (callType == KMediaCallTypePC2PC) {
      if (seams_.makeVoiceCallForUsingIdentity) seams_.makeVoiceCallForUsingIdentity(remote, local);
    } else if (callType == KMediaCallTypePC2PCVideo) {
      if (seams_.makeVideoCallForUsingIdentity) seams_.makeVideoCallForUsingIdentity(remote, local);
    }
  }
  tv.deselectRow(ip, true);
}

}  // namespace calls
