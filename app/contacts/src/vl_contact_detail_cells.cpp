/*
 * Turns a tap on a contact detail row into a row action on the table's data source, and draws the
 * rows. Both identity cells end a touch the same way: they select themselves, send the data source
 * a commit through commitRowAction, then let the base cell finish the touch. The favoritable cell
 * keeps its star and labels in step with its favorited, disabled and selected states. The separate
 * content view paints a contact's name, status and pictures itself, and its setters ask for a
 * redraw.
 */
#include "contacts/vl_contact_detail_cells.h"

#include "ui/graphics_context.h"
#include "ui/table_view.h"

namespace contacts {

namespace {

const ui::Color kLabelBlue = ui::Color::rgb(0, 110 / 255.0, 194 / 255.0, 1);

// Halves whatever alpha it is given, so applying it twice to 1 would leave 0.25. setDisabled
// therefore goes through opaque first.
ui::Color halfOpaque(ui::Color c) { return {c.r, c.g, c.b, c.a * 0.5}; }
ui::Color opaque(ui::Color c) { return {c.r, c.g, c.b, 1}; }

}  // namespace

// Finds the row by asking the table at tap time, so a reused cell reports the place it has now.
// Without a table, a path or a data source the tap commits nothing.
void commitRowAction(ui::TableViewCell& cell) {
  ui::TableView* table = cell.tableView();
  if (!table) return;
  auto path = table->indexPathForCell(cell);
  auto source = table->dataSource();
  if (path && source) source->commitEditingStyle(*table, kVLCellEditingStyleRowAction, *path);
}

std::shared_ptr<VLAddNewIdentityTableViewCell> VLAddNewIdentityTableViewCell::create(const std::string& reuseIdentifier) {
  return std::make_shared<VLAddNewIdentityTableViewCell>(reuseIdentifier);
}

VLAddNewIdentityTableViewCell::VLAddNewIdentityTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier) {
  textLabel()->setTextColor(ui::Color::lightGray());
  setAccessoryType(ui::CellAccessory::DisclosureIndicator);
}

// The commit comes before the base class handling. In display mode the details screen ignores the
// commit and answers the selection instead; in edit and add mode it is the other way round.
void VLAddNewIdentityTableViewCell::touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  setSelected(true);
  commitRowAction(*this);
  // The table sees the tap too: its selection is what display screens act on.
  ui::TableViewCell::touchesEnded(touches, event);
}

std::shared_ptr<VLFavoritableTableViewCell> VLFavoritableTableViewCell::create(ui::CellStyle style,
                                                                               const std::string& reuseIdentifier) {
  return std::make_shared<VLFavoritableTableViewCell>(style, reuseIdentifier);
}

VLFavoritableTableViewCell::VLFavoritableTableViewCell(ui::CellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
  labelLabel_ = ui::Label::create({10, 5, 70, 25});
  labelLabel_->setFont(ui::Font::boldSystem(15));
  labelLabel_->setTextAlignment(ui::TextAlign::Right);
  labelLabel_->setTextColor(kLabelBlue);
  labelLabel_->setHighlightedTextColor(ui::Color::whiteColor());
  labelLabel_->setBackgroundColor(ui::Color::clear());
  contentView()->addSubview(labelLabel_);
  setupValueLabel();
  // The star must exist before showStar runs at the end. Its x of 295 suits a row 320 wide;
  // layoutSubviews moves it for other widths.
  starView_ = ui::ImageView::create(ui::Rect(295, 11, 16, 14));
  starView_->setAutoresizingMask(ui::kFlexibleLeftMargin);
  contentView()->addSubview(starView_);
  showStar();
}

std::shared_ptr<ui::Label> VLFavoritableTableViewCell::valueLabelWithFrame(const ui::Rect& frame) {
  auto label = ui::Label::create(frame);
  label->setFont(ui::Font::boldSystem(16));
  label->setNumberOfLines(1);
  label->setLineBreakMode(ui::LineBreak::TailTruncation);
  // A number or address narrowed by edit mode shrinks before it is cut.
  label->setAdjustsFontSizeToFitWidth(true);
  label->setMinimumFontSize(11);
  label->setAutoresizingMask(ui::kFlexibleWidth);
  label->setHighlightedTextColor(ui::Color::whiteColor());
  label->setBackgroundColor(ui::Color::clear());
  return label;
}

void VLFavoritableTableViewCell::setupValueLabel() {
  valueLabel_ = valueLabelWithFrame({100, 4, 190, 25});
  contentView()->addSubview(valueLabel_);
}

void VLFavoritableTableViewCell::showStar() {
  starView_->setImage(ui::Image::named(favorited_ ? "favorite_indicator_on.png" : "favorite_indicator_off.png"));
}

// While the cell is selected only the flag changes, so the highlighted star stays. Deselecting
// calls showStar, which then picks the image for the new flag.
void VLFavoritableTableViewCell::setFavorited(bool favorited) {
  favorited_ = favorited;
  if (!isSelected()) showStar();
}

void VLFavoritableTableViewCell::setDisplaysFavoritedIndicator(bool displays) {
  displaysIndicator_ = displays;
  starView_->setHidden(!displays);
}

