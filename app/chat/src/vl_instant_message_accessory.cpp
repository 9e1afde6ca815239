// The transfer accessory of a message view (spinner, progress pie or
// disclosure arrow, following the item's status), and the pie itself.
#include <cmath>

#include "chat/vl_instant_message_view.h"
#include "messaging/vl_chat_controller.h"
#include "ui/activity_indicator.h"
#include "ui/animation.h"
#include "ui/graphics_context.h"
#include "ui/image_view.h"
#include "widgets/colors.h"

namespace chat {

namespace {

constexpr double kAccessorySide = 23;
constexpr double kAccessoryRightInset = 35;

std::shared_ptr<ui::View> disclosureView(double width) {
  auto arrow = ui::ImageView::create(ui::Image::named("detail_disclosure_indicator.png"));
  arrow->setFrame({width - kAccessoryRightInset, 0, kAccessorySide, 24});
  return arrow;
}

}  // namespace

// ---- progress pie ----

VLInstantMessagePhotoProgressView::VLInstantMessagePhotoProgressView(const ui::Rect& frame) {
  setFrame(frame);
  setOpaque(false);
  setClipsToBounds(false);
  ui::ProgressView::setProgress(0.07);
}

std::shared_ptr<VLInstantMessagePhotoProgressView> VLInstantMessagePhotoProgressView::create(const ui::Rect& frame) {
  return std::make_shared<VLInstantMessagePhotoProgressView>(frame);
}

void VLInstantMessagePhotoProgressView::setProgress(double progress) {
  ui::ProgressView::setProgress(progress);
  setNeedsDisplay();
}

void VLInstantMessagePhotoProgressView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const double h = frame().height(), w = frame().width();
  const ui::Point centre{h * 0.5, h * 0.5};
  const double radius = std::max(0.0, (w - 2) * 0.5);
  const double start = 3 * M_PI / 2;
  ctx.save();
  ctx.setLineWidth(1.5);
  ctx.setStrokeColor(ui::Color::white(0.3, 0.5));
  ctx.setFillColor(ui::Color::whiteColor());
  ctx.beginPath();
  ctx.arc(centre, radius, start, start + 2 * M_PI, false);
  ctx.closePath();
  ctx.strokePath();
  ctx.beginPath();
  ctx.arc(centre, radius, start, start + 2 * M_PI, false);
  ctx.closePath();
  ctx.fillPath();
  ctx.setFillColor(widgets::Colors::attentionBlueTextColor());
  ctx.beginPath();
  ctx.moveTo(centre);
  ctx.arc(centre, radius, start, (progress() * 360 + 270) / 180 * M_PI, false);
  ctx.closePath();
  ctx.fillPath();
  ctx.restore();
}

// ---- the message view's accessory ----

void VLInstantMessageView::addAccessory(std::shared_ptr<ui::View> view, bool keep) {
  view->setAutoresizingMask(ui::kFlexibleLeftMargin);
  addSubview(view);
  if (keep) {
    // A spinner gives way to the pie when the transfer starts.
    if (accessoryView_ && accessoryView_ != view) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
  }
  reallyNeedsLayout_ = true;
  setNeedsLayout();
}

void VLInstantMessageView::setupAccessoryView() {
  auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(instantMessage_);
  if (!document) return;
  const double width = frame().width();
  const ui::Rect frame{width - kAccessoryRightInset, 0, kAccessorySide, kAccessorySide};
  switch (document->status()) {
    case model::VLInstantMessageDocument::kStatusOffered:
      // An offer made to the user waits for the user's own answer: nothing
      // is under way, so nothing turns (the pie comes once it is accepted).
      if (document->isDownload()) break;
      [[fallthrough]];
    case model::VLInstantMessageDocument::kStatusNone: {
      auto spinner = ui::ActivityIndicator::create(ui::ActivityIndicatorStyle::Gray);
      spinner->setFrame(frame);
      spinner->startAnimating();
      addAccessory(spinner, true);
      break;
    }
    case model::VLInstantMessageDocument::kStatusAccepted:
    case model::VLInstantMessageDocument::kStatusInTransfer: {
      if (document->isEcho()) break;
      auto pie = VLInstantMessagePhotoProgressView::create(frame);
      pie->setMessage(document);
      pie->setProgress(document->progress());
      addAccessory(pie, true);
      break;
    }
    case model::VLInstantMessageDocument::kStatusComplete:
      addAccessory(disclosureView(width), false);
      break;
    default:
      break;
  }
}

void VLInstantMessageView::setAccessoryView(std::shared_ptr<ui::View> view) {
  if (accessoryView_) replaceAccessoryViewWithView(view);
  accessoryView_ = std::move(view);
}

void VLInstantMessageView::layoutSubviews() {
  if (!reallyNeedsLayout_) return;
  for (const auto& sub : subviews()) {
    const ui::Rect f = sub->frame();
    sub->setFrame({f.x(), (frame().height() - f.height()) * 0.5, f.width(), f.height()});
  }
}

void VLInstantMessageView::documentProgressChanged() {
  auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(instantMessage_);
  if (!document) return;
  if (!std::dynamic_pointer_cast<VLInstantMessagePhotoProgressView>(accessoryView_)) setupAccessoryView();
  if (auto pie = std::dynamic_pointer_cast<VLInstantMessagePhotoProgressView>(accessoryView_)) {
    pie->setProgress(document->progress());
  }
}

void VLInstantMessageView::documentStatusChanged() {
  auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(instantMessage_);
  if (!document) return;
  messaging::VLChatController::sharedController()->interrogateInstantMessageForParsedContent(document);
  setNeedsDisplay();
  switch (document->status()) {
    case model::VLInstantMessageDocument::kStatusCancelled:
    case model::VLInstantMessageDocument::kStatusDeclined:
    case model::VLInstantMessageDocument::kStatusTimedOut:
    case model::VLInstantMessageDocument::kStatusFailed:
      removeAccessoryView();
      break;
    case model::VLInstantMessageDocument::kStatusAccepted:
      if (document->isEcho()) removeAccessoryView();
      break;
    case model::VLInstantMessageDocument::kStatusComplete:
      replaceAccessoryViewWithView(disclosureView(frame().width()));
      break;
    default:
      break;
  }
}

void VLInstantMessageView::removeAccessoryView() {
  std::shared_ptr<ui::View> accessory = accessoryView_;
  if (!accessory) return;
  ui::Animation::animate(0.2, [accessory] {
    const ui::Point c = accessory->center();
    accessory->setBounds({0, 0, 0, 0});
    accessory->setCenter(c);
  });
}

void VLInstantMessageView::replaceAccessoryViewWithView(std::shared_ptr<ui::View> view) {
  if (!view) return;
  std::shared_ptr<ui::View> old = accessoryView_;
  const ui::Rect target = view->frame();
  const ui::Point centre = old ? old->center() : target.center();
  view->setAutoresizingMask(ui::kFlexibleLeftMargin);
  addSubview(view);
  view->setBounds({0, 0, 0, 0});
  view->setCenter(centre);
  ui::Animation::animate(0.2, [old, view, target, centre] {
    if (old) {
      old->setBounds({0, 0, 0, 0});
      old->setCenter(centre);
    }
    view->setBounds({0, 0, target.width(), target.height()});
    view->setCenter(centre);
  });
  reallyNeedsLayout_ = true;
  setNeedsLayout();
}

}  // namespace chat
