// Text view: editing sessions, changes through the delegate, content size.
#include "ui/text_view.h"

#include <algorithm>

#include "fnd/notification.h"
#include "fnd/text.h"
#include "ui/graphics_context.h"
#include "ui/menu_controller.h"
#include "ui/text_measurer.h"
#include "ui/window.h"

namespace ui {

std::shared_ptr<TextView> TextView::create(const Rect& frame) { return std::make_shared<TextView>(frame); }

TextView::TextView(const Rect& frame) : ScrollView(frame), font_(Font::system(12)) {
  setBackgroundColor(Color::whiteColor());
  setAlwaysBounceVertical(true);
}

TextView::~TextView() = default;

// The delegate is kept twice: here as a TextViewDelegate for editing callbacks, and in ScrollView
// as a ScrollViewDelegate, so one object hears of both. Locking an expired pointer gives an empty
// one, which leaves the base without a delegate too.
void TextView::setDelegate(std::weak_ptr<TextViewDelegate> d) {
  textDelegate_ = d;
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

// Unlike replace(), this neither asks nor tells the delegate and posts no notification. The caret
// goes behind the last character: "abc" leaves the selection at {3, 0}.
void TextView::setText(std::string text) {
  text_ = std::move(text);
  selection_ = {text_input::length(text_), 0};
  updateContentSize();
  setNeedsDisplay();
}

void TextView::setFont(Font f) {
  font_ = std::move(f);
  updateContentSize();
  setNeedsDisplay();
}
void TextView::setTextColor(Color c) {
  textColor_ = c;
  setNeedsDisplay();
}
void TextView::setTextAlignment(TextAlign a) {
  alignment_ = a;
  setNeedsDisplay();
}
// Turning editing off ends an open session by the usual path, so textViewShouldEndEditing is still
// asked.
void TextView::setEditable(bool e) {
  editable_ = e;
  if (!e && isFirstResponder()) resignFirstResponder();
}

void TextView::setSelectedRange(TextRange r) {
  const size_t n = text_input::length(text_);
  // The location is clamped first, so that n - r.location cannot wrap below zero. With five
  // characters, {3, 9} becomes {3, 2} and {8, 1} becomes {5, 0}.
  r.location = std::min(r.location, n);
  r.length = std::min(r.length, n - r.location);
  // An unchanged range is not reported, so a delegate may set the same range again from inside its
  // callback without looping.
  if (r == selection_) return;
  selection_ = r;
  if (auto d = textDelegate()) d->textViewDidChangeSelection(*this);
}

void TextView::updateContentSize() {
  const double width = std::max(0.0, bounds().width() - 2 * kInset);
  // A trailing line break starts a line that is still empty: measure it with a character.
  std::string measured = text_.empty() || text_.back() == '\n' ? text_ + "X" : text_;
  // The text wraps at the width between the insets; 1e9 stands for an unlimited height.
  Size s = TextMeasurer::shared().size(measured, font_, Size{width, 1e9}, LineBreak::WordWrap);
  setContentSize({bounds().width(), std::max(bounds().height(), s.height + 2 * kInset)});
}

void TextView::layoutSubviews() { updateContentSize(); }

// Finds the line holding the end of the range by measuring all text up to that point. The added
// "X" gives the caret's line a height even when the text before it is empty or ends in a line
// break. The rectangle starts at the top of that line and reaches one inset below it.
void TextView::scrollRangeToVisible(TextRange r) {
  const double width = std::max(0.0, bounds().width() - 2 * kInset);
  std::string before = fnd::substringUtf16(text_, 0, r.location + r.length) + "X";
  Size s = TextMeasurer::shared().size(before, font_, Size{width, 1e9}, LineBreak::WordWrap);
  double bottom = s.height + 2 * kInset;
  scrollRectToVisible(Rect(0, bottom - font_.lineHeight() - kInset, 1, font_.lineHeight() + kInset), false);
}

// The delegate is asked only while a session is open; without one, or without a delegate, the
// answer is yes. The cast is needed because the callback takes a non-const view.
bool TextView::canResignFirstResponder() const {
  auto d = textDelegate();
  return !d || !editing_ || d->textViewShouldEndEditing(const_cast<TextView&>(*this));
}

bool TextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder() || !window()) return false;
  // The callbacks below may drop the last outside reference to this view, so it holds itself until
  // the method returns.
  auto self = shared_from_this();
  if (auto d = textDelegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
  if (!ScrollView::becomeFirstResponder()) return false;
  // The session is marked open before anybody is told, so that insertText() already works from
  // within textViewDidBeginEditing.
  editing_ = true;
  text_input::editingBegan(*this);
  if (auto d = textDelegate()) d->textViewDidBeginEditing(*this);
  fnd::NotificationCenter::defaultCenter().post(kTextViewTextDidBeginEditingNotification, this);
  return true;
}

bool TextView::resignFirstResponder() {
  if (isFirstResponder()) {
    if (!canResignFirstResponder()) return false;
    ScrollView::resignFirstResponder();
  }
  // Reached also when the view is not first responder, because a session can still be open then.
  // Without a session, endEditing() does nothing.
  endEditing();
  return true;
}

void TextView::endEditing() {
  if (!editing_) return;
  auto self = shared_from_this();
  // Cleared before the callbacks: if one of them leads back here, the check above returns and the
  // end is announced once per session.
  editing_ = false;
  text_input::editingEnded(*this);
  if (auto d = textDelegate()) d->textViewDidEndEditing(*this);
  fnd::NotificationCenter::defaultCenter().post(kTextViewTextDidEndEditingNotification, this);
}

// Leaving the window ends the session without asking textViewShouldEndEditing, since the view is
// already out and a refusal could not be honoured.
void TextView::didMoveToWindow() {
  if (!window() && editing_) endEditing();
}

// Typing, deleting and pasting all change the text through here. The delegate can refuse before
// anything is altered; afterwards text, caret and content size are brought up to date before it
// hears of the change. Replacing {1, 3} of "hello" with "ey" gives "heyo" with the caret at 3. The
// selection is set directly, so textViewDidChangeSelection is not called.
bool TextView::replace(TextRange range, const std::string& replacement) {
  auto self = shared_from_this();
  const size_t n = text_input::length(text_);
  range.location = std::min(range.location, n);
  range.length = std::min(range.length, n - range.location);
  if (auto d = textDelegate(); d && !d->shouldChangeText(*this, range, replacement)) return false;
  text_ = text_input::replaced(text_, range, replacement);
  selection_ = {range.location + text_input::length(replacement), 0};
  updateContentSize();
  setNeedsDisplay();
  if (auto d = textDelegate()) d->textViewDidChange(*this);
  fnd::NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, this);
  scrollRangeToVisible(selection_);
  return true;
}

