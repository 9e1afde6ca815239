// Pictures on demand from the image store, downloads when missing or
// expired, arriving downloads stored and announced on the main thread.
#include "messaging/vl_backend_display_images.h"

#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "messaging/vl_backend_conversions.h"
#include "toolkit/picture_decodes.h"

namespace messaging {

namespace {

constexpr const char* kAvatar = "avatar";
constexpr const char* kCustom = "custom";
constexpr const char* kPrevious = "previous";

}  // namespace

// own is a callback that is asked anew by the methods that need it, so a change of the own
// identity is followed without rebuilding this object.
VLBackendDisplayImages::VLBackendDisplayImages(std::shared_ptr<model::VLDataCacheImages> store,
                                               std::function<model::VLIdentityPtr()> own)
    : store_(std::move(store)),
      own_(std::move(own)),
      queue_(std::make_unique<fnd::OperationQueue>("VLBackendDisplayImages", 4)) {}

VLBackendDisplayImages::~VLBackendDisplayImages() { queue_->cancelAll(); }

ui::Image VLBackendDisplayImages::displayImageForIdentity(const model::VLIdentityPtr& identity) {
  if (!identity || !store_) return {};
  auto found = store_->displayImageForIdentityTypeExpiration(*identity);
  // isCached without an image is a stored absence. It counts as an answer until it expires, which
  // keeps a contact without a picture from starting a download at every call.
  if ((found.image || found.isCached) && !found.isExpired) return found.image;
  auto service = service_.lock();
  KMIdentityPtr client = kmIdentityForVLIdentity(identity);
  if (service && client && !service->isDownloadingDisplayImageForIdentity(client)) {
    service->downloadDisplayImageForIdentitySizePriority(client, kVLDisplayImageSize, fnd::Operation::Normal);
  }
  return found.image;  // expired or none; the fresh one is announced
}

ui::Image VLBackendDisplayImages::fastDisplayImageForIdentity(const model::VLIdentityPtr& identity) {
  if (!identity || !store_) return {};
  // Memory alone is asked on the caller's thread; the lookup that may go further runs on the
  // queue.
  auto found = store_->displayImageFromMemoryForIdentityType(*identity);
  if (found.image || found.isCached) return found.image;
  // Queued work holds a weak pointer so as not to keep this object alive. weak_from_this needs the
  // object to be owned by a shared_ptr; without that the lookup ends at once.
  std::weak_ptr<VLBackendDisplayImages> weak = weak_from_this();
  queue_->add([weak, identity] {
    auto self = weak.lock();
    if (!self) return;
    ui::Image image = self->displayImageForIdentity(identity);
    // With no picture nothing is posted here; if a download was started, downloaded() posts the
    // same notification when it ends.
    if (image) postOnMain(self.get(), kVLDisplayImageDidChangeNotification, identity, image);
  });
  return {};
}

void VLBackendDisplayImages::resetDisplayImageForIdentities(const std::vector<KMIdentityPtr>& identities) {
  auto service = service_.lock();
  std::vector<model::VLIdentityPtr> dropping;
  for (const KMIdentityPtr& identity : identities) {
    // An identity whose picture is being downloaded is left out, since the arriving result is
    // stored and announced anyway.
    if (!identity || (service && service->isDownloadingDisplayImageForIdentity(identity))) continue;
    if (auto converted = vlIdentityForKMIdentity(identity)) dropping.push_back(converted);
  }
  if (dropping.empty() || !store_) return;
  auto store = store_;
  const void* sender = this;
  // The task holds the store itself and uses this object's address just as the sender of the
  // notification, so it does not need the object to be alive. Each removal comes before its
  // notification, so a listener that asks again does not get the removed picture.
  queue_->add([store, dropping, sender] {
    for (const auto& identity : dropping) {
      store->removeDisplayImageForIdentityType(*identity);
      postOnMain(sender, kVLBackendIMKorviDisplayImageUpdateNotification, identity, {});
    }
  });
}

void VLBackendDisplayImages::resetSelfDisplayImages() {
  auto own = own_ ? own_() : nullptr;
  if (!own || !store_) return;
  auto store = store_;
  // The custom picture and the avatar go; the previous picture stays in the store.
  queue_->add([store, own] {
    store->removeDisplayImageForIdentityType(*own, kCustom);
    store->removeDisplayImageForIdentityType(*own, kAvatar);
  });
}

// Serves the avatar and the custom picture by the same steps: an unexpired store entry ends the
// call, otherwise a download is started unless one is running, and what was found, expired or
// empty, is returned meanwhile.
ui::Image VLBackendDisplayImages::ownPicture(const char* type) {
  auto own = own_ ? own_() : nullptr;
  if (!own || !store_) return {};
  auto found = store_->displayImageForIdentityTypeExpiration(*own, type, kVLOwnPictureExpiration);
  if ((found.image || found.isCached) && !found.isExpired) return found.image;
  auto service = service_.lock();
  KMIdentityPtr client = kmIdentityForVLIdentity(own);
  if (!service || !client) return found.image;
  // The string_view makes this compare characters; two plain pointers would compare addresses.
  if (type == std::string_view(kAvatar)) {
    if (!service->isDownloadingAvatarImageForIdentitySize(client, kVLDisplayImageSize)) {
      service->downloadAvatarImageForIdentitySizePriority(client, kVLDisplayImageSize, kVLOwnPicturePriority);
    }
  } else if (!service->isDownloadingCustomImageForIdentity(client)) {
    service->downloadCustomImageForIdentityPriority(client, kVLOwnPicturePriority);
  }
  return found.image;
}

ui::Image VLBackendDisplayImages::myAvatarImage() { return ownPicture(kAvatar); }
ui::Image VLBackendDisplayImages::myCustomImage() { return ownPicture(kCustom); }

ui::Image VLBackendDisplayImages::myPreviousImage() {
  auto own = own_ ? own_() : nullptr;
  if (!own || !store_) return {};
  // The expiry flag is ignored and no download follows, since in this class setMyPreviousImage is
  // what fills this entry.
  return store_->displayImageForIdentityTypeExpiration(*own, kPrevious, kVLOwnPictureExpiration).image;
}

void VLBackendDisplayImages::setMyPreviousImage(const ui::Image& image) {
  auto own = own_ ? own_() : nullptr;
  if (own && store_) store_->addDisplayImageForIdentityType(image, *own, kPrevious);
}

void VLBackendDisplayImages::setMyCustomImage(const ui::Image& image, const std::string& crumb) {
  auto own = own_ ? own_() : nullptr;
  auto service = service_.lock();
  KMIdentityPtr client = own ? kmIdentityForVLIdentity(own) : nullptr;
  if (!service || !client) return;
  std::vector<uint8_t> png = image.encodePNG();
  // The crumb is handed over before the upload starts, so that the service has it for the request.
  // The store is not touched here; ownPictureUploaded_ tells the owner once the upload has
  // succeeded.
  service->setCrumb(crumb);
  service->uploadCustomImageDataContentTypeForIdentityPriority(std::string(png.begin(), png.end()), "image/png",
                                                               client, fnd::Operation::Normal);
}

void VLBackendDisplayImages::postOnMain(const void* sender, const char* name, const model::VLIdentityPtr& identity,
                                        const ui::Image& image) {
  fnd::Dict info;
  // Where there is no picture, as after a removal, a listener finds no "image" key.
  if (image) info.set("image", fnd::Value(std::static_pointer_cast<fnd::Object>(std::make_shared<VLImageObject>(image))));
  // The lambda borrows locals and arguments by reference, which relies on call() returning after
  // the lambda has run. The calling thread therefore waits for the main thread and must hold
  // nothing the main thread is waiting for.
  fnd::MainThread::call([&] { fnd::NotificationCenter::defaultCenter().post(name, sender, info, identity); });
}

void VLBackendDisplayImages::downloaded(const std::optional<std::string>& data, const KMIdentityPtr& identity,
                                        const char* type, const char* notification) {
  auto converted = vlIdentityForKMIdentity(identity);
  if (!converted || !store_) return;
  ui::Image image;
  if (data && !data->empty()) {
    // Here, on the display-image client's worker thread: the window never
    // waits for it.
    image = toolkit::PictureDecodes::decodeHere(
        std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size()),
        {kVLDisplayImageMaxSide, kVLDisplayImageMaxSide, kVLDisplayImageMaxSourcePixels, kVLDisplayImageFormats});
  }
  // A failed or withheld download stores the absence.
  store_->addDisplayImageForIdentityType(image, *converted, type);
  // Posted after storing, so a listener that asks the store finds the new entry.
  postOnMain(this, notification, converted, image);
}

