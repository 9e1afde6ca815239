// Form controls: the drawables' behaviour (model updates, pages, touches).
#include "toolkit/form_controls.h"

#include <atomic>
#include <cstdio>

#include "toolkit/form_pages.h"

namespace toolkit {

// The atomic counter gives concurrent callers different names: "__label0", then "__label1" and so
// on. The layout code stores the name in a control's popupName and registers the page under the
// same name, which is how openPage() finds it.
std::string nextFormPageName() {
  static std::atomic<unsigned> counter{0};
  return "__label" + std::to_string(counter.fetch_add(1));
}

// Once a switch is attached it holds the state and on_ is left as it was, until sync() copies the
// switch back.
void SelectItem::setOn(bool on) {
  if (toggle_)
    toggle_->setOn(on, false);
  else
    on_ = on;
}

void SelectItem::setToggle(std::shared_ptr<ui::Switch> toggle) {
  // The current state is put into the new switch before it replaces the old one, so attaching a
  // switch does not change the choice. A null toggle just detaches, and on_ keeps what was last
  // stored in it.
  if (toggle) toggle->setOn(on(), false);
  toggle_ = std::move(toggle);
}

void SelectItem::sync() {
  if (toggle_) on_ = toggle_->isOn();
}

ui::Rect FormControlDrawable::rect() const { return rectInView(*this, parentDiv); }

// ---- Input ------------------------------------------------------------------------------

void InputDrawable::textFieldDidBeginEditing(ui::TextField&) { Drawable::setFirstResponder(input); }

// The model learns the text when editing ends, not at each keystroke.
void InputDrawable::textFieldDidEndEditing(ui::TextField& field) {
  if (model) model->updateRef(modelRef, field.text());
  Drawable::setFirstResponder(nullptr);
}

bool InputDrawable::textFieldShouldReturn(ui::TextField& field) {
  // Return only gives up the focus; storing the text is left to textFieldDidEndEditing().
  field.resignFirstResponder();
  return true;
}

// ---- Text area ----------------------------------------------------------------------------

void FormControlDrawable::openPage(const std::string& pageName) {
  // Editing is ended before another page is pushed over this one. The view and its delegate are
  // held weakly, so if either is gone no page opens.
  Drawable::resignFirstResponder();
  auto owner = view.lock();
  if (!owner) return;
  owner->inSubComponent = true;
  if (auto host = owner->appDelegate.lock()) host->pushPage(pageName);
}

void TextAreaDrawable::triggerAction(const TriggerInfo*) { openPage(popupName); }

// ---- List ---------------------------------------------------------------------------------

void SelectDrawable::touched(const TriggerInfo* info) {
  FormControlDrawable::touched(info);
  // draw() uses this position to find the row to highlight. A touch without info keeps the
  // previous one.
  if (info) touchedY = info->y;
}

void SelectDrawable::triggerAction(const TriggerInfo* info) {
  Drawable::resignFirstResponder();
  // Without info the touch counts as y 0: it falls in the label band if there is a label,
  // otherwise on the first row.
  double y = info ? info->y : 0;
  if (!label.empty()) {
    if (y < labelBand()) return;  // the label band toggles nothing
    y -= labelBand();
  }
  // Uses the same band and row height as draw(), so the row toggled is the row shown. With a band
  // of 24 and rows of 40, y 110 becomes 86 and gives index 2, the third row.
  const size_t index = size_t(y / rowHeight());
  if (index >= items.size()) return;  // below the last row
  items[index]->setOn(!items[index]->on());
  if (model) model->updateSelect(modelRef, items);
  if (auto owner = view.lock()) owner->setNeedsDisplay();
}

void SelectDrawable::switchMoved() {
  // The switches have already moved by themselves, so their states are copied into the items
  // before the model is given the list.
  for (auto& item : items) item->sync();
  if (model) model->updateSelect(modelRef, items);
}

// ---- Single choice --------------------------------------------------------------------------

void SelectOneDrawable::triggerAction(const TriggerInfo*) { openPage(popupName); }

// An index past the end changes nothing; otherwise the shown text and the model are updated
// together.
void SelectOneDrawable::selectItem(size_t index) {
  if (index >= items.size()) return;
  if (valueLabel) valueLabel->setText(items[index]->name);
  if (auto owner = view.lock()) owner->setNeedsDisplay();
  if (model) model->updateSelectOne(modelRef, items[index]);
}

// ---- Triggers -------------------------------------------------------------------------------

void TriggerDrawable::triggerAction(const TriggerInfo*) {
  Drawable::resignFirstResponder();
  doActions(actions);
}

void TriggerDrawable::logInto(std::string& out) const {
  out += "<br/>[ " + (button ? button->titleForState(ui::kStateNormal) : std::string()) + " ]";
}

void SubmitDrawable::triggerAction(const TriggerInfo*) {
  Drawable::resignFirstResponder();
  submit();
}

void SubmitDrawable::submit() {
  // Without a model, or with a model that has no submission, pressing the button does nothing
  // further.
  if (!model) return;
  if (auto submission = model->submission()) submission->submitDataForModel(*model);
}

// ---- Location -------------------------------------------------------------------------------

void LocationDrawable::showLocationList() {
  auto owner = view.lock();
  if (!owner) return;
  // The page is looked up by modelRef, not by a generated popupName, so the host has to know a
  // page by that name.
  if (auto host = owner->appDelegate.lock()) host->pushPage(modelRef);
}

void LocationDrawable::textFieldDidEndEditing(ui::TextField& field) {
  if (model) model->updateRef(modelRef, field.text());
}

bool LocationDrawable::textFieldShouldReturn(ui::TextField& field) {
  field.resignFirstResponder();
  return true;
}

}  // namespace toolkit
