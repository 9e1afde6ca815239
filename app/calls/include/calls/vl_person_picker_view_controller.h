// The person picker over the device address book: the people who have
// phone numbers, then the numbers of the person chosen. Its delegate decides
// whether a choice continues; Cancel ends it. Main thread; made with create().
#pragma once

#include <memory>
#include <vector>

#include "ab/address_book.h"
#include "ui/navigation_controller.h"
#include "ui/table_view_controller.h"

namespace calls {

class VLPersonPickerViewController;

class VLPersonPickerDelegate {
 public:
  virtual ~VLPersonPickerDelegate() = default;
  virtual void personPickerDidCancel(VLPersonPickerViewController& picker) = 0;
  // True shows the person's numbers.
  virtual bool shouldContinueAfterSelectingPerson(VLPersonPickerViewController& picker, const ab::Person& person) = 0;
  // `identifier` is the number's index in the person's phones; true would
  // run the picker's default action (none here).
  virtual bool shouldContinueAfterSelectingPhone(VLPersonPickerViewController& picker, const ab::Person& person,
                                                 size_t identifier) = 0;
};

class VLPersonPickerViewController : public ui::NavigationController {
 public:
  // The people of the book (null: none) who have at least one number.
  static std::shared_ptr<VLPersonPickerViewController> create(const std::shared_ptr<ab::AddressBook>& book,
                                                              std::weak_ptr<VLPersonPickerDelegate> delegate);
  VLPersonPickerViewController() = default;

  std::shared_ptr<VLPersonPickerDelegate> peoplePickerDelegate() const { return delegate_.lock(); }
  const std::vector<ab::Person>& people() const { return people_; }

  void cancel();
  void selectPerson(size_t index);
  void selectPhone(const ab::Person& person, size_t identifier);

 private:
  std::vector<ab::Person> people_;
  std::weak_ptr<VLPersonPickerDelegate> delegate_;
};

// "First Last", or the first number when the person has no name.
std::string personPickerName(const ab::Person& person);

}  // namespace calls
