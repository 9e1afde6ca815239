// The dialpad: the number typed with the keypad from "+1", the held 0 that
// becomes a plus sign, the clear button that keeps deleting while held, the
// Call button, the balance button and its alerts, a number picked from the
// address book and called later, and the number reset at sign-out.
#include <gtest/gtest.h>

#include "calls/vl_dialpad_view_controller.h"
#include "fnd/notification.h"
#include "messaging/vl_backend_im_korvi.h"
#include "support/calls_tab_fixture.h"
#include "ui/table_view.h"

namespace calls {
namespace {

// Shows the dialpad straight in the window, without the call screen or a tab around it, so that
// taps and held touches reach its real buttons.
class DialpadTest : public calls_test::CallsTabFixture {
 protected:
  std::shared_ptr<VLDialpadViewController> showDialpad() {
    auto dialpad = VLDialpadViewController::create(seams());
    window->addSubview(dialpad->view());
    driver->advance(0.3);
    return dialpad;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the checks after a
  // press still run. ASSERT also needs the helper to return void.
  void press(const VLDialpadViewController& dialpad, int key) {
    ASSERT_TRUE(driver->tap(*dialpad.keypadViewController()->toneButton(key)));
  }
  // Gives the middle of the view as a point that the window's beginTouch() can take, for tests
  // that hold a finger down over a stretch of time.
  ui::Point centreOf(const ui::View& view) {
    const ui::Rect b = view.bounds();
    return view.convertPointTo({b.midX(), b.midY()}, nullptr);
  }
};

TEST_F(DialpadTest, KeysAppendToTheDefaultNumberAndAHeldZeroBecomesAPlus) {
  auto dialpad = showDialpad();
  EXPECT_EQ(dialpad->phoneNumber(), "+1");
  EXPECT_EQ(dialpad->phoneNumberField()->text(), "+1");
  press(*dialpad, 5);
  EXPECT_EQ(dialpad->phoneNumberField()->text(), "+15");
  ASSERT_TRUE(driver->longPress(*dialpad->keypadViewController()->toneButton(11), 1.2));
  // The plus stands in place of the 0 and does not follow it: "+15" becomes "+15+", not "+150+".
  EXPECT_EQ(dialpad->phoneNumber(), "+15+");
  EXPECT_EQ(dialpad->phoneNumberField()->text(), "+15+");
  // Buttons 10 and 12 type the star and the hash, on either side of the 0 on button 11.
  press(*dialpad, 10);
  press(*dialpad, 12);
  press(*dialpad, 9);
  EXPECT_EQ(dialpad->phoneNumber(), "+15+*#9");
  // Valid keys run from 1 to 12, so 0 and 13 are ignored. A typed 0 is key 11, not key 0.
  dialpad->keyPressed(0);
  dialpad->keyPressed(13);
  EXPECT_EQ(dialpad->phoneNumber(), "+15+*#9");

  // A long press of another key, or of 0 on an empty number, changes nothing.
  dialpad->keyPressLong(5);
  EXPECT_EQ(dialpad->phoneNumber(), "+15+*#9");
  dialpad->setPhoneNumber("");
  dialpad->keyPressLong(11);
  EXPECT_EQ(dialpad->phoneNumber(), "");
  // The number is typed only with the keypad.
  EXPECT_FALSE(dialpad->textFieldShouldBeginEditing(*dialpad->phoneNumberField()));
}

TEST_F(DialpadTest, CallPlacesAPaidCallUnlessTheNumberIsALoneSign) {
  auto dialpad = showDialpad();
  // None of these places a call, and the tap leaves the text as it was instead of resetting it.
  for (const char* lone : {"", "+", "*", "#"}) {
    dialpad->setPhoneNumber(lone);
    ASSERT_TRUE(driver->tap(*dialpad->callButton()));
    EXPECT_EQ(dialpad->phoneNumber(), lone);
  }
  EXPECT_TRUE(placed.empty());
  // The default "+1" is longer than a lone sign, so it is called as it stands.
  dialpad->setPhoneNumber("+1");
  ASSERT_TRUE(driver->tap(*dialpad->callButton()));
  dialpad->setPhoneNumber("+14085551212");
  ASSERT_TRUE(driver->tap(*dialpad->callButton()));
  EXPECT_EQ(placed, (std::vector<std::string>{"pstn +1", "pstn +14085551212"}));
  // After a call the number goes back to the default. The second call proves it, as its number
  // differed from "+1".
  EXPECT_EQ(dialpad->phoneNumber(), "+1");
  EXPECT_EQ(dialpad->callButton()->currentTitle(), "Call");
}

TEST_F(DialpadTest, HoldingClearKeepsDeletingUntilTheFingerLiftsWhereverItLifts) {
  auto dialpad = showDialpad();
  EXPECT_EQ(dialpad->clearButton()->tag(), kDialpadClearButtonTag);
  const std::string digits = "+1234567890123";
  struct Case {
    const char* name;
    bool liftOutside;
  };
  for (const Case& c : {Case{"inside", false}, Case{"outside", true}}) {
    dialpad->setPhoneNumber(digits);
    const int touch = window->beginTouch(centreOf(*dialpad->clearButton()));
    EXPECT_TRUE(dialpad->clearButtonPressed()) << c.name;
    // The first character goes when the finger lands, before any time passes: 14 characters become
    // 13.
    EXPECT_EQ(dialpad->phoneNumber().size(), digits.size() - 1) << c.name;
    driver->advance(0.5);
    // Half a second of holding removes five more, so 14 characters are down to 8.
    EXPECT_EQ(dialpad->phoneNumber().size(), digits.size() - 6) << c.name;
    // Dragging the finger off the button before lifting must end the deleting too, or it would go
    // on with no finger on the button.
    if (c.liftOutside) window->moveTouch(touch, {5, 5});
    window->endTouch(touch);
    EXPECT_FALSE(dialpad->clearButtonPressed()) << c.name;
    // At five deletions in half a second, one more second would clear the 8 characters left, so an
    // unchanged length shows that the repeat has stopped.
    driver->advance(1.0);
    EXPECT_EQ(dialpad->phoneNumber().size(), digits.size() - 6) << c.name;
  }
  // A held clear button stops at the empty number.
  dialpad->setPhoneNumber("+1");
  const int touch = window->beginTouch(centreOf(*dialpad->clearButton()));
  // Half a second is time for more deletions than the two characters of "+1" need, so the repeat
  // runs into the empty number.
  driver->advance(0.5);
  EXPECT_EQ(dialpad->phoneNumber(), "");
  window->endTouch(touch);
}

TEST_F(DialpadTest, TheBalanceButtonFollowsTheAccountAndExplainsTheBalance) {
  account = fundedAccount(0);
  auto dialpad = showDialpad();
  EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "$0.00");
  ASSERT_TRUE(driver->tap(*dialpad->balanceButton()));
  auto alert = driver->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), "You have no Korvi! Voice credit");
  EXPECT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  ASSERT_TRUE(driver->clickAlertButton("OK"));
  // Gives the first alert time to go away, so that the next one found is the one from the second
  // tap.
  driver->advance(0.5);

