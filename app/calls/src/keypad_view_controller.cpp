/*
 * Shows the twelve-key phone pad, plays a tone for each touched key and reports presses and long
 * presses to a delegate. Keys are numbered 1 to 12 from the top left, and that number links the
 * button tags, the tones, the pending long-press timers and the delegate calls. loadView lays out
 * the buttons, viewDidLoad attaches the touch handlers and schedules the tone player, and
 * toneButtonForEvent then drives everything from the phase of the touch. The timers run on the
 * current run loop.
 */
#include "calls/keypad_view_controller.h"

#include "fnd/bundle.h"
#include "ui/event.h"

namespace calls {
namespace {

// Letters under keys 2-9.
constexpr const char* kKeypadLetters[kKeypadKeyCount] = {"",    "ABC", "DEF",  "GHI", "JKL", "MNO",
                                                         "PQRS", "TUV", "WXYZ", "",    "",    ""};
constexpr double kKeypadWidth = 320;
constexpr double kKeypadHeight = 244;
constexpr fnd::Ms kKeypadLongPressDelay{1000};
constexpr fnd::Ms kKeypadStopDelay{100};
constexpr fnd::Ms kKeypadPlayerSetupDelay{300};
// A move of more than 10 points between two reports of a touch is no press.
constexpr double kKeypadMoveLimitSquared = 100;

// The name under which a key's tones are stored and played. It is the key's number, not its
// character: key 11 is "11" here, though it types "0".
std::string keypadKeyText(int key) { return std::to_string(key); }

}  // namespace

// The bottom row runs star, zero, hash, so zero is key 11. An empty result marks a number that is
// no key.
std::string keypadCharacterForKey(int key) {
  if (key >= 1 && key <= 9) return std::to_string(key);
  if (key == 10) return "*";
  if (key == 11) return "0";
  if (key == 12) return "#";
  return {};
}

VLKeypadViewController::VLKeypadViewController() = default;

VLKeypadViewController::VLKeypadViewController(std::weak_ptr<VLKeypadViewControllerDelegate> delegate)
    : delegate_(std::move(delegate)), playTones_(true) {
  setContentSizeForViewInPopover({kKeypadWidth, kKeypadHeight});
}

// Timers that have not fired are cancelled along with the controller.
VLKeypadViewController::~VLKeypadViewController() {
  for (auto& [key, timer] : pendingLongTaps_) timer->invalidate();
  if (setupTimer_) setupTimer_->invalidate();
}

// Null for a number outside 1 to 12, and also while no view is loaded.
std::shared_ptr<ui::Button> VLKeypadViewController::toneButton(int key) const {
  return key >= 1 && key <= kKeypadKeyCount ? buttons_[static_cast<size_t>(key - 1)] : nullptr;
}

std::shared_ptr<ui::Label> VLKeypadViewController::toneButtonLabel(int key) const {
  return key >= 1 && key <= kKeypadKeyCount ? letterLabels_[static_cast<size_t>(key - 1)] : nullptr;
}

void VLKeypadViewController::loadView() {
  auto root = ui::View::create(ui::Rect(0, 0, kKeypadWidth, kKeypadHeight));
  root->setBackgroundColor(ui::Color::rgb255(40, 40, 40));
  const double w = kKeypadWidth / 3;
  const double h = kKeypadHeight / 4;
  for (int key = 1; key <= kKeypadKeyCount; ++key) {
    const int row = (key - 1) / 3;
    const int column = (key - 1) % 3;
    // Each cell is a third of the width and a quarter of the height, with a 1-point margin on
    // every side. Key 5 has row 1 and column 1, so its button starts at about 107.7 across and 62
    // down and measures about 104.7 by 59.
    const ui::Rect frame(column * w + 1, row * h + 1, w - 2, h - 2);
    auto button = ui::Button::create(frame);
    // toneButtonForEvent turns the tag back into the key number, so the two formulas must stay in
    // step.
    button->setTag(kKeypadFirstTag + key - 1);
    button->setBackgroundColor(ui::Color::rgb255(70, 70, 70));
    button->setTitleColor(ui::Color::white(1));
    button->setTitleFont(ui::Font::boldSystem(26));
    // The 16 points match the height of the letters label, keeping the digit clear of it.
    button->setTitleEdgeInsets({0, 0, kKeypadLetters[key - 1][0] ? 16.0 : 0.0, 0});
    if (key == 10) button->setTitle("*");
    if (key == 12) button->setTitle("#");
    root->addSubview(button);
    buttons_[static_cast<size_t>(key - 1)] = button;
    if (kKeypadLetters[key - 1][0]) {
      auto letters = ui::Label::create(ui::Rect(frame.minX(), frame.maxY() - 20, frame.width(), 16));
      letters->setUserInteractionEnabled(false);  // the button under it takes the touch
      letters->setTextAlignment(ui::TextAlign::Center);
      letters->setTextColor(ui::Color::white(0.8));
      letters->setFont(ui::Font::system(11));
      root->addSubview(letters);
      letterLabels_[static_cast<size_t>(key - 1)] = letters;
    }
  }
  setView(root);
}

void VLKeypadViewController::viewDidLoad() {
  for (int key = 1; key <= kKeypadKeyCount; ++key) {
    auto& button = buttons_[static_cast<size_t>(key - 1)];
    if (!button) continue;
    const std::string c = keypadCharacterForKey(key);
    // Star and hash got their titles in loadView and are not looked up for translation.
    if (key != 10 && key != 12) button->setTitle(fnd::localized(c));
    if (auto& letters = letterLabels_[static_cast<size_t>(key - 1)]) letters->setText(fnd::localized(kKeypadLetters[key - 1]));
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Down, up and cancel as the keypad's events; the drags too, so that a
    // finger sliding off the key is seen moving.
    button->addTarget(weak_from_this(), [weak](ui::Control& sender, const ui::Event* event) {
      if (auto self = std::static_pointer_cast<VLKeypadViewController>(weak.lock())) {
        self->toneButtonForEvent(sender, event);
      }
    }, ui::kTouchDown | ui::kTouchUpInside | ui::kTouchUpOutside | ui::kTouchCancel | ui::kTouchDragInside |
                         ui::kTouchDragOutside);
  }
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Until this fires there is no player, so an early press is reported to the delegate but makes
  // no sound.
  setupTimer_ = fnd::RunLoop::current().performAfter(kKeypadPlayerSetupDelay, [weak] {
    if (auto self = std::static_pointer_cast<VLKeypadViewController>(weak.lock())) self->setupTonePlayer();
  });
}

// Dropping the player also turns a stop still waiting on the run loop into a no-op, since that
// holds it weakly.
void VLKeypadViewController::viewDidUnload() {
  tonePlayer_.reset();
  buttons_ = {};
  letterLabels_ = {};
}

void VLKeypadViewController::setupTonePlayer() {
  setupTimer_.reset();
  auto player = std::make_shared<VLTonePlayer>();
  for (int key = 1; key <= kKeypadKeyCount; ++key) {
    auto pair = std::make_shared<VLToneArray>();
    // Each key gets its row tone and its column tone; key 5, for example, gets 770 and 1336 Hz.
    for (float hz : keypadToneFrequencies(key)) pair->push_back(VLTone::toneWithFrequency(hz));
    player->addTones(pair, keypadKeyText(key));
  }
  tonePlayer_ = std::move(player);
}

// Does nothing when no long press is pending for the key, so callers need not check.
void VLKeypadViewController::cancelLongTap(int key) {
  auto it = pendingLongTaps_.find(key);
  if (it == pendingLongTaps_.end()) return;
  it->second->invalidate();
  pendingLongTaps_.erase(it);
}

void VLKeypadViewController::toneButtonForEvent(ui::Control& sender, const ui::Event* event) {
  if (!event) return;
  // Undoes the tag formula of loadView: key 5 carries the first tag plus 4, and taking away the
  // first tag minus 1 gives 5 again.
  const int key = sender.tag() - (kKeypadFirstTag - 1);
  if (key < 1 || key > kKeypadKeyCount) return;
  // The touch on this key.
  const ui::Touch* touch = nullptr;
  // With several fingers down the event carries all their touches, so the one belonging to this
  // button is looked up by its view.
  for (const ui::Touch* t : event->touches) {
    if (t && t->view.lock().get() == &sender) touch = t;
  }
  if (!touch) return;
  const std::string keyText = keypadKeyText(key);
  switch (touch->phase) {
    case ui::TouchPhase::Began: {
      // Storing a new timer over an old one would not stop the old one, which would then fire
      // early and erase the new entry.
      cancelLongTap(key);
      if (playTones_ && tonePlayer_) tonePlayer_->playForKey(keyText);
      // The press is reported on touch down, before any long press is known, so a delegate that
      // treats long presses differently must amend what it did here.
      if (auto d = delegate()) d->keyPressed(key);
      std::weak_ptr<ViewController> weak = weak_from_this();
      pendingLongTaps_[key] = fnd::RunLoop::current().performAfter(kKeypadLongPressDelay, [weak, key] {
        if (auto self = std::static_pointer_cast<VLKeypadViewController>(weak.lock())) {
          // Erased before the delegate is told, so the map holds no timer that has already fired.
          self->pendingLongTaps_.erase(key);
          self->handleLongTap(key);
        }
      });
      break;
    }
    case ui::TouchPhase::Ended:
    case ui::TouchPhase::Cancelled:
      cancelLongTap(key);
      if (playTones_ && tonePlayer_) {
        std::weak_ptr<VLTonePlayer> player = tonePlayer_;
        // The tone runs on for 100 ms after the finger lifts, so a very short tap can still be
        // heard.
        fnd::RunLoop::current().performAfter(kKeypadStopDelay, [player, keyText] {
          if (auto p = player.lock()) p->stop(keyText);
        });
      }
      break;
    case ui::TouchPhase::Moved: {
      const double dx = touch->locationInWindow.x - touch->previousLocationInWindow.x;
      const double dy = touch->locationInWindow.y - touch->previousLocationInWindow.y;
      // A move of 6 and 8 points gives exactly 100 and still counts as holding; 8 and 7 gives 113
      // and ends the long press. The tone goes on until the touch ends.
      if (dx * dx + dy * dy > kKeypadMoveLimitSquared) cancelLongTap(key);
      break;
    }
    case ui::TouchPhase::Stationary:
      break;
  }
}

// Passes on every key; which of them has a long-press meaning is up to the delegate.
void VLKeypadViewController::handleLongTap(int key) {
  if (auto d = delegate()) d->keyPressLong(key);
}

}  // namespace calls