void TextView::insertText(std::string_view text) {
  if (editing_) replace(selection_, std::string(text));
}

void TextView::deleteBackward() {
  if (!editing_) return;
  TextRange r = text_input::backwardRange(text_, selection_);
  // An empty range means there is nothing to delete, so the delegate is not asked about a change
  // that would do nothing.
  if (r.length > 0) replace(r, {});
}

// Copy and Select All work on text that is only being read, while Paste needs an open session.
// Select All is withdrawn once the selection covers the whole text.
bool TextView::canPerformAction(EditAction action, const void*) const {
  switch (action) {
    case EditAction::Copy: return selection_.length > 0;
    case EditAction::Paste: return editing_ && Pasteboard::general().string().has_value();
    case EditAction::SelectAll: return !text_.empty() && selection_.length < text_input::length(text_);
    case EditAction::Cut:
    case EditAction::Select: return false;
  }
  return false;
}

void TextView::copy(const void*) {
  if (selection_.length > 0) Pasteboard::general().setString(fnd::substringUtf16(text_, selection_.location, selection_.length));
}

void TextView::paste(const void*) {
  if (auto s = Pasteboard::general().string(); s && editing_) replace(selection_, *s);
}

void TextView::selectAll(const void*) { setSelectedRange({0, text_input::length(text_)}); }

// A tap only opens the session; its position is not used, so the caret stays where it was.
void TextView::tapped(Point, const Touch&) {
  if (editable_) becomeFirstResponder();
}

void TextView::draw(GraphicsContext& g, const Rect&) {
  if (text_.empty()) return;
  const Rect b = bounds();
  // The content scrolls under the bounds: draw the whole text at its content place.
  Rect area(kInset, kInset, std::max(0.0, b.width() - 2 * kInset), contentSize().height);
  g.setFillColor(textColor_);
  g.drawText(text_, area, font_, LineBreak::WordWrap, alignment_);
}

}  // namespace ui
