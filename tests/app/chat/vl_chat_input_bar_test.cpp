// The input bar: the SMS byte limit and its counter, growing with the text,
// the Send key, the network button, rotation; and the bar's three counters
// as a person sees them (UI_UPDATE_REFERENCE rewrites the reference).
#include "chat/vl_chat_input_bar.h"

#include <gtest/gtest.h>

#include "source_tree.h"
#include "ui_fixture.h"

namespace chat {
namespace {

// Types, pastes and taps on a real input bar and checks its text, counter, frame and focus. This
// delegate records what the bar asks of its screen, and it must empty the bar on a send because
// the tests expect the text to be gone afterwards. A test usually chooses the networks or opens
// the input first, then acts through the driver, then reads the bar and these records. The bar
// starts at the bottom of a window 480 high, which the expected frames rely on.
struct BarScreen : VLChatInputBarDelegate {
  void inputBarDidChangeSelectedNetwork(VLChatInputBar&, uint32_t network) override { networks.push_back(network); }
  void addSmsNumber() override { ++smsNumberAsked; }
  bool textInputShouldEndEditing(ui::View*) override { return true; }
  // Sends and empties the bar, as the conversation screen does.
  void performSend(VLChatInputBar& bar) override {
    sent.push_back(bar.text());
    bar.setText("");
  }
  std::vector<uint32_t> networks;
  int smsNumberAsked = 0;
  std::vector<std::string> sent;
};

class InputBarTest : public ui::testing::UiFixture {
 protected:
  InputBarTest() {
    // The page sits between the window and the bar so that the snapshot test can colour it and
    // fill it with bars of its own.
    page = ui::View::create(window->bounds());
    window->addSubview(page);
    bar = VLChatInputBar::create({0, 480 - 64, 320, 64});
    bar->setDelegate(&screen);
    page->addSubview(bar);
  }
  // Makes both networks active with the messenger as the partner's own, and leaves only the choice
  // between them to the test.
  void offerSMS(uint32_t selected) {
    bar->setActiveNetworks(kVLChatNetworkKorvi | kVLChatNetworkSMS);
    bar->setRemoteNetwork(kVLChatNetworkKorvi);
    bar->setSelectedNetwork(selected);
  }
  // Repeats a string rather than a char because "é" takes two bytes in UTF-8 and would not fit in
  // one.
  static std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }

  BarScreen screen;
  std::shared_ptr<ui::View> page;
  std::shared_ptr<VLChatInputBar> bar;
};

TEST_F(InputBarTest, OnSMSTypingStopsAt140BytesAndTheCounterChangesColour) {
  offerSMS(kVLChatNetworkSMS);
  auto counter = bar->smsTextCounter();
  EXPECT_FALSE(counter->isHidden());
  EXPECT_EQ(counter->count(), 140);
  bar->openTextInput();
  // 71 letters would be 142 bytes, so the last one is refused. A limit that counted letters would
  // let them all in.
  ASSERT_TRUE(driver->type(repeat("é", 71)));
  EXPECT_EQ(bar->text(), repeat("é", 70));  // two bytes each: 140 bytes
  EXPECT_EQ(counter->count(), 0);
  // Compares addresses, so it checks which of the three backgrounds is in use, not how it looks.
  // Images that failed to load would pass this too, which is why the test ends by checking that
  // all three exist.
  EXPECT_EQ(&counter->currentBackground(), &counter->criticalBackground());
  // 21 left: plain; 20 left: yellow.
  bar->setText(repeat("a", 119));
  EXPECT_EQ(counter->count(), 21);
  EXPECT_EQ(&counter->currentBackground(), &counter->safeBackground());
  bar->setText(repeat("a", 120));
  EXPECT_EQ(counter->count(), 20);
  EXPECT_EQ(&counter->currentBackground(), &counter->warningBackground());
  EXPECT_TRUE(counter->safeBackground() && counter->warningBackground() && counter->criticalBackground());
}

TEST_F(InputBarTest, TheMessengerNetworkTakesLongTextAndSMSThenRefusesMore) {
  offerSMS(kVLChatNetworkKorvi);
  auto counter = bar->smsTextCounter();
  EXPECT_TRUE(counter->isHidden());
  bar->openTextInput();
  // Lifted above the keyboard, as the conversation screen lifts it.
  bar->setFrame({0, 480 - 216 - 64, 320, 64});
  ASSERT_TRUE(driver->type(repeat("x", 150)));
  EXPECT_EQ(bar->text().size(), 150u);
  // The count goes on while the counter is hidden: 140 - 150 = -10. Switching to SMS then shows
  // that number at once and keeps the whole text.
  EXPECT_EQ(counter->count(), -10);
  driver->tap(*bar->networkButton());
  EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkSMS);
  EXPECT_EQ(screen.networks, std::vector<uint32_t>{kVLChatNetworkSMS});
  EXPECT_FALSE(counter->isHidden());
  EXPECT_EQ(counter->count(), -10);
  EXPECT_EQ(&counter->currentBackground(), &counter->criticalBackground());
  EXPECT_EQ(bar->networkButton()->accessibilityValue(), "SMS");
  // The driver's answer is not asserted here, because this key is meant to be refused.
  driver->type("y");
  EXPECT_EQ(bar->text().size(), 150u);
  // Deleting is a change that ends shorter: still over the limit, refused too.
  driver->tap(*bar->networkButton());
  EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkKorvi);
  EXPECT_EQ(bar->networkButton()->accessibilityValue(), "Korvi! Network");
}

