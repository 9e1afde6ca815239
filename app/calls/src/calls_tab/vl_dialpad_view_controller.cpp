/*
 * Runs the dial pad screen: digits come in from the keypad, gather in phoneNumber_, and leave
 * through the makePstnCallFor seam. Edits go through setPhoneNumber, which keeps the string and
 * the text field in step. loadView builds the field and buttons, then viewDidLoad wires them, adds
 * the keypad and starts watching the account's balance; viewDidUnload lets go of all this. A
 * number can also come from the person picker, which bypasses phoneNumber_ and is called after a
 * delay. Timers, button handlers and observers hold weak references, so a late one finds the
 * controller gone and does nothing.
 */
#include "calls/vl_dialpad_view_controller.h"

#include "calls/kmedia_account.h"
#include "calls_tab_images.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_im_korvi.h"
#include "model/vl_telephone_helpers.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/event.h"
#include "ui/font.h"
#include "widgets/device_additions.h"

namespace calls {

namespace {

// The interface's frames on the phone; the tablet's field is taller and the
// buttons under the keypad move down with it.
constexpr double kDialpadFieldHeight = 56;
constexpr double kDialpadTabletExtra = 18;
// Field, keypad, then a gap of 8 points: the buttons start at 64 points plus the keypad's height,
// before the tablet's shift.
constexpr double kDialpadButtonsY = kDialpadFieldHeight + kDialpadKeypadHeight + 8;
constexpr double kDialpadButtonHeight = 52;
constexpr double kPhonebookButtonWidth = 42;
constexpr double kPhonebookButtonHeight = 32;

std::shared_ptr<ui::Button> dialpadFaceButton(const ui::Rect& frame, const char* face, const std::string& title) {
  auto button = ui::Button::create(frame);
  button->setBackgroundImage(callsTabImage(face));
  button->setTitle(title);
  button->setTitleColor(ui::Color::whiteColor());
  button->setTitleFont(ui::Font::boldSystem(20));
  return button;
}

void moveDown(ui::View& view, double by) {
  ui::Rect f = view.frame();
  f.origin.y += by;
  view.setFrame(f);
}

}  // namespace

// The logout observer needs a weak pointer to the controller, which can be had once make_shared
// has returned, so it is registered here and not in the constructor. A controller made without
// create() would not reset its number on logout.
std::shared_ptr<VLDialpadViewController> VLDialpadViewController::create(VLCallsTabSeams seams) {
  auto controller = std::make_shared<VLDialpadViewController>(std::move(seams));
  std::weak_ptr<VLDialpadViewController> weak = controller;
  auto& center = fnd::NotificationCenter::defaultCenter();
  controller->logoutObserver_ = fnd::ObserverHandle(
      center, center.addObserver(messaging::kConnectorIMKorviDisconnected, nullptr, [weak](const fnd::Notification&) {
        if (auto self = weak.lock()) self->handleLogout();
      }));
  return controller;
}

VLDialpadViewController::VLDialpadViewController(VLCallsTabSeams seams) : seams_(std::move(seams)) {}

VLDialpadViewController::~VLDialpadViewController() {
  stopObservingBalance();
  if (clearTimer_) clearTimer_->invalidate();
  if (pickedCallTimer_) pickedCallTimer_->invalidate();
}

// Also works with no view loaded: the string is stored and the missing field is skipped.
void VLDialpadViewController::setPhoneNumber(std::string number) {
  phoneNumber_ = std::move(number);
  if (phoneNumberField_) phoneNumberField_->setText(phoneNumber_);
}

// ---- view ----

void VLDialpadViewController::loadView() {
  auto root = ui::View::create(ui::Application::shared().applicationFrame());
  root->setBackgroundPattern(callsTabImage("bgd-dialpad-24x656.png"));
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  phoneNumberField_ = ui::TextField::create(ui::Rect(0, 0, kDialpadKeypadWidth, kDialpadFieldHeight));
  phoneNumberField_->setFont(ui::Font::boldSystem(30));
  phoneNumberField_->setTextColor(ui::Color::whiteColor());
  phoneNumberField_->setLeftView(ui::View::create(ui::Rect(0, 0, 12, kPhonebookButtonHeight)));
  phoneNumberField_->setLeftViewMode(ui::TextFieldViewMode::Always);
  root->addSubview(phoneNumberField_);
  // The insets leave 6 points at both edges and between buttons. With a keypad width of 300, third
  // is 100 and the buttons span 6 to 97, 103 to 197 and 203 to 294.
  const double third = kDialpadKeypadWidth / 3;
  balanceButton_ = dialpadFaceButton(ui::Rect(6, kDialpadButtonsY, third - 9, kDialpadButtonHeight),
                                     "button-dialpad-gray.png", "-.--");
  callButton_ = dialpadFaceButton(ui::Rect(third + 3, kDialpadButtonsY, third - 6, kDialpadButtonHeight),
                                  "button-dialpad-call.png", fnd::localized("Call"));
  clearButton_ = dialpadFaceButton(ui::Rect(2 * third + 3, kDialpadButtonsY, third - 9, kDialpadButtonHeight),
                                   "button-dialpad-gray.png", "\u232B");
  clearButton_->setTag(kDialpadClearButtonTag);
  for (const auto& button : {balanceButton_, callButton_, clearButton_}) root->addSubview(button);
  setView(root);
}

void VLDialpadViewController::viewDidLoad() {
  // Needs the field made by loadView. It also means that a reloaded view starts from the default
  // text, not from what was typed before the unload.
  setPhoneNumber(defaultInputDisplay());
  std::weak_ptr<VLDialpadViewController> weak = std::static_pointer_cast<VLDialpadViewController>(shared_from_this());
  phoneNumberField_->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(weak.lock()));
  const bool tablet = widgets::isPad();
  // The taller field must be set before the keypad is placed, because the keypad's top is read
  // from the field's bottom edge. On the tablet the field grows from 56 to 74 points, and the
  // buttons move by the same 18, which keeps their gap to the keypad.
  if (tablet) {
    ui::Rect f = phoneNumberField_->frame();
    f.size.height += kDialpadTabletExtra;
    phoneNumberField_->setFrame(f);
  }

