/*
 * Runs the bar in which a chat message is typed and sent, with its network button, SMS counter and
 * insertion button. It has two text inputs, a growing text view for portrait and a one-line field
 * for landscape; landscape_ says which one is in use, and rotation carries the text and the focus
 * across. Edits are checked against the SMS limit before they happen, then update the count and,
 * in portrait, the bar's height. Sending and network changes go out through the delegate. Keyboard
 * notifications keep keyboardRect_ current, which also places the insertion panel.
 */
#include "chat/vl_chat_input_bar.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "chat/kp_page_control.h"
#include "chat/vl_chat_markers.h"
#include "fnd/bundle.h"
#include "fnd/text.h"
#include "messaging/vl_chat_controller.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/graphics_context.h"
#include "ui/keyboard.h"
#include "ui/text_measurer.h"

namespace chat {

namespace {

constexpr double kButtonWidth = 36;
constexpr double kTextViewExtra = 36;  // the text view is this much taller than the bar
constexpr double kScrollingTextViewHeight = 214;

// The text with the UTF-16 range replaced (the range is clamped to the text).
std::string applyReplacement(const std::string& text, ui::TextRange range, const std::string& replacement) {
  // The range counts UTF-16 units while the text is held as UTF-8, so it is turned into bytes
  // before cutting. An emoji that takes two units covers four bytes.
  const fnd::ByteRange bytes = fnd::utf8RangeForUtf16Range(text, range.location, range.length);
  std::string out = text.substr(0, bytes.offset);
  out += replacement;
  out += text.substr(bytes.offset + bytes.length);
  return out;
}

// Sizes to go by after a rotation, until a keyboard notification brings the real rectangle. The
// origin is left at 0, 0.
ui::Rect keyboardDefault(bool landscape) {
  if (ui::Device::current().isPad()) return landscape ? ui::Rect{0, 0, 1024, 352} : ui::Rect{0, 0, 768, 264};
  return landscape ? ui::Rect{0, 0, 480, 162} : ui::Rect{0, 0, 320, 216};
}

// Only 1 and 2 count as portrait; any other value, 0 included, is taken as landscape.
bool landscapeOrientation(int orientation) { return orientation != 1 && orientation != 2; }

// The height of the text view's text with its insets, however tall the view is.
double textContentHeight(const ui::TextView& textView) {
  const double width = std::max(0.0, textView.bounds().width() - 2 * ui::TextView::kInset);
  const std::string& text = textView.text();
  // An empty text, or the empty line after a final newline, needs a character to be measured at
  // full height. "Hi\n" is measured as "Hi\nX", which is two lines.
  const std::string measured = text.empty() || text.back() == '\n' ? text + "X" : text;
  return ui::TextMeasurer::shared().size(measured, textView.font(), ui::Size{width, 1e9}, ui::LineBreak::WordWrap)
             .height +
         2 * ui::TextView::kInset;
}

}  // namespace

void VLChatInputBar::updateKeyboardRectOnOrientationChange(int orientation) {
  keyboardRect_ = orientation == 1 || orientation == 2 ? ui::Rect{0, 0, 768, 264} : ui::Rect{0, 0, 1024, 352};
}

void VLChatInputBar::setNumberOfPages(int count) {
  if (pagingControl_) pagingControl_->setNumberOfPages(count);
}

void VLChatInputBar::setPageNumber(int index) {
  if (pagingControl_ && index >= 0 && pagingControl_->numberOfPages() >= index) pagingControl_->setCurrentPage(index);
}

int VLChatInputBar::currentPage() const { return pagingControl_ ? pagingControl_->currentPage() : 0; }

double VLChatInputBar::defaultSingleHeight() { return ui::Device::current().isPad() ? 49 : 39; }

double VLChatInputBar::defaultHeight() {
  const auto o = static_cast<int>(ui::Device::current().orientation());
  // Here only 3 and 4 give the single-line height, so a device orientation that is neither
  // portrait nor landscape gets the minimum height, unlike in landscapeOrientation.
  return o == 3 || o == 4 ? defaultSingleHeight() : kMinimumHeight;
}

VLChatInputBar::VLChatInputBar(const ui::Rect& frame) : ui::View(frame) {
  setOpaque(false);
  setContentMode(ui::ContentMode::Redraw);
  setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  setAutoresizesSubviews(true);
  // Needed before setUp, which hides one of the two text inputs by this flag.
  landscape_ = landscapeOrientation(static_cast<int>(ui::Application::shared().statusBarOrientation()));
}

VLChatInputBar::~VLChatInputBar() = default;

std::shared_ptr<VLChatInputBar> VLChatInputBar::create(const ui::Rect& frame) {
  auto bar = std::make_shared<VLChatInputBar>(frame);
  // The set-up can't be done in the constructor: it calls shared_from_this, which works only once
  // a shared_ptr owns the bar. Bars must therefore be made through create.
  bar->setUp();
  return bar;
}

void VLChatInputBar::setUp() {
  const double w = frame().width(), h = frame().height(), s = defaultSingleHeight();
  auto self = std::static_pointer_cast<VLChatInputBar>(shared_from_this());

  if (ui::Device::current().isPad()) {
    // One dot per conversation page of the tablet's container, above the bar.
    pagingControl_ = KPPageControl::create({w * 0.5 - 100, -22, 200, 20});
    auto controller = messaging::VLChatController::sharedController();
    pagingControl_->setNumberOfPages(controller ? static_cast<int>(controller->chats().size()) : 0);
    pagingControl_->setHidesForSinglePage(true);
    pagingControl_->setAlpha(0.5);
    addSubview(pagingControl_);
  }

  // didRotateToOrientation relies on this height of 100: it takes it as the one that belongs to a
  // bar of kMinimumHeight.
  textInput_ = ui::TextView::create({40, 3, w - 85, 100});
  textInput_->setAutoresizingMask(ui::kFlexibleWidth);
  textInput_->setFont(ui::Font::system(16));
  textInput_->setTextColor(ui::Color::black());
  textInput_->setBackgroundColor(ui::Color::clear());
  // computeHeight turns scrolling on once the bar has reached its full height.
  textInput_->setScrollEnabled(false);
  textInput_->setScrollsToTop(false);
  textInput_->setBounces(false);
  textInput_->traits().returnKeyType = ui::ReturnKeyType::Send;
  textInput_->setHidden(landscape_);
  textInput_->setDelegate(std::weak_ptr<ui::TextViewDelegate>(self));
  addSubview(textInput_);

  horizontalTextInput_ = ui::TextField::create({45, 10, w - 90, ui::Device::current().isPad() ? 31.0 : 20.0});
  horizontalTextInput_->setAutoresizingMask(ui::kFlexibleWidth);
  horizontalTextInput_->setFont(textInput_->font());
  horizontalTextInput_->setBackgroundColor(ui::Color::clear());
  horizontalTextInput_->traits().returnKeyType = ui::ReturnKeyType::Send;
  horizontalTextInput_->setHidden(!landscape_);
  horizontalTextInput_->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
  addSubview(horizontalTextInput_);

  // The bar owns the buttons and they hold these handlers, so a strong pointer in a handler would
  // keep the bar alive for good.
  std::weak_ptr<VLChatInputBar> weak = self;
  networkButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  networkButton_->setFrame({0, (kMinimumHeight - s) * 0.5, kButtonWidth, s});
  networkButton_->setAutoresizingMask(ui::kFlexibleRightMargin | ui::kFlexibleTopMargin);
  networkButton_->setTitleColor(ui::Color::whiteColor());
  networkButton_->addTarget(std::weak_ptr<void>(self), [weak](ui::Control&, const ui::Event*) {
    if (auto bar = weak.lock()) bar->changeSelectedNetwork();
  }, ui::kTouchUpInside);
  networkButton_->setAccessibilityLabel(fnd::Bundle::localized("Network Selector"));
  addSubview(networkButton_);

  smsTextCounter_ = VLChatInputBarSMSCounter::create({0, h - 20, kButtonWidth, 15});
  smsTextCounter_->setAutoresizingMask(ui::kFlexibleRightMargin | ui::kFlexibleTopMargin);
  addSubview(smsTextCounter_);
  // Must come after the text inputs, the button and the counter are made, because it uses the
  // button and the counter and, for SMS, reads the text to count it.
  setupForActiveNetworks();

  insertButton_ = ui::Button::buttonWithType(ui::ButtonType::Custom);
  insertButton_->setFrame({w - kButtonWidth, (kMinimumHeight - s) * 0.5, kButtonWidth, s});
  insertButton_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
  insertButton_->setTitleColor(ui::Color::whiteColor());
  insertButton_->setImage(ui::Image::named("chat_bar_insert.png"));
  insertButton_->addTarget(std::weak_ptr<void>(self), [weak](ui::Control&, const ui::Event*) {
    if (auto bar = weak.lock()) bar->toggleInsertionKeyboard(true);
  }, ui::kTouchUpInside);
  insertButton_->setAccessibilityLabel(fnd::Bundle::localized("Insert Emoticons, Links or Photos"));
  addSubview(insertButton_);

  auto& center = fnd::NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(ui::kKeyboardWillShowNotification, nullptr,
                                                     [weak](const fnd::Notification& n) {
                                                       if (auto bar = weak.lock()) bar->keyboardWillShow(n);
                                                     }));
  // Both notifications end in keyboardDidShow, which removes the insertion panel unless it is in
  // use. The second one is posted when a time marker is tapped.
  for (const char* name : {ui::kKeyboardDidShowNotification, kChatViewShouldDisplayFully}) {
    observers_.emplace_back(center, center.addObserver(name, nullptr, [weak](const fnd::Notification&) {
      if (auto bar = weak.lock()) bar->keyboardDidShow();
    }));
  }
}

