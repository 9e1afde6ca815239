/*
 * Lets the user choose a person and then one of that person's phone numbers, as two table lists on
 * a navigation stack. Both levels use the same list class, which differs by whether it holds a
 * person. A tapped row goes from the list to the picker by index, and the picker asks its
 * delegate, which decides whether to go deeper and what to do with a number. The picker does not
 * dismiss itself; that is left to the delegate, on cancel as well as on a choice.
 */
#include "calls/vl_person_picker_view_controller.h"

#include "fnd/bundle.h"
#include "ui/table_view_cell.h"

namespace calls {

namespace {

// One list of the picker: the people, or one person's numbers.
class PersonPickerList : public ui::TableViewController {
 public:
  // With a person the list shows that person's numbers, without one it shows the picker's people.
  // The picker is held weakly because it keeps its lists on its stack, and a strong pointer back
  // would keep both alive forever.
  PersonPickerList(std::weak_ptr<VLPersonPickerViewController> picker, std::optional<ab::Person> person)
      : picker_(std::move(picker)), person_(std::move(person)) {}

  int numberOfRows(ui::TableView&, int) override {
    if (person_) return static_cast<int>(person_->phones.entries().size());
    auto picker = picker_.lock();
    return picker ? static_cast<int>(picker->people().size()) : 0;
  }

  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override {
    // The two kinds of row have different cell styles, so each needs its own reuse identifier.
    const char* identifier = person_ ? "PersonPickerPhone" : "PersonPickerPerson";
    auto cell = tv.dequeueReusableCell(identifier);
    if (!cell) cell = ui::TableViewCell::create(person_ ? ui::CellStyle::Value2 : ui::CellStyle::Default, identifier);
    const size_t row = static_cast<size_t>(ip.row);
    if (person_) {
      const auto& entry = person_->phones.entries().at(row);
      cell->textLabel()->setText(ab::localizedLabel(entry.label));
      if (cell->detailTextLabel()) cell->detailTextLabel()->setText(entry.value);
    } else if (auto picker = picker_.lock()) {
      cell->textLabel()->setText(personPickerName(picker->people().at(row)));
    }
    return cell;
  }

  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override {
    tv.deselectRow(ip, true);
    // This strong reference keeps the picker alive through the call, even if the delegate drops
    // its own while handling the choice.
    auto picker = picker_.lock();
    if (!picker) return;
    if (person_)
      picker->selectPhone(*person_, static_cast<size_t>(ip.row));
    else
      picker->selectPerson(static_cast<size_t>(ip.row));
  }

 private:
  std::weak_ptr<VLPersonPickerViewController> picker_;
  std::optional<ab::Person> person_;
};

std::shared_ptr<PersonPickerList> makePickerList(const std::shared_ptr<VLPersonPickerViewController>& picker,
                                                 std::optional<ab::Person> person) {
  // The title has to be worked out before person is moved into the list.
  const std::string title = person ? personPickerName(*person) : fnd::localized("All Contacts");
  auto list = std::make_shared<PersonPickerList>(picker, std::move(person));
  list->setTitle(title);
  std::weak_ptr<VLPersonPickerViewController> weak = picker;
  auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"), ui::BarButtonItemStyle::Bordered);
  cancel->setTarget(std::weak_ptr<void>(picker), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->cancel();
  });
  list->navigationItem()->setRightBarButtonItem(cancel);
  return list;
}

}  // namespace

// Joins the names with a space when both exist: "Ann" and "Lee" give "Ann Lee", and a last name
// alone gives "Lee". With neither, the first phone number stands in; with no number either, the
// result is empty.
std::string personPickerName(const ab::Person& person) {
  std::string name = person.firstName;
  if (!person.lastName.empty()) name += (name.empty() ? "" : " ") + person.lastName;
  if (name.empty() && !person.phones.entries().empty()) name = person.phones.entries().front().value;
  return name;
}

std::shared_ptr<VLPersonPickerViewController> VLPersonPickerViewController::create(
    const std::shared_ptr<ab::AddressBook>& book, std::weak_ptr<VLPersonPickerDelegate> delegate) {
  auto picker = std::make_shared<VLPersonPickerViewController>();
  picker->delegate_ = std::move(delegate);
  if (book) {
    for (auto& person : book->allPeople()) {
      // People without a number are left out, so row numbers refer to people_ and not to the
      // address book.
      if (!person.phones.entries().empty()) picker->people_.push_back(std::move(person));
    }
  }
  picker->pushViewController(makePickerList(picker, std::nullopt), false);
  return picker;
}

void VLPersonPickerViewController::cancel() {
  if (auto delegate = delegate_.lock()) delegate->personPickerDidCancel(*this);
}

void VLPersonPickerViewController::selectPerson(size_t index) {
  // An index past the end is ignored.
  if (index >= people_.size()) return;
  // A copy, which the pushed list then owns for itself.
  const ab::Person person = people_[index];
  auto delegate = delegate_.lock();
  if (delegate && delegate->shouldContinueAfterSelectingPerson(*this, person)) {
    auto self = std::static_pointer_cast<VLPersonPickerViewController>(shared_from_this());
    pushViewController(makePickerList(self, person), true);
  }
}

void VLPersonPickerViewController::selectPhone(const ab::Person& person, size_t identifier) {
  if (identifier >= person.phones.entries().size()) return;
  // The picker has no default action for a number: a true answer changes nothing.
  if (auto delegate = delegate_.lock()) (void)delegate->shouldContinueAfterSelectingPhone(*this, person, identifier);
}

}  // namespace calls
