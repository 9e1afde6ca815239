// The cells typed in place.
#include "calls/editable_table_view_cell.h"

#include "ui/label.h"

namespace calls {

std::shared_ptr<AddNewTableViewCell> AddNewTableViewCell::initWithStyleReuseIdentifier(
    ui::CellStyle style, const std::string& identifier, std::function<bool()> isNetworkAvailable) {
  auto cell = std::make_shared<AddNewTableViewCell>(style, identifier);
  cell->isNetworkAvailable_ = std::move(isNetworkAvailable);
  cell->textField_->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(cell));
  return cell;
}

AddNewTableViewCell::AddNewTableViewCell(ui::CellStyle style, const std::string& identifier)
    : EditableTableViewCell(style, identifier), textField_(ui::TextField::create()) {
  // The row's text in the same font as its siblings' labels.
  textField_->setFont(textLabel()->font());
  textField_->setClearsOnBeginEditing(true);
  textField_->traits().returnKeyType = ui::ReturnKeyType::Done;
  contentView()->addSubview(textField_);
}

AddNewTableViewCell::~AddNewTableViewCell() { textField_->setDelegate({}); }

void AddNewTableViewCell::layoutSubviews() {
  EditableTableViewCell::layoutSubviews();
  // The field takes the place of the cell's own label, so its text lines up
  // with the labels of the rows above (content-view coordinates).
  const ui::Rect label = textLabel()->frame();
  const ui::Rect content = contentView()->bounds();
  textField_->setFrame(ui::Rect(label.x(), content.y() + (content.height() - kFieldHeight) / 2, label.width(), kFieldHeight));
}

bool AddNewTableViewCell::textFieldShouldBeginEditing(ui::TextField&) {
  if (isNetworkAvailable_ && !isNetworkAvailable_()) return false;
  if (auto d = delegate()) {
    if (auto answer = d->cellShouldBeginEditing(*this)) return *answer;
  }
  return true;
}

bool AddNewTableViewCell::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}

void AddNewTableViewCell::textFieldDidEndEditing(ui::TextField&) {
  if (auto d = delegate()) d->cellDidEndEditing(*this);
}

}  // namespace calls
