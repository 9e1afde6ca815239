// Text field: one line of editable text with a placeholder, a border, a
// clear button and side views. Editing begins when it becomes first
// responder (the keyboard shows) and ends when it resigns; every change of
// the text asks the delegate first and then sends editing-changed and the
// text-did-change notification. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/control.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/text_input.h"

namespace ui {

class TextField;

// Every hook is optional; the field holds its delegate weakly.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField& /*tf*/) { return true; }
  virtual void textFieldDidBeginEditing(TextField& /*tf*/) {}
  virtual bool textFieldShouldEndEditing(TextField& /*tf*/) { return true; }
  virtual void textFieldDidEndEditing(TextField& /*tf*/) {}
  virtual bool shouldChangeCharacters(TextField& /*tf*/, TextRange /*range*/, const std::string& /*replacement*/) {
    return true;
  }
  virtual bool textFieldShouldClear(TextField& /*tf*/) { return true; }
  virtual bool textFieldShouldReturn(TextField& /*tf*/) { return true; }
};

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };
enum class VerticalAlignment { Center, Top, Bottom, Fill };

class TextField : public Control, public TextInput {
 public:
  static std::shared_ptr<TextField> create(const Rect& frame = {});
  explicit TextField(const Rect& frame = {});
  ~TextField() override;

  void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }

  const std::string& text() const { return text_; }
  // Set by code: no delegate question and no notification; the caret goes to the end.
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p);
  // 70 % grey unless set: a field over a darker or tinted background sets one
  // that stays legible there.
  Color placeholderColor() const { return placeholderColor_; }
  void setPlaceholderColor(Color c);
  const Font& font() const { return font_; }
  void setFont(Font f);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c);
  TextAlign textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlign a);
  TextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(TextBorderStyle b);
  TextFieldViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(TextFieldViewMode m);
  std::shared_ptr<View> leftView() const { return leftView_; }
  void setLeftView(std::shared_ptr<View> v);
  TextFieldViewMode leftViewMode() const { return leftMode_; }
  void setLeftViewMode(TextFieldViewMode m);
  std::shared_ptr<View> rightView() const { return rightView_; }
  void setRightView(std::shared_ptr<View> v);
  TextFieldViewMode rightViewMode() const { return rightMode_; }
  void setRightViewMode(TextFieldViewMode m);
  bool clearsOnBeginEditing() const { return clearsOnBegin_; }
  void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
  bool adjustsFontSizeToFitWidth() const { return adjustsFont_; }
  void setAdjustsFontSizeToFitWidth(bool a);
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double s);
  VerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
  void setContentVerticalAlignment(VerticalAlignment a);
  bool isEditing() const { return editing_; }

  // Rectangles within bounds; subclasses move the parts around.
  virtual Rect borderRectForBounds(const Rect& bounds) const;
  virtual Rect textRectForBounds(const Rect& bounds) const;
  virtual Rect editingRectForBounds(const Rect& bounds) const;
  virtual Rect placeholderRectForBounds(const Rect& bounds) const;
  virtual Rect clearButtonRectForBounds(const Rect& bounds) const;
  virtual Rect leftViewRectForBounds(const Rect& bounds) const;
  virtual Rect rightViewRectForBounds(const Rect& bounds) const;
  bool showsClearButton() const;
  // The clear button's tap: should-clear, then the text empties as a change.
  bool clearByUser();

  // TextInput.
  void insertText(std::string_view text) override;
  void deleteBackward() override;
  void pressReturn() override;
  bool hasText() const override { return !text_.empty(); }
  TextInputTraits& traits() override { return traits_; }
  const TextInputTraits& traits() const override { return traits_; }
  TextRange selectedRange() const override { return selection_; }
  void setSelectedRange(TextRange r) override;
  // Replaces the range as the keyboard does: asks, changes, reports. False when refused.
  bool replace(TextRange range, const std::string& replacement);

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool canResignFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool canPerformAction(EditAction action, const void* sender) const override;
  void cut(const void* sender) override;
  void copy(const void* sender) override;
  void paste(const void* sender) override;
  void selectAll(const void* sender) override;

  // A tap begins editing, or on the clear button clears.
  void touchesEnded(const std::vector<Touch*>& touches, const Event& event) override;
  void didMoveToWindow() override;
  void layoutSubviews() override;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  // The text as shown: bullets for secure entry.
  std::string describeContents() const override;
  std::string displayedText() const;

 private:
  bool showsFor(TextFieldViewMode mode) const;
  // The shown text (dots for secure entry) up to the caret.
  std::string shownBeforeCaret() const;
  void endEditing();
  void changed();

  std::weak_ptr<TextFieldDelegate> delegate_;
  std::string text_;
  std::string placeholder_;
  Color placeholderColor_ = Color::white(0.7);
  Font font_;
  Color textColor_ = Color::black();
  TextAlign alignment_ = TextAlign::Left;
  TextBorderStyle border_ = TextBorderStyle::None;
  TextFieldViewMode clearMode_ = TextFieldViewMode::Never;
  std::shared_ptr<View> leftView_, rightView_;
  TextFieldViewMode leftMode_ = TextFieldViewMode::Never, rightMode_ = TextFieldViewMode::Never;
  bool clearsOnBegin_ = false;
  bool adjustsFont_ = false;
  double minimumFontSize_ = 0;
  VerticalAlignment verticalAlignment_ = VerticalAlignment::Center;
  TextInputTraits traits_;
  TextRange selection_;
  bool editing_ = false;
};

}  // namespace ui