TEST_F(InputBarTest, TheBarGrowsWithItsTextUpTo200ThenScrollsAndShrinksBack) {
  bar->openTextInput();
  EXPECT_EQ(bar->frame().height(), 64);
  // The bottom edge is the fixed point: the bar grows upwards and shrinks back down, so maxY must
  // stay the same at each size.
  const double bottom = bar->frame().maxY();
  driver->type(repeat("word ", 30));
  const double grown = bar->frame().height();
  EXPECT_GT(grown, 64);
  EXPECT_LT(grown, 200);
  EXPECT_EQ(bar->frame().maxY(), bottom);
  // While the bar can still grow, its text view is 36 taller than the bar and does not scroll. At
  // the cap of 200 the text view stops at 214 and scrolling takes over.
  EXPECT_DOUBLE_EQ(bar->textInput()->frame().height(), grown + 36);
  EXPECT_FALSE(bar->textInput()->isScrollEnabled());
  driver->type(repeat("word ", 150));
  EXPECT_EQ(bar->frame().height(), 200);
  EXPECT_EQ(bar->textInput()->frame().height(), 214);
  EXPECT_TRUE(bar->textInput()->isScrollEnabled());
  EXPECT_EQ(bar->frame().maxY(), bottom);
  // size() counts bytes, which equals the number of deletions needed only because the text is
  // plain ASCII.
  driver->deleteBackward(static_cast<int>(bar->text().size()));
  EXPECT_EQ(bar->text(), "");
  EXPECT_EQ(bar->frame().height(), 64);
  EXPECT_EQ(bar->frame().maxY(), bottom);
}

TEST_F(InputBarTest, TheSendKeySendsAndEmptiesTheInput) {
  bar->openTextInput();
  driver->type("hello");
  driver->pressReturn();
  EXPECT_EQ(screen.sent, std::vector<std::string>{"hello"});
  EXPECT_EQ(bar->text(), "");
  // Spaces alone reach the screen, which decides.
  driver->type("   ");
  driver->pressReturn();
  EXPECT_EQ(screen.sent.back(), "   ");
  // A pasted text with line breaks goes at once without its first one.
  driver->paste("one\ntwo\nthree");
  EXPECT_EQ(screen.sent.back(), "onetwo\nthree");
  EXPECT_EQ(bar->text(), "");
}

TEST_F(InputBarTest, TheNetworkButtonOffersSMSOnlyWhenThereIsSomethingToSwitchTo) {
  // Only the messenger network: nothing to switch to.
  bar->setupForActiveNetworks();
  EXPECT_FALSE(bar->networkButton()->isEnabled());
  // Offered anyway: a tap asks the screen for a number instead of switching.
  bar->setAlwaysShowSMSNetwork(true);
  // Setup is run again so that the button's state is worked out with the new flag in place.
  bar->setupForActiveNetworks();
  EXPECT_TRUE(bar->networkButton()->isEnabled());
  driver->tap(*bar->networkButton());
  EXPECT_EQ(screen.smsNumberAsked, 1);
  EXPECT_EQ(bar->selectedNetwork(), kVLChatNetworkKorvi);
  EXPECT_TRUE(screen.networks.empty());
  // SMS that is merely offered does not count as active, which is why the tap asks for a number
  // and leaves the selection alone.
  EXPECT_EQ(bar->numberOfActiveNetworks(), 1);
}

