/*
 * Shows a contact's name, an availability icon and, when there is one, a status bubble, and sets
 * its own height to fit them. The setters only change content; setStatusMessage also asks for a
 * layout. layoutSubviews then chooses between two arrangements by whether a message is present,
 * and placeNameAt moves the name and icon to suit.
 */
#include "contacts/vl_contact_header_view.h"

#include <algorithm>

#include "ui/font.h"
#include "widgets/availability_icons.h"

namespace contacts {

namespace {

// Room the bubble needs around it: 30 above, 14 and 8 below.
constexpr double kBubbleChromeHeight = 30 + 14 + 8;

}  // namespace

std::shared_ptr<VLContactHeaderView> VLContactHeaderView::create(const ui::Rect& frame, bool showContactImage) {
  return std::make_shared<VLContactHeaderView>(frame, showContactImage);
}

// The height in the passed frame is ignored: the view starts at kMinimumHeight, and layoutSubviews
// manages it from then on.
VLContactHeaderView::VLContactHeaderView(const ui::Rect& frame, bool showContactImage)
    : SeparatorBarView({frame.x(), frame.y(), frame.width(), kMinimumHeight}), showsContactImage_(showContactImage) {
  const double width = frame.width();
  const double nameX = showContactImage ? 105 : 24;
  // The name takes the width right of nameX: 320 wide with an image leaves 215. A frame narrower
  // than nameX gives 0, not a negative width.
  nameLabel_ = ui::Label::create({nameX, 9, std::max(0.0, width - nameX), 30});
  nameLabel_->setBackgroundColor(ui::Color::clear());
  nameLabel_->setFont(ui::Font::boldSystem(16));
  addSubview(nameLabel_);
  availabilityImageView_ = ui::ImageView::create(ui::Rect(showContactImage ? 87 : 6, 17, 15, 17));
  availabilityImageView_->setImage(ui::Image::named("availability_indicator_available.png"));
  addSubview(availabilityImageView_);
}

void VLContactHeaderView::setStatusMessage(model::VLStatusMessagePtr message) {
  // The bubble is built on the first real message. A null before that returns early, without
  // asking for a layout.
  if (!statusMessageView_) {
    if (!message) return;
    statusMessageView_ = chat::VLStatusMessageView::create({0, 0, kBubbleWidth, 0});
    addSubview(statusMessageView_);
  }
  // An emptied bubble stays where it is, out of sight.
  statusMessageView_->setHidden(message == nullptr);
  statusMessageView_->setStatusMessage(std::move(message));
  setNeedsLayout();
}

model::VLStatusMessagePtr VLContactHeaderView::statusMessage() const {
  return statusMessageView_ ? statusMessageView_->statusMessage() : nullptr;
}

void VLContactHeaderView::setAvailability(int availability) {
  availabilityImageView_->setImage(widgets::iconForAvailability(availability));
}

void VLContactHeaderView::layoutSubviews() {
  const ui::Rect f = frame();
  // Tests the message, not the view, because a hidden bubble outlives its message.
  if (statusMessage()) {
    ui::Rect bubble = statusMessageView_->frame();
    statusMessageView_->setFrame({showsContactImage_ ? 79.0 : 14.0, 37, bubble.width(), bubble.height()});
    // A bubble 60 high needs 60 + 52 = 112, unless kMinimumHeight is larger.
    const double height = std::max(kMinimumHeight, bubble.height() + kBubbleChromeHeight);
    if (height != f.height()) setFrame({f.x(), f.y(), f.width(), height});
    // Name and icon back at their places over the bubble, should a layout
    // without a status have moved them down.
    placeNameAt(9, 17);
    return;
  }
  if (f.height() != kMinimumHeight) setFrame({f.x(), f.y(), f.width(), kMinimumHeight});
  // The middle of the view itself, whatever its place in its superview.
  placeNameAt(kMinimumHeight / 2 - 15, kMinimumHeight / 2 - 15 + 7);
}

void VLContactHeaderView::placeNameAt(double nameY, double iconY) {
  const ui::Rect name = nameLabel_->frame();
  nameLabel_->setFrame({name.x(), nameY, name.width(), name.height()});
  const ui::Rect icon = availabilityImageView_->frame();
  availabilityImageView_->setFrame({icon.x(), iconY, icon.width(), icon.height()});
}

}  // namespace contacts
