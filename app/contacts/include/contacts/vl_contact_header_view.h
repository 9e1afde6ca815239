// The band at the top of a contact's details: the name in bold with a small
// availability icon before it, room at the left for the contact's picture,
// and the status-message bubble under the name when there is a status. At
// least 90 points high; it grows with the bubble. Main thread.
#pragma once

#include <memory>
#include <string>

#include "chat/vl_chat_markers.h"
#include "model/vl_status_message.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "widgets/shared_views.h"

namespace contacts {

class VLContactHeaderView : public widgets::SeparatorBarView {
 public:
  static constexpr double kMinimumHeight = 90;
  static constexpr double kBubbleWidth = 233;

  // The frame's height is replaced by 90.
  static std::shared_ptr<VLContactHeaderView> create(const ui::Rect& frame, bool showContactImage = true);
  VLContactHeaderView(const ui::Rect& frame, bool showContactImage);

  const std::string& nameText() const { return nameLabel_->text(); }
  void setNameText(std::string text) { nameLabel_->setText(std::move(text)); }
  ui::Color nameTextColor() const { return nameLabel_->textColor(); }
  void setNameTextColor(ui::Color c) { nameLabel_->setTextColor(c); }

  // The first message makes the bubble (233 wide, as high as the message
  // needs); nil before any message makes none, nil later empties the bubble.
  void setStatusMessage(model::VLStatusMessagePtr message);
  model::VLStatusMessagePtr statusMessage() const;
  // The icon of the availability (0 to 7; others show the unknown icon).
  void setAvailability(int availability);

  bool showsContactImage() const { return showsContactImage_; }
  void setShowsContactImage(bool shows) { showsContactImage_ = shows; }
  const std::shared_ptr<ui::Label>& nameLabel() const { return nameLabel_; }
  void setNameLabel(std::shared_ptr<ui::Label> label) { nameLabel_ = std::move(label); }
  const std::shared_ptr<ui::ImageView>& availabilityImageView() const { return availabilityImageView_; }
  void setAvailabilityImageView(std::shared_ptr<ui::ImageView> v) { availabilityImageView_ = std::move(v); }
  const std::shared_ptr<chat::VLStatusMessageView>& statusMessageView() const { return statusMessageView_; }
  void setStatusMessageView(std::shared_ptr<chat::VLStatusMessageView> v) { statusMessageView_ = std::move(v); }
  // Kept for callers; not drawn.
  const ui::Image& backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(ui::Image image) { backgroundImage_ = std::move(image); }

  std::string className() const override { return "VLContactHeaderView"; }
  // With a status: the bubble at (79 or 14, 37) and the height the larger of
  // 90 and the bubble's height + 52. Without: 90 high, the name 15 points
  // above the middle and the icon 7 below the name's top.
  void layoutSubviews() override;

 private:
  // Moves the name and the icon to those tops, keeping x and size.
  void placeNameAt(double nameY, double iconY);

  bool showsContactImage_;
  std::shared_ptr<ui::Label> nameLabel_;
  std::shared_ptr<ui::ImageView> availabilityImageView_;
  std::shared_ptr<chat::VLStatusMessageView> statusMessageView_;
  ui::Image backgroundImage_;
};

}  // namespace contacts
