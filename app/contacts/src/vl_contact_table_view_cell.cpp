/*
 * Builds two kinds of table row: a contact row with picture, availability icon, texts and details
 * button, and a plain row with a count badge. The contact row creates its subviews once in the
 * constructor; after that the setters only change their contents and layoutSubviews places them.
 * The swipe menu is a view the caller owns and lends to a row: addSwipeMenu makes room for it and
 * remembers the selection style, and removeSwipeMenu undoes both, so the two belong in pairs.
 */
#include "contacts/vl_contact_table_view_cell.h"

#include <cmath>

#include "fnd/bundle.h"
#include "ui/animation.h"
#include "ui/font.h"
#include "widgets/device_additions.h"

namespace contacts {

namespace {

// "%@" of a localised format replaced by the text.
std::string formatted(std::string_view key, const std::string& text) {
  std::string format = fnd::localized(key);
  // Only the first placeholder is replaced. A format without one comes back unchanged, so a
  // translation that drops "%@" is read out without the name.
  if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, text);
  return format;
}

}  // namespace

std::shared_ptr<VLContactTableViewCell> VLContactTableViewCell::create(const std::string& reuseIdentifier) {
  return std::make_shared<VLContactTableViewCell>(reuseIdentifier);
}

VLContactTableViewCell::VLContactTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Subtitle, reuseIdentifier) {
  setContentMode(ui::ContentMode::Redraw);
  setAutoresizingMask(ui::kFlexibleWidth);
  detailsButton_ = ui::Button::create();
  const ui::Image disclosure = ui::Image::named("detail_disclosure_indicator.png");
  detailsButton_->setImage(disclosure);
  detailsButton_->setFrame({0, 0, 40, 40});
  addDetailsDisclosureButton();
  opiImageView_ = ui::ImageView::create(ui::Rect(0, 0, 15, 17));
  contentView()->addSubview(opiImageView_);
  imageView()->setContentMode(ui::ContentMode::ScaleAspectFit);
}

void VLContactTableViewCell::setDisplayName(std::string name) {
  setAccessibilityLabel(formatted("Contact: %@", name));
  detailsButton_->setAccessibilityLabel(formatted("Details for %@", name));
  // The name is moved away last because both accessibility labels above still read it.
  textLabel()->setText(std::move(name));
}

void VLContactTableViewCell::setDisplayImage(ui::Image image) {
  // Only a change of size moves the texts: the table's reload sets the
  // same picture again on every row it fills, which needs no new layout.
  const ui::Image& shown = imageView()->image();
  // Worked out before the picture is moved into the view. From no picture to one of 48 by 48 gives
  // true; from one 48 by 48 picture to another gives false, as does null to null.
  const bool resized = shown.isNull() != image.isNull() || (!image.isNull() && shown.size() != image.size());
  imageView()->setImage(std::move(image));
  if (resized) setNeedsLayout();
}

void VLContactTableViewCell::addDetailsDisclosureButton() {
  if (widgets::isPad()) return;  // tablet rows have no details button
  // The detailsButton_ field keeps the button alive while it is off the row, so the same button,
  // with its target, can come back after a swipe menu.
  setAccessoryView(detailsButton_);
  setAccessoryType(ui::CellAccessory::DetailDisclosureButton);
}

void VLContactTableViewCell::removeDetailsDisclosureButton() {
  setAccessoryView(nullptr);
  setAccessoryType(ui::CellAccessory::None);
}

void VLContactTableViewCell::prepareForReuse() {
  ui::TableViewCell::prepareForReuse();
  // The list writes a status only when its group supports one, so a recycled row would otherwise
  // keep the text of the contact it showed before.
  setStatusMessage({});
}

