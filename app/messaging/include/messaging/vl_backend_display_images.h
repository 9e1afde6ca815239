// VLBackendDisplayImages: the messaging backend's part in pictures. Screens ask
// it for a user's display image or the signed-in user's own pictures; it
// answers from the image store at once and starts a download through the
// display-image client when the stored picture is missing or expired. Arriving
// downloads are stored (an absence too) and announced on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/object.h"
#include "fnd/operation_queue.h"
#include "messaging/km_display_image_service.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_identity.h"
#include "ui/image.h"

namespace messaging {

inline constexpr const char* kVLDisplayImageDidChangeNotification = "VLDisplayImageDidChangeNotification";
inline constexpr const char* kVLBackendIMKorviAvatarImageNotification = "VLBackendIMKorviAvatarImageNotification";
inline constexpr const char* kVLBackendIMKorviCustomImageNotification = "VLBackendIMKorviCustomImageNotification";
inline constexpr const char* kVLBackendIMKorviDisplayImageUpdateNotification =
    "VLBackendIMKorviDisplayImageUpdateNotification";

// Own pictures expire after two days; contacts' after the store's default.
inline constexpr double kVLOwnPictureExpiration = 172800;
// The size number of every download ("64") and the priorities.
inline constexpr int kVLDisplayImageSize = 4;
inline constexpr int kVLOwnPicturePriority = fnd::Operation::High;
// A display picture is drawn a few hundred points wide at most: it is
// decoded at no more than 256 x 256 pixels (256 KiB), from a source of at
// most 4 megapixels (16 MiB while decoding); anything larger is refused.
inline constexpr int kVLDisplayImageMaxSide = 256;
inline constexpr int64_t kVLDisplayImageMaxSourcePixels = int64_t{2048} * 2048;
// The service serves display pictures as web pictures: JPEG, PNG or GIF.
// A download in any other format (BMP, TIFF, an icon file) is refused
// before any decoder sees it.
inline constexpr ui::ImageFormats kVLDisplayImageFormats = {ui::ImageFormat::Jpeg, ui::ImageFormat::Png,
                                                            ui::ImageFormat::Gif};

// A picture carried in a notification's user information under "image".
class VLImageObject : public fnd::Object {
 public:
  explicit VLImageObject(ui::Image picture) : image(std::move(picture)) {}
  ui::Image image;
};

class VLBackendDisplayImages : public KMDisplayImageServiceDelegate,
                               public std::enable_shared_from_this<VLBackendDisplayImages> {
 public:
  // own: the signed-in user's identity (the connector's `me`), any thread.
  VLBackendDisplayImages(std::shared_ptr<model::VLDataCacheImages> store,
                         std::function<model::VLIdentityPtr()> own);
  ~VLBackendDisplayImages() override;

  void setService(std::weak_ptr<KMDisplayImageService> service) { service_ = std::move(service); }
  // Called on the main thread each time the user's own picture has reached
  // the service (setMyCustomImage's upload answered without an error).
  void setOwnPictureUploaded(std::function<void()> uploaded) { ownPictureUploaded_ = std::move(uploaded); }
  // Background work (the fast lookup's and the resets'); waits for nothing.
  fnd::OperationQueue& queue() { return *queue_; }

  ui::Image displayImageForIdentity(const model::VLIdentityPtr& identity);
  ui::Image fastDisplayImageForIdentity(const model::VLIdentityPtr& identity);
  void resetDisplayImageForIdentities(const std::vector<KMIdentityPtr>& identities);
  void resetSelfDisplayImages();
  ui::Image myAvatarImage();
  ui::Image myCustomImage();
  ui::Image myPreviousImage();
  void setMyPreviousImage(const ui::Image& image);
  void setMyCustomImage(const ui::Image& image, const std::string& crumb);

  // ---- KMDisplayImageServiceDelegate (worker threads) ----
  void displayImageServiceDownloadedAvatarImageDataForIdentitySizeError(KMDisplayImageService&,
                                                                        const std::optional<std::string>& data,
                                                                        const KMIdentityPtr& identity, int size,
                                                                        const fnd::ErrorPtr& error) override;
  void displayImageServiceDownloadedCustomImageDataForIdentityError(KMDisplayImageService&,
                                                                    const std::optional<std::string>& data,
                                                                    const KMIdentityPtr& identity,
                                                                    const fnd::ErrorPtr& error) override;
  void displayImageServiceDownloadedDisplayImageDataForIdentityError(KMDisplayImageService&,
                                                                     const std::optional<std::string>& data,
                                                                     const KMIdentityPtr& identity,
                                                                     const fnd::ErrorPtr& error) override;
  void displayImageServiceUploadedCustomImageDataForIdentityError(KMDisplayImageService&, const std::string& data,
                                                                  const KMIdentityPtr& identity,
                                                                  const fnd::ErrorPtr& error) override;

 private:
  ui::Image ownPicture(const char* type);
  void downloaded(const std::optional<std::string>& data, const KMIdentityPtr& identity, const char* type,
                  const char* notification);
  // Posts on the main thread with `sender` (the store's object) as the poster.
  static void postOnMain(const void* sender, const char* name, const model::VLIdentityPtr& identity,
                         const ui::Image& image);

  std::shared_ptr<model::VLDataCacheImages> store_;
  std::function<model::VLIdentityPtr()> own_;
  std::weak_ptr<KMDisplayImageService> service_;
  std::function<void()> ownPictureUploaded_;  // set before the first upload
  std::unique_ptr<fnd::OperationQueue> queue_;
};

}  // namespace messaging