  auto phonebook = ui::Button::create(ui::Rect(0, 0, kPhonebookButtonWidth, kPhonebookButtonHeight));
  phonebook->setImage(callsTabImage("button-phonebook-normal.png"));
  phonebook->setImage(callsTabImage("button-phonebook-press.png"), ui::kStateHighlighted);
  phonebook->addTarget(std::weak_ptr<void>(weak), [weak](ui::Control&, const ui::Event*) {
    if (auto self = weak.lock()) self->showContacts();
  }, ui::kTouchDown);
  phoneNumberField_->setRightView(phonebook);
  phoneNumberField_->setRightViewMode(ui::TextFieldViewMode::Always);

  keypad_ = std::make_shared<VLKeypadViewController>(std::weak_ptr<VLKeypadViewControllerDelegate>(weak.lock()));
  if (tablet) {
    for (const auto& button : {balanceButton_, callButton_, clearButton_}) moveDown(*button, kDialpadTabletExtra);
  }
  keypad_->view()->setFrame(
      ui::Rect(0, phoneNumberField_->frame().maxY(), kDialpadKeypadWidth, kDialpadKeypadHeight));
  view()->addSubview(keypad_->view());

  // Press and release both come to one handler, since holding the button repeats the deletion and
  // the handler must learn when the finger lifts.
  clearButton_->addTarget(std::weak_ptr<void>(weak), [weak](ui::Control& sender, const ui::Event* event) {
    if (auto self = weak.lock()) self->clearButtonForEvent(sender, event);
  }, ui::kTouchDown | ui::kTouchUpInside | ui::kTouchUpOutside | ui::kTouchCancel);
  callButton_->addTarget(std::weak_ptr<void>(weak), [weak](ui::Control&, const ui::Event*) {
    if (auto self = weak.lock()) self->placeCall();
  }, ui::kTouchUpInside);
  balanceButton_->addTarget(std::weak_ptr<void>(weak), [weak](ui::Control&, const ui::Event*) {
    if (auto self = weak.lock()) self->checkBalance();
  }, ui::kTouchUpInside);
  callButton_->setTitle(fnd::localized("Call"));
  balanceButton_->setTitle("-.--");

  // The view can load more than once; dropping the earlier observer first keeps a single
  // registration.
  stopObservingBalance();
  if (auto account = seams_.account ? seams_.account() : nullptr) {
    observedAccount_ = account;
    balanceToken_ = account->addObserverForKey("balance", [weak] {
      if (auto self = weak.lock()) self->balanceChanged();
    });
    // Shows the present balance at once instead of waiting for the first change.
    balanceChanged();
  }
}

