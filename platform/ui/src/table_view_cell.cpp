// Table cells: style layouts, accessories, selection look and edit controls.
#include "ui/table_view_cell.h"

#include <algorithm>

#include "ui/graphics_context.h"
#include "ui/table_view.h"

namespace ui {

namespace {

// Builds one table row from subviews and paints the row's background itself. The table calls
// attach() when it configures a cell, passing its position in the section and its editing style;
// these choose the outline, the separator and the edit control. Setters store state and ask for
// layout or redraw, and layoutSubviews() then hands out the width from the outside in: edit
// control, Delete button or accessory, then image and labels. Taps on the buttons made here go
// back to the table through weak pointers. Before a queued cell is handed out again,
// prepareForReuse() clears its selection and editing state.
const Color kSelectionBlue = Color::rgb255(5, 140, 245);
const Color kSelectionGray = Color::white(0.75);
const Color kDetailBlue = Color::rgb255(56, 84, 135);
const Color kGroupedBorder = Color::white(0.67);
constexpr double kGroupedRadius = 8;

// The grouped cell's outline: round top corners on the first row, round
// bottom corners on the last, both on a single row.
Path groupedOutline(const Rect& r, CellPosition position) {
  const bool top = position == CellPosition::Top || position == CellPosition::Single;
  const bool bottom = position == CellPosition::Bottom || position == CellPosition::Single;
  const double rt = top ? kGroupedRadius : 0, rb = bottom ? kGroupedRadius : 0;
  Path p;
  // Starts halfway up the left edge, not at a corner, so that each arc has a straight piece to be
  // tangent to and closePath() ends on a straight edge. A middle row has both radii at 0 and comes
  // out as a plain rectangle.
  p.moveTo({r.minX(), r.midY()});
  if (rt > 0) {
    p.arcTo({r.minX(), r.minY()}, {r.midX(), r.minY()}, rt);
    p.arcTo({r.maxX(), r.minY()}, {r.maxX(), r.midY()}, rt);
  } else {
    p.lineTo({r.minX(), r.minY()});
    p.lineTo({r.maxX(), r.minY()});
  }
  if (rb > 0) {
    p.arcTo({r.maxX(), r.maxY()}, {r.midX(), r.maxY()}, rb);
    p.arcTo({r.minX(), r.maxY()}, {r.minX(), r.midY()}, rb);
  } else {
    p.lineTo({r.maxX(), r.maxY()});
    p.lineTo({r.minX(), r.maxY()});
  }
  p.closePath();
  return p;
}

// The made accessories: a grey chevron or a blue check.
class AccessoryMark : public View {
 public:
  explicit AccessoryMark(CellAccessory kind) : View(Rect(0, 0, 12, 14)), kind_(kind) {
    setOpaque(false);
    // The mark takes no touches of its own, unlike the detail disclosure button, which has an
    // action.
    setUserInteractionEnabled(false);
  }
  void draw(GraphicsContext& g, const Rect&) override {
    // The margin of 2 leaves room for half the 2.5 line width (1.25) on each side. A 12 by 14 mark
    // draws within x 2 to 10 and y 2 to 12, which puts the check's low point at x = 2 + 8 * 0.4 =
    // 5.2.
    Rect b = bounds().insetBy(2, 2);
    g.setLineWidth(2.5);
    g.beginPath();
    if (kind_ == CellAccessory::Checkmark) {
      g.setStrokeColor(kDetailBlue);
      g.moveTo({b.minX(), b.midY()});
      g.lineTo({b.minX() + b.width() * 0.4, b.maxY()});
      g.lineTo({b.maxX(), b.minY()});
    } else {
      g.setStrokeColor(Color::white(0.5));
      g.moveTo({b.minX() + 1, b.minY()});
      g.lineTo({b.maxX() - 1, b.midY()});
      g.lineTo({b.minX() + 1, b.maxY()});
    }
    g.strokePath();
  }
  std::string describeContents() const override { return kind_ == CellAccessory::Checkmark ? "\u2713" : ""; }

