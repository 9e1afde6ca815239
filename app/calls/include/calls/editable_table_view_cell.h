// Table cells whose text is typed in place: EditableTableViewCell tells its
// delegate when editing may begin and when it ended; AddNewTableViewCell is
// the "Add New..." row of the voice settings, a text field in the place and
// font of an ordinary row's label that clears itself when editing begins and
// ends with "Done". Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/table_view_cell.h"
#include "ui/text_field.h"

namespace calls {

class EditableTableViewCell;

// Both optional.
class EditableTableViewCellDelegate {
 public:
  virtual ~EditableTableViewCellDelegate() = default;
  virtual void cellDidEndEditing(EditableTableViewCell& /*cell*/) {}
  // Answers nothing when the delegate has no opinion (the cell then allows it).
  virtual std::optional<bool> cellShouldBeginEditing(EditableTableViewCell& /*cell*/) { return std::nullopt; }
};

class EditableTableViewCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;

  std::shared_ptr<EditableTableViewCellDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<EditableTableViewCellDelegate> delegate) { delegate_ = std::move(delegate); }
  // The text typed in the cell; none for a plain editable cell.
  virtual std::optional<std::string> editableText() const { return std::nullopt; }
  std::string className() const override { return "EditableTableViewCell"; }

 private:
  std::weak_ptr<EditableTableViewCellDelegate> delegate_;
};

class AddNewTableViewCell : public EditableTableViewCell, public ui::TextFieldDelegate {
 public:
  static constexpr double kFieldHeight = 30;

  // isNetworkAvailable answers whether typing may begin (empty: always).
  static std::shared_ptr<AddNewTableViewCell> initWithStyleReuseIdentifier(
      ui::CellStyle style, const std::string& identifier, std::function<bool()> isNetworkAvailable);
  AddNewTableViewCell(ui::CellStyle style, const std::string& identifier);
  ~AddNewTableViewCell() override;

  const std::shared_ptr<ui::TextField>& textField() const { return textField_; }
  std::optional<std::string> editableText() const override { return textField_->text(); }
  void layoutSubviews() override;
  std::string className() const override { return "AddNewTableViewCell"; }

  bool textFieldShouldBeginEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;
  void textFieldDidEndEditing(ui::TextField& field) override;

 private:
  std::shared_ptr<ui::TextField> textField_;
  std::function<bool()> isNetworkAvailable_;
};

}  // namespace calls
