// The small views of the message area: the time marker between envelopes
// (a centred time with rules on both sides and an optional SMS or messenger
// mark), and the contact's status message as a speech bubble, beside the
// contact's picture or on its own. Main thread.
#pragma once

#include <memory>

#include "fnd/value.h"
#include "model/vl_identity.h"
#include "model/vl_status_message.h"
#include "ui/control.h"
#include "ui/image.h"
#include "ui/view.h"

namespace chat {

// Posted with the marker as sender when a marker is tapped once.
inline constexpr const char* kChatViewShouldDisplayFully = "ChatViewShouldDisplayFully";

class VLChatTimestampMarker : public ui::View {
 public:
  static std::shared_ptr<VLChatTimestampMarker> create(const ui::Rect& frame, fnd::Date date);
  // Dated now.
  static std::shared_ptr<VLChatTimestampMarker> create(const ui::Rect& frame);
  explicit VLChatTimestampMarker(const ui::Rect& frame, fnd::Date date);

  static double minimumHeight() { return 14; }
  fnd::Date date() const { return date_; }
  void setDate(fnd::Date date) { date_ = date; }
  const model::VLIdentityPtr& contextIdentity() const { return contextIdentity_; }
  void setContextIdentity(model::VLIdentityPtr identity) { contextIdentity_ = std::move(identity); }
  bool displaysContext() const { return displaysContext_; }
  void setDisplaysContext(bool on) { displaysContext_ = on; }

  std::string className() const override { return "VLChatTimestampMarker"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;

 private:
  fnd::Date date_;
  model::VLIdentityPtr contextIdentity_;
  bool displaysContext_ = false;
};

// What the two status bubbles share: the status message, the pressed state
// of its link, and opening the link.
class VLStatusBubble : public ui::Control {
 public:
  const model::VLStatusMessagePtr& statusMessage() const { return statusMessage_; }
  bool isPressed() const { return isPressed_; }
  bool hasLink() const { return statusMessage_ && statusMessage_->url().has_value(); }
  // Touch-down and drag-inside press, drag-outside releases, and only a
  // touch-up inside while pressed opens the link.
  void buttonPressed();
  void buttonUnpressed();
  void openStatusURL();

 protected:
  explicit VLStatusBubble(const ui::Rect& frame) : ui::Control(frame) {}
  void registerLinkActions();
  // The bubble at x with its shadow, gradient, caption, text and link arrow.
  void drawBubble(ui::GraphicsContext& ctx, double x, double width, double textX);

  model::VLStatusMessagePtr statusMessage_;
  bool isPressed_ = false;
};

// The bubble of the message area, with the contact's picture beside it.
class VLInstantMessageStatusView : public VLStatusBubble {
 public:
  // Height: the text's height (at most 112) + 36; origin and width as given.
  static std::shared_ptr<VLInstantMessageStatusView> create(const ui::Rect& frame,
                                                           model::VLStatusMessagePtr statusMessage);
  explicit VLInstantMessageStatusView(const ui::Rect& frame);

  // The picture of the conversation's contact (the message area's icon).
  const ui::Image& icon() const { return icon_; }
  void setIcon(ui::Image icon) { icon_ = std::move(icon); }

  std::string className() const override { return "VLInstantMessageStatusView"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  ui::Image icon_;
};

// The bubble alone, as the contact header shows it.
class VLStatusMessageView : public VLStatusBubble {
 public:
  static std::shared_ptr<VLStatusMessageView> create(const ui::Rect& frame);
  explicit VLStatusMessageView(const ui::Rect& frame);

  // (text width, text height + 36) for the text in width - 45, at most 112 high.
  static ui::Size sizeWithStatusMessageConstrainedToWidth(const model::VLStatusMessage& message, double width);
  ui::Size sizeWithStatusMessage(const model::VLStatusMessage& message) const {
    return sizeWithStatusMessageConstrainedToWidth(message, bounds().width());
  }
  // Keeps it and takes its height.
  void setStatusMessage(model::VLStatusMessagePtr message);

  std::string className() const override { return "VLStatusMessageView"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
};

}  // namespace chat
