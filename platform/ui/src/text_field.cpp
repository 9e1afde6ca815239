// Text field: editing sessions, keyboard input through the delegate, and
// the edit menu's commands.
#include "ui/text_field.h"

#include <algorithm>

#include "fnd/notification.h"
#include "fnd/text.h"
#include "ui/menu_controller.h"
#include "ui/window.h"

namespace ui {

// Runs a text field's editing session and puts the user's edits to the delegate.
// becomeFirstResponder opens the session and endEditing closes it; editing_ marks it as open and
// gates keyboard input. Typing, deleting, cutting and pasting meet in replace, which asks the
// delegate, updates text_ and selection_ and then reports through changed. setText goes round both
// the delegate's veto and the change events. Selections count UTF-16 units while text_ is UTF-8,
// so offsets must be converted before they index the string.
std::shared_ptr<TextField> TextField::create(const Rect& frame) { return std::make_shared<TextField>(frame); }

TextField::TextField(const Rect& frame) : Control(frame), font_(Font::system(Font::labelFontSize())) {
  setOpaque(false);
}

TextField::~TextField() = default;

void TextField::setText(std::string text) {
  text_ = std::move(text);
  // The caret goes to the end, so an old selection cannot point past the new text.
  selection_ = {text_input::length(text_), 0};
  setNeedsDisplay();
  setNeedsLayout();
}

void TextField::setSelectedRange(TextRange r) {
  const size_t n = text_input::length(text_);
  // The location is clamped first, so that n - r.location cannot wrap below zero. With 5 units of
  // text, {3, 9} becomes {3, 2} and {8, 1} becomes {5, 0}.
  r.location = std::min(r.location, n);
  r.length = std::min(r.length, n - r.location);
  selection_ = r;
}

bool TextField::canResignFirstResponder() const {
  auto d = delegate();
  // The delegate has a say only while a session is open. The cast is needed because its method
  // takes a mutable field.
  return !d || !editing_ || d->textFieldShouldEndEditing(const_cast<TextField&>(*this));
}

bool TextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder() || !window()) return false;
  // Delegate methods and actions below may release the last owner of this field; self keeps it
  // alive until the return.
  auto self = shared_from_this();
  if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (!Control::becomeFirstResponder()) return false;
  // Set before the callbacks, so that they see an open session and can already insert text.
  editing_ = true;
  // Goes through setText, so textFieldShouldClear is not asked and no change event is sent.
  if (clearsOnBegin_) setText({});
  text_input::editingBegan(*this);
  if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(kEditingDidBegin);
  fnd::NotificationCenter::defaultCenter().post(kTextFieldTextDidBeginEditingNotification, this);
  setNeedsLayout();
  setNeedsDisplay();
  return true;
}

bool TextField::resignFirstResponder() {
  if (isFirstResponder()) {
    if (!canResignFirstResponder()) return false;
    Control::resignFirstResponder();
  }
  // Called even when the field was not first responder, to close a session that is still open;
  // without one it returns at once.
  endEditing();
  return true;
}

void TextField::endEditing() {
  if (!editing_) return;
  auto self = shared_from_this();
  // Cleared before the callbacks: a nested call then stops at the guard above, and the end is
  // reported once.
  editing_ = false;
  text_input::editingEnded(*this);
  if (auto d = delegate()) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(kEditingDidEnd);
  fnd::NotificationCenter::defaultCenter().post(kTextFieldTextDidEndEditingNotification, this);
  setNeedsLayout();
  setNeedsDisplay();
}

void TextField::didMoveToWindow() {
  // Taken off screen while editing: the session ends with it.
  if (!window() && editing_) endEditing();
}

// Callers set text_ and selection_ before this, so listeners read a text and a caret that match.
void TextField::changed() {
  setNeedsDisplay();
  setNeedsLayout();
  sendActionsForControlEvents(kEditingChanged);
  fnd::NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
}