 private:
  CellAccessory kind_;
};

// A round button: blue with a chevron (detail disclosure), red with a
// minus or green with a plus (editing controls).
class RoundButton : public Button {
 public:
  enum class Kind { Detail, Minus, Plus };
  // layoutSubviews() repeats the 29 by 31 size when it places the editing control, so change both
  // together.
  explicit RoundButton(Kind kind) : Button(Rect(0, 0, 29, 31)), kind_(kind) { setOpaque(false); }
  void draw(GraphicsContext& g, const Rect&) override {
    // The circle is 22 across whatever the button's size; the corner radius of 11 below is half of
    // that, which makes the rounded rectangle a full circle.
    Rect c = Rect(bounds().midX() - 11, bounds().midY() - 11, 22, 22);
    g.setFillColor(kind_ == Kind::Detail ? Color::rgb255(36, 112, 216)
                   : kind_ == Kind::Minus ? Color::rgb255(220, 30, 30) : Color::rgb255(40, 170, 60));
    g.beginPath();
    g.addPath(Path::roundedRect(c, 11));
    g.fillPath();
    g.setStrokeColor(Color::whiteColor());
    g.setLineWidth(2.5);
    g.beginPath();
    if (kind_ == Kind::Detail) {
      g.moveTo({c.midX() - 2, c.midY() - 5});
      g.lineTo({c.midX() + 3, c.midY()});
      g.lineTo({c.midX() - 2, c.midY() + 5});
    } else {
      g.moveTo({c.midX() - 6, c.midY()});
      g.lineTo({c.midX() + 6, c.midY()});
      // Plus is the minus bar with an upright stroke added to the same path.
      if (kind_ == Kind::Plus) {
        g.moveTo({c.midX(), c.midY() - 6});
        g.lineTo({c.midX(), c.midY() + 6});
      }
    }
    g.strokePath();
  }

 private:
  Kind kind_;
};

}  // namespace

std::shared_ptr<TableViewCell> TableViewCell::create(CellStyle style, std::string reuseIdentifier) {
  // Cells must be owned by a shared_ptr: the button actions use weak_from_this(), and the table
  // calls shared_from_this() when it inserts a cell.
  return std::make_shared<TableViewCell>(style, std::move(reuseIdentifier));
}

TableViewCell::TableViewCell(CellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, TableView::kDefaultRowHeight)),
      style_(style),
      reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(View::create(bounds())),
      textLabel_(Label::create()),
      imageView_(ImageView::create()) {
  // A grouped cell paints only inside its rounded outline, so the table's background has to show
  // through at the corners.
  setOpaque(false);
  contentView_->setOpaque(false);
  addSubview(contentView_);
  contentView_->addSubview(imageView_);
  contentView_->addSubview(textLabel_);
  textLabel_->setHighlightedTextColor(Color::whiteColor());
  // A row's name too long for its room shrinks before it is cut.
  textLabel_->setAdjustsFontSizeToFitWidth(true);
  textLabel_->setMinimumFontSize(13);
  switch (style_) {
    case CellStyle::Default: textLabel_->setFont(Font::boldSystem(20)); break;
    case CellStyle::Value1:
    case CellStyle::Value2: textLabel_->setFont(Font::boldSystem(17)); break;
    case CellStyle::Subtitle: textLabel_->setFont(Font::boldSystem(18)); break;
  }
  // The detail label stays null for the Default style and exists for every other one. Shared code
  // tests the pointer, while the style branches in layoutSubviews() use it unchecked, so a new
  // style must keep the two in step.
  if (style_ != CellStyle::Default) {
    detailTextLabel_ = Label::create();
    detailTextLabel_->setHighlightedTextColor(Color::whiteColor());
    if (style_ == CellStyle::Subtitle) {
      detailTextLabel_->setFont(Font::system(14));
      detailTextLabel_->setTextColor(Color::gray());
    } else {
      detailTextLabel_->setFont(Font::system(17));
      detailTextLabel_->setTextColor(kDetailBlue);
      detailTextLabel_->setTextAlignment(style_ == CellStyle::Value1 ? TextAlign::Right : TextAlign::Left);
    }
    contentView_->addSubview(detailTextLabel_);
  }
}