void VLChatInputBar::setDelegate(VLChatInputBarDelegate* delegate) {
  delegate_ = delegate;
  // The cast gives null for a delegate that doesn't handle insertions. A panel made later is given
  // the delegate when it is created.
  if (insertKeyboard_) insertKeyboard_->setDelegate(dynamic_cast<VLKeyboardInsertModuleDelegate*>(delegate));
}

// ---- text ----

std::string VLChatInputBar::text() const {
  // Only the input in use has the current text; the hidden one may hold an older text until the
  // next rotation copies it over.
  return landscape_ ? horizontalTextInput_->text() : textInput_->text();
}

void VLChatInputBar::setText(const std::string& text) {
  if (landscape_) horizontalTextInput_->setText(text);
  else textInput_->setText(text);
  updateSMSCount();
}

void VLChatInputBar::openTextInput() {
  if (landscape_) horizontalTextInput_->becomeFirstResponder();
  else textInput_->becomeFirstResponder();
}

bool VLChatInputBar::becomeFirstResponder() {
  return landscape_ ? horizontalTextInput_->becomeFirstResponder() : textInput_->becomeFirstResponder();
}

void VLChatInputBar::closeTextInput() {
  if (landscape_) horizontalTextInput_->resignFirstResponder();
  else textInput_->resignFirstResponder();
}