void VLBackendDisplayImages::displayImageServiceDownloadedAvatarImageDataForIdentitySizeError(
    KMDisplayImageService&, const std::optional<std::string>& data, const KMIdentityPtr& identity, int,
    const fnd::ErrorPtr&) {
  downloaded(data, identity, kAvatar, kVLBackendIMKorviAvatarImageNotification);
}

void VLBackendDisplayImages::displayImageServiceDownloadedCustomImageDataForIdentityError(
    KMDisplayImageService&, const std::optional<std::string>& data, const KMIdentityPtr& identity,
    const fnd::ErrorPtr&) {
  downloaded(data, identity, kCustom, kVLBackendIMKorviCustomImageNotification);
}

void VLBackendDisplayImages::displayImageServiceDownloadedDisplayImageDataForIdentityError(
    KMDisplayImageService&, const std::optional<std::string>& data, const KMIdentityPtr& identity,
    const fnd::ErrorPtr&) {
  // Same notification as the queued lookup in fastDisplayImageForIdentity, so a listener has one
  // name to watch for both.
  downloaded(data, identity, "", kVLDisplayImageDidChangeNotification);
}

void VLBackendDisplayImages::displayImageServiceUploadedCustomImageDataForIdentityError(KMDisplayImageService&,
                                                                                       const std::string&,
                                                                                       const KMIdentityPtr&,
                                                                                       const fnd::ErrorPtr& error) {
  if (error) return;
  std::weak_ptr<VLBackendDisplayImages> weak = weak_from_this();
  // The callback runs later on the main loop, by when this object may have gone, hence the weak
  // pointer.
  fnd::RunLoop::main().perform([weak] {
    if (auto self = weak.lock(); self && self->ownPictureUploaded_) self->ownPictureUploaded_();
  });
}

}  // namespace messaging
