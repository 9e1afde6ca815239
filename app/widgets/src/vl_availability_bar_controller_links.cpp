// The availability bar controller's link field with its list of recent
// links, and the my-status screen behind the bar's picture.
#include <algorithm>
#include <cctype>

#include "widgets/vl_availability_bar_controller.h"
#include "ui/table_view_cell.h"
#include "widgets/device_additions.h"
#include "widgets/navigation_controller.h"

namespace widgets {

namespace {

// The link field always holds one of these; the text after it filters the list.
constexpr const char* kHTTP = "http://";
constexpr const char* kHTTPS = "https://";
const ui::Rect kLinkListFrame(0, 72, 320, 128);
constexpr double kLinkListWhite = 0.93;
constexpr ui::Size kMyStatusPopoverSize{320, 400};

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The text after the first scheme prefix, or nullopt when the text holds
// neither prefix. The earlier of the two prefixes counts.
std::optional<std::string> filterOf(const std::string& text) {
  const size_t http = text.find(kHTTP);
  const size_t https = text.find(kHTTPS);
  if (http == std::string::npos && https == std::string::npos) return std::nullopt;
  if (https == std::string::npos || (http != std::string::npos && http < https))
    return text.substr(http + std::char_traits<char>::length(kHTTP));
  return text.substr(https + std::char_traits<char>::length(kHTTPS));
}

bool isBarePrefix(const std::string& text) { return text == kHTTP || text == kHTTPS; }

}  // namespace

void VLAvailabilityBarController::textFieldDidBeginEditing(ui::TextField& tf) {
  if (&tf != urlInput_.get() || !tf.text().empty()) return;
  tf.setText(kHTTP);
  if (!urlTable_) {
    urlTable_ = ui::TableView::create(kLinkListFrame, ui::TableViewStyle::Plain);
    urlTable_->setBackgroundColor(ui::Color::white(kLinkListWhite));
    auto self = shared_from_this();
    urlTable_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
    urlTable_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
    allURLs_ = seams_.storedURLStrings ? seams_.storedURLStrings() : std::vector<std::string>();
    matchingURLs_ = allURLs_;
    ui::View* hostView = currentViewController_ ? currentViewController_->view().get() : nullptr;
    if (!hostView && availabilityBar_) hostView = availabilityBar_->superview();
    if (hostView && availabilityBar_ && availabilityBar_->superview() == hostView)
      hostView->insertSubviewBelow(urlTable_, *availabilityBar_);
    else if (hostView) hostView->addSubview(urlTable_);
    urlTable_->reloadData();
  }
  urlTable_->setAlpha(1);
}

bool VLAvailabilityBarController::shouldChangeCharacters(ui::TextField& tf, ui::TextRange range,
                                                         const std::string& replacement) {
  if (&tf != urlInput_.get()) return true;
  const std::string proposed = ui::text_input::replaced(tf.text(), range, replacement);
  // The scheme cannot be deleted: a change that loses it is refused.
  const std::optional<std::string> filter = filterOf(proposed);
  if (!filter) return false;
  filterURLs(*filter);
  tf.setClearButtonMode(filter->empty() ? ui::TextFieldViewMode::Never : ui::TextFieldViewMode::WhileEditing);
  return true;
}

void VLAvailabilityBarController::filterURLs(const std::string& filter) {
  if (filter.empty()) {
    matchingURLs_ = allURLs_;
  } else {
    const std::string wanted = lowered(filter);
    matchingURLs_.clear();
    for (const std::string& url : allURLs_)
      if (lowered(url).find(wanted) != std::string::npos) matchingURLs_.push_back(url);
  }
  if (urlTable_) urlTable_->reloadData();
}

bool VLAvailabilityBarController::textFieldShouldClear(ui::TextField& tf) {
  if (&tf != urlInput_.get()) return true;
  // Clearing goes back to the bare scheme, and so does the list.
  tf.setText(kHTTP);
  tf.setClearButtonMode(ui::TextFieldViewMode::Never);
  filterURLs("");
  return false;
}

void VLAvailabilityBarController::textFieldDidEndEditing(ui::TextField& tf) {
  if (&tf != urlInput_.get() || !isBarePrefix(tf.text())) return;
  tf.setText("");
  if (urlTable_) urlTable_->setAlpha(0);
}

int VLAvailabilityBarController::numberOfRows(ui::TableView&, int) { return static_cast<int>(matchingURLs_.size()); }

std::shared_ptr<ui::TableViewCell> VLAvailabilityBarController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell(kVLStatusBarURLInsertionCell);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kVLStatusBarURLInsertionCell);
  const size_t row = static_cast<size_t>(ip.row);
  cell->textLabel()->setText(row < matchingURLs_.size() ? matchingURLs_[row] : std::string());
  cell->textLabel()->setFont(ui::Font::boldSystem(14));
  cell->textLabel()->setLineBreakMode(ui::LineBreak::MiddleTruncation);
  return cell;
}

void VLAvailabilityBarController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  const size_t row = static_cast<size_t>(ip.row);
  if (urlInput_ && row < matchingURLs_.size()) urlInput_->setText(matchingURLs_[row]);
  tv.deselectRow(ip, true);
}

// ---- the my-status screen ----

void VLAvailabilityBarController::displayImageTapped(ui::Button& button) { displayImageTappedAnimated(button, true); }

void VLAvailabilityBarController::displayImageTappedAnimated(ui::Button& button, bool) {
  std::shared_ptr<ui::ViewController> screen = seams_.myStatusScreen ? seams_.myStatusScreen() : nullptr;
  if (!screen) return;
  auto container = NavigationController::create(screen);
  // Presentation is always animated.
  if (isPad()) {
    if (invisiblePopoverTimer_) invisiblePopoverTimer_->invalidate();
    invisiblePopoverTimer_.reset();
    if (myStatusPopover_) myStatusPopover_->dismiss(true);
    myStatusPopover_.reset();
    ui::View* anchor = button.superview();
    if (!anchor) return;
    auto popover = ui::PopoverController::create(container);
    popover->setDelegate(std::static_pointer_cast<ui::PopoverControllerDelegate>(shared_from_this()));
    popover->setContentSize(kMyStatusPopoverSize);
    popover->presentFromRect(button.frame(), anchor->shared_from_this(), ui::kPopoverArrowUp, true);
    myStatusPopover_ = std::move(popover);
    return;
  }
  std::shared_ptr<ui::ViewController> presenter = seams_.modalPresenter ? seams_.modalPresenter() : nullptr;
  if (!presenter && currentViewController_) {
    presenter = currentViewController_->navigationController();
    if (!presenter) presenter = currentViewController_;
  }
  if (!presenter) return;
  presenter->presentModalViewController(container, true);
  myStatusPresenter_ = presenter;
}

void VLAvailabilityBarController::dismissMyStatusTableViewController() {
  if (myStatusPopover_) {
    myStatusPopover_->dismiss(true);
    myStatusPopover_.reset();
    return;
  }
  if (auto presenter = myStatusPresenter_.lock()) presenter->dismissModalViewController(true);
  myStatusPresenter_.reset();
}

void VLAvailabilityBarController::popoverControllerDidDismissPopover(ui::PopoverController& pc) {
  if (&pc == myStatusPopover_.get()) myStatusPopover_.reset();
}

}  // namespace widgets
