#include "chat/vl_chat_notification_bar.h"

#include <algorithm>

#include "chat_format.h"
#include "fnd/bundle.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_chat_notifications.h"
#include "ui/animation.h"
#include "ui/device.h"
#include "ui/event.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"
#include "widgets/device_additions.h"

namespace chat {

namespace {

constexpr double kBadgeX = 10;
constexpr double kBadgeHeight = 20;

}  // namespace

VLChatNotificationBar::VLChatNotificationBar(const ui::Rect& frame) : ui::Control(frame) { setOpaque(false); }

std::shared_ptr<VLChatNotificationBar> VLChatNotificationBar::create(const ui::Rect& frame) {
  auto bar = std::make_shared<VLChatNotificationBar>(frame);
  bar->setUp();
  return bar;
}

void VLChatNotificationBar::setUp() {
  std::weak_ptr<VLChatNotificationBar> weak = std::static_pointer_cast<VLChatNotificationBar>(shared_from_this());
  addTarget(weak, [weak](ui::Control&, const ui::Event*) {
    if (auto bar = weak.lock()) bar->barTapped();
  }, ui::kTouchUpInside);
  auto& center = fnd::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(ui::kDeviceOrientationDidChangeNotification, nullptr,
                                                     [weak](const fnd::Notification&) {
                                                       if (auto bar = weak.lock()) {
                                                         bar->sizeToFit();
                                                         bar->setNeedsDisplay();
                                                       }
                                                     }));
  updateMessageString();
}

bool VLChatNotificationBar::landscape() {
  const auto o = widgets::deviceOrientation();
  return o == ui::DeviceOrientation::LandscapeLeft || o == ui::DeviceOrientation::LandscapeRight;
}

ui::Image VLChatNotificationBar::backgroundImage() const {
  return ui::Image::named(landscape() ? "message_notification_bg_landscape.png" : "message_notification_bg.png")
      .stretchable(1, 0);
}

void VLChatNotificationBar::setUnreadMessagesCount(int count) {
  unreadMessagesCount_ = count;
  updateMessageString();
}

void VLChatNotificationBar::updateMessageString() {
  const int n = unreadMessagesCount_, r = unreadAddRequestCount_;
  const std::string name = contact_ ? contact_->displayName() : std::string();
  const char* format;
  if (n <= 1) {
    if (contact_) {
      format = instantMessage_ && instantMessage_->isBuzz() ? " New buzz! from %@"
               : r == n                                     ? " New add request from %@"
                                                            : " New message from %@";
    } else {
      format = r == n ? " New add request" : " New message";
    }
  } else if (contact_) {
    format = " New messages from %@";
  } else {
    format = r == n ? " New add requests" : " New messages";
  }
  messageString_ = fillObjectFormat(fnd::Bundle::localized(format), {name});
  setNeedsDisplay();
}

void VLChatNotificationBar::barTapped() {
  fnd::Dict info;
  if (unreadAddRequestCount_ == unreadMessagesCount_) info.set(kVLChatRequestAddRequestsOnly, true);
  fnd::NotificationCenter::defaultCenter().post(kVLChatRequestNotification, this, std::move(info), contact_);
}

ui::Size VLChatNotificationBar::sizeThatFits(ui::Size) const {
  const ui::Image background = backgroundImage();
  return {superview() ? superview()->frame().width() : 0.0, background ? background.size().height : 0.0};
}

void VLChatNotificationBar::didMoveToSuperview() {
  ui::Control::didMoveToSuperview();
  sizeToFit();
}

double VLChatNotificationBar::badgeWidth() const {
  const double w = ui::TextMeasurer::shared().size(std::to_string(unreadMessagesCount_), textFont_).width;
  return std::max(w + 10, kBadgeHeight);
}

ui::Rect VLChatNotificationBar::badgeRect() const {
  return {kBadgeX, landscape() ? 2.5 : 5.0, badgeWidth(), kBadgeHeight};
}

ui::Point VLChatNotificationBar::countTextOrigin() const {
  const double w = ui::TextMeasurer::shared().size(std::to_string(unreadMessagesCount_), textFont_).width;
  return {w + 10 < kBadgeHeight ? 17.0 : 15.0, badgeRect().y() + 2};
}

