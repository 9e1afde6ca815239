// Text fields and text views: typing through the delegate's change hook,
// refusals, return keys, secure entry, paste and the edit menu, and the
// keyboard that follows editing with the idiom's frames.
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_fixture.h"
#include "ui/keyboard.h"
#include "ui/menu_controller.h"
#include "ui/renderer.h"
#include "ui/text_view.h"
#include "ui/view_controller.h"

namespace ui {
namespace {

using testing::UiFixture;

class FieldDelegate : public TextFieldDelegate {
 public:
  bool textFieldShouldBeginEditing(TextField&) override { return allowBegin; }
  void textFieldDidBeginEditing(TextField&) override { log.push_back("didBegin"); }
  bool textFieldShouldEndEditing(TextField&) override { return allowEnd; }
  void textFieldDidEndEditing(TextField&) override { log.push_back("didEnd"); }
  bool shouldChangeCharacters(TextField& tf, TextRange r, const std::string& s) override {
    log.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " '" + s + "'");
    return !refuse || !refuse(tf.text(), s);
  }
  bool textFieldShouldReturn(TextField& tf) override {
    log.push_back("return");
    if (resignOnReturn) tf.resignFirstResponder();
    return true;
  }
  bool allowBegin = true, allowEnd = true, resignOnReturn = false;
  std::function<bool(const std::string&, const std::string&)> refuse;
  std::vector<std::string> log;
};

class TextInputTest : public UiFixture {
 protected:
  TextInputTest() {
    field = TextField::create(Rect(10, 40, 300, 31));
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    field->setDelegate(delegate);
    window->addSubview(field);
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const char* name : {kTextFieldTextDidChangeNotification, kKeyboardWillShowNotification,
                             kKeyboardWillHideNotification, kTextViewTextDidChangeNotification})
      handles.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
        posted.push_back(n.name);
        if (auto* info = KeyboardInfo::of(n)) endFrames.push_back(info->endFrame);
      }));
  }
  std::shared_ptr<FieldDelegate> delegate = std::make_shared<FieldDelegate>();
  std::shared_ptr<TextField> field;
  std::vector<fnd::ObserverHandle> handles;
  std::vector<std::string> posted;
  std::vector<Rect> endFrames;
};

// While editing a field shows its caret; a text wider than the field
// scrolls so that the caret (at the end) and the text before it stay in view.
TEST_F(TextInputTest, AnEditedFieldShowsItsCaretAndScrollsToKeepItInView) {
  ASSERT_TRUE(driver->tap(*field));
  ASSERT_TRUE(driver->type(std::string(60, 'm')));
  auto caretColumns = [&] {
    const Image drawn = Renderer::render(*window);
    std::vector<int> columns;
    for (int x = 10; x < 310; ++x)
      for (int y = 40; y < 71; ++y) {
        const Color c = drawn.pixel(x, y);
        if (c.b > 0.8 && c.r < 0.4 && c.g < 0.55) {
          columns.push_back(x);
          break;
        }
      }
    return columns;
  };
  const std::vector<int> editing = caretColumns();
  ASSERT_FALSE(editing.empty()) << "a caret while editing";
  EXPECT_GT(editing.back(), 280) << "the caret at the end stays inside the field";
  EXPECT_LE(editing.back(), 310);
  // The text just before the caret is drawn (the start has scrolled away).
  const Image drawn = Renderer::render(*window);
  int dark = 0;
  for (int x = editing.front() - 30; x < editing.front(); ++x)
    for (int y = 45; y < 66; ++y) dark += drawn.pixel(x, y).r < 0.3;
  EXPECT_GT(dark, 20);
  field->resignFirstResponder();
  driver->runUntilIdle();
  EXPECT_TRUE(caretColumns().empty()) << "no caret when not editing";
}

TEST_F(TextInputTest, TypingAsksChangesAndPosts) {
  int changedEvents = 0;
  field->addTarget(field, [&](Control&, const Event*) { ++changedEvents; }, kEditingChanged);
  EXPECT_FALSE(driver->type("x"));  // nothing is first responder yet
  ASSERT_TRUE(driver->tap(*field));
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_TRUE(Keyboard::shared().isVisible());
  ASSERT_TRUE(driver->type("hé"));
  EXPECT_EQ(field->text(), "hé");
  EXPECT_EQ(delegate->log, (std::vector<std::string>{"didBegin", "change 0,0 'h'", "change 1,0 'é'"}));
  EXPECT_EQ(changedEvents, 2);
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kTextFieldTextDidChangeNotification), 2);
  driver->type("😀");
  EXPECT_EQ(field->selectedRange(), (TextRange{4, 0}));  // a pair is two units
  driver->deleteBackward();
  EXPECT_EQ(delegate->log.back(), "change 2,2 ''");
  EXPECT_EQ(field->text(), "hé");
}

