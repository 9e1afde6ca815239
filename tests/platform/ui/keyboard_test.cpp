// The keyboard: frames per idiom and orientation, and its notifications in
// virtual time.
#include "ui/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_fixture.h"

namespace ui {
namespace {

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

class KeyboardEvents : public testing::UiFixture {
 protected:
  KeyboardEvents() {
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                             kKeyboardWillHideNotification, kKeyboardDidHideNotification})
      handles.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
        seen.push_back(n.name);
        const KeyboardInfo* info = KeyboardInfo::of(n);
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
  ASSERT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification}));
  EXPECT_EQ(frames[0].first, Rect(0, 480, 320, 216));
  EXPECT_EQ(frames[0].second, Rect(0, 264, 320, 216));
  driver->showKeyboard();  // already showing: nothing more
  driver->advance(0.29);
  EXPECT_EQ(seen.size(), 1u);
  driver->advance(0.02);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], kKeyboardDidShowNotification);
  EXPECT_EQ(frames[1], frames[0]);

  driver->hideKeyboard();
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
  driver->advance(1);
  EXPECT_EQ(seen, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardWillHideNotification,
                                            kKeyboardDidHideNotification}));
}

}  // namespace
}  // namespace ui