// ---- networks and the SMS count ----

int VLChatInputBar::numberOfActiveNetworks() const { return std::popcount(activeNetworks_); }

// Changes the look but doesn't tell the delegate; changeSelectedNetwork does that for a tap. The
// new value is stored first because setupForActiveNetworks reads it.
void VLChatInputBar::setSelectedNetwork(uint32_t network) {
  selectedNetwork_ = network;
  ui::Animation::animate(0.2, [this] { setupForActiveNetworks(); });
  setNeedsDisplay();
}

void VLChatInputBar::setupForActiveNetworks() {
  // The active networks are bits of one number, and the count of set bits decides whether there is
  // anything to switch between.
  const bool single = numberOfActiveNetworks() < 2;
  const char* image;
  if (selectedNetwork_ == kVLChatNetworkSMS) {
    image = single ? "chat_bar_sms.png" : "chat_bar_sms_swapped.png";
    smsTextCounter_->setHidden(false);
    updateSMSCount();
    networkButton_->setAccessibilityValue(fnd::Bundle::localized("SMS"));
  } else {
    image = alwaysShowSMSNetwork_ || !single ? "chat_bar_kim_swapped.png" : "chat_bar_kim.png";
    smsTextCounter_->setHidden(true);
    networkButton_->setAccessibilityValue(fnd::Bundle::localized("Korvi! Network"));
  }
  networkButton_->setImage(ui::Image::named(image));
  // The button works when there are two networks to switch between, or when SMS is to be offered
  // although it isn't selected. With one active network and alwaysShowSMSNetwork_ set, a tap leads
  // to the delegate's addSmsNumber.
  networkButton_->setEnabled((alwaysShowSMSNetwork_ && selectedNetwork_ != kVLChatNetworkSMS) || !single);
}

void VLChatInputBar::changeSelectedNetwork() {
  // With a single network other than SMS there is nothing to switch to, so the delegate is asked
  // to add a number and the selection stays as it is.
  if (selectedNetwork_ != kVLChatNetworkSMS && numberOfActiveNetworks() == 1) {
    if (delegate_) delegate_->addSmsNumber();
    return;
  }
  // The else matters: a second separate test would see SMS just selected and switch straight back.
  // A selection that is neither of the two stays, though the delegate is still told.
  if (selectedNetwork_ == remoteNetwork_) setSelectedNetwork(kVLChatNetworkSMS);
  else if (selectedNetwork_ == kVLChatNetworkSMS) setSelectedNetwork(remoteNetwork_);
  if (delegate_ && delegate_->respondsToDidChangeSelectedNetwork()) {
    delegate_->inputBarDidChangeSelectedNetwork(*this, selectedNetwork_);
  }
}