TEST_F(TextInputTest, RefusedChangesLeaveTheText) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&, const std::string&)> refuse;
    const char* typed;
    const char* text;
  } cases[] = {
      {"digits only", [](auto&, auto& s) { return s.find_first_not_of("0123456789") != std::string::npos; },
       "12a3b", "123"},
      {"at most four", [](auto& text, auto& s) { return text.size() + s.size() > 4; }, "abcdefg", "abcd"},
      {"everything", [](auto&, auto&) { return true; }, "abc", ""},
  };
  for (const Case& c : cases) {
    field->setText({});
    delegate->refuse = c.refuse;
    field->becomeFirstResponder();
    posted.clear();
    driver->type(c.typed);
    EXPECT_EQ(field->text(), c.text) << c.name;
    EXPECT_EQ(size_t(std::count(posted.begin(), posted.end(), kTextFieldTextDidChangeNotification)),
              std::string(c.text).size())
        << c.name;
  }
}

TEST_F(TextInputTest, SendKeyReachesTheDelegateWhichResigns) {
  field->traits().returnKeyType = ReturnKeyType::Send;
  delegate->resignOnReturn = true;
  field->becomeFirstResponder();
  driver->type("hi");
  ASSERT_TRUE(driver->pressReturn());
  EXPECT_EQ(delegate->log, (std::vector<std::string>{"didBegin", "change 0,0 'h'", "change 1,0 'i'", "return", "didEnd"}));
  EXPECT_EQ(field->text(), "hi");  // return types nothing into a field
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(Keyboard::shared().isVisible());
  EXPECT_EQ(posted.back(), kKeyboardWillHideNotification);
}

TEST_F(TextInputTest, BeginAndEndCanBeRefusedAndTheKeyboardStaysBetweenFields) {
  delegate->allowBegin = false;
  EXPECT_FALSE(field->becomeFirstResponder());
  EXPECT_FALSE(Keyboard::shared().isVisible());
  delegate->allowBegin = true;
  ASSERT_TRUE(field->becomeFirstResponder());
  delegate->allowEnd = false;
  EXPECT_FALSE(field->resignFirstResponder());
  auto other = TextField::create(Rect(10, 80, 300, 31));
  window->addSubview(other);
  EXPECT_FALSE(other->becomeFirstResponder());  // the first will not let go
  delegate->allowEnd = true;
  ASSERT_TRUE(other->becomeFirstResponder());
  EXPECT_FALSE(field->isEditing());
  EXPECT_TRUE(Keyboard::shared().isVisible());
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kKeyboardWillHideNotification), 0);
  other->removeFromSuperview();  // editing ends with the window
  EXPECT_FALSE(other->isEditing());
  EXPECT_FALSE(Keyboard::shared().isVisible());
}

// A screen that goes while one of its fields is first responder: the window
// forgets the field, so the next field's focus does not reach a freed one.
TEST_F(TextInputTest, RemovingTheContainerOfTheFirstResponderLetsTheWindowForgetIt) {
  auto screen = View::create(Rect(0, 0, 320, 480));
  auto inner = TextField::create(Rect(10, 10, 300, 31));
  screen->addSubview(inner);
  window->addSubview(screen);
  ASSERT_TRUE(inner->becomeFirstResponder());
  screen->removeFromSuperview();
  EXPECT_EQ(window->firstResponder(), nullptr);
  inner.reset();
  screen.reset();
  ASSERT_TRUE(field->becomeFirstResponder());
  EXPECT_EQ(window->firstResponder(), field.get());
}

TEST_F(TextInputTest, SecureEntryShowsBulletsAndOffersNoCopy) {
  field->traits().secureTextEntry = true;
  field->becomeFirstResponder();
  driver->type("pw1");
  EXPECT_EQ(field->text(), "pw1");
  EXPECT_EQ(driver->visibleTexts(), std::vector<std::string>{"\u2022\u2022\u2022"});
  field->selectAll(nullptr);
  EXPECT_FALSE(field->canPerformAction(EditAction::Copy, nullptr));
}

TEST_F(TextInputTest, PasteIsOneChangeAndTheMenuCopies) {
  field->becomeFirstResponder();
  driver->type("ab");
  delegate->log.clear();
  ASSERT_TRUE(driver->paste("cde"));
  EXPECT_EQ(delegate->log, (std::vector<std::string>{"change 2,0 'cde'"}));
  EXPECT_EQ(field->text(), "abcde");

  auto& menu = MenuController::shared();
  field->selectAll(nullptr);
  menu.setTargetRect(field->bounds(), field);
  menu.setMenuVisible(true);
  EXPECT_TRUE(menu.isMenuVisible());
  EXPECT_EQ(menu.items(), (std::vector<std::string>{"Cut", "Copy", "Paste"}));
  EXPECT_TRUE(menu.performItem("Copy"));
  EXPECT_FALSE(menu.isMenuVisible());
  EXPECT_EQ(Pasteboard::general().string(), "abcde");
  // Nothing to offer: the menu stays hidden.
  field->resignFirstResponder();
  menu.setMenuVisible(true);
  EXPECT_FALSE(menu.isMenuVisible());
  menu.resetForTesting();
}