TableViewCell::~TableViewCell() = default;

// Null before the first attach() and after the table is gone. The raw pointer does not keep the
// table alive, so callers test it and use it at once.
TableView* TableViewCell::tableView() const { return static_cast<TableView*>(table_.lock().get()); }

void TableViewCell::attach(const std::shared_ptr<TableView>& table, CellPosition position, CellEditingStyle style) {
  // The same table again (a scroll re-attaches every row it shows) leaves the
  // weak pointer as it is, sparing its atomic count changes.
  if (table_.owner_before(table) || table.owner_before(table_)) table_ = table;
  // The position decides which corners are round, so a row that becomes the last of its section,
  // for example, must be redrawn.
  if (position_ != position) setNeedsDisplay();
  position_ = position;
  // Stored before setEditing() runs, because that call reads it to choose between plus and minus.
  editingStyle_ = style;
  // A row whose style is None stays out of editing, and keeps its accessory, even while the table
  // is editing.
  bool editing = table->isEditing() && style != CellEditingStyle::None;
  if (editing != editing_) setEditing(editing);
}

void TableViewCell::setAccessoryType(CellAccessory a) {
  // Data sources set it on every reused cell: keep the made view when it still fits.
  if (a == accessory_ && (madeAccessory_ || accessoryView_ || a == CellAccessory::None)) return;
  accessory_ = a;
  rebuildAccessory();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  rebuildAccessory();
}

// Drops the made view and builds one for the current type. A view set by the caller takes
// precedence, and then none is made. Whether the result is visible is decided later, in
// layoutSubviews().
void TableViewCell::rebuildAccessory() {
  if (madeAccessory_) madeAccessory_->removeFromSuperview();
  madeAccessory_.reset();
  if (accessoryView_) {
    addSubview(accessoryView_);
  } else if (accessory_ == CellAccessory::DetailDisclosureButton) {
    auto button = std::make_shared<RoundButton>(RoundButton::Kind::Detail);
    // The cell owns the button, so an action holding a strong pointer to the cell would form a
    // cycle and neither would be freed.
    std::weak_ptr<View> weak = weak_from_this();
    button->addTarget(weak, [weak](Control&, const Event*) {
      auto self = std::static_pointer_cast<TableViewCell>(weak.lock());
      if (TableView* tv = self ? self->tableView() : nullptr) tv->accessoryTapped(*self);
    }, kTouchUpInside);
    madeAccessory_ = button;
  } else if (accessory_ != CellAccessory::None) {
    madeAccessory_ = std::make_shared<AccessoryMark>(accessory_);
  }
  if (madeAccessory_) addSubview(madeAccessory_);
  setNeedsLayout();
}

std::shared_ptr<View> TableViewCell::shownAccessoryView() const {
  // Editing and the Delete button both hide the accessory; it stays a subview and comes back at a
  // later layout.
  if (editing_ || deleteConfirmation_) return nullptr;
  return accessoryView_ ? accessoryView_ : madeAccessory_;
}

void TableViewCell::setSelectionStyle(CellSelectionStyle s) {
  selectionStyle_ = s;
  updateLabelsHighlight();
}

void TableViewCell::setSelected(bool selected, bool) {
  if (selected == selected_) return;
  selected_ = selected;
  updateLabelsHighlight();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  updateLabelsHighlight();
}

void TableViewCell::updateLabelsHighlight() {
  // draw() uses the same condition for the fill. Keep the two alike, or white highlighted text
  // could land on a white row. With selection style None, a selected row looks like any other.
  const bool lit = (selected_ || highlighted_) && selectionStyle_ != CellSelectionStyle::None;
  textLabel_->setHighlighted(lit);
  if (detailTextLabel_) detailTextLabel_->setHighlighted(lit);
  imageView_->setHighlighted(lit);
  setNeedsDisplay();
}

