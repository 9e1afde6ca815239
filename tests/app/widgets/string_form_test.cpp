// The single-value form: Save follows the field's content, Save and Cancel
// reach the delegate, a phone number gets the phone pad.
#include "widgets/string_form_view_controller.h"

#include <gtest/gtest.h>

#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui_fixture.h"

namespace widgets {
namespace {

struct FormOwner : VLStringFormViewControllerDelegate {
  void stringFormSaveValue(VLStringFormViewController&, const std::string& value) override { saved.push_back(value); }
  void stringFormCancelWithAnimation(VLStringFormViewController&, bool animated) override {
    // An animated cancel adds 2 and a plain one adds 1, so after a single cancel the sum tells
    // which kind it was.
    cancelled += animated ? 2 : 1;
  }
  std::vector<std::string> saved;
  int cancelled = 0;
};

class StringFormTest : public ui::testing::UiFixture {
 protected:
  // The form gets its settings before it enters the window. It is given the address of owner, so
  // owner has to exist for as long as the form may call its delegate.
  std::shared_ptr<VLStringFormViewController> open(bool phone, bool allowEmpty) {
    auto form = VLStringFormViewController::initWithTitleDelegate("Add SMS", &owner);
    form->setPlaceholder("SMS Number");
    form->setPhoneNumber(phone);
    form->setAllowsEmptyValue(allowEmpty);
    window->setRootViewController(ui::NavigationController::create(form));
    driver->runUntilIdle();
    return form;
  }
  // This body runs before the members are destroyed, so the window drops its hold on the form
  // while owner still exists.
  ~StringFormTest() override { window->setRootViewController(nullptr); }
  FormOwner owner;
};

TEST_F(StringFormTest, SaveFollowsTheFieldAndReportsTheValue) {
  auto form = open(true, false);
  auto save = form->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(save);
  EXPECT_EQ(save->systemItem(), ui::SystemItem::Save);
  EXPECT_FALSE(save->isEnabled());
  EXPECT_TRUE(form->textField()->isFirstResponder());
  EXPECT_EQ(form->textField()->traits().keyboardType, ui::KeyboardType::PhonePad);
  EXPECT_EQ(form->textField()->placeholder(), "SMS Number");
  // The field leaves 19 points free on each side of the 320 point width: 19 + 282 + 19.
  EXPECT_EQ(form->textField()->frame(), ui::Rect(19, 64, 320 - 38, 44));
  driver->type("4");
  EXPECT_TRUE(save->isEnabled());
  // Deleting the only character empties the field, which has to turn Save off again; it also makes
  // 415 the whole value after the next typing.
  driver->deleteBackward();
  EXPECT_FALSE(save->isEnabled());
  driver->type("415");
  EXPECT_TRUE(save->sendAction());
  EXPECT_EQ(owner.saved, std::vector<std::string>{"415"});
  EXPECT_TRUE(form->navigationItem()->leftBarButtonItem()->sendAction());
  EXPECT_EQ(owner.cancelled, 2);  // animated
}

TEST_F(StringFormTest, WithEmptyValuesAllowedSaveStaysOn) {
  auto form = open(false, true);
  EXPECT_TRUE(form->navigationItem()->rightBarButtonItem()->isEnabled());
  EXPECT_EQ(form->textField()->traits().keyboardType, ui::KeyboardType::Default);
}

}  // namespace
}  // namespace widgets
