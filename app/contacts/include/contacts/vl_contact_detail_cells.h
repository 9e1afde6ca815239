// Rows of a contact's details: the add-identity row, the favourite-star row
// of an identity, and a drawn content view for a contact row. Main thread.
#pragma once

#include <memory>
#include <string>

#include "ui/font.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/table_view_cell.h"
#include "ui/view.h"

namespace contacts {

// The editing style rows send to ask their table's data source for an
// action of their own (add an identity, edit this one).
inline constexpr ui::CellEditingStyle kVLCellEditingStyleRowAction = static_cast<ui::CellEditingStyle>(-1);
inline constexpr const char* kVLFavoritableTableViewCellIdentifier = "VLFavoritableTableViewCell";

// Tells the data source of the cell's table to commit kVLCellEditingStyleRowAction
// for the cell's row; nothing when the cell is not in a table.
void commitRowAction(ui::TableViewCell& cell);

// Light grey text and a disclosure indicator; a touch ending on it selects
// it and asks the data source to start adding an identity.
class VLAddNewIdentityTableViewCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<VLAddNewIdentityTableViewCell> create(const std::string& reuseIdentifier);
  explicit VLAddNewIdentityTableViewCell(const std::string& reuseIdentifier);
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  std::string className() const override { return "VLAddNewIdentityTableViewCell"; }
};

// A label (right-aligned, blue), a value and a favourite star; disabled it
// shows plain fonts at half opacity and is enabled again on reuse.
class VLFavoritableTableViewCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<VLFavoritableTableViewCell> create(
      ui::CellStyle style = ui::CellStyle::Default,
      const std::string& reuseIdentifier = kVLFavoritableTableViewCellIdentifier);
  VLFavoritableTableViewCell(ui::CellStyle style, const std::string& reuseIdentifier);

  const std::string& label() const { return labelLabel_->text(); }
  void setLabel(std::string text) { labelLabel_->setText(std::move(text)); }
  const std::string& value() const { return valueLabel_->text(); }
  void setValue(std::string text) { valueLabel_->setText(std::move(text)); }
  ui::Color labelTextColor() const { return labelLabel_->textColor(); }
  void setLabelTextColor(ui::Color c) { labelLabel_->setTextColor(c); }
  const ui::Image& image() const { return starView_->image(); }
  void setImage(ui::Image image) { starView_->setImage(std::move(image)); }

  bool favorited() const { return favorited_; }
  void setFavorited(bool favorited);
  bool displaysFavoritedIndicator() const { return displaysIndicator_; }
  void setDisplaysFavoritedIndicator(bool displays);
  bool disabled() const { return disabled_; }
  void setDisabled(bool disabled);

  const std::shared_ptr<ui::Label>& labelLabel() const { return labelLabel_; }
  const std::shared_ptr<ui::Label>& valueLabel() const { return valueLabel_; }
  const std::shared_ptr<ui::ImageView>& starView() const { return starView_; }
  // The value label of the row: bold 16, one line, tail-truncated.
  static std::shared_ptr<ui::Label> valueLabelWithFrame(const ui::Rect& frame);

  void setSelected(bool selected, bool animated = false) override;
  void prepareForReuse() override;
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  void layoutSubviews() override;
  std::string className() const override { return "VLFavoritableTableViewCell"; }

 private:
  void setupValueLabel();
  void showStar();

  std::shared_ptr<ui::Label> labelLabel_;
  std::shared_ptr<ui::Label> valueLabel_;
  std::shared_ptr<ui::ImageView> starView_;
  bool favorited_ = false;
  bool displaysIndicator_ = true;
  bool disabled_ = false;
};

// A contact row drawn in one piece: picture, availability icon, name and
// status message. Opaque white; redrawn on resize.
class VLContactTableViewCellContentView : public ui::View {
 public:
  explicit VLContactTableViewCellContentView(const ui::Rect& frame);

  void setDisplayName(std::string name);
  const std::string& displayName() const { return displayName_; }
  void setStatusMessage(std::string message);
  const std::string& statusMessage() const { return statusMessage_; }
  void setDisplayImage(ui::Image image);
  void setOpiImage(ui::Image image);
  void setTitleFont(ui::Font font);
  void setStatusMessageFont(ui::Font font);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

  // Where the name and the status go, and the icon's top, for the height.
  ui::Rect nameRect() const;
  ui::Rect statusRect() const;
  double opiTop() const;

  std::string className() const override { return "VLContactTableViewCellContentView"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  std::string displayName_;
  std::string statusMessage_;
  ui::Image displayImage_;
  ui::Image opiImage_;
  ui::Font titleFont_;
  ui::Font statusMessageFont_;
  bool selected_ = false;
};

}  // namespace contacts
