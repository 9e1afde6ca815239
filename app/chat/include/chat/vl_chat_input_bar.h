// The bar at the bottom of a conversation in which the user types: a text
// view that grows with the text (portrait) or a one-line field (landscape),
// the network button (messenger network or SMS), the insertion button, and
// the SMS counter of bytes left. It sends nothing itself: its delegate, the
// conversation screen, gets the text. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/vl_keyboard_insertion.h"
#include "fnd/notification.h"
#include "ui/button.h"
#include "ui/image.h"
#include "ui/text_field.h"
#include "ui/text_view.h"
#include "ui/view.h"

namespace chat {

class KPPageControl;

// The networks a conversation can go out on (one bit each).
enum VLChatNetwork : uint32_t {
  kVLChatNetworkKorvi = 1,
  kVLChatNetworkSMS = 2,
  kVLChatNetworkAIM = 4,
  kVLChatNetworkMSN = 8,
  kVLChatNetworkJabber = 16,
  kVLChatNetworkICQ = 32,
  kVLChatNetworkSametime = 64,
  kVLChatNetworkLCS = 128,
};

class VLChatInputBar;

// Implemented by the conversation screen.
class VLChatInputBarDelegate {
 public:
  virtual ~VLChatInputBarDelegate() = default;
  // Told only when respondsToDidChangeSelectedNetwork() says so.
  virtual bool respondsToDidChangeSelectedNetwork() const { return true; }
  virtual void inputBarDidChangeSelectedNetwork(VLChatInputBar& /*bar*/, uint32_t /*network*/) {}
  virtual void addSmsNumber() = 0;
  virtual bool textInputShouldEndEditing(ui::View* sender) = 0;
  // Sends the bar's text and empties the bar, or leaves it as it is.
  virtual void performSend(VLChatInputBar& bar) = 0;
};

// The badge of SMS bytes left.
class VLChatInputBarSMSCounter : public ui::View {
 public:
  static std::shared_ptr<VLChatInputBarSMSCounter> create(const ui::Rect& frame);
  explicit VLChatInputBarSMSCounter(const ui::Rect& frame);

  int32_t count() const { return count_; }
  void setCount(int32_t count);
  const ui::Image& criticalBackground() const { return critical_; }
  const ui::Image& warningBackground() const { return warning_; }
  const ui::Image& safeBackground() const { return safe_; }
  // Plain above 20, yellow from 1 to 20, red at 0 and below.
  const ui::Image& currentBackground() const;

  std::string className() const override { return "VLChatInputBarSMSCounter"; }
  std::string describeContents() const override { return std::to_string(count_); }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  int32_t count_ = 0;
  ui::Image critical_, warning_, safe_;
};

class VLChatInputBar : public ui::View, public ui::TextViewDelegate, public ui::TextFieldDelegate {
 public:
  // An SMS carries at most this many bytes of UTF-8.
  static constexpr int32_t kSMSLimit = 140;
  static constexpr double kMinimumHeight = 64;
  static constexpr double kMaximumHeight = 200;

  static std::shared_ptr<VLChatInputBar> create(const ui::Rect& frame);
  explicit VLChatInputBar(const ui::Rect& frame);
  ~VLChatInputBar() override;

  // 39 on the phone, 49 on the tablet.
  static double defaultSingleHeight();
  // The single height in landscape, else 64.
  static double defaultHeight();

  VLChatInputBarDelegate* delegate() const { return delegate_; }
  // Also handed to the insertion panel when the delegate takes its choices.
  void setDelegate(VLChatInputBarDelegate* delegate);
  uint32_t selectedNetwork() const { return selectedNetwork_; }
  void setSelectedNetwork(uint32_t network);
  uint32_t remoteNetwork() const { return remoteNetwork_; }
  void setRemoteNetwork(uint32_t network) { remoteNetwork_ = network; }
  uint32_t activeNetworks() const { return activeNetworks_; }
  void setActiveNetworks(uint32_t networks) { activeNetworks_ = networks; }
  bool alwaysShowSMSNetwork() const { return alwaysShowSMSNetwork_; }
  void setAlwaysShowSMSNetwork(bool on) { alwaysShowSMSNetwork_ = on; }
  ui::Rect keyboardRect() const { return keyboardRect_; }
  void setKeyboardRect(const ui::Rect& r) { keyboardRect_ = r; }
  bool isInserting() const { return isInserting_; }
  void setIsInserting(bool on) { isInserting_ = on; }
  int numberOfActiveNetworks() const;