TEST_F(TextInputTest, ClearButtonAsksTheDelegate) {
  field->setClearButtonMode(TextFieldViewMode::WhileEditing);
  field->setText("abc");
  EXPECT_FALSE(field->showsClearButton());
  field->becomeFirstResponder();
  EXPECT_TRUE(field->showsClearButton());
  Rect clear = field->convertRectTo(field->clearButtonRectForBounds(field->bounds()), nullptr);
  driver->tap(clear.center());
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(posted.back(), kTextFieldTextDidChangeNotification);
}

class NoteDelegate : public TextViewDelegate {
 public:
  bool shouldChangeText(TextView& tv, TextRange, const std::string& s) override {
    if (s == "\n" && sendOnReturn) {
      sent.push_back(tv.text());
      tv.setText({});
      return false;
    }
    return true;
  }
  void textViewDidChange(TextView&) override { ++changes; }
  bool sendOnReturn = false;
  std::vector<std::string> sent;
  int changes = 0;
};

TEST_F(TextInputTest, TextViewReturnTypesALineBreakUnlessRefused) {
  auto tv = TextView::create(Rect(10, 100, 300, 80));
  auto d = std::make_shared<NoteDelegate>();
  tv->setDelegate(d);
  window->addSubview(tv);
  driver->tap(*tv);
  ASSERT_TRUE(tv->isFirstResponder());
  driver->type("one");
  driver->pressReturn();
  driver->type("two");
  EXPECT_EQ(tv->text(), "one\ntwo");
  EXPECT_EQ(d->changes, 7);
  EXPECT_EQ(std::count(posted.begin(), posted.end(), kTextViewTextDidChangeNotification), 7);
  d->sendOnReturn = true;
  driver->pressReturn();
  EXPECT_EQ(d->sent, std::vector<std::string>{"one\ntwo"});
  EXPECT_EQ(tv->text(), "");
  // Many lines grow the content and keep the caret line in view.
  d->sendOnReturn = false;
  driver->type("a\nb\nc\nd\ne\nf\ng");
  EXPECT_GT(tv->contentSize().height, 80);
  EXPECT_GT(tv->contentOffset().y, 0);
}

// Listens for the keyboard and keeps the frame in its own coordinates.
class KeyboardWatcher : public ViewController {
 public:
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }
  void viewDidLoad() override {
    auto& center = fnd::NotificationCenter::defaultCenter();
    handle = fnd::ObserverHandle(center, center.addObserver(kKeyboardWillShowNotification, nullptr,
                                                            [this](const fnd::Notification& n) {
      seen = view()->convertRectFrom(KeyboardInfo::of(n)->endFrame, nullptr);
    }));
    input = TextField::create(Rect(10, 10, 200, 31));
    view()->addSubview(input);
  }
  fnd::ObserverHandle handle;
  std::shared_ptr<TextField> input;
  Rect seen;
};

TEST_F(TextInputTest, WillShowCarriesTheIdiomsFramesInWindowCoordinates) {
  struct Case {
    bool pad;
    DeviceOrientation device;
    Size keyboard;   // in the interface's own orientation
    Rect window;     // the end frame in window (portrait screen) coordinates
  } cases[] = {
      {false, DeviceOrientation::Portrait, {320, 216}, Rect(0, 264, 320, 216)},
      {false, DeviceOrientation::LandscapeLeft, {480, 162}, Rect(158, 0, 162, 480)},
      {true, DeviceOrientation::Portrait, {768, 264}, Rect(0, 760, 768, 264)},
      {true, DeviceOrientation::LandscapeRight, {1024, 352}, Rect(0, 0, 352, 1024)},
  };
  for (const Case& c : cases) {
    Application::shared().resetForTesting();
    Device::current().setProfile(c.pad ? DeviceProfile::tablet() : DeviceProfile::phone());
    auto w = Window::create();
    w->makeKeyAndVisible();
    TestDriver d(w, clock);
    auto vc = std::make_shared<KeyboardWatcher>();
    w->setRootViewController(vc);
    d.rotate(c.device);
    endFrames.clear();
    ASSERT_TRUE(vc->input->becomeFirstResponder());
    ASSERT_EQ(endFrames.size(), 1u);
    EXPECT_EQ(endFrames[0], c.window);
    // The listening view sees the keyboard along its own bottom edge.
    Rect local = vc->seen;
    EXPECT_NEAR(local.width(), c.keyboard.width, 1e-9);
    EXPECT_NEAR(local.height(), c.keyboard.height, 1e-9);
    EXPECT_NEAR(local.maxY(), vc->view()->bounds().maxY(), 1e-9);
    vc->input->resignFirstResponder();
  }
}

}  // namespace
}  // namespace ui
