// Table cells: a row's view with a content view holding a text label, a
// detail label and an image view laid out by the cell's style, an accessory
// on the right, a selection look, and the editing control and Delete button
// of edit mode. Main thread.
#pragma once

#include <memory>
#include <string>

#include "ui/button.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/view.h"

namespace ui {

class TableView;

enum class CellStyle { Default, Value1, Value2, Subtitle };
enum class CellAccessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class CellSelectionStyle { None, Blue, Gray };
enum class CellEditingStyle { None = 0, Delete = 1, Insert = 2 };
// Where a cell sits in a grouped section: decides which corners are round.
enum class CellPosition { Plain, Top, Middle, Bottom, Single };

class TableViewCell : public View {
 public:
  static constexpr double kAccessoryWidth = 20;
  static constexpr double kEditingControlWidth = 32;

  static std::shared_ptr<TableViewCell> create(CellStyle style, std::string reuseIdentifier);
  TableViewCell(CellStyle style, std::string reuseIdentifier);
  ~TableViewCell() override;

  CellStyle cellStyle() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
  // Null for the default style, which has none.
  const std::shared_ptr<Label>& detailTextLabel() const { return detailTextLabel_; }
  const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

  CellAccessory accessoryType() const { return accessory_; }
  void setAccessoryType(CellAccessory a);
  // Shown instead of the accessory type when set.
  std::shared_ptr<View> accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<View> v);
  CellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(CellSelectionStyle s);

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated = false);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated = false);
  CellEditingStyle editingStyle() const { return editingStyle_; }
  bool showsDeleteConfirmation() const { return deleteConfirmation_ != nullptr; }
  void showDeleteConfirmation(bool show);
  // The editing control (a round minus or plus) and the Delete button, when shown.
  std::shared_ptr<View> editingControl() const { return editingControl_; }
  std::shared_ptr<Button> deleteConfirmationButton() const { return deleteConfirmation_; }
  // The accessory's view on screen: the accessory view, or the made one.
  std::shared_ptr<View> shownAccessoryView() const;

  // Called when the cell comes off the reuse queue: clears selection,
  // highlight, editing and the Delete button.
  virtual void prepareForReuse();
  CellPosition position() const { return position_; }
  TableView* tableView() const;

  void layoutSubviews() override;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;

 private:
  // Asked by the table once the data source has filled the cell: the
  // labels' places depend on the picture's size and on the detail text
  // (whether there is one, and its width beside the title), so a change of
  // either since the last layout asks for a new one, which a reused cell of
  // unchanged size would otherwise never get.
  void setNeedsLayoutIfContentsMoved();
  friend class TableView;
  void attach(const std::shared_ptr<TableView>& table, CellPosition position, CellEditingStyle editingStyle);
  void updateLabelsHighlight();
  void rebuildAccessory();

  CellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
  std::shared_ptr<Label> detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  CellAccessory accessory_ = CellAccessory::None;
  std::shared_ptr<View> accessoryView_;
  std::shared_ptr<View> madeAccessory_;
  std::shared_ptr<View> editingControl_;
  std::shared_ptr<Button> deleteConfirmation_;
  CellSelectionStyle selectionStyle_ = CellSelectionStyle::Blue;
  bool selected_ = false;
  bool highlighted_ = false;
  bool editing_ = false;
  CellEditingStyle editingStyle_ = CellEditingStyle::None;
  CellPosition position_ = CellPosition::Plain;
  std::weak_ptr<View> table_;
  // What the last layout placed the labels for.
  Size laidOutImageSize_{-1, -1};
  std::string laidOutDetail_;
};

}  // namespace ui
