// One message of a conversation: a control that draws the message's text,
// emoticons, links, buzz mark or file-transfer line through a rich-text
// view, shows a transfer accessory at its right edge (spinner, progress pie
// or disclosure arrow) and offers Copy on a long press. The round progress
// pie of a running transfer. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "model/vl_instant_message.h"
#include "chat/vl_chat_markers.h"
#include "model/vl_instant_message_document.h"
#include "ui/control.h"
#include "ui/gesture_recognizer.h"
#include "ui/progress_view.h"

namespace toolkit {
class RichTextView;
}

namespace chat {

// Posted on taps; every message view unhighlights.
inline constexpr const char* kVLChatViewTouchedNotification = "VLChatViewTouchedNotification";
inline constexpr const char* kVLInstantMessageViewTouchedNotification = "VLInstantMessageViewTouchedNotification";
inline constexpr const char* kVLInstantMessageEnvelopeViewTouchedNotification =
    "VLInstantMessageEnvelopeViewTouchedNotification";

class VLInstantMessageView;

// Implemented by the envelope that holds the message views.
class VLInstantMessageViewDelegate {
 public:
  virtual ~VLInstantMessageViewDelegate() = default;
  virtual void didCopyTextFromInstantMessageView(const std::string& /*text*/, VLInstantMessageView& /*view*/) {}
  virtual void instantMessageViewDidBecomeHighlighted(VLInstantMessageView& /*view*/) {}
  virtual void instantMessageViewDidBecomeUnhighlighted(VLInstantMessageView& /*view*/) {}
};

// One drawable piece of a message: plain text, or an attribute entry with
// the text it covers (already cut to the message text).
struct VLMessagePart {
  std::string text;
  std::optional<fnd::Dict> attributes;
  // A highlight whose range ran past the end of the text.
  bool runsPastEnd = false;
};

class VLInstantMessagePhotoProgressView : public ui::ProgressView {
 public:
  static std::shared_ptr<VLInstantMessagePhotoProgressView> create(const ui::Rect& frame);
  explicit VLInstantMessagePhotoProgressView(const ui::Rect& frame);

  const model::VLInstantMessageDocumentPtr& message() const { return message_; }
  void setMessage(model::VLInstantMessageDocumentPtr message) { message_ = std::move(message); }
  void setProgress(double progress);

  std::string className() const override { return "VLInstantMessagePhotoProgressView"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  model::VLInstantMessageDocumentPtr message_;
};

class VLInstantMessageView : public ui::Control {
 public:
  static constexpr double kMinimumHeight = 35;
  // Attribute ranges looked at per message; further entries are dropped.
  static constexpr size_t kMaxParts = 1024;

  static std::shared_ptr<VLInstantMessageView> initWithInstantMessage(model::VLInstantMessagePtr message);
  static std::shared_ptr<VLInstantMessageView> create(const ui::Rect& frame);
  explicit VLInstantMessageView(const ui::Rect& frame);
  ~VLInstantMessageView() override;

  static double minimumHeight() { return kMinimumHeight; }
  // The height the message needs in a view of the rectangle's width.
  static double drawingHeightForInstantMessageInRect(const model::VLInstantMessagePtr& message,
                                                     const ui::Rect& rect);
  // Writes the message into the view's current layout; without attributes
  // only its text.
  static void drawIMWithAttributesIntoRichTextView(const model::VLInstantMessagePtr& message, bool withAttributes,
                                                   toolkit::RichTextView& view);
  // The text between attribute entries, and the entries that draw something,
  // in order. Linear in the text and the entries: text already covered is
  // never written twice.
  static std::vector<VLMessagePart> splitIntoDrawablePartsFromIM(const model::VLInstantMessage& message);
  // Asked to parse a message again when its ranges went stale (by default the
  // chat controller, on the next pass of the main loop). Returns the previous one.
  using Reparse = std::function<void(const model::VLInstantMessagePtr&)>;
  static Reparse setReparse(Reparse reparse);

  VLInstantMessageViewDelegate* delegate() const { return delegate_; }
  void setDelegate(VLInstantMessageViewDelegate* delegate) { delegate_ = delegate; }
  bool drawsSeparator() const { return drawsSeparator_; }
  void setDrawsSeparator(bool on) { drawsSeparator_ = on; }
  const model::VLInstantMessagePtr& instantMessage() const { return instantMessage_; }
  void setInstantMessage(model::VLInstantMessagePtr message);
  const std::shared_ptr<ui::View>& accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<ui::View> view);
  bool hasHideKeyboardTimer() const { return hideKeyboardTimer_ != nullptr; }
  const std::shared_ptr<ui::LongPressGestureRecognizer>& longPressGestureRecognizer() const { return longPress_; }

  std::string accessibilityLabelText() const;
  bool canBecomeFirstResponder() const override { return true; }
  bool canPerformAction(ui::EditAction action, const void* sender) const override;
  void copy(const void* sender) override;
  void becomeUnhighlighted();

  // The transfer item's progress and status changed (the chat controller
  // calls these where the platform would observe the item).
  void documentProgressChanged();
  void documentStatusChanged();

  void handleLongPressFrom(ui::GestureRecognizer& recognizer);
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  void layoutSubviews() override;
  std::string className() const override { return "VLInstantMessageView"; }
  // The message's text, as a reader of the screen finds it.
  std::string describeContents() const override;
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  void setUp();
  void shouldHideKeyboard();
  void reallyHideKeyboard();
  void setupAccessoryView();
  void removeAccessoryView();
  void replaceAccessoryViewWithView(std::shared_ptr<ui::View> view);
  void addAccessory(std::shared_ptr<ui::View> view, bool keep);

  VLInstantMessageViewDelegate* delegate_ = nullptr;
  bool drawsSeparator_ = false;
  std::shared_ptr<fnd::Timer> hideKeyboardTimer_;
  std::shared_ptr<ui::View> accessoryView_;
  model::VLInstantMessagePtr instantMessage_;
  std::shared_ptr<ui::LongPressGestureRecognizer> longPress_;
  bool reallyNeedsLayout_ = false;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace chat
