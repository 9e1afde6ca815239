// The controller of a contact's header: name, status message, availability
// and picture at the top of the contact's details, the picture kept current
// while display-image notifications arrive for the contact's messenger
// accounts. Main thread.
#pragma once

#include <memory>

#include "contacts/vl_contact_header_view.h"
#include "contacts/vl_contact_screen_seams.h"
#include "contacts/vl_display_image_well.h"
#include "fnd/notification.h"
#include "model/vl_contact.h"
#include "ui/view_controller.h"

namespace contacts {

class VLContactHeaderViewController : public ui::ViewController {
 public:
  // A header with the picture, observing the display-image notifications.
  static std::shared_ptr<VLContactHeaderViewController> create(VLContactScreenSeams seams,
                                                               bool showContactImage = true);
  VLContactHeaderViewController(VLContactScreenSeams seams, bool showContactImage);
  ~VLContactHeaderViewController() override;

  // Another contact fills the header (name, status, picture, availability:
  // the user's own for the signed-in user) and lays it out; the same
  // contact again changes nothing; none only forgets the one shown.
  const model::VLContactPtr& currentContact() const { return currentContact_; }
  void setCurrentContact(model::VLContactPtr contact);
  // The well shows "Edit" and takes taps only while editable.
  void setImageShowsEditable(bool editable);
  // Before the view is built.
  bool showsSeparatorBar() const { return showsSeparatorBar_; }
  void setShowsSeparatorBar(bool shows) { showsSeparatorBar_ = shows; }
  bool showsContactImage() const { return showsContactImage_; }
  void setShowsContactImage(bool shows) { showsContactImage_ = shows; }

  std::shared_ptr<VLContactHeaderView> headerView();
  // Null without a picture.
  const std::shared_ptr<VLDisplayImageWell>& contactImageView() const { return contactImageView_; }

 protected:
  void loadView() override;

 private:
  void start();
  bool isAccountOfCurrentContact(const fnd::ObjectPtr& object) const;
  void displayImageChanged(const fnd::Notification& note);
  void displayImageUpdate(const fnd::Notification& note);

  VLContactScreenSeams seams_;
  model::VLContactPtr currentContact_;
  std::shared_ptr<VLDisplayImageWell> contactImageView_;
  bool showsContactImage_;
  bool showsSeparatorBar_ = true;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace contacts
