// The conversation screen's photos and movies: the insertion panel's camera
// and library choices open the image picker, and what is picked is sent.
#include <algorithm>
#include <cctype>

#include "chat/vl_chat_view_controller.h"
#include "fnd/bundle.h"
#include "ui/alert_view.h"
#include "ui/navigation_controller.h"
#include "widgets/drawing_utilities.h"
#include "widgets/navigation_additions.h"

namespace chat {

namespace {

// Limits only the copy that is sent; a camera shot goes to the photo album at the size it was
// taken or edited.
const ui::Size kLargestSentPhoto{500, 500};

// Compares whole strings regardless of case. The four-iterator std::equal also rejects different
// lengths, so a type that merely begins with the other does not match. The unsigned char
// parameters keep std::tolower defined for bytes above 127.
bool sameMediaType(const std::string& a, const char* b) {
  const std::string other(b);
  return std::equal(a.begin(), a.end(), other.begin(), other.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

void showCantSendAlert() {
  ui::AlertView::create(fnd::Bundle::localized("Can't Send Media"),
                        fnd::Bundle::localized("Sorry, this recipient currently cannot receive photos or movies."), {},
                        fnd::Bundle::localized("OK"))
      ->show();
}

}  // namespace

// Needs both the Korvi network selected in the input bar and a contact that can take files. With
// SMS selected the answer is no, whatever the contact supports; an unset seam also counts as no.
bool VLChatViewController::canSendPhoto() const {
  if (!inputBar_ || inputBar_->selectedNetwork() != kVLChatNetworkKorvi) return false;
  return seams_.supportsFileTransfer && seams_.supportsFileTransfer(remoteIdentity());
}

void VLChatViewController::sendPhotoFromCamera(ui::TableView& sender, ui::IndexPath indexPath) {
  presentImagePicker(ui::ImagePickerSource::Camera, sender, indexPath);
}

void VLChatViewController::sendPhotoFromAlbums(ui::TableView& sender, ui::IndexPath indexPath) {
  presentImagePicker(ui::ImagePickerSource::PhotoLibrary, sender, indexPath);
}

void VLChatViewController::presentImagePicker(ui::ImagePickerSource source, ui::TableView& sender,
                                              ui::IndexPath indexPath) {
  if (!canSendPhoto()) {
    showCantSendAlert();
    return;
  }
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setSourceType(source);
  picker->setMediaTypes(ui::ImagePickerController::availableMediaTypes(source));
  // The picker gets only a weak reference, so it does not keep the screen alive while it is open.
  picker->setDelegate(std::weak_ptr<ui::ImagePickerDelegate>(
      std::static_pointer_cast<VLChatViewController>(shared_from_this())));
  widgets::PushSender anchor;
  anchor.view = std::static_pointer_cast<ui::View>(sender.shared_from_this());
  anchor.isTableView = true;
  anchor.rowRect = sender.rectForRow(indexPath);
  auto nav = navigationController();
  // The picker is presented on the navigation controller if there is one, else on this screen.
  // dismissImagePicker makes the same choice, so change the two together.
  widgets::presentModalViewControllerWithSender(nav ? static_cast<ui::ViewController&>(*nav) : *this, picker, anchor,
                                                true);
}

void VLChatViewController::didFinishPickingMedia(ui::ImagePickerController& picker, const ui::PickedMedia& media) {
  // Keeps the screen alive to the end of this method, whatever the calls below release.
  auto keep = shared_from_this();
  const bool fromCamera = picker.sourceType() == ui::ImagePickerSource::Camera;
  if (sameMediaType(media.mediaType, ui::kMediaTypeImage)) {
    // The user's edited version wins over the original. With neither, nothing is saved or sent,
    // but the picker still closes.
    const ui::Image image = media.editedImage ? media.editedImage : media.originalImage;
    if (image) {
      // Only camera shots are saved; a picture from the library is already there.
      if (fromCamera) ui::PhotoAlbum::current().saveImage(image, {});
      if (seams_.sendPhoto) seams_.sendPhoto(widgets::imageScaledToMaximumSize(image, kLargestSentPhoto), chat_);
    }
  } else if (sameMediaType(media.mediaType, ui::kMediaTypeMovie) && !media.mediaURL.empty()) {
    if (fromCamera) ui::PhotoAlbum::current().saveVideo(media.mediaURL, {});
    if (seams_.sendMovie) seams_.sendMovie(media.mediaURL, chat_);
  }
  dismissImagePicker();
}

void VLChatViewController::didCancel(ui::ImagePickerController&) { dismissImagePicker(); }

void VLChatViewController::dismissImagePicker() {
  auto nav = navigationController();
  if (nav) nav->dismissModalViewController(true);
  else dismissModalViewController(true);
}

// Tests the contact alone, not the selected network; presentImagePicker applies the stricter
// canSendPhoto once a source is chosen.
void VLChatViewController::showSendPhoto() {
  if (seams_.supportsFileTransfer && seams_.supportsFileTransfer(remoteIdentity())) {
    if (inputBar_) inputBar_->showSendPhoto();
    return;
  }
  showCantSendAlert();
}

void VLChatViewController::pictureButtonPressed() {
  if (!inputBar_) return;
  inputBar_->resignFirstResponder();
  inputBar_->showSendPhoto();
}

}  // namespace chat
