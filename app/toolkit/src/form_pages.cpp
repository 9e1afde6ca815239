/*
 * Two pages that edit one form value on behalf of a RichTextView: a list that selects an option in
 * a drawable, and a text editor that writes to a FormModel. Both put their own button on the left
 * of the navigation bar, and both leave by marking the rich text view for redraw and popping the
 * page through its appDelegate. The list applies a choice as soon as a row is tapped. The editor
 * keeps the text in its own text view, and the model sees it only when doneEditing runs.
 */
#include "toolkit/form_pages.h"

#include "fnd/bundle.h"
#include "toolkit/back_button.h"
#include "toolkit/form_controls.h"
#include "ui/bar_button_item.h"
#include "ui/graphics_context.h"
#include "ui/navigation_item.h"
#include "ui/path.h"
#include "ui/table_view_cell.h"

namespace toolkit {

namespace {

// The host is held weakly by the view. Once it is gone the redraw is still asked for, but no page
// is popped.
void popFormPage(const std::shared_ptr<RichTextView>& view) {
  if (!view) return;
  view->setNeedsDisplay();
  if (auto host = view->appDelegate.lock()) host->popPage();
}

}  // namespace

// ---- Picker -------------------------------------------------------------------------------

SelectOneViewController::SelectOneViewController(std::shared_ptr<SelectOneDrawable> target,
                                                 std::vector<std::shared_ptr<SelectItem>> items,
                                                 const std::string& name, std::shared_ptr<RichTextView> view)
    : ui::TableViewController(ui::TableViewStyle::Plain),
      items_(std::move(items)),
      target_(std::move(target)),
      richTextView_(std::move(view)) {
  setTitle(name);
}

int SelectOneViewController::numberOfRows(ui::TableView&, int section) { return section == 0 ? int(items_.size()) : 0; }

std::shared_ptr<ui::TableViewCell> SelectOneViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell(kReuseIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kReuseIdentifier);
  // The label is set on every call because a dequeued cell still carries the text of the row it
  // showed before.
  if (ip.row >= 0 && size_t(ip.row) < items_.size()) cell->textLabel()->setText(items_[size_t(ip.row)]->name);
  return cell;
}

void SelectOneViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  tv.deselectRow(ip, true);
  // The row number is passed on as the option's index, so items_ must be in the same order as the
  // target's own options.
  if (ip.row >= 0) setValueAndReturn(size_t(ip.row));
}

void SelectOneViewController::setValueAndReturn(size_t index) {
  // The choice is made before goBack, so the redraw asked for there follows the change. Without a
  // target the page just closes.
  if (target_) target_->selectItem(index);
  goBack();
}

void SelectOneViewController::goBack() { popFormPage(richTextView_); }

void SelectOneViewController::loadView() {
  ui::TableViewController::loadView();
  auto back = BackButton::buttonWithTitle(fnd::Bundle::localized("Back"));
  // The handler keeps only a weak reference, since a strong one would let the page's own button
  // keep the page alive. shared_from_this needs the controller to be owned by a shared_ptr before
  // loadView runs.
  std::weak_ptr<SelectOneViewController> weak =
      std::static_pointer_cast<SelectOneViewController>(std::shared_ptr<ui::ViewController>(shared_from_this()));
  back->addTarget(
      std::weak_ptr<void>(weak.lock()),
      [weak](ui::Control&, const ui::Event*) {
        if (auto self = weak.lock()) self->goBack();
      },
      ui::kTouchUpInside);
  navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::withCustomView(back));
}

// ---- Editor -------------------------------------------------------------------------------

void TextAreaView::draw(ui::GraphicsContext& context, const ui::Rect& dirty) {
  // The saved state is restored before the base class draws, so the box's fill and stroke colours
  // do not carry over into the text, which is painted on top.
  context.save();
  context.addPath(ui::Path::roundedRect(bounds(), 8));
  context.setFillColor(ui::Color::whiteColor());
  context.setStrokeColor(ui::Color::rgb(0.878, 0.878, 0.878));
  context.fillStrokePath();
  context.restore();
  ui::TextView::draw(context, dirty);
}

TextAreaViewController::TextAreaViewController(std::shared_ptr<FormModel> model, std::string modelRef,
                                               const std::string& label, std::shared_ptr<RichTextView> view)
    : model_(std::move(model)), modelRef_(std::move(modelRef)), richTextView_(std::move(view)) {
  (void)label;  // the creator sets the title
}

void TextAreaViewController::loadView() {
  ui::ViewController::loadView();
  auto self = std::static_pointer_cast<TextAreaViewController>(std::shared_ptr<ui::ViewController>(shared_from_this()));
  std::weak_ptr<TextAreaViewController> weak = self;
  auto done = BackButton::buttonWithTitle(fnd::Bundle::localized("Done"));
  done->addTarget(
      std::weak_ptr<void>(self),
      [weak](ui::Control&, const ui::Event*) {
        if (auto s = weak.lock()) s->doneEditing();
      },
      ui::kTouchUpInside);
  navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::withCustomView(done));
  auto clear = ui::BarButtonItem::withTitle(fnd::Bundle::localized("Clear"), ui::BarButtonItemStyle::Plain);
  clear->setTarget(std::weak_ptr<void>(self), [weak](ui::BarButtonItem&) {
    if (auto s = weak.lock()) s->clearAllText();
  });
  navigationItem()->setRightBarButtonItem(clear);
  textArea_ = std::make_shared<TextAreaView>(ui::Rect(10, 10, 300, 170));
  textArea_->setTextColor(ui::Color::black());
  // The visible white box comes from TextAreaView::draw; a clear background lets the page's colour
  // show outside its rounded corners.
  textArea_->setBackgroundColor(ui::Color::clear());
  textArea_->setFont(ui::Font::named("AmericanTypewriter", 18).value_or(ui::Font::system(18)));
  // Editing starts from the model's current value, or from empty text when there is no model.
  textArea_->setText(model_ ? model_->stringForRef(modelRef_) : std::string());
  view()->addSubview(textArea_);
  view()->setBackgroundColor(ui::Color::rgb(0.816, 0.875, 0.953));
  view()->setOpaque(true);
}

void TextAreaViewController::viewDidAppear(bool) {
  if (textArea_) textArea_->becomeFirstResponder();
}

// Only the text view is emptied. The model keeps its old value until doneEditing stores the empty
// text.
void TextAreaViewController::clearAllText() {
  if (textArea_) textArea_->setText("");
}

void TextAreaViewController::doneEditing() {
  // The text is stored before the redraw and the pop, so the form has its new value by the time it
  // is shown again. Without a model the text is dropped and the page still closes.
  if (model_ && textArea_) model_->updateRef(modelRef_, textArea_->text());
  if (richTextView_) richTextView_->setNeedsDisplay();
  if (textArea_) textArea_->resignFirstResponder();
  if (richTextView_)
    if (auto host = richTextView_->appDelegate.lock()) host->popPage();
}

}  // namespace toolkit
