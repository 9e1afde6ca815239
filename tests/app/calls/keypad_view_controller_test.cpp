// The keypad: its twelve keys, key reports and long presses, the tones heard
// while a key is down and stopped a tenth of a second after it comes up, and
// the delegate that sends the keys to a call.
#include "calls/keypad_view_controller.h"

#include <gtest/gtest.h>

#include "fnd/user_defaults.h"
#include "ui_fixture.h"

namespace calls {
namespace {

constexpr const char* kKeypadOutput = "keypad-screen";

// Both kinds of report go into one list, as "5" and "long 5", so that a test can check their order
// as well as their number.
struct RecordingKeypadDelegate : VLKeypadViewControllerDelegate {
  std::vector<std::string> heard;
  void keyPressed(int key) override { heard.push_back(std::to_string(key)); }
  void keyPressLong(int key) override { heard.push_back("long " + std::to_string(key)); }
};

class KeypadTest : public ui::testing::UiFixture {
 protected:
  KeypadTest() {
    // Set before a keypad is shown, as its player is made later and plays to the device named
    // here; the same name is what framesHeard() reads back.
    fnd::UserDefaults::standard().set("AudioQueueOutputDevice", fnd::Value(std::string("memory:") + kKeypadOutput));
    audiosvc::resetMemoryOutput(kKeypadOutput);
  }
  // The standard defaults are shared by the whole process, so the entry must not reach the tests
  // that follow.
  ~KeypadTest() override { fnd::UserDefaults::standard().remove("AudioQueueOutputDevice"); }

  // Shows a keypad and lets its tone player be made.
  std::shared_ptr<VLKeypadViewController> show(bool withDelegate = true) {
    auto keypad = withDelegate ? std::make_shared<VLKeypadViewController>(delegate)
                               : std::make_shared<VLKeypadViewController>();
    window->addSubview(keypad->view());
    // The player does not exist yet 0.2 s after the view is added but does after 0.3 s; with a
    // shorter wait keys would be pressed without sound.
    driver->advance(0.3);
    return keypad;
  }
  ui::Point centreOf(const VLKeypadViewController& keypad, int key) {
    const ui::Rect f = keypad.toneButton(key)->frame();
    return {f.midX(), f.midY()};
  }
  // Leaves the finger down; the returned touch is what endTouch() needs to lift it.
  int press(const VLKeypadViewController& keypad, int key) { return window->beginTouch(centreOf(keypad, key)); }
  size_t framesHeard() const { return audiosvc::memoryOutput(kKeypadOutput).samples.size() / 2; }
  bool sounding(const VLKeypadViewController& keypad) const {
    return keypad.tonePlayer() && keypad.tonePlayer()->isPlaying();
  }

  std::shared_ptr<RecordingKeypadDelegate> delegate = std::make_shared<RecordingKeypadDelegate>();
};

TEST_F(KeypadTest, TwelveTaggedKeysWithTheirCharactersAndLetters) {
  auto keypad = show();
  EXPECT_TRUE(keypad->playTones());
  EXPECT_EQ(keypad->contentSizeForViewInPopover().width, 320);
  EXPECT_EQ(keypad->contentSizeForViewInPopover().height, 244);
  const char* titles[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
  const char* letters[] = {"", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "", "", ""};
  for (int key = 1; key <= 12; ++key) {
    auto button = std::dynamic_pointer_cast<ui::Button>(driver->findTag(1000 + key));
    ASSERT_TRUE(button) << key;
    EXPECT_EQ(button, keypad->toneButton(key));
    EXPECT_EQ(button->currentTitle(), titles[key - 1]);
    EXPECT_EQ(keypadCharacterForKey(key), titles[key - 1]);
    auto label = keypad->toneButtonLabel(key);
    // Keys without letters may have no label at all, which counts as the empty text.
    EXPECT_EQ(label ? label->text() : "", letters[key - 1]) << key;
    driver->tap(*button);
  }
  // The delegate gets key numbers, not characters: star is 10, 0 is 11 and hash is 12.
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
  EXPECT_EQ(keypadCharacterForKey(0), "");
  EXPECT_EQ(keypadCharacterForKey(13), "");

  // Without a delegate the tones start switched off, whereas show() above got them switched on
  // without asking.
  auto plain = std::make_shared<VLKeypadViewController>();
  EXPECT_FALSE(plain->playTones());
  EXPECT_EQ(plain->delegate(), nullptr);
}

TEST_F(KeypadTest, KeysPressedBeforeThePlayerExistsAreReportedWithoutSound) {
  auto keypad = std::make_shared<VLKeypadViewController>(delegate);
  window->addSubview(keypad->view());
  driver->advance(0.2);
  EXPECT_EQ(keypad->tonePlayer(), nullptr);
  driver->tap(*keypad->toneButton(5));
  EXPECT_EQ(delegate->heard, std::vector<std::string>{"5"});
  EXPECT_EQ(framesHeard(), 0u);
  driver->advance(0.1);
  ASSERT_NE(keypad->tonePlayer(), nullptr);
  driver->tap(*keypad->toneButton(5));
  EXPECT_GT(framesHeard(), 0u);
}

TEST_F(KeypadTest, HeldKeySoundsUntilATenthAfterReleaseAndReportsALongPressAtOneSecond) {
  auto keypad = show();
  const int touch = press(*keypad, 5);
  EXPECT_EQ(delegate->heard, std::vector<std::string>{"5"});
  EXPECT_TRUE(sounding(*keypad));
  EXPECT_EQ(keypad->tonePlayer()->currentTone()->at(0)->frequency(), 770);
  // No time has passed: these 4410 frames are the first buffer, filled as the key goes down.
  EXPECT_EQ(framesHeard(), 4410u) << "sound starts with the touch";
  driver->advance(0.99);
  EXPECT_EQ(delegate->heard.size(), 1u);
  driver->advance(0.01);
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"5", "long 5"}));
  window->endTouch(touch);
  driver->advance(0.09);
  EXPECT_TRUE(sounding(*keypad));
  driver->advance(0.01);
  EXPECT_FALSE(sounding(*keypad));
  const size_t heard = framesHeard();
  driver->advance(1);
  EXPECT_EQ(framesHeard(), heard);
  EXPECT_EQ(delegate->heard.size(), 2u);
}

