/*
 * Fills the contact header from the current contact, using the callbacks in seams_, and keeps its
 * picture up to date from two display image notifications. setCurrentContact pushes name, status,
 * picture and availability into the view in one pass. The notification handlers touch only the
 * picture, and only when the notification's object matches an account of the current contact.
 * Construction goes through create, because start needs an object already owned by a shared_ptr.
 */
#include "contacts/vl_contact_header_view_controller.h"

#include "display_image_observers.h"

#include "messaging/vl_backend_display_images.h"

namespace contacts {

std::shared_ptr<VLContactHeaderViewController> VLContactHeaderViewController::create(VLContactScreenSeams seams,
                                                                                     bool showContactImage) {
  auto controller = std::make_shared<VLContactHeaderViewController>(std::move(seams), showContactImage);
  controller->start();
  return controller;
}

VLContactHeaderViewController::VLContactHeaderViewController(VLContactScreenSeams seams, bool showContactImage)
    : seams_(std::move(seams)), showsContactImage_(showContactImage) {}

VLContactHeaderViewController::~VLContactHeaderViewController() = default;

void VLContactHeaderViewController::start() {
  // shared_from_this works only once a shared_ptr owns the controller, so this can't move into the
  // constructor. The handlers get a weak pointer, so observing doesn't by itself keep the
  // controller alive.
  std::weak_ptr<VLContactHeaderViewController> weak =
      std::static_pointer_cast<VLContactHeaderViewController>(shared_from_this());
  // Both are posted on the main thread.
  observeDisplayImages(observers_, whileAlive(weak, &VLContactHeaderViewController::displayImageChanged),
                       whileAlive(weak, &VLContactHeaderViewController::displayImageUpdate));
}

std::shared_ptr<VLContactHeaderView> VLContactHeaderViewController::headerView() {
  return std::static_pointer_cast<VLContactHeaderView>(view());
}

void VLContactHeaderViewController::loadView() {
  auto header = VLContactHeaderView::create({0, 20, 320, 0}, showsContactImage_);
  header->setShowsSeparatorBar(showsSeparatorBar_);
  if (showsContactImage_) {
    // The well exists only when images are shown, so the other methods test contactImageView_ for
    // null before using it.
    contactImageView_ = VLDisplayImageWell::create({6, 10, 72, 72});
    header->addSubview(contactImageView_);
  }
  setView(header);
}

void VLContactHeaderViewController::setCurrentContact(model::VLContactPtr contact) {
  // Setting the same pointer again does nothing, even if the contact's details have changed since.
  if (contact == currentContact_) return;
  currentContact_ = std::move(contact);
  // Null leaves the header's content as it was, but from here on isAccountOfCurrentContact returns
  // false and picture notifications are ignored.
  if (!currentContact_) return;
  auto header = headerView();
  header->setNameText(currentContact_->displayName());
  header->setStatusMessage(seams_.statusMessageForContact ? seams_.statusMessageForContact(currentContact_) : nullptr);
  if (contactImageView_) contactImageView_->setImage(seams_.iconForContact ? seams_.iconForContact(currentContact_) : ui::Image());
  model::VLIdentityPtr me = seams_.messengerMe ? seams_.messengerMe() : nullptr;
  model::VLContactPtr self = me && seams_.contactWithIdentity ? seams_.contactWithIdentity(me) : nullptr;
  // The user's own contact may be a different object from the current one, so equality counts as
  // well as identity. Own availability then comes from selfAvailabilityState; a missing callback
  // leaves 0.
  const bool isSelf = self && (self == currentContact_ || self->isEqual(*currentContact_));
  int32_t availability = 0;
  if (isSelf) {
    availability = seams_.selfAvailabilityState ? seams_.selfAvailabilityState() : 0;
  } else if (seams_.availabilityForContact) {
    availability = seams_.availabilityForContact(currentContact_);
  }
  header->setAvailability(availability);
  // Needed because setStatusMessage returns without requesting a layout when there is neither a
  // message nor a bubble.
  header->setNeedsLayout();
  header->layoutIfNeeded();
}

void VLContactHeaderViewController::setImageShowsEditable(bool editable) {
  // Called for its side effect: loadView creates the well that the next line tests.
  view();
  if (!contactImageView_) return;
  contactImageView_->setShowsAsEditable(editable);
  contactImageView_->setEnabled(editable);
}

bool VLContactHeaderViewController::isAccountOfCurrentContact(const fnd::ObjectPtr& object) const {
  if (!currentContact_ || !object) return false;
  for (const auto& account : currentContact_->IMAccounts()) {
    if (account && account->isEqual(*object)) return true;
  }
  return false;
}

void VLContactHeaderViewController::displayImageChanged(const fnd::Notification& note) {
  if (!contactImageView_ || !isAccountOfCurrentContact(note.object)) return;
  const fnd::Value* value = note.userInfo.find("image");
  auto carried = value ? value->asObjectOf<messaging::VLImageObject>() : nullptr;
  // Without a usable image in the notification, the default picture replaces the one on show.
  contactImageView_->setImage(carried && carried->image ? carried->image
                                                        : ui::Image::named("default_display_image.png"));
}

void VLContactHeaderViewController::displayImageUpdate(const fnd::Notification& note) {
  if (!contactImageView_ || !isAccountOfCurrentContact(note.object)) return;
  ui::Image icon = seams_.iconForContact ? seams_.iconForContact(currentContact_) : ui::Image();
  // Unlike displayImageChanged, an empty icon here leaves the present picture in place.
  if (icon) contactImageView_->setImage(icon);
}

}  // namespace contacts