void VLContactTableViewCell::layoutSubviews() {
  // The base layout must run first: the frames below replace its own, and the labels keep the
  // vertical position and size it gave them.
  ui::TableViewCell::layoutSubviews();
  const ui::Rect b = bounds();
  auto image = imageView();
  // The picture is always shown, the default one when the row has none.
  image->setHidden(false);
  image->setFrame({0, 0, 48, 48});
  if (auto accessory = accessoryView()) {
    // Flush with the right edge and centred vertically. The floor keeps the button on a whole
    // point: a height of 57 gives 8.5, so y is 8.
    accessory->setFrame({b.width() - 40, std::floor((b.height() - 40) * 0.5), 40, 40});
  }
  const ui::Rect pic = image->frame();
  // With the 48 by 48 picture at the origin the icon lands at x 51 and y 15.5, and the texts start
  // at 51 + 15 + 5 = 71.
  const ui::Rect icon(pic.x() + pic.width() + 3, pic.height() * 0.5 - 8.5, 15, 17);
  opiImageView_->setFrame(icon);
  const double textX = icon.x() + 15 + 5;
  for (const auto& label : {textLabel(), detailTextLabel()}) {
    const ui::Rect f = label->frame();
    label->setFrame({textX, f.y(), f.width(), f.height()});
  }
}

void VLContactTableViewCell::addSwipeMenu(const std::shared_ptr<ui::View>& menu) {
  if (!menu) return;
  removeDetailsDisclosureButton();
  if (isHighlighted()) setHighlighted(false);
  // Saved before it is overwritten on the next line. A second call without removeSwipeMenu in
  // between would save None and lose the row's real style.
  oldSelectionStyle_ = selectionStyle();
  setSelectionStyle(ui::CellSelectionStyle::None);
  const double height = contentView()->bounds().height();
  menu->setFrame({0, 0, 0, height});
  contentView()->addSubview(menu);
  const double width = contentView()->bounds().width();
  // The menu starts with no width and grows to the full content width. The closure holds its own
  // pointer to the menu and the sizes measured now.
  ui::Animation::animate(kSwipeMenuDuration, [menu, width, height] { menu->setFrame({0, 0, width, height}); });
}

void VLContactTableViewCell::removeSwipeMenu(const std::shared_ptr<ui::View>& menu) {
  if (menu) menu->removeFromSuperview();
  addDetailsDisclosureButton();
  setSelectionStyle(oldSelectionStyle_);
}

std::shared_ptr<VLAlertTableViewCell> VLAlertTableViewCell::create(ui::CellStyle style,
                                                                   const std::string& reuseIdentifier) {
  return std::make_shared<VLAlertTableViewCell>(style, reuseIdentifier);
}

VLAlertTableViewCell::VLAlertTableViewCell(ui::CellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
  const ui::Rect badge(262, 12, 22, 22);
  itemCountBackground_ = ui::ImageView::create(badge);
  itemCountBackground_->setImage(ui::Image::named("itemcount_background.png").stretchable(10, 0));
  itemCountBackground_->setBackgroundColor(ui::Color::clear());
  contentView()->addSubview(itemCountBackground_);
  itemCountLabel_ = ui::Label::create(badge);
  itemCountLabel_->setBackgroundColor(ui::Color::clear());
  itemCountLabel_->setTextAlignment(ui::TextAlign::Center);
  itemCountLabel_->setFont(ui::Font::boldSystem(12));
  itemCountLabel_->setTextColor(ui::Color::whiteColor());
  contentView()->addSubview(itemCountLabel_);
  // Going through the setter hides label and background together, so a new cell starts without a
  // badge.
  setItemCount(0);
}

void VLAlertTableViewCell::setItemCount(int count) {
  itemCount_ = count;
  // Only zero hides the badge, and the label then keeps its old text unseen. A negative count such
  // as -1 would be shown as it is.
  const bool shown = count != 0;
  if (shown) itemCountLabel_->setText(std::to_string(count));
  itemCountLabel_->setHidden(!shown);
  itemCountBackground_->setHidden(!shown);
}

}  // namespace contacts