bool VLChatInputBar::canSetTextToString(const std::string& text) const {
  // The limit counts UTF-8 bytes, not characters, so an accented letter such as é uses two. A text
  // of exactly kSMSLimit bytes still passes, and other networks have no limit here.
  return selectedNetwork_ != kVLChatNetworkSMS || text.size() <= static_cast<size_t>(kSMSLimit);
}

void VLChatInputBar::updateSMSCountWithText(const std::string& text) {
  // The size is capped at 2^30 so that the difference fits in 32 bits. The count can go below
  // zero, since setText and a switch to SMS don't check the limit: a text 5 bytes too long shows
  // -5.
  const auto bytes = static_cast<int64_t>(std::min<size_t>(text.size(), 1u << 30));
  smsTextCounter_->setCount(static_cast<int32_t>(kSMSLimit - bytes));
}

void VLChatInputBar::updateSMSCount() { updateSMSCountWithText(text()); }

// ---- editing and sending ----

bool VLChatInputBar::textViewShouldEndEditing(ui::TextView& tv) {
  // While the insertion panel is in use the delegate decides whether the text view may give up the
  // focus; without a delegate it may.
  if (isInserting_ && delegate_) return delegate_->textInputShouldEndEditing(&tv);
  return true;
}

void VLChatInputBar::textViewDidBeginEditing(ui::TextView&) {
  // The user tapped into the text: back to the keyboard.
  if (isInserting_) toggleInsertionKeyboard(true);
}

void VLChatInputBar::textFieldDidBeginEditing(ui::TextField&) {
  if (isInserting_) toggleInsertionKeyboard(true);
}

bool VLChatInputBar::shouldChangeText(ui::TextView& tv, ui::TextRange range, const std::string& replacement) {
  // Let through whatever the length, so that an SMS which is exactly full can still be sent.
  // textViewDidChange then takes the newline out again. A newline typed over a selection is
  // checked like other text.
  if (replacement == "\n" && range.length == 0) return true;  // the Send key
  return canSetTextToString(applyReplacement(tv.text(), range, replacement));
}

void VLChatInputBar::textViewDidChange(ui::TextView& tv) {
  auto self = shared_from_this();  // the delegate may take the bar away
  const std::string current = tv.text();
  if (const size_t at = current.find('\n'); at != std::string::npos) {
    // The delegate empties the bar when it sends; text it refuses (spaces
    // alone) stays.
    tv.setText(current.substr(0, at) + current.substr(at + 1));
    if (delegate_) delegate_->performSend(*this);
  }
  // Both steps read the text afresh, so a bar that the delegate has just emptied shrinks to its
  // minimum height and gets its full count back.
  computeHeight(tv);
  updateSMSCount();
}

bool VLChatInputBar::shouldChangeCharacters(ui::TextField& tf, ui::TextRange range, const std::string& replacement) {
  const std::string changed = applyReplacement(tf.text(), range, replacement);
  if (!canSetTextToString(changed)) return false;
  // The field asks before it changes, so text() would still give the old text here and the count
  // has to come from the changed one.
  updateSMSCountWithText(changed);
  return true;
}

bool VLChatInputBar::textFieldShouldReturn(ui::TextField&) {
  // The delegate may release the bar during these calls.
  auto self = shared_from_this();
  bool asked = false, answer = false;
  // With the insertion panel in use the delegate is asked first, and a refusal stops the send as
  // well. The result is true only if it was asked and agreed.
  if (isInserting_ && delegate_) {
    asked = true;
    answer = delegate_->textInputShouldEndEditing(nullptr);
    if (!answer) return false;
  }
  if (delegate_) delegate_->performSend(*this);
  return asked ? answer : false;
}