  account->setBalance(12.5);
  // The same dialpad takes up the new balance at once, without being rebuilt or the driver being
  // run.
  EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "$12.50");
  ASSERT_TRUE(driver->tap(*dialpad->balanceButton()));
  alert = driver->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), "Your Korvi! Voice credit:\n$12.50");
  ASSERT_TRUE(driver->clickAlertButton("OK"));
  driver->advance(0.5);

  // Invalidated at sign-out: the unknown balance again.
  account->invalidate();
  // A balance of 0 set after the invalidation does not bring back "$0.00": an invalid account
  // shows as unknown whatever its amount.
  account->setBalance(0);
  EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "-.--");
}

TEST_F(DialpadTest, WithoutAnAccountTheBalanceIsUnknownAndNone) {
  auto dialpad = showDialpad();
  EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "-.--");
  dialpad->checkBalance();
  ASSERT_TRUE(driver->alert());
  // The button tells an unknown balance from a zero one, but the alert does not: both give the "no
  // credit" message.
  EXPECT_EQ(driver->alert()->message(), "You have no Korvi! Voice credit");
}

TEST_F(DialpadTest, APickedNumberIsNormalisedAndCalledOneAndAHalfSecondsLater) {
  // Ann has no numbers and is left out of the picker, so row 0 is Bob and his row 1 is
  // "650-555-0000".
  writeBook({{"Ann", {}}, {"Bob", {"408 555 1212", "650-555-0000"}}, {"Carol", {"(212) 555-7777"}}});
  auto dialpad = showDialpad();
  dialpad->showContacts();
  auto picker = dialpad->personPicker();
  ASSERT_TRUE(picker);
  driver->advance(0.5);
  // Only people with numbers are offered.
  ASSERT_EQ(picker->people().size(), 2u);
  EXPECT_EQ(picker->people()[0].firstName, "Bob");
  auto people = std::dynamic_pointer_cast<ui::TableView>(picker->topViewController()->view());
  ASSERT_TRUE(people);
  ASSERT_TRUE(driver->selectRow(*people, 0, 0));
  driver->advance(0.5);
  auto numbers = std::dynamic_pointer_cast<ui::TableView>(picker->topViewController()->view());
  ASSERT_TRUE(numbers);
  // The numbers come in a table of their own on top of the list of people. Without this check the
  // next selection could land in the people table again.
  ASSERT_NE(numbers, people);
  ASSERT_TRUE(driver->selectRow(*numbers, 0, 1));
  // The picker is given up as soon as a number is chosen, well before the call goes out.
  EXPECT_EQ(dialpad->personPicker(), nullptr);
  // The two steps straddle the delay of one and a half seconds: nothing is placed at 1.4 seconds,
  // and the call is there at 1.6.
  driver->advance(1.4);
  EXPECT_TRUE(placed.empty());
  driver->advance(0.2);
  EXPECT_EQ(placed, (std::vector<std::string>{"pstn +16505550000"}));
  // The typed number is left as it was.
  EXPECT_EQ(dialpad->phoneNumber(), "+1");

  // Cancelling dismisses the picker and calls nobody.
  dialpad->showContacts();
  driver->advance(0.5);
  dialpad->personPicker()->cancel();
  EXPECT_EQ(dialpad->personPicker(), nullptr);
  // Waiting longer than the call delay shows that cancelling left no call pending; the one entry
  // is from the earlier pick.
  driver->advance(2);
  EXPECT_EQ(placed.size(), 1u);
  // A number that normalises to nothing is not called.
  dialpad->callPhoneNumber("   ");
  EXPECT_EQ(placed.size(), 1u);
}

