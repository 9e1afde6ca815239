// Text view: scrolling, wrapped, editable text. Editing follows first
// responder as in the text field; the return key types a line break, which
// the delegate may refuse like any change (screens send on it). Every
// change asks the delegate, then reports did-change and posts the
// text-did-change notification. Main thread.
#pragma once

#include <memory>
#include <string>

#include "ui/font.h"
#include "ui/scroll_view.h"
#include "ui/text.h"
#include "ui/text_input.h"

namespace ui {

class TextView;

class TextViewDelegate : public ScrollViewDelegate {
 public:
  virtual bool textViewShouldBeginEditing(TextView& /*tv*/) { return true; }
  virtual void textViewDidBeginEditing(TextView& /*tv*/) {}
  virtual bool textViewShouldEndEditing(TextView& /*tv*/) { return true; }
  virtual void textViewDidEndEditing(TextView& /*tv*/) {}
  virtual bool shouldChangeText(TextView& /*tv*/, TextRange /*range*/, const std::string& /*replacement*/) {
    return true;
  }
  virtual void textViewDidChange(TextView& /*tv*/) {}
  virtual void textViewDidChangeSelection(TextView& /*tv*/) {}
};

enum DataDetectorTypes : unsigned { kDetectNone = 0, kDetectPhoneNumber = 1, kDetectLink = 2, kDetectAll = 3 };

class TextView : public ScrollView, public TextInput {
 public:
  // The text's inset from the bounds.
  static constexpr double kInset = 8;

  static std::shared_ptr<TextView> create(const Rect& frame = {});
  explicit TextView(const Rect& frame = {});
  ~TextView() override;

  // Held weakly; also the scroll delegate.
  void setDelegate(std::weak_ptr<TextViewDelegate> d);
  std::shared_ptr<TextViewDelegate> textDelegate() const { return textDelegate_.lock(); }

  const std::string& text() const { return text_; }
  // Set by code: no delegate question, no notification.
  void setText(std::string text);
  const Font& font() const { return font_; }
  void setFont(Font f);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c);
  TextAlign textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlign a);
  bool isEditable() const { return editable_; }
  void setEditable(bool e);
  unsigned dataDetectorTypes() const { return detectors_; }
  void setDataDetectorTypes(unsigned t) { detectors_ = t; }
  bool isEditing() const { return editing_; }
  // Scrolls so the range's line shows (the caret line when empty).
  void scrollRangeToVisible(TextRange r);

  // TextInput.
  void insertText(std::string_view text) override;
  void deleteBackward() override;
  void pressReturn() override { insertText("\n"); }
  bool hasText() const override { return !text_.empty(); }
  TextInputTraits& traits() override { return traits_; }
  const TextInputTraits& traits() const override { return traits_; }
  TextRange selectedRange() const override { return selection_; }
  void setSelectedRange(TextRange r) override;
  bool replace(TextRange range, const std::string& replacement);

  bool canBecomeFirstResponder() const override { return editable_; }
  bool canResignFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool canPerformAction(EditAction action, const void* sender) const override;
  void copy(const void* sender) override;
  void paste(const void* sender) override;
  void selectAll(const void* sender) override;

  void didMoveToWindow() override;
  void layoutSubviews() override;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  std::string describeContents() const override { return text_; }

 protected:
  void tapped(Point p, const Touch& touch) override;
  void offsetChanged() override { setNeedsDisplay(); }

 private:
  void updateContentSize();
  void endEditing();
  std::weak_ptr<TextViewDelegate> textDelegate_;
  std::string text_;
  Font font_;
  Color textColor_ = Color::black();
  TextAlign alignment_ = TextAlign::Left;
  bool editable_ = true;
  unsigned detectors_ = kDetectNone;
  TextInputTraits traits_;
  TextRange selection_;
  bool editing_ = false;
};

}  // namespace ui
