#include <algorithm>
#include <cmath>

#include "chat/vl_keyboard_insert_modules.h"
#include "ui/animation.h"
#include "ui/event.h"

namespace chat {

namespace {

constexpr const char* kGridCellIdentifier = "VLImageGridViewControllerCell";
constexpr double kGridLeftInset = 5;
constexpr double kGridSwell = 1.75;

}  // namespace

// ---- a row ----

VLImageGridViewCell::VLImageGridViewCell(std::string reuseIdentifier, size_t numberOfImages)
    : ui::TableViewCell(ui::CellStyle::Default, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::Color::clear());
  setSelectionStyle(ui::CellSelectionStyle::None);
  imageViews_.reserve(numberOfImages);
}

std::shared_ptr<VLImageGridViewCell> VLImageGridViewCell::create(std::string reuseIdentifier, size_t numberOfImages) {
  auto cell = std::make_shared<VLImageGridViewCell>(std::move(reuseIdentifier), numberOfImages);
  for (size_t i = 0; i < numberOfImages; ++i) {
    auto imageView = ui::ImageView::create(ui::Rect{});
    imageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    cell->addSubview(imageView);
    cell->imageViews_.push_back(imageView);
  }
  cell->setNeedsLayout();
  return cell;
}

void VLImageGridViewCell::setImages(std::vector<ui::Image> images) {
  images_ = std::move(images);
  reallyNeedsLayout_ = true;
  setNeedsLayout();
}

void VLImageGridViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  if (!reallyNeedsLayout_) return;
  const size_t n = std::min(images_.size(), imageViews_.size());
  const double w = frame().width();
  const double gap = n == 0 ? 0 : std::round((w - imageSize_.width * static_cast<double>(n) - kGridLeftInset) /
                                             static_cast<double>(n));
  double x = kGridLeftInset;
  for (size_t i = 0; i < imageViews_.size(); ++i) {
    auto& view = imageViews_[i];
    if (i >= n) {
      // A cell made for a full row that now shows a shorter last row.
      view->setImage({});
      view->setHidden(true);
      continue;
    }
    view->setHidden(false);
    view->setFrame({x, 0, imageSize_.width, imageSize_.height});
    view->setUserInteractionEnabled(true);
    view->setImage(images_[i]);
    x += imageSize_.width + gap;
  }
  reallyNeedsLayout_ = false;
}

void VLImageGridViewCell::touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  if (touches.empty()) return ui::TableViewCell::touchesEnded(touches, event);
  auto touched = touches.front()->view.lock();
  for (size_t i = 0; i < imageViews_.size() && i < images_.size(); ++i) {
    if (imageViews_[i] != touched) continue;
    auto view = imageViews_[i];
    const ui::Rect before = view->frame();
    const double w = before.width() * kGridSwell, h = before.height() * kGridSwell;
    view->setFrame({before.midX() - w / 2, before.midY() - h / 2, w, h});
    bringSubviewToFront(*view);
    if (superview()) superview()->bringSubviewToFront(*this);
    if (selectionAction_) selectionAction_(images_[i]);
    ui::Animation::animate(0.3, [view, before] { view->setFrame(before); });
    return;
  }
  ui::TableViewCell::touchesEnded(touches, event);
}

// ---- the grid ----

std::shared_ptr<VLImageGridViewController> VLImageGridViewController::create() {
  return std::make_shared<VLImageGridViewController>();
}

void VLImageGridViewController::setPreferredImageSize(ui::Size size) {
  preferredImageSize_ = size;
  if (isViewLoaded()) tableView()->setRowHeight(size.height + 3);
}

void VLImageGridViewController::setImages(std::vector<ui::Image> images) {
  images_ = std::move(images);
  if (isViewLoaded()) tableView()->reloadData();
}

void VLImageGridViewController::setTableView(const std::shared_ptr<ui::TableView>& table) {
  setView(table);
  auto self = std::static_pointer_cast<VLImageGridViewController>(shared_from_this());
  table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
  table->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
  table->setSeparatorColor(ui::Color::clear());
  table->setBackgroundColor(ui::Color::clear());
  table->setAllowsSelection(false);
  table->setRowHeight(preferredImageSize_.height + 3);
}

int VLImageGridViewController::numberOfRows(ui::TableView&, int) {
  return static_cast<int>((images_.size() + imagesPerRow_ - 1) / imagesPerRow_);
}

std::shared_ptr<ui::TableViewCell> VLImageGridViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<VLImageGridViewCell>(tv.dequeueReusableCell(kGridCellIdentifier));
  if (!cell) {
    cell = VLImageGridViewCell::create(kGridCellIdentifier, imagesPerRow_);
    std::weak_ptr<VLImageGridViewController> weak =
        std::static_pointer_cast<VLImageGridViewController>(shared_from_this());
    cell->setSelectionTarget([weak](const ui::Image& image) {
      if (auto grid = weak.lock()) grid->imageSelected(image);
    });
    cell->setImageSize(preferredImageSize_);
  }
  const size_t first = static_cast<size_t>(ip.row) * imagesPerRow_;
  const size_t last = std::min(images_.size(), first + imagesPerRow_);
  cell->setImages(first < last ? std::vector<ui::Image>(images_.begin() + static_cast<std::ptrdiff_t>(first),
                                                         images_.begin() + static_cast<std::ptrdiff_t>(last))
                               : std::vector<ui::Image>{});
  return cell;
}

void VLImageGridViewController::imageSelected(const ui::Image& image) {
  auto at = std::find_if(images_.begin(), images_.end(),
                         [&](const ui::Image& candidate) { return candidate.data() == image.data(); });
  if (at == images_.end() || !delegate_ || !isViewLoaded()) return;
  const size_t i = static_cast<size_t>(at - images_.begin());
  delegate_->imageGridViewSelectedImage(*tableView(), image, {i / imagesPerRow_, i % imagesPerRow_, i});
}

}  // namespace chat