// Makes the control afresh on each call, so it follows the current editing style. Leaving editing
// also takes away a Delete button. The rebuildAccessory() call at the end requests the layout that
// opens or closes the room on the left.
void TableViewCell::setEditing(bool editing, bool) {
  editing_ = editing;
  if (editingControl_) editingControl_->removeFromSuperview();
  editingControl_.reset();
  if (!editing) showDeleteConfirmation(false);
  if (editing && editingStyle_ != CellEditingStyle::None) {
    auto control = std::make_shared<RoundButton>(editingStyle_ == CellEditingStyle::Insert ? RoundButton::Kind::Plus
                                                                                           : RoundButton::Kind::Minus);
    std::weak_ptr<View> weak = weak_from_this();
    control->addTarget(weak, [weak](Control&, const Event*) {
      auto self = std::static_pointer_cast<TableViewCell>(weak.lock());
      if (TableView* tv = self ? self->tableView() : nullptr) tv->editingControlTapped(*self);
    }, kTouchUpInside);
    editingControl_ = control;
    addSubview(editingControl_);
  }
  rebuildAccessory();
}

void TableViewCell::showDeleteConfirmation(bool show) {
  if (show == showsDeleteConfirmation()) return;
  if (!show) {
    deleteConfirmation_->removeFromSuperview();
    deleteConfirmation_.reset();
    setNeedsLayout();
    return;
  }
  deleteConfirmation_ = Button::create(Rect(0, 0, 64, 30));
  deleteConfirmation_->setTitle("Delete");
  deleteConfirmation_->setTitleColor(Color::whiteColor());
  deleteConfirmation_->setBackgroundColor(Color::rgb255(200, 30, 30));
  deleteConfirmation_->layer().cornerRadius = 5;
  std::weak_ptr<View> weak = weak_from_this();
  deleteConfirmation_->addTarget(weak, [weak](Control&, const Event*) {
    auto self = std::static_pointer_cast<TableViewCell>(weak.lock());
    TableView* tv = self ? self->tableView() : nullptr;
    if (!tv) return;
    // The row is looked up at the time of the tap, since a reload may have moved this cell to
    // another index path. A cell the table no longer shows has none, and nothing is committed.
    if (auto ip = tv->indexPathForCell(*self)) tv->commitEditingStyle(*ip, CellEditingStyle::Delete);
  }, kTouchUpInside);
  addSubview(deleteConfirmation_);
  // The button narrows the content and hides the accessory, and both happen in layoutSubviews().
  setNeedsLayout();
}

void TableViewCell::prepareForReuse() {
  // Both flags are cleared directly so that the labels are updated once. Texts, image and
  // accessory type are left as they were, so the data source has to set them for the new row.
  selected_ = highlighted_ = false;
  updateLabelsHighlight();
  showDeleteConfirmation(false);
  if (editing_) setEditing(false);
}

// The table calls this after configuring a cell, just before layoutIfNeeded(). Image size and
// detail text are compared because frames depend on them; the main text does not affect its own
// frame. Without a detail label the stored text is compared with itself and never differs.
void TableViewCell::setNeedsLayoutIfContentsMoved() {
  const Image& img = imageView_->image();
  const Size imageSize = img ? img.size() : Size{};
  const std::string& detail = detailTextLabel_ ? detailTextLabel_->text() : laidOutDetail_;
  if (imageSize != laidOutImageSize_ || detail != laidOutDetail_) setNeedsLayout();
}