// The buttons and field go away here, so balanceChanged and setPhoneNumber test for them.
// pickedCallTimer_ is left running: a number already picked is still called after the view is
// gone.
void VLDialpadViewController::viewDidUnload() {
  if (clearTimer_) clearTimer_->invalidate();
  clearTimer_.reset();
  clearButtonPressed_ = false;
  clearButton_.reset();
  balanceButton_.reset();
  callButton_.reset();
  phoneNumberField_.reset();
  keypad_.reset();
  stopObservingBalance();
}

// Can be called repeatedly: a zero token means nothing is registered, and an account that no
// longer exists needs no removal.
void VLDialpadViewController::stopObservingBalance() {
  if (auto account = observedAccount_.lock(); account && balanceToken_) account->removeObserver(balanceToken_);
  observedAccount_.reset();
  balanceToken_ = 0;
}

void VLDialpadViewController::balanceChanged() {
  auto account = observedAccount_.lock();
  if (!account || !balanceButton_) return;
  std::string text = account->balanceString();
  balanceButton_->setTitle(text.empty() ? "-.--" : text);
}

// ---- the number ----

void VLDialpadViewController::keyPressed(int key) {
  // An unknown key maps to an empty string and leaves the number as it is.
  const std::string character = keypadCharacterForKey(key);
  if (!character.empty()) setPhoneNumber(phoneNumber_ + character);
}

// The keypad reports the press before the long press, so holding key 11 has already added "0";
// that last character is swapped for a plus. Typing 5 and then holding key 11 gives "50", then
// "5+".
void VLDialpadViewController::keyPressLong(int key) {
  if (key != 11 || phoneNumber_.empty()) return;
  std::string number = phoneNumber_;
  number.back() = '+';
  setPhoneNumber(std::move(number));
}

// The tag decides, so a sender other than the clear button changes nothing.
void VLDialpadViewController::dialpadButtonPressed(ui::Control& sender) {
  if (sender.tag() == kDialpadClearButtonTag) clearNumber();
}

// Removes the last character. On an empty number it does nothing, so the repeat timer may go on
// ticking after the last digit is gone.
void VLDialpadViewController::clearNumber() {
  if (phoneNumber_.empty()) return;
  std::string number = phoneNumber_;
  number.pop_back();
  setPhoneNumber(std::move(number));
}

// The first character goes at once on touch down, and the timer then removes one more every
// kClearButtonRepeat while the button is held.
void VLDialpadViewController::clearButtonForEvent(ui::Control& sender, const ui::Event* event) {
  if (!event) return;
  const ui::Touch* touch = nullptr;
  for (const ui::Touch* t : event->touches) {
    if (t && t->view.lock().get() == &sender) touch = t;
  }
  // No touch names this button as its view, so the first one in the event stands in for it.
  if (!touch && !event->touches.empty()) touch = event->touches.front();
  if (!touch) return;
  if (touch->phase == ui::TouchPhase::Began) {
    clearButtonPressed_ = true;
    dialpadButtonPressed(sender);
    // A quick second press can arrive before the old timer has seen the release; without this, two
    // timers would delete side by side.
    if (clearTimer_) clearTimer_->invalidate();
    std::weak_ptr<VLDialpadViewController> weak =
        std::static_pointer_cast<VLDialpadViewController>(shared_from_this());
    clearTimer_ = fnd::Timer::schedule(fnd::RunLoop::main(), kClearButtonRepeat, kClearButtonRepeat, [weak](fnd::Timer&) {
      if (auto self = weak.lock()) self->clearButtonTimer();
    });
  } else if (touch->phase == ui::TouchPhase::Ended || touch->phase == ui::TouchPhase::Cancelled) {
    // Lowering the flag is enough: the next tick of the timer sees it and stops itself.
    clearButtonPressed_ = false;
  }
}

// Deletes while the flag is up; the first tick after a release ends the repetition without
// deleting.
void VLDialpadViewController::clearButtonTimer() {
  if (clearButtonPressed_) {
    clearNumber();
    return;
  }
  if (clearTimer_) clearTimer_->invalidate();
  clearTimer_.reset();
}

