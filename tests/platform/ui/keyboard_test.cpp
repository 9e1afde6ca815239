// The keyboard: frames per idiom and orientation, and its notifications in
// virtual time.
#include "ui/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_fixture.h"
#include "ui/keyboard_view.h"
#include "ui/text_field.h"

namespace ui {
namespace {

// Checks the keyboard's computed frames, its show and hide notifications, and its drawn keys
// typing into a text field. The frames stay in portrait screen coordinates whatever the
// orientation, so a turned phone keyboard is an upright strip 162 wide, starting at x = 320 - 162
// = 158 for LandscapeRight. The notification tests move virtual time through the driver and
// compare what observers recorded. The drawn tests make a field first responder, then tap keys
// found by label; the keyboard is shared between tests, so they reset it afterwards.
TEST(Keyboard, FramesByIdiomAndOrientation) {
  const Size phone{320, 480}, pad{768, 1024};
  struct Row {
    Idiom idiom;
    InterfaceOrientation o;
    Size screen;
    Rect frame;
  } rows[] = {
      {Idiom::Phone, InterfaceOrientation::Portrait, phone, Rect(0, 264, 320, 216)},
      {Idiom::Phone, InterfaceOrientation::PortraitUpsideDown, phone, Rect(0, 0, 320, 216)},
      {Idiom::Phone, InterfaceOrientation::LandscapeRight, phone, Rect(158, 0, 162, 480)},
      {Idiom::Phone, InterfaceOrientation::LandscapeLeft, phone, Rect(0, 0, 162, 480)},
      {Idiom::Pad, InterfaceOrientation::Portrait, pad, Rect(0, 760, 768, 264)},
      {Idiom::Pad, InterfaceOrientation::LandscapeRight, pad, Rect(416, 0, 352, 1024)},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Keyboard::frameFor(r.idiom, r.o, r.screen), r.frame) << static_cast<int>(r.o);
}

// Records the four keyboard notifications in arrival order, with seen[i] and frames[i] describing
// the same one.
class KeyboardEvents : public testing::UiFixture {
 protected:
  KeyboardEvents() {
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                             kKeyboardWillHideNotification, kKeyboardDidHideNotification})
      handles.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
        seen.push_back(n.name);
        const KeyboardInfo* info = KeyboardInfo::of(n);
        // A fatal assertion leaves just this callback, so a notification without info would add a
        // name but no frames.
        ASSERT_TRUE(info);
        frames.push_back({info->beginFrame, info->endFrame});
      }));
  }
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  std::vector<fnd::ObserverHandle> handles;
  std::vector<std::string> seen;
  std::vector<std::pair<Rect, Rect>> frames;
};

TEST_F(KeyboardEvents, ShowAndHideWithFramesAndDidAfterTheSlide) {
  driver->showKeyboard();
  EXPECT_TRUE(Keyboard::shared().isVisible());
  // Will-show is posted inside showKeyboard, before virtual time moves. The fatal check also
  // guards the frames[0] reads below.
  ASSERT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification}));
  // The slide starts with the keyboard's top at 480, just under the screen, and ends 216 higher at
  // 264.
  EXPECT_EQ(frames[0].first, Rect(0, 480, 320, 216));
  EXPECT_EQ(frames[0].second, Rect(0, 264, 320, 216));
  driver->showKeyboard();  // already showing: nothing more
  // 0.29 and then 0.02 more bracket the end of the slide: did-show must come after 0.29 s and by
  // 0.31 s.
  driver->advance(0.29);
  EXPECT_EQ(seen.size(), 1u);
  driver->advance(0.02);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], kKeyboardDidShowNotification);
  EXPECT_EQ(frames[1], frames[0]);

  driver->hideKeyboard();
  // The repeated hide must add nothing; a second will-hide would break the exact list below.
  driver->hideKeyboard();
  driver->advance(0.5);
  EXPECT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                                            kKeyboardWillHideNotification, kKeyboardDidHideNotification}));
  EXPECT_EQ(frames[3], std::make_pair(Rect(0, 264, 320, 216), Rect(0, 480, 320, 216)));
  EXPECT_FALSE(Keyboard::shared().isVisible());
}