TEST_F(DialpadTest, ThePickerIsPresentedFromTheSelectedTabAndNamesPeopleByNameOrNumber) {
  writeBook({{"", {"555 0101"}}});
  auto tab = std::make_shared<ui::ViewController>();
  window->setRootViewController(tab);
  auto s = seams();
  // With this callback set, the picker is presented by the screen it returns and not by the
  // dialpad, whose view is never put in the window here.
  s.selectedTabScreen = [tab] { return std::static_pointer_cast<ui::ViewController>(tab); };
  auto dialpad = VLDialpadViewController::create(s);
  dialpad->view();
  dialpad->showContacts();
  ASSERT_TRUE(dialpad->personPicker());
  EXPECT_EQ(tab->modalViewController(), dialpad->personPicker());
  // A person without a name is shown by the number, just as the address book has it and not
  // normalised.
  EXPECT_EQ(personPickerName(dialpad->personPicker()->people().at(0)), "555 0101");
  dialpad->personPicker()->cancel();
  driver->advance(0.5);
  EXPECT_EQ(tab->modalViewController(), nullptr);
}

TEST_F(DialpadTest, SignOutReturnsTheNumberToTheDefault) {
  auto dialpad = showDialpad();
  press(*dialpad, 7);
  EXPECT_EQ(dialpad->phoneNumber(), "+17");
  fnd::NotificationCenter::defaultCenter().post(messaging::kConnectorIMKorviDisconnected);
  // The reset happens while the notification is being posted, so the number and the field already
  // agree without the driver being run.
  EXPECT_EQ(dialpad->phoneNumber(), "+1");
  EXPECT_EQ(dialpad->phoneNumberField()->text(), "+1");

  // Unloaded, the dialpad lets go of its buttons and keypad.
  account = fundedAccount(3);
  auto other = showDialpad();
  other->unloadView();
  EXPECT_EQ(other->keypadViewController(), nullptr);
  EXPECT_EQ(other->clearButton(), nullptr);
  EXPECT_EQ(other->balanceButton(), nullptr);
}

TEST_F(DialpadTest, OnTheTabletTheFieldIsTallerAndTheButtonsMoveDownWithIt) {
  auto phone = showDialpad();
  // The phone's frames are copied before the profile changes, to serve as the base for the
  // tablet's: the field grows by 18, and the Call button and keypad start lower to make room.
  const ui::Rect phoneField = phone->phoneNumberField()->frame();
  const ui::Rect phoneCall = phone->callButton()->frame();
  EXPECT_EQ(phone->keypadViewController()->view()->frame(),
            ui::Rect(0, phoneField.maxY(), kDialpadKeypadWidth, kDialpadKeypadHeight));
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  auto tablet = VLDialpadViewController::create(seams());
  // Asking for the view builds the layout, so this has to come after the switch to the tablet
  // profile.
  tablet->view();
  const ui::Rect tabletField = tablet->phoneNumberField()->frame();
  EXPECT_DOUBLE_EQ(tabletField.height(), phoneField.height() + 18);
  EXPECT_DOUBLE_EQ(tablet->callButton()->frame().minY(), phoneCall.minY() + 18);
  EXPECT_DOUBLE_EQ(tablet->keypadViewController()->view()->frame().minY(), tabletField.maxY());
  // The current device is shared by the whole process, so the phone profile is put back for later
  // tests. The checks above use EXPECT, so a failed one does not skip this line.
  ui::Device::current().setProfile(ui::DeviceProfile::phone());
}

}  // namespace
}  // namespace calls