TEST_F(KeypadTest, ReleaseOrCancelBeforeOneSecondAndLongMovesReportNoLongPress) {
  struct Case {
    const char* what;
    double moveBy;  // one move of the finger, in points (0: none)
    bool cancel;
    double releaseAfter;
    bool longPress;
  };
  const Case cases[] = {
      {"held", 0, false, 1.2, true},
      {"released at 0.9 s", 0, false, 0.9, false},
      {"cancelled at 0.5 s", 0, true, 1.2, false},
      {"moved 10 points", 10, false, 1.2, true},
      {"moved 11 points", 11, false, 1.2, false},
  };
  for (const Case& c : cases) {
    auto keypad = show();
    delegate->heard.clear();
    const ui::Point at = centreOf(*keypad, 8);
    const int touch = window->beginTouch(at);
    driver->advance(0.1);
    // Up to 10 points of movement the press still counts as held; 11 points end it.
    if (c.moveBy > 0) window->moveTouch(touch, {at.x + c.moveBy, at.y});
    if (c.cancel) {
      driver->advance(0.4);
      window->cancelTouch(touch);
      EXPECT_TRUE(sounding(*keypad)) << "a cancelled key stops a tenth later too: " << c.what;
      driver->advance(0.1);
      EXPECT_FALSE(sounding(*keypad)) << c.what;
    }
    // The 0.1 s already spent is taken off, so the finger is down for releaseAfter in all, 0.1 +
    // 1.1 = 1.2 s for the held key.
    driver->advance(c.releaseAfter - 0.1);
    if (!c.cancel) window->endTouch(touch);
    // Covers the tenth of a second of the late stop and takes the key released at 0.9 s to 1.4 s,
    // past the moment a long press would have been reported.
    driver->advance(0.5);
    const bool reported = delegate->heard.size() == 2 && delegate->heard[1] == "long 8";
    EXPECT_EQ(reported, c.longPress) << c.what;
    EXPECT_FALSE(sounding(*keypad)) << c.what;
    keypad->view()->removeFromSuperview();
  }
}

TEST_F(KeypadTest, ASecondKeyWithinTheReleaseDelayTakesOverTheSound) {
  auto keypad = show();
  // Pressed and lifted at once, so key 1's stop falls due 0.1 s from here, half of it after key 2
  // goes down.
  window->endTouch(press(*keypad, 1));
  driver->advance(0.05);
  const int two = press(*keypad, 2);
  // The second tone tells the keys apart, 1209 Hz for key 1 and 1336 Hz for key 2; the first is
  // 697 Hz for both.
  EXPECT_EQ(keypad->tonePlayer()->currentTone()->at(1)->frequency(), 1336);
  driver->advance(0.1);  // key 1's late stop has come and gone
  EXPECT_TRUE(sounding(*keypad));
  EXPECT_EQ(keypad->tonePlayer()->currentTone()->at(1)->frequency(), 1336);
  window->endTouch(two);
  driver->advance(0.1);
  EXPECT_FALSE(sounding(*keypad));
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"1", "2"}));
}

TEST_F(KeypadTest, WithTonesOffKeysAreReportedAndNothingIsHeard) {
  auto keypad = show();
  keypad->setPlayTones(false);
  for (int key : {1, 11, 12}) driver->tap(*keypad->toneButton(key));
  // Held past one second, so key 11 is reported twice: as a press on touch and as a long press
  // later.
  driver->longPress(*keypad->toneButton(11), 1.1);
  EXPECT_EQ(delegate->heard, (std::vector<std::string>{"1", "11", "12", "11", "long 11"}));
  EXPECT_EQ(framesHeard(), 0u);
}

TEST_F(KeypadTest, AKeypadOrDelegateGoneBeforeTheLongPressHearsNothing) {
  auto keypad = show();
  press(*keypad, 3);
  // The long press of key 3 is still pending and now finds no delegate.
  delegate.reset();  // not owned by the keypad
  driver->advance(1.1);
  auto second = std::make_shared<RecordingKeypadDelegate>();
  keypad->setDelegate(second);
  window->beginTouch(centreOf(*keypad, 4));
  keypad->view()->removeFromSuperview();
  // With the view out of the window and the test's pointer dropped, key 4's long press comes due
  // with no keypad left; only the press itself was heard.
  keypad.reset();
  driver->advance(1.1);
  EXPECT_EQ(second->heard, std::vector<std::string>{"4"});
}

}  // namespace
}  // namespace calls
