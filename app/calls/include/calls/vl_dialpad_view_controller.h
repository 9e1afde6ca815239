// The dialpad: a phone number typed with the keypad (starting from "+1"),
// a clear button that keeps deleting while held, the account's balance on a
// button that explains it, a Call button that places a paid call, and a
// phone-book button that picks a number from the device's address book.
// Main thread; made with create().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calls/keypad_view_controller.h"
#include "calls/vl_calls_tab_seams.h"
#include "calls/vl_person_picker_view_controller.h"
#include "fnd/clock.h"
#include "fnd/notification.h"
#include "ui/button.h"
#include "ui/text_field.h"

namespace fnd {
class Timer;
}

namespace calls {

inline constexpr const char* kDefaultInputDisplay = "+1";
// The clear button's tag.
inline constexpr int kDialpadClearButtonTag = 1013;
// The clear button repeats its deletion this often while held.
inline constexpr fnd::Ms kClearButtonRepeat{100};
// A number picked from the address book is called this long after the picker goes.
inline constexpr fnd::Ms kPickedNumberCallDelay{1500};
// The keypad's place under the number field.
inline constexpr double kDialpadKeypadWidth = 320;
inline constexpr double kDialpadKeypadHeight = 244;

class VLDialpadViewController : public ui::ViewController,
                                public VLKeypadViewControllerDelegate,
                                public ui::TextFieldDelegate,
                                public VLPersonPickerDelegate {
 public:
  static std::shared_ptr<VLDialpadViewController> create(VLCallsTabSeams seams);
  explicit VLDialpadViewController(VLCallsTabSeams seams);
  ~VLDialpadViewController() override;

  const std::string& phoneNumber() const { return phoneNumber_; }
  // Shows the number in the field.
  void setPhoneNumber(std::string number);
  static std::string defaultInputDisplay() { return kDefaultInputDisplay; }

  const std::shared_ptr<VLKeypadViewController>& keypadViewController() const { return keypad_; }
  const std::shared_ptr<ui::TextField>& phoneNumberField() const { return phoneNumberField_; }
  const std::shared_ptr<ui::Button>& clearButton() const { return clearButton_; }
  const std::shared_ptr<ui::Button>& balanceButton() const { return balanceButton_; }
  const std::shared_ptr<ui::Button>& callButton() const { return callButton_; }
  bool clearButtonPressed() const { return clearButtonPressed_; }
  const std::shared_ptr<VLPersonPickerViewController>& personPicker() const { return picker_; }

  // ---- the keypad ----
  void keyPressed(int key) override;
  void keyPressLong(int key) override;

  // ---- buttons ----
  void dialpadButtonPressed(ui::Control& sender);
  void clearButtonForEvent(ui::Control& sender, const ui::Event* event);
  void clearButtonTimer();
  void clearNumber();
  void placeCall();
  void checkBalance();
  void showContacts();
  // Normalises the number and, when it is one, calls it as a paid call.
  void callPhoneNumber(const std::string& text);
  void handleLogout();
  void balanceChanged();

  bool textFieldShouldBeginEditing(ui::TextField& field) override;

  // ---- the person picker ----
  void personPickerDidCancel(VLPersonPickerViewController& picker) override;
  bool shouldContinueAfterSelectingPerson(VLPersonPickerViewController& picker, const ab::Person& person) override;
  bool shouldContinueAfterSelectingPhone(VLPersonPickerViewController& picker, const ab::Person& person,
                                         size_t identifier) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void stopObservingBalance();
  void dismissPicker();

  VLCallsTabSeams seams_;
  std::string phoneNumber_;
  std::shared_ptr<VLKeypadViewController> keypad_;
  std::shared_ptr<ui::TextField> phoneNumberField_;
  std::shared_ptr<ui::Button> clearButton_;
  std::shared_ptr<ui::Button> balanceButton_;
  std::shared_ptr<ui::Button> callButton_;
  bool clearButtonPressed_ = false;
  std::shared_ptr<fnd::Timer> clearTimer_;
  std::shared_ptr<fnd::Timer> pickedCallTimer_;
  std::shared_ptr<VLPersonPickerViewController> picker_;
  std::weak_ptr<KMediaAccount> observedAccount_;
  uint64_t balanceToken_ = 0;
  fnd::ObserverHandle logoutObserver_;
};

}  // namespace calls