void TableViewCell::layoutSubviews() {
  // Records what this pass is based on, for setNeedsLayoutIfContentsMoved() to compare with later.
  laidOutImageSize_ = imageView_->image() ? imageView_->image().size() : Size{};
  if (detailTextLabel_) laidOutDetail_ = detailTextLabel_->text();
  Rect b = bounds();
  double left = 0, right = b.width();
  if (editingControl_) {
    editingControl_->setFrame(Rect(4, (b.height() - 31) / 2, 29, 31));
    left = kEditingControlWidth;
  }
  if (deleteConfirmation_) {
    deleteConfirmation_->setFrame(Rect(right - 74, (b.height() - 30) / 2, 64, 30));
    // The 64 wide button, 10 from the edge, plus a gap of 6. In a 320 wide cell it spans 246 to
    // 310 and the content ends at 240.
    right -= 80;
  }
  // Both are hidden first and only the chosen one is shown again, so an accessory does not linger
  // under the Delete button or during editing.
  for (auto* v : {accessoryView_.get(), madeAccessory_.get()})
    if (v) v->setHidden(true);
  if (auto acc = shownAccessoryView()) {
    Size s = acc->bounds().size;
    acc->setHidden(false);
    acc->setFrame(Rect(right - 10 - s.width, (b.height() - s.height) / 2, s.width, s.height));
    // The content ends where the accessory begins: a 12 wide mark in a 320 wide cell sits at x =
    // 298, and right becomes 298.
    right -= s.width + 10;
  }
  contentView_->setFrame(Rect(left, 0, right - left, b.height()));

  Rect c = contentView_->bounds();
  double x = 10;
  Image img = imageView_->image();
  imageView_->setHidden(!img);
  if (img) {
    Size s = img.size();
    imageView_->setFrame(Rect(x, (c.height() - s.height) / 2, s.width, s.height));
    x += s.width + 10;
  }
  // With 320 of content and a 30 wide image, x is 50 and 260 remains for text. The clamp stops a
  // wide image in a narrow cell from giving a negative width.
  const double w = std::max(0.0, c.width() - x - 10);
  const double textH = textLabel_->font().lineHeight();
  switch (style_) {
    case CellStyle::Default: textLabel_->setFrame(Rect(x, (c.height() - textH) / 2, w, textH)); break;
    case CellStyle::Subtitle: {
      const double detailH = detailTextLabel_->font().lineHeight();
      const bool hasDetail = !detailTextLabel_->text().empty();
      // Centres the two lines as one block, or the title alone when the detail is empty. In a
      // height of 44 with lines of 22 and 18, the title starts at 2 and the detail at 24; without
      // detail the title starts at 11.
      const double top = (c.height() - textH - (hasDetail ? detailH : 0)) / 2;
      textLabel_->setFrame(Rect(x, top, w, textH));
      detailTextLabel_->setFrame(Rect(x, top + textH, w, detailH));
      break;
    }
    case CellStyle::Value1:
    case CellStyle::Value2: {
      const double detailH = detailTextLabel_->font().lineHeight();
      Size detail = detailTextLabel_->sizeThatFits({w, detailH});
      // The detail gets its natural width up to half the room, and the title gets the rest less a
      // gap of 6. With w = 300 and a detail 200 wide, the detail is cut to 150 and the title gets
      // 144.
      const double detailW = std::min(detail.width, w / 2);
      textLabel_->setFrame(Rect(x, (c.height() - textH) / 2, w - detailW - 6, textH));
      detailTextLabel_->setFrame(Rect(x + w - detailW, (c.height() - detailH) / 2, detailW, detailH));
      break;
    }
  }
}

void TableViewCell::draw(GraphicsContext& g, const Rect&) {
  const Rect b = bounds();
  const bool lit = (selected_ || highlighted_) && selectionStyle_ != CellSelectionStyle::None;
  const Color fill = !lit ? Color::whiteColor() : selectionStyle_ == CellSelectionStyle::Gray ? kSelectionGray
                                                                                             : kSelectionBlue;
  if (position_ == CellPosition::Plain) {
    g.setFillColor(fill);
    g.fillRect(b);
    TableView* tv = tableView();
    // A cell not attached to a table has no separator colour to ask for and uses a light grey.
    g.setFillColor(tv ? tv->separatorColor() : Color::white(0.88));
    g.fillRect(Rect(b.minX(), b.maxY() - 1, b.width(), 1));
    return;
  }
  // A stroke 1 wide reaches 0.5 to each side of its path, so the inset of 0.5 keeps the whole
  // border inside the cell's bounds.
  const Path outline = groupedOutline(b.insetBy(0.5, 0.5), position_);
  g.setFillColor(fill);
  g.beginPath();
  g.addPath(outline);
  g.fillPath();
  g.setStrokeColor(kGroupedBorder);
  g.setLineWidth(1);
  g.beginPath();
  g.addPath(outline);
  g.strokePath();
}

}  // namespace ui
