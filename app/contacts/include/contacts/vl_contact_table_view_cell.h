// The contact list's row (picture, availability icon, name, status message
// and, on the phone, a details button) that can carry the swipe menu; and
// the row with a count badge at its right end. Main thread.
#pragma once

#include <memory>
#include <string>

#include "model/vl_identity.h"
#include "ui/button.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/table_view_cell.h"

namespace contacts {

inline constexpr const char* kVLContactTableViewCellIdentifier = "VLContactTableViewCell";
inline constexpr const char* kVLAlertTableViewCellIdentifier = "VLAlertTableViewCell";

// A row that can carry the swipe menu over its content.
class VLSwipableTableViewCell {
 public:
  virtual ~VLSwipableTableViewCell() = default;
  virtual void addSwipeMenu(const std::shared_ptr<ui::View>& menu) = 0;
  virtual void removeSwipeMenu(const std::shared_ptr<ui::View>& menu) = 0;
};

class VLContactTableViewCell : public ui::TableViewCell, public VLSwipableTableViewCell {
 public:
  static constexpr double kSwipeMenuDuration = 0.25;

  static std::shared_ptr<VLContactTableViewCell> create(const std::string& reuseIdentifier = kVLContactTableViewCellIdentifier);
  explicit VLContactTableViewCell(const std::string& reuseIdentifier);

  // The text label's text; also names the row and its details button for
  // accessibility.
  const std::string& displayName() const { return textLabel()->text(); }
  void setDisplayName(std::string name);
  const std::string& statusMessage() const { return detailTextLabel()->text(); }
  void setStatusMessage(std::string text) { detailTextLabel()->setText(std::move(text)); }
  const ui::Image& displayImage() const { return imageView()->image(); }
  // The platform layout sizes the texts by the picture, so a picture of
  // another size, arriving after the row was shown, lays the row out again.
  void setDisplayImage(ui::Image image);
  const ui::Image& opiImage() const { return opiImageView_->image(); }
  void setOpiImage(ui::Image image) { opiImageView_->setImage(std::move(image)); }
  const model::VLIdentityPtr& identity() const { return identity_; }
  void setIdentity(model::VLIdentityPtr identity) { identity_ = std::move(identity); }
  const std::shared_ptr<ui::Button>& detailsButton() const { return detailsButton_; }
  const std::shared_ptr<ui::ImageView>& opiImageView() const { return opiImageView_; }

  // The menu hides the details button, takes away the selection look and
  // slides in over the content from the left in 0.25 s.
  void addSwipeMenu(const std::shared_ptr<ui::View>& menu) override;
  void removeSwipeMenu(const std::shared_ptr<ui::View>& menu) override;

  // Clears the status message too.
  void prepareForReuse() override;
  // Picture at (0, 0, 48, 48), the icon 3 after it, the texts 5 after the
  // icon, the details button 40 x 40 at the right, centred.
  void layoutSubviews() override;
  std::string className() const override { return "VLContactTableViewCell"; }

 private:
  void addDetailsDisclosureButton();
  void removeDetailsDisclosureButton();

  model::VLIdentityPtr identity_;
  std::shared_ptr<ui::Button> detailsButton_;
  std::shared_ptr<ui::ImageView> opiImageView_;
  ui::CellSelectionStyle oldSelectionStyle_ = ui::CellSelectionStyle::Blue;
};

class VLAlertTableViewCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<VLAlertTableViewCell> create(ui::CellStyle style = ui::CellStyle::Default,
                                                      const std::string& reuseIdentifier = kVLAlertTableViewCellIdentifier);
  VLAlertTableViewCell(ui::CellStyle style, const std::string& reuseIdentifier);

  // 0 hides the badge; any other count shows it in decimal.
  int itemCount() const { return itemCount_; }
  void setItemCount(int count);
  const std::shared_ptr<ui::Label>& itemCountLabel() const { return itemCountLabel_; }
  const std::shared_ptr<ui::ImageView>& itemCountBackgroundImageView() const { return itemCountBackground_; }
  std::string className() const override { return "VLAlertTableViewCell"; }

 private:
  int itemCount_ = 0;
  std::shared_ptr<ui::Label> itemCountLabel_;
  std::shared_ptr<ui::ImageView> itemCountBackground_;
};

}  // namespace contacts