bool VLDialpadViewController::textFieldShouldBeginEditing(ui::TextField&) { return false; }

void VLDialpadViewController::handleLogout() { setPhoneNumber(defaultInputDisplay()); }

// ---- calls and balance ----

void VLDialpadViewController::placeCall() {
  // A lone symbol is not dialled and stays in the field, while "*1" or a single "0" goes through.
  if (phoneNumber_.empty() || phoneNumber_ == "*" || phoneNumber_ == "+" || phoneNumber_ == "#") return;
  if (seams_.makePstnCallFor) seams_.makePstnCallFor(phoneNumber_);
  // The field returns to its default text even when no makePstnCallFor is set.
  setPhoneNumber(defaultInputDisplay());
}

void VLDialpadViewController::checkBalance() {
  // Asks the seam afresh, so the answer follows the current account and not the one observed since
  // the view loaded.
  auto account = seams_.account ? seams_.account() : nullptr;
  std::string message;
  if (!account || account->balance() <= 0) {
    message = fnd::localized("You have no Korvi! Voice credit");
  } else {
    message = fnd::localized("Your Korvi! Voice credit:\n%@");
    // The amount replaces the placeholder wherever the translation puts it; a translation without
    // one is shown unchanged.
    const size_t at = message.find("%@");
    if (at != std::string::npos) message.replace(at, 2, account->balanceString());
  }
  ui::AlertView::create("", message, {}, fnd::localized("OK"))->show();
}

// Contact numbers are free text, so they are normalized first, and one that fails is dropped
// without a message. placeCall hands over the typed number as it stands.
void VLDialpadViewController::callPhoneNumber(const std::string& text) {
  const model::PhoneNumberNormalization normalized = model::VLTelephoneHelpers::normalizePhoneNumber(text, false);
  if (normalized.ok && seams_.makePstnCallFor) seams_.makePstnCallFor(normalized.normalizedNumber);
}

// ---- the person picker ----

void VLDialpadViewController::showContacts() {
  std::weak_ptr<VLDialpadViewController> weak = std::static_pointer_cast<VLDialpadViewController>(shared_from_this());
  // Without an address book the picker still opens, with an empty list.
  picker_ = VLPersonPickerViewController::create(seams_.openAddressBook ? seams_.openAddressBook() : nullptr,
                                                 std::weak_ptr<VLPersonPickerDelegate>(weak.lock()));
  std::shared_ptr<ui::ViewController> presenter = seams_.selectedTabScreen ? seams_.selectedTabScreen() : nullptr;
  // The selected tab's screen presents the picker if the seam gives one, otherwise this controller
  // does.
  if (!presenter) presenter = shared_from_this();
  presenter->presentModalViewController(picker_, true);
}

// picker_ is this controller's own reference and is dropped last, after the presenter has been
// asked to dismiss. A second call finds it null and returns.
void VLDialpadViewController::dismissPicker() {
  if (!picker_) return;
  if (auto presenter = picker_->presentingViewController())
    presenter->dismissModalViewController(true);
  else
    picker_->dismissModalViewController(true);
  picker_.reset();
}

void VLDialpadViewController::personPickerDidCancel(VLPersonPickerViewController&) { dismissPicker(); }

bool VLDialpadViewController::shouldContinueAfterSelectingPerson(VLPersonPickerViewController&, const ab::Person&) {
  return true;
}

bool VLDialpadViewController::shouldContinueAfterSelectingPhone(VLPersonPickerViewController&,
                                                                const ab::Person& person, size_t identifier) {
  const auto& phones = person.phones.entries();
  // Copied before the dismissal, because person belongs to the picker's list and may not outlive
  // it. The timer below captures this copy too.
  const std::string number = identifier < phones.size() ? phones[identifier].value : std::string();
  dismissPicker();
  // A newer pick replaces one still waiting, so at most one picked call is pending.
  if (pickedCallTimer_) pickedCallTimer_->invalidate();
  std::weak_ptr<VLDialpadViewController> weak = std::static_pointer_cast<VLDialpadViewController>(shared_from_this());
  pickedCallTimer_ = fnd::RunLoop::main().performAfter(kPickedNumberCallDelay, [weak, number] {
    if (auto self = weak.lock()) self->callPhoneNumber(number);
  });
  return false;
}

}  // namespace calls
