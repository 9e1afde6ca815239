// File-transfer and photo items: creation and the status with its
// completion notification.
#include "model/vl_instant_message_document.h"

#include <cstdio>

#include "fnd/bundle.h"
#include "fnd/notification.h"

namespace model {

// Creates file and photo items and tracks their transfer through status, progress and picture
// changes, each announced by a notification. The visible text is not stored at creation but worked
// out from status, direction, echo flag and file name whenever it is asked for. Setters change the
// fields before they post, so an observer that reads the item finds the new state.
template <class T>
std::shared_ptr<T> VLInstantMessageDocument::build(std::string name, uint32_t size, VLIdentityPtr sender,
                                                   VLIdentityPtr recipient, bool isLocal) {
  // The name is copied here and moved only afterwards; moving it into the constructor would leave
  // name_ empty.
  auto item = std::make_shared<T>(Key{}, name, std::move(sender), std::move(recipient), isLocal, false, std::nullopt);
  VLInstantMessageDocument& document = *item;
  document.name_ = std::move(name);
  document.size_ = size;
  // Direction follows from the sender's side: an item that is not local is a download, which later
  // selects "Receiving" over "Sending".
  document.download_ = !isLocal;
  return item;
}

std::shared_ptr<VLInstantMessageDocument> VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
    std::string name, uint32_t size, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal) {
  return build<VLInstantMessageDocument>(std::move(name), size, std::move(sender), std::move(recipient), isLocal);
}

std::shared_ptr<VLInstantMessagePhoto> VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
    std::string name, uint32_t size, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal) {
  return build<VLInstantMessagePhoto>(std::move(name), size, std::move(sender), std::move(recipient), isLocal);
}

void VLInstantMessagePhoto::setImage(ui::Image image) {
  image_ = std::move(image);
  decoding_ = false;
  // An empty image ends decoding but leaves an earlier refusal standing; only a real picture lifts
  // it.
  if (image_) refused_ = false;
  fnd::NotificationCenter::defaultCenter().post(kVLInstantMessagePhotoPictureNotification, this);
}

void VLInstantMessagePhoto::refusePicture() {
  image_ = {};
  decoding_ = false;
  refused_ = true;
  // The same notification reports a new picture and a refusal, so observers must look at the item
  // to tell them apart.
  fnd::NotificationCenter::defaultCenter().post(kVLInstantMessagePhotoPictureNotification, this);
}

void VLInstantMessageDocument::setStatus(int32_t status) {
  // The text changes with the status, so attributes set earlier are dropped first.
  setAttributes({});
  status_ = status;
  // Posted on every call, even when the status stays the same, and ahead of the completion notice
  // below.
  fnd::NotificationCenter::defaultCenter().post(kVLInstantMessageDocumentStatusChangedNotification, this);
  switch (status) {
    case kStatusCancelled:
    case kStatusDeclined:
    case kStatusComplete:
    case kStatusFailed:
      // This notice has no sender object and carries the item itself as a shared pointer.
      // shared_from_this needs an item already owned by one, so these statuses cannot be set on a
      // stack object or inside a constructor.
      fnd::NotificationCenter::defaultCenter().post(kVLInstantMessageDocumentProgressCompletionNotification, nullptr,
                                                    {}, shared_from_this());
      break;
    default:
      break;
  }
}

namespace {

// The localised format with the file name in place of its "%@".
std::string filled(std::string_view key, std::string_view fallback, const std::string& name) {
  std::string format = fnd::Bundle::localized(key, "Localizable", fallback);
  // Only the first "%@" is replaced and the result is not searched again, so a file name that
  // itself contains "%@" comes through intact.
  if (size_t at = format.find("%@"); at != std::string::npos) format.replace(at, 2, name);
  return format;
}

}  // namespace

std::string VLInstantMessageDocument::statusText(int32_t status, bool isDownload, bool isEcho,
                                                 const std::string& name) {
  switch (status) {
    case kStatusOffered:
    case kStatusAccepted:
    case kStatusInTransfer:
      // Direction is tested before status: an upload says "Sending" in all three states, while
      // "Accepted" appears only for an echoed download.
      if (!isDownload) return filled("Sending %@", {}, name);
      if (status == kStatusAccepted && isEcho) return filled("Accepted %@", {}, name);
      return filled("Receiving %@", {}, name);
    case kStatusCancelled:
      return filled("Cancelled %@", {}, name);
    case kStatusDeclined:
      return filled("Declined %@", {}, name);
    case kStatusComplete:
      return filled(isDownload ? "Received %@" : "Sent %@", {}, name);
    case kStatusTimedOut:
      return filled("%@ timed out", {}, name);
    case kStatusFailed:
      return filled("%@ failed", {}, name);
    default:
      // The key holds a backslash and "U2026"; without a table entry the
      // ellipsis itself is shown.
      return fnd::Bundle::localized("Beginning File Transfer\\U2026", "Localizable",
                                    "Beginning File Transfer\u2026");
  }
}

const std::string& VLInstantMessageDocument::text() const {
  // The caller gets a reference, so the text needs a home in the item. Each call rewrites it, and
  // a reference kept from before then shows the new words; copy the string to keep the old ones.
  statusText_ = statusText(status_, download_, isEcho(), name_);
  return statusText_;
}

std::string VLInstantMessageDocument::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  auto raw = [](const VLIdentityPtr& identity) { return identity ? identity->rawID() : std::string("(null)"); };
  return std::string("<") + className() + ":" + address + " filename: \"" + name_ + "\", sender: " + raw(sender()) +
         ", recipient:" + raw(recipient()) + ", status:" + std::to_string(status_) +
         ", sessionID:" + sessionID_.value_or("(null)") + ">";
}

std::shared_ptr<VLInstantMessage> VLInstantMessageDocument::copy() const {
  return std::make_shared<VLInstantMessageDocument>(*this);
}

// Needs its own override: the document's copy would slice off the picture and its flags.
std::shared_ptr<VLInstantMessage> VLInstantMessagePhoto::copy() const {
  return std::make_shared<VLInstantMessagePhoto>(*this);
}

}  // namespace model

namespace model {

// The value is stored as given, without clamping, and reaching the end does not announce
// completion; setStatus does that.
void VLInstantMessageDocument::setProgress(float progress) {
  progress_ = progress;
  fnd::NotificationCenter::defaultCenter().post(kVLInstantMessageDocumentProgressChangedNotification, this);
}

}  // namespace model