bool TextField::replace(TextRange range, const std::string& replacement) {
  auto self = shared_from_this();
  const size_t n = text_input::length(text_);
  // Clamped before the delegate is asked, so it is given a range that lies inside the text.
  range.location = std::min(range.location, n);
  range.length = std::min(range.length, n - range.location);
  if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, range, replacement)) return false;
  text_ = text_input::replaced(text_, range, replacement);
  // The caret lands behind the new text: "xy" put over {1, 3} leaves it at 3.
  selection_ = {range.location + text_input::length(replacement), 0};
  changed();
  return true;
}

void TextField::insertText(std::string_view text) {
  if (!editing_) return;
  // Only a lone newline is the return key; one inside a longer string is inserted with it.
  if (text == "\n") return pressReturn();
  replace(selection_, std::string(text));
}

void TextField::deleteBackward() {
  if (!editing_) return;
  TextRange r = text_input::backwardRange(text_, selection_);
  // An empty range means that the caret is at the start, and then the delegate is not asked.
  if (r.length > 0) replace(r, {});
}

void TextField::pressReturn() {
  if (!editing_) return;
  if (traits_.enablesReturnKeyAutomatically && text_.empty()) return;
  auto self = shared_from_this();
  if (auto d = delegate(); d && !d->textFieldShouldReturn(*this)) return;
  // Ending on exit resigns when something listens for it.
  const bool listened = (allControlEvents() & kEditingDidEndOnExit) != 0;
  // Whether anyone listened is read before the actions run, since a handler may change the
  // registrations. Focus is tested afterwards, since a handler may already have moved it.
  sendActionsForControlEvents(kEditingDidEndOnExit);
  if (listened && isFirstResponder()) resignFirstResponder();
}

bool TextField::clearByUser() {
  if (text_.empty()) return false;
  auto self = shared_from_this();
  if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return false;
  text_.clear();
  selection_ = {};
  changed();
  return true;
}

bool TextField::canPerformAction(EditAction action, const void*) const {
  switch (action) {
    case EditAction::Cut:
    case EditAction::Copy: return editing_ && selection_.length > 0 && !traits_.secureTextEntry;
    case EditAction::Paste: return editing_ && Pasteboard::general().string().has_value();
    case EditAction::Select:
    case EditAction::SelectAll: return editing_ && !text_.empty() && selection_.length == 0;
  }
  return false;
}

void TextField::copy(const void*) {
  // Repeats the test in canPerformAction for callers that do not ask it first, so secure text does
  // not reach the pasteboard by this route.
  if (selection_.length == 0 || traits_.secureTextEntry) return;
  // The selection counts UTF-16 units but substr needs bytes: in "éa", the selection {1, 1} is
  // byte offset 2, length 1.
  fnd::ByteRange b = fnd::utf8RangeForUtf16Range(text_, selection_.location, selection_.length);
  Pasteboard::general().setString(text_.substr(b.offset, b.length));
}

void TextField::cut(const void* sender) {
  if (selection_.length == 0 || traits_.secureTextEntry) return;
  // Copying comes first because replace collapses the selection. If the delegate refuses the
  // removal, the copy stays on the pasteboard.
  copy(sender);
  replace(selection_, {});
}

void TextField::paste(const void*) {
  if (auto s = Pasteboard::general().string(); s && editing_) replace(selection_, *s);
}

void TextField::selectAll(const void*) { selection_ = {0, text_input::length(text_)}; }

void TextField::touchesEnded(const std::vector<Touch*>& touches, const Event& event) {
  Control::touchesEnded(touches, event);
  if (!isEnabled() || touches.empty()) return;
  Point p = touches.front()->locationInView(this);
  if (!pointInside(p, &event)) return;
  // The touch target reaches 8 points past the button on each side, so 19 by 19 becomes 35 by 35.
  // Outside a session a tap here begins editing instead.
  if (editing_ && showsClearButton() && clearButtonRectForBounds(bounds()).insetBy(-8, -8).contains(p)) {
    clearByUser();
    return;
  }
  becomeFirstResponder();
}

}  // namespace ui
