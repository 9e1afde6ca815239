/*
 * Wraps the contact list and the add-contact screen in navigation controllers and runs the merge
 * chooser on top of the list's one. The shared controller is built on first request with the seams
 * set at that moment, so setSharedSeams has to come before it. While its view is on screen the
 * controller listens to the availability bar and turns the bar's mode into a logo flag, which is
 * common to the whole file and not kept per controller.
 */
#include "contacts/vl_contacts_table_view_controller.h"

#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contact_merge_view_controller.h"
#include "fnd/bundle.h"
#include "ui/tab_bar_controller.h"
#include "widgets/device_additions.h"

namespace contacts {

namespace {

constexpr int kAvailabilityBarModeEditing = 6;

// Whether the tablet bar may show the logo: not while the status is edited.
bool gLogoFlag = true;

std::shared_ptr<VLContactsNavigationController>& sharedNavigation() {
  static std::shared_ptr<VLContactsNavigationController> controller;
  return controller;
}

std::optional<VLContactScreenSeams>& listSeams() {
  // Empty means that nobody has set seams, and sharedSeams then falls back to the defaults.
  static std::optional<VLContactScreenSeams> seams;
  return seams;
}

}  // namespace

// A list that already exists took its own copy of the seams when it was created, so a later call
// does not change it.
void VLContactsNavigationController::setSharedSeams(VLContactScreenSeams seams) { listSeams() = std::move(seams); }

VLContactScreenSeams VLContactsNavigationController::sharedSeams() {
  return listSeams() ? *listSeams() : VLContactScreenSeams::defaultSeams();
}

std::shared_ptr<VLContactsNavigationController> VLContactsNavigationController::sharedController() {
  auto& shared = sharedNavigation();
  // Once built, the controller lives in the static pointer until resetShared. Use exists() to ask
  // for it without building it.
  if (!shared) {
    shared = create(VLContactsTableViewController::create(sharedSeams()));
  }
  return shared;
}

bool VLContactsNavigationController::exists() { return sharedNavigation() != nullptr; }

void VLContactsNavigationController::resetShared() {
  // Drops this file's hold on the controller and puts the logo flag back. The seams stay set, so
  // the next sharedController() is built with the same ones.
  sharedNavigation().reset();
  gLogoFlag = true;
}

std::shared_ptr<VLContactsNavigationController> VLContactsNavigationController::create(
    std::shared_ptr<VLContactsTableViewController> list) {
  // The list is passed on before it is moved into list_; the other way round the stack would be
  // created with a null root.
  auto controller = widgets::NavigationController::create<VLContactsNavigationController>(list);
  controller->list_ = std::move(list);
  controller->setTitle(fnd::localized("Contacts"));
  controller->tabBarItem().setImage(ui::Image::named("contact-default.png"));
  return controller;
}

std::shared_ptr<VLAddContactNavigationController> VLAddContactNavigationController::create(
    std::shared_ptr<VLContactDetailsViewController> details, model::VLContactPtr newContact) {
  auto controller = widgets::NavigationController::create<VLAddContactNavigationController>(details);
  controller->details_ = details;
  // Noted before the next line may fill newContact, since afterwards the pointer no longer tells a
  // contact the caller brought from one made here.
  const bool given = newContact != nullptr;
  if (!newContact && details && details->seams().addNewContact) newContact = details->seams().addNewContact();
  if (details) {
    details->setKeepsContactOnCancel(given);
    details->setCurrentContact(newContact);
  }
  return controller;
}

void VLContactsNavigationController::showMergeIntoNavigationControllerForContact(
    const model::VLContactPtr& contact, std::shared_ptr<VLContactDetailsViewController> details) {
  details_ = std::move(details);
  // The chooser keeps the callback and this controller presents the chooser, so a strong pointer
  // in it could keep both alive in a circle.
  std::weak_ptr<VLContactsNavigationController> weak =
      std::static_pointer_cast<VLContactsNavigationController>(shared_from_this());
  auto chooser = std::make_shared<VLContactChooserMergeIntoTableViewController>(
      list_ ? list_->seams() : sharedSeams(), [weak](const model::VLContactPtr& shown) {
        if (auto self = weak.lock()) self->hideMergeIntoNavigationControllerWithMergedContact(shown);
      });
  chooser->setCurrentContact(contact);
  presentModalViewController(widgets::NavigationController::create(chooser), true);
}

void VLContactsNavigationController::hideMergeIntoNavigationControllerWithMergedContact(
    const model::VLContactPtr& contact) {
  // The details screen gets the contact before the chooser starts to close, so it is already up to
  // date when it comes into view.
  if (details_) details_->setCurrentContact(contact);
  dismissModalViewController(true);
}

bool VLContactsNavigationController::logoFlag() { return gLogoFlag; }

bool VLContactsNavigationController::needsKorviLogo() const { return widgets::isPad() && gLogoFlag; }

void VLContactsNavigationController::availabilityBarChanged(int mode) {
  // Editing (mode 6) clears the flag and every other mode sets it again. The bar is refreshed
  // afterwards so that it can read the new value.
  gLogoFlag = mode != kAvailabilityBarModeEditing;
  updateNavigationBar();
}

void VLContactsNavigationController::availabilityBarChanged(const fnd::Notification&) {
  // The notification serves only as a signal; the mode is read from the list's own bar controller.
  // Without a list or controller the flag stays as it was.
  auto controller = list_ ? list_->availabilityBarController() : nullptr;
  if (controller) availabilityBarChanged(controller->mode());
}

void VLContactsNavigationController::viewWillAppear(bool animated) {
  auto tabs = tabBarController();
  // Pushed screens are dropped when the view appears while a tab other than the first is selected.
  // With the first tab selected, or with no tab bar, the stack is kept.
  if (tabs && tabs->selectedIndex() != 0) popToRootViewController(animated);
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLContactsNavigationController> weak =
      std::static_pointer_cast<VLContactsNavigationController>(shared_from_this());
  // Registered at each appearance and released in viewWillDisappear, so mode changes made while
  // the view is away do not come through this observer. The weak pointer keeps the registration
  // from holding the controller alive.
  barObserver_ = fnd::ObserverHandle(center, center.addObserver(widgets::kVLAvailabilityBarModeChanged, nullptr,
                                                                [weak](const fnd::Notification& n) {
                                                                  if (auto self = weak.lock()) self->availabilityBarChanged(n);
                                                                }));
  widgets::NavigationController::viewWillAppear(animated);
}

void VLContactsNavigationController::viewWillDisappear(bool animated) {
  barObserver_.reset();
  widgets::NavigationController::viewWillDisappear(animated);
}

}  // namespace contacts