void VLChatInputBar::computeHeight(ui::TextView& textView) {
  double h = textView.text().empty() ? 0 : textContentHeight(textView) + 3;
  h = std::clamp(h, kMinimumHeight, kMaximumHeight);
  const ui::Rect current = frame();
  // The bottom edge stays and the bar grows upwards. With its bottom at 460, a bar that needs a
  // height of 80, if that is within the limits, moves to y 380. An empty text gives the minimum
  // height.
  const ui::Rect next{current.x(), current.maxY() - h, current.width(), h};
  const ui::Rect tv = textView.frame();
  // Below the maximum the text view follows the bar, so a bar of 80 has a text view of 116. At the
  // maximum it keeps one fixed height and scrolls.
  const double textHeight = h == kMaximumHeight ? kScrollingTextViewHeight : h + kTextViewExtra;
  if (next != current) {
    setFrame(next);
    textView.setFrame({tv.x(), tv.y(), tv.width(), textHeight});
  }
  textView.setScrollEnabled(h == kMaximumHeight);
}

// ---- rotation and the keyboard ----

double VLChatInputBar::didRotateToOrientation(int orientation) {
  const double s = defaultSingleHeight();
  const double before = frame().height();
  // Without a superview the bar's own bottom edge is kept instead.
  const double superHeight = superview() ? superview()->frame().height() : frame().maxY();
  const ui::Rect f = frame();
  if (landscapeOrientation(orientation)) {
    landscape_ = true;
    // The focus is noted before the inputs are swapped and then handed on, so someone who is
    // typing can go on after the rotation.
    const bool wasEditing = textInput_->isFirstResponder();
    textInput_->setHidden(true);
    horizontalTextInput_->setText(textInput_->text());
    horizontalTextInput_->setHidden(false);
    if (wasEditing) {
      textInput_->resignFirstResponder();
      horizontalTextInput_->becomeFirstResponder();
    }
    setFrame({f.x(), superHeight - s, f.width(), s});
    // This has to follow the bar's own setFrame, because the flexible top margin moves the buttons
    // when the bar changes height. They are as high as the single-line bar, so y 0 fills it.
    for (const auto& button : {networkButton_, insertButton_}) {
      const ui::Rect b = button->frame();
      button->setFrame({b.x(), 0, b.width(), b.height()});
    }
    keyboardRect_ = keyboardDefault(true);
    const ui::Rect c = smsTextCounter_->frame();
    smsTextCounter_->setFrame({c.x(), s - 15, c.width(), c.height()});
    setNeedsDisplay();
    return s - before;
  }
  landscape_ = false;
  const bool wasEditing = horizontalTextInput_->isFirstResponder();
  horizontalTextInput_->setHidden(true);
  textInput_->setText(horizontalTextInput_->text());
  textInput_->setHidden(false);
  if (wasEditing) {
    horizontalTextInput_->resignFirstResponder();
    textInput_->becomeFirstResponder();
  }
  // Gets the portrait height back from the text view, which kept its own height during landscape.
  // A text view 120 high gives kMinimumHeight + 20.
  const double h = textInput_->frame().height() - 100 + kMinimumHeight;
  setFrame({f.x(), superHeight - h, f.width(), h});
  // Centres the buttons in the lowest kMinimumHeight of the bar, so they stay at the bottom beside
  // a tall text.
  const double buttonY = h - kMinimumHeight + std::round((kMinimumHeight - s) * 0.5);
  for (const auto& button : {networkButton_, insertButton_}) {
    const ui::Rect b = button->frame();
    button->setFrame({b.x(), buttonY, b.width(), b.height()});
  }
  keyboardRect_ = keyboardDefault(false);
  const ui::Rect c = smsTextCounter_->frame();
  smsTextCounter_->setFrame({c.x(), h - 20, c.width(), c.height()});
  setNeedsDisplay();
  return h - s;
}

void VLChatInputBar::didMoveToSuperview() {
  ui::View::didMoveToSuperview();
  // The bar's place depends on the height of its superview, so it is laid out on joining one.
  // Leaving one passes null and changes nothing.
  if (superview()) didRotateToOrientation(static_cast<int>(ui::Application::shared().statusBarOrientation()));
}

void VLChatInputBar::keyboardWillShow(const fnd::Notification& n) {
  const ui::KeyboardInfo* info = ui::KeyboardInfo::of(n);
  if (!info) return;
  // The notification gives window coordinates, while the bar and the panel are placed in the
  // superview's. The insertion panel posts the same notification when it opens, so this runs for
  // it too.
  keyboardRect_ = superview() ? superview()->convertRectFrom(info->endFrame, nullptr) : info->endFrame;
}

void VLChatInputBar::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const ui::Image background = ui::Image::named("input_bg.png").stretchable(46, 20);
  if (background) ctx.drawImage(background, bounds());
}

}  // namespace chat