void VLFavoritableTableViewCell::setDisabled(bool disabled) {
  disabled_ = disabled;
  labelLabel_->setFont(disabled ? ui::Font::system(15) : ui::Font::boldSystem(15));
  valueLabel_->setFont(disabled ? ui::Font::system(16) : ui::Font::boldSystem(16));
  for (const auto& label : {labelLabel_, valueLabel_}) {
    // Alpha is set back to 1 before halving, so disabling twice still gives 0.5 and enabling gives
    // 1. An alpha set on the label by other means is lost here.
    const ui::Color c = opaque(label->textColor());
    label->setTextColor(disabled ? halfOpaque(c) : c);
  }
}

// The star is swapped by hand: selection uses one highlighted image for both favorite states, and
// deselection goes back to the image for favorited_.
void VLFavoritableTableViewCell::setSelected(bool selected, bool animated) {
  ui::TableViewCell::setSelected(selected, animated);
  valueLabel_->setHighlighted(selected);
  if (selected) {
    starView_->setImage(ui::Image::named("favorite_indicator_highlited.png"));
  } else {
    showStar();
  }
}

void VLFavoritableTableViewCell::prepareForReuse() {
  ui::TableViewCell::prepareForReuse();
  // A row disabled for one identity must not stay disabled for the next.
  if (disabled_) setDisabled(false);
}

void VLFavoritableTableViewCell::touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  setSelected(true);
  commitRowAction(*this);
  ui::TableViewCell::touchesEnded(touches, event);
}

void VLFavoritableTableViewCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  // The star keeps its distance from the right edge as the row widens.
  const ui::Rect c = contentView()->bounds();
  // The margin is 25. A content width of 320 puts the star at 295 and makes the value 190 wide, so
  // from x 100 it ends at 290, 5 short of the star. At 280 the star is at 255 and the value ends
  // at 250. Below 130 the value width stays at zero instead of going negative.
  const double right = 320 - 295;
  starView_->setFrame({c.width() - right, 11, 16, 14});
  const ui::Rect v = valueLabel_->frame();
  valueLabel_->setFrame({v.x(), v.y(), std::max(0.0, c.width() - 130), v.height()});
}

VLContactTableViewCellContentView::VLContactTableViewCellContentView(const ui::Rect& frame)
    : ui::View(frame), titleFont_(ui::Font::boldSystem(18)), statusMessageFont_(ui::Font::system(14)) {
  setOpaque(true);
  setBackgroundColor(ui::Color::whiteColor());
  // A change of size has to repaint, because statusRect and opiTop are worked out from the height
  // of the bounds.
  setContentMode(ui::ContentMode::Redraw);
  setAutoresizingMask(ui::kFlexibleWidth);
}

void VLContactTableViewCellContentView::setDisplayName(std::string name) {
  displayName_ = std::move(name);
  setNeedsDisplay();
}
void VLContactTableViewCellContentView::setStatusMessage(std::string message) {
  statusMessage_ = std::move(message);
  setNeedsDisplay();
}
void VLContactTableViewCellContentView::setDisplayImage(ui::Image image) {
  displayImage_ = std::move(image);
  setNeedsDisplay();
}
void VLContactTableViewCellContentView::setOpiImage(ui::Image image) {
  opiImage_ = std::move(image);
  setNeedsDisplay();
}
void VLContactTableViewCellContentView::setTitleFont(ui::Font font) {
  titleFont_ = std::move(font);
  setNeedsDisplay();
}
void VLContactTableViewCellContentView::setStatusMessageFont(ui::Font font) {
  statusMessageFont_ = std::move(font);
  setNeedsDisplay();
}
void VLContactTableViewCellContentView::setSelected(bool selected) {
  selected_ = selected;
  setNeedsDisplay();
}

// Without a status message the name moves down from 2 to 11, since it has the row to itself.
ui::Rect VLContactTableViewCellContentView::nameRect() const {
  return statusMessage_.empty() ? ui::Rect(72, 11, 208, 26) : ui::Rect(72, 2, 208, 26);
}

// Starting at 26 with a height 30 less than the view leaves 4 free at the bottom: a view 48 high
// gives a status 18 high. Views lower than 30 give zero.
ui::Rect VLContactTableViewCellContentView::statusRect() const {
  return {54, 26, 226, std::max(0.0, bounds().height() - 30)};
}

// With a status the picture sits at the top, beside the name. Without one it is placed 16 above
// the bottom edge: in a view 48 high, a picture 12 high starts at 20.
double VLContactTableViewCellContentView::opiTop() const {
  const double height = opiImage_ ? opiImage_.size().height : 0;
  return statusMessage_.empty() ? bounds().height() - 16 - height : 5;
}

// Selection turns both texts white so they stand out on the highlighted row. Empty images are
// skipped, and the space kept for them at the left stays blank.
void VLContactTableViewCellContentView::draw(ui::GraphicsContext& g, const ui::Rect&) {
  const ui::Rect name = nameRect();
  g.setFillColor(selected_ ? ui::Color::whiteColor() : ui::Color::black());
  g.drawText(displayName_, name.origin, name.width(), titleFont_, ui::LineBreak::TailTruncation);
  if (!statusMessage_.empty()) {
    g.setFillColor(selected_ ? ui::Color::whiteColor() : ui::Color::darkGray());
    g.drawText(statusMessage_, statusRect(), statusMessageFont_, ui::LineBreak::TailTruncation);
  }
  if (displayImage_) g.drawImage(displayImage_, ui::Rect(0, 0, 48, 48));
  if (opiImage_) g.drawImage(opiImage_, ui::Point{54, opiTop()});
}

}  // namespace contacts