  // Tablet: the dots of the container's pages (null on the phone).
  const std::shared_ptr<KPPageControl>& pagingControl() const { return pagingControl_; }
  void setNumberOfPages(int count);
  // Moves the lit dot when the control has at least index pages; else nothing.
  void setPageNumber(int index);
  int currentPage() const;
  // Tablet, before a turn: the keyboard's rectangle for the new orientation.
  void updateKeyboardRectOnOrientationChange(int orientation);

  const std::shared_ptr<ui::TextView>& textInput() const { return textInput_; }
  const std::shared_ptr<ui::TextField>& horizontalTextInput() const { return horizontalTextInput_; }
  const std::shared_ptr<ui::Button>& networkButton() const { return networkButton_; }
  const std::shared_ptr<ui::Button>& insertButton() const { return insertButton_; }
  const std::shared_ptr<VLChatInputBarSMSCounter>& smsTextCounter() const { return smsTextCounter_; }

  // The visible input's text.
  std::string text() const;
  void setText(const std::string& text);
  void openTextInput();
  bool becomeFirstResponder() override;
  void closeTextInput();

  void setupForActiveNetworks();
  void changeSelectedNetwork();
  // Any text on another network; at most 140 bytes of UTF-8 on SMS.
  bool canSetTextToString(const std::string& text) const;
  void updateSMSCount();
  void updateSMSCountWithText(const std::string& text);
  void computeHeight(ui::TextView& textView);
  // The change of the bar's height.
  double didRotateToOrientation(int orientation);
  void didMoveToSuperview() override;

  void keyboardWillShow(const fnd::Notification& n);
  // A real keyboard came up: a panel no longer in use goes.
  void keyboardDidShow();

  // The insertion panel in place of the keyboard, or back to typing.
  const std::shared_ptr<VLKeyboardInsertion>& insertKeyboard() const { return insertKeyboard_; }
  void toggleInsertionKeyboard(bool animated = true);
  void showInsertionKeyboardWithAnimation(bool animated);
  void hideInsertionKeyboardWithAnimation(bool animated);
  // Opens the panel on its media segment.
  void showSendPhoto();

  // Text view and field delegates.
  bool textViewShouldEndEditing(ui::TextView& tv) override;
  void textViewDidBeginEditing(ui::TextView& tv) override;
  void textFieldDidBeginEditing(ui::TextField& tf) override;
  bool shouldChangeText(ui::TextView& tv, ui::TextRange range, const std::string& replacement) override;
  void textViewDidChange(ui::TextView& tv) override;
  bool shouldChangeCharacters(ui::TextField& tf, ui::TextRange range, const std::string& replacement) override;
  bool textFieldShouldReturn(ui::TextField& tf) override;

  std::string className() const override { return "VLChatInputBar"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  void setUp();
  bool isLandscape() const { return landscape_; }

  VLChatInputBarDelegate* delegate_ = nullptr;
  uint32_t selectedNetwork_ = kVLChatNetworkKorvi;
  uint32_t remoteNetwork_ = kVLChatNetworkKorvi;
  uint32_t activeNetworks_ = kVLChatNetworkKorvi;
  bool alwaysShowSMSNetwork_ = false;
  ui::Rect keyboardRect_;
  bool isInserting_ = false;
  bool landscape_ = false;
  std::shared_ptr<KPPageControl> pagingControl_;
  std::shared_ptr<ui::TextView> textInput_;
  std::shared_ptr<ui::TextField> horizontalTextInput_;
  std::shared_ptr<ui::Button> networkButton_;
  std::shared_ptr<ui::Button> insertButton_;
  std::shared_ptr<VLChatInputBarSMSCounter> smsTextCounter_;
  std::shared_ptr<VLKeyboardInsertion> insertKeyboard_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace chat