void VLChatNotificationBar::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  if (const ui::Image background = backgroundImage()) ctx.drawImage(background, bounds());
  ctx.setFillColor(ui::Color::whiteColor());
  const ui::Rect badge = badgeRect();
  if (const ui::Image image = ui::Image::named("alert_badge.png").stretchable(10, 0)) ctx.drawImage(image, badge);
  ctx.save();
  ctx.setShadow({0, 1}, 1, ui::Color::white(0, 0.35));
  ctx.drawText(std::to_string(unreadMessagesCount_), countTextOrigin(), textFont_);
  ctx.drawText(messageString_, ui::Point{kBadgeX + badge.width(), badge.y() + 3}, ui::Font::boldSystem(12));
  ctx.restore();
}

// ---- controller ----

std::shared_ptr<VLChatNotificationBarController> VLChatNotificationBarController::create(ContactLookup currentContact) {
  auto controller = std::make_shared<VLChatNotificationBarController>();
  controller->currentContact_ = std::move(currentContact);
  std::weak_ptr<VLChatNotificationBarController> weak = controller;
  auto& center = fnd::NotificationCenter::defaultCenter();
  controller->observer_ = fnd::ObserverHandle(
      center, center.addObserver(messaging::kVLChatUnreadMessageSummaryNotification, nullptr, [weak](const fnd::Notification& n) {
        if (auto c = weak.lock()) c->updatedCount(n);
      }));
  return controller;
}

VLChatNotificationBarController::~VLChatNotificationBarController() {
  if (!bar_) return;
  if (delegate_) delegate_->willRemoveNotificationBar(*bar_);
  bar_->removeFromSuperview();
}

std::shared_ptr<VLChatNotificationBar> VLChatNotificationBarController::notificationBar() {
  if (!bar_) displayNotificationBar();
  return bar_;
}

void VLChatNotificationBarController::displayNotificationBar() {
  const ui::Point origin = delegate_ ? delegate_->originForNotificationBar() : ui::Point{0, 0};
  bar_ = VLChatNotificationBar::create({origin.x, origin.y, 0, 0});
  auto bar = bar_;
  bar->sizeToFit();
  const ui::Rect f = bar->frame();
  bar->setFrame({f.x(), origin.y - f.height(), f.width(), f.height()});
  if (delegate_) delegate_->displayNotificationBar(bar);
  auto* delegate = delegate_;
  ui::Animation::animate(kSlideSeconds, [bar, delegate, origin] {
    if (delegate) delegate->willDisplayNotificationBar(*bar);
    const ui::Rect g = bar->frame();
    bar->setFrame({g.x(), origin.y, g.width(), g.height()});
  });
}

void VLChatNotificationBarController::removeNotificationBar() {
  if (!bar_ || leaving_) return;
  leaving_ = true;
  auto bar = bar_;
  auto* delegate = delegate_;
  std::weak_ptr<VLChatNotificationBarController> weak = weak_from_this();
  ui::Animation::animate(
      kSlideSeconds,
      [bar, delegate] {
        const ui::Rect f = bar->frame();
        bar->setFrame({f.x(), -f.height(), f.width(), f.height()});
        if (delegate) delegate->willRemoveNotificationBar(*bar);
      },
      [bar, weak](bool) {
        bar->removeFromSuperview();
        if (auto self = weak.lock(); self && self->bar_ == bar) {
          self->bar_.reset();
          self->leaving_ = false;
        }
      });
}

void VLChatNotificationBarController::updatedCount(const fnd::Notification& summary) {
  const fnd::Dict& info = summary.userInfo;
  const model::VLChatPtr chat = info.get(messaging::kUnreadSummaryChat).asObjectOf<model::VLChat>();
  model::VLContactPtr contact = chat && !chat->participants().empty() ? chat->participants().front() : nullptr;
  if (const model::VLIdentityPtr remote = chat ? chat->remoteIdentity() : nullptr; remote && currentContact_) {
    if (model::VLContactPtr current = currentContact_(remote)) contact = std::move(current);
  }
  const fnd::Value& count = info.get(messaging::kUnreadSummaryCount);
  if (count.toInteger(0) == 0) {
    removeNotificationBar();
    return;
  }
  if (delegate_ && !delegate_->shouldDisplayNotificationBarForChat(chat)) return;
  auto bar = notificationBar();
  bar->setInstantMessage(chat && !chat->instantMessages().empty() ? chat->instantMessages().back() : nullptr);
  bar->setContact(contact);
  if (info.contains(messaging::kUnreadSummaryAddRequestCount)) {
    bar->setUnreadAddRequestCount(static_cast<int>(info.get(messaging::kUnreadSummaryAddRequestCount).toInteger(0)));
  }
  bar->setUnreadMessagesCount(static_cast<int>(std::clamp<int64_t>(count.toInteger(0), 0, 1 << 30)));
}

}  // namespace chat