TEST_F(InputBarTest, RotationSwapsTheInputsAndTheBarsHeight) {
  // Before a keyboard has appeared, the rectangle carries only its size, at the origin. Once it
  // has, the top is 480 - 216 = 264.
  EXPECT_EQ(bar->keyboardRect(), ui::Rect(0, 0, 320, 216));  // before any keyboard
  bar->openTextInput();
  driver->type("kept across");
  EXPECT_EQ(bar->keyboardRect(), ui::Rect(0, 480 - 216, 320, 216));  // where the keyboard came
  // The return value is the change in height, -25 here and +25 on the way back. The bottom edge
  // stays at 480, so the top moves to 441.
  EXPECT_DOUBLE_EQ(bar->didRotateToOrientation(3), 39 - 64);
  EXPECT_EQ(bar->frame(), ui::Rect(0, 480 - 39, 320, 39));
  EXPECT_TRUE(bar->textInput()->isHidden());
  EXPECT_FALSE(bar->horizontalTextInput()->isHidden());
  // The keyboard focus and the typed text must both pass to the other input, or the user would
  // lose their place when turning the phone.
  EXPECT_TRUE(bar->horizontalTextInput()->isFirstResponder());
  EXPECT_EQ(bar->text(), "kept across");
  EXPECT_EQ(bar->networkButton()->frame().y(), 0);
  EXPECT_EQ(bar->smsTextCounter()->frame().y(), 39 - 15);
  EXPECT_EQ(bar->keyboardRect(), ui::Rect(0, 0, 480, 162));
  // The field sends on return and empties.
  driver->pressReturn();
  EXPECT_EQ(screen.sent, std::vector<std::string>{"kept across"});
  EXPECT_EQ(bar->text(), "");
  EXPECT_DOUBLE_EQ(bar->didRotateToOrientation(1), 64 - 39);
  EXPECT_EQ(bar->frame(), ui::Rect(0, 480 - 64, 320, 64));
  EXPECT_EQ(bar->networkButton()->frame().y(), 13);
  EXPECT_TRUE(bar->textInput()->isFirstResponder());
}

TEST_F(InputBarTest, TheThreeCountersAsAPersonSeesThem) {
  // Takes the fixture's own bar off the page so that the picture holds only the four bars made
  // here.
  bar->removeFromSuperview();
  page->setBackgroundColor(ui::Color::rgb255(219, 226, 237));
  // Must stay at least 150 characters long and plain ASCII, or the cuts below would not give 15
  // left and 10 over.
  const std::string story =
      "Close to the limit of one text message the count turns yellow, and past it the count is red and below "
      "zero, and further typing is refused whatever is pressed on the keys";
  // 121 left (plain), 15 left (yellow), 10 over (red).
  const std::string texts[] = {"Plenty of room left", story.substr(0, 125), story.substr(0, 150)};
  double y = 20;
  for (const std::string& text : texts) {
    auto one = VLChatInputBar::create({0, y, 320, 64});
    page->addSubview(one);
    one->setActiveNetworks(kVLChatNetworkKorvi | kVLChatNetworkSMS);
    one->setSelectedNetwork(kVLChatNetworkSMS);
    // Set directly because typing would stop at 140 bytes and the third bar could never show a
    // count below zero.
    one->setText(text);
    one->setFrame({0, y, 320, 64});
    // Growing keeps the bottom edge in place, so the bar's top may have moved above y. The next
    // line puts it back at y with the new height, and y then moves on by that height and a gap of
    // 16, so the bars do not overlap.
    one->computeHeight(*one->textInput());
    one->setFrame({0, y, 320, one->frame().height()});
    y += one->frame().height() + 16;
  }
  // No networks are set on this bar, so it shows the state without a counter beside the three that
  // have one.
  auto plain = VLChatInputBar::create({0, y, 320, 64});
  page->addSubview(plain);
  plain->setText("On the messenger network");
  plain->setFrame({0, y, 320, 64});
  EXPECT_TRUE(plain->smsTextCounter()->isHidden());
  driver->runUntilIdle();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("input_bar_counters.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/input_bar_counters.png")));
}

}  // namespace
}  // namespace chat
