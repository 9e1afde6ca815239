// The image store "korvi_images.db", shared by all users: display images of
// identities and site icons, each with the time it was stored, behind a
// small in-memory layer of the most recently used pictures.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fnd/notification.h"
#include "model/url.h"
#include "model/vl_data_cache.h"
#include "model/vl_identity.h"
#include "ui/image.h"

namespace model {

// The platform's low-memory notification; observers drop what they can
// rebuild. Posted on the main thread.
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "ApplicationDidReceiveMemoryWarningNotification";

// Any thread: the store's recursive lock guards the database and the memory
// layer. A stored absence (a picture added as null) is known: lookups answer
// a null image with isCached set.
class VLDataCacheImages : public VLDataCache {
 public:
  // Expiry intervals of the lookups without one (seconds).
  static constexpr double kDisplayImageExpiration = 1209600;  // 14 days
  static constexpr double kFavIconExpiration = 2592000;       // 30 days
  // Memory layer sizes; the least recently used entry goes first.
  static constexpr size_t kDisplayImageMemoryLimit = 100;
  static constexpr size_t kFavIconMemoryLimit = 10;

  struct Lookup {
    ui::Image image;         // null when there is none or a stored absence
    bool isCached = false;   // the store knows the key (in memory or on disk)
    bool isExpired = false;  // read from disk and older than the interval
  };

  // Version "0.3", name "korvi_images", extension "db", in the caches folder,
  // one file for all users.
  static const StoreClass& storeClassDefinition();
  // The shared store, made on first use; it then observes the memory warning.
  static std::shared_ptr<VLDataCacheImages> defaultCache();
  // A store on the template database itself, read-only, when the template
  // has this class's version; null otherwise. Not the shared store.
  static std::shared_ptr<VLDataCacheImages> initReadonly();
  // A store on the file at `path`, opened with the version check and the
  // class's upgrade; without a database when it does not open (the file is
  // then left as it is). Not the shared store.
  static std::shared_ptr<VLDataCacheImages> initWithDatabasePath(const std::filesystem::path& path);
  static void dispose();

  // "<identifier>" or "<identifier>_<type>" for a non-empty type ("avatar",
  // "custom", "previous").
  static std::string displayImageKey(const VLIdentity& identity, std::string_view type);

  // Stores the picture (PNG) or a stored absence, dated now, in memory and on disk.
  void addDisplayImageForIdentityType(const ui::Image& image, const VLIdentity& identity, std::string_view type = {});
  // From memory and disk; other types of the identity stay.
  void removeDisplayImageForIdentityType(const VLIdentity& identity, std::string_view type = {});
  // Memory first (never expired), else disk with the expiry check; what disk
  // gives is remembered.
  Lookup displayImageForIdentityTypeExpiration(const VLIdentity& identity, std::string_view type = {},
                                               double expiration = kDisplayImageExpiration);
  // The memory layer only (isExpired stays false).
  Lookup displayImageFromMemoryForIdentityType(const VLIdentity& identity, std::string_view type = {});

  // Site icons by the URL's absolute text (the empty text without a URL).
  void addFavIconWithURL(const ui::Image& image, const std::optional<Url>& url);
  void removeFavIconWithURL(const std::optional<Url>& url);
  Lookup favIconWithURL(const std::optional<Url>& url);
  Lookup favIconFromMemoryWithURL(const std::optional<Url>& url);

  // The memory layer alone.
  void memoryAddDisplayImageForIdentityType(const ui::Image& image, const VLIdentity& identity,
                                            std::string_view type = {});
  void memoryAddFavIconWithURL(const ui::Image& image, const std::optional<Url>& url);
  void memoryRemoveDisplayImageForIdentityType(const VLIdentity& identity, std::string_view type = {});
  void memoryRemoveFavIconWithURL(const std::optional<Url>& url);
  // Drops both memory layers.
  void applicationDidReceiveMemoryWarning();
  // How many pictures each memory layer holds; for tests.
  size_t displayImagesInMemory() const;
  size_t favIconsInMemory() const;

  // Only defaultCache makes the key, so every store is opened once made.
  class Key {
    friend class VLDataCacheImages;
    Key() = default;
  };
  explicit VLDataCacheImages(Key);
  ~VLDataCacheImages() override;

 private:
  // One bounded least-recently-used layer: key -> picture (null for a known absence).
  class MemoryLayer {
   public:
    explicit MemoryLayer(size_t limit) : limit_(limit) {}
    // The picture when known; moves the key to the most recent end.
    std::optional<ui::Image> find(const std::string& key);
    void add(const std::string& key, const ui::Image& image);
    void remove(const std::string& key);
    void clear();
    size_t size() const { return entries_.size(); }

   private:
    struct Entry {
      ui::Image image;
      std::list<std::string>::iterator use;
    };
    size_t limit_;
    std::list<std::string> order_;  // least recently used first
    std::unordered_map<std::string, Entry> entries_;
  };

  Lookup lookup(MemoryLayer& layer, const char* sql, const std::string& key, double expiration);
  void add(MemoryLayer& layer, const char* sql, const std::string& key, const ui::Image& image);

  MemoryLayer displayImages_{kDisplayImageMemoryLimit};
  MemoryLayer favIcons_{kFavIconMemoryLimit};
  // Last member: removed first on destruction, so no warning reaches a
  // half-destroyed store.
  fnd::ObserverHandle memoryWarningObserver_;
};

using VLDataCacheImagesPtr = std::shared_ptr<VLDataCacheImages>;

}  // namespace model