TEST_F(KeyboardEvents, HidingMidSlideDropsTheDidShow) {
  driver->showKeyboard();
  driver->advance(0.1);
  driver->hideKeyboard();
  // Long enough for both slides to end, so a did-show still pending from the interrupted one would
  // appear in the list.
  driver->advance(1);
  EXPECT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardWillHideNotification,
                                            kKeyboardDidHideNotification}));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// The drawn keyboard: in the edited field's window at the keyboard's frame,
// its keys typing into the field, the return key titled by the field's
// type, a pad for numbers, gone when hidden, alerts above it.
class KeyboardDrawn : public testing::UiFixture {
 protected:
  KeyboardDrawn() {
    field = TextField::create({10, 40, 300, 30});
    window->addSubview(field);
  }
  // The shared keyboard outlives the fixture, so its state is cleared before the next test.
  ~KeyboardDrawn() override { Keyboard::shared().resetForTesting(); }
  // Taps the drawn key with this label.
  bool tapKey(const std::string& label) {
    auto view = Keyboard::shared().view();
    if (!view) return false;
    // Labels must match exactly, so a key missing from the current page gives false. Returning
    // straight after the tap also ends the walk over keys that the tap may have changed.
    for (const auto& key : view->keys())
      if (key.label == label) return driver->tap(view->convertPointTo(key.frame.center(), nullptr));
    return false;
  }
  std::shared_ptr<TextField> field;
};

TEST_F(KeyboardDrawn, KeysTypeIntoTheFieldAndReturnIsTitledByItsType) {
  field->traits().returnKeyType = ReturnKeyType::Send;
  struct Returns : TextFieldDelegate {
    int count = 0;
    bool textFieldShouldReturn(TextField&) override { return ++count > 0; }
  };
  auto returns = std::make_shared<Returns>();
  field->setDelegate(returns);
  ASSERT_TRUE(field->becomeFirstResponder());
  auto view = Keyboard::shared().view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->window(), window.get());
  EXPECT_EQ(view->frame(), Rect(0, 264, 320, 216));
  // Shift must come first for a key labelled "Y" to exist. The text goes "hi ", "hi Y", back to
  // "hi ", then "hi 4"; "123" changes the page and types nothing.
  for (const char* key : {"h", "i", "space", "\u21E7", "Y", "\u232B", "123", "4"}) ASSERT_TRUE(tapKey(key)) << key;
  EXPECT_EQ(field->text(), "hi 4");
  EXPECT_TRUE(view->numbers());
  ASSERT_TRUE(tapKey("Send"));
  EXPECT_EQ(returns->count, 1);
  EXPECT_EQ(KeyboardView::returnKeyTitle(ReturnKeyType::Default), "return");

  field->resignFirstResponder();
  EXPECT_FALSE(Keyboard::shared().view());
  // The local pointer keeps the view alive after the keyboard has let go of it, so its removal
  // from the window can be checked.
  EXPECT_EQ(view->superview(), nullptr);
}

TEST_F(KeyboardDrawn, APhonePadTypesDigitsAndPlus) {
  field->traits().keyboardType = KeyboardType::PhonePad;
  ASSERT_TRUE(field->becomeFirstResponder());
  // The text grows to "+10", loses the 0, and ends as "+15".
  for (const char* key : {"+", "1", "0", "\u232B", "5"}) ASSERT_TRUE(tapKey(key)) << key;
  EXPECT_EQ(field->text(), "+15");
  EXPECT_FALSE(tapKey("q"));
}

TEST_F(KeyboardDrawn, InLandscapeItLiesTurnedAlongTheBottomEdge) {
  Application::shared().setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
  ASSERT_TRUE(field->becomeFirstResponder());
  auto view = Keyboard::shared().view();
  ASSERT_TRUE(view);
  // The bounds keep the keyboard's own unturned size, 480 by 162, while the frame below shows the
  // sides swapped by the turn.
  EXPECT_EQ(view->bounds().size, (Size{480, 162}));
  EXPECT_EQ(view->frame(), Rect(158, 0, 162, 480));
  // The keyboard goes before the orientation is restored, so it is not up during the change; the
  // application object is shared, so later tests need Portrait back.
  Keyboard::shared().resetForTesting();
  Application::shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
}

}  // namespace
}  // namespace ui
