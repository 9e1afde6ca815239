// The toolkit's response cache: a memory list of recent bodies, a disk store
// of bodies in UUID-named files under a property-list index, and a small
// cache of images scaled to requested sizes. Lifetimes come from the
// "Cache-Control" header and the MIME type; body files and the index are
// written while the run loop is idle. Main thread only, except the write
// queue, which is guarded by its own lock.
//
// Nothing installs a shared cache by default: URL handlers and drawables ask
// URLCache::shared() and find none unless a caller (a test) installed one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fnd/http.h"
#include "fnd/notification.h"
#include "ui/geometry.h"
#include "ui/image.h"

namespace toolkit {

// How a request may use cached data (the platform's numbering).
enum class CachePolicy : int {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
  ReloadIgnoringLocalAndRemoteCacheData = 4,
  ReloadRevalidatingCacheData = 5,
};

// Where a response may be stored (the platform's numbering).
enum class CacheStoragePolicy : int { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

// A response as stored or as answered. An answer carries the request's URL,
// no MIME type, the length -1 (not announced), no encoding and the body.
struct CachedURLResponse {
  std::string url;
  bool isHTTP = true;
  long status = 0;
  fnd::HttpHeaders headers;
  std::string mimeType;
  int64_t expectedContentLength = -1;
  std::string textEncodingName;
  std::string data;
  CacheStoragePolicy storagePolicy = CacheStoragePolicy::Allowed;

  // A response from a finished HTTP load (MIME type from "Content-Type").
  static CachedURLResponse fromHttp(const std::string& url, const fnd::HttpResponse& response, std::string data);
};

// What a "Cache-Control" header says: the last "max-age=" part's integer, or
// that a "no-cache" part came first. Any text is accepted; numbers saturate.
struct CacheControl {
  std::optional<int64_t> maxAge;
  bool noCache = false;
};
CacheControl parseCacheControl(std::string_view header);

// One disk entry of the index.
struct URLCacheDiskEntry {
  uint64_t size = 0;
  std::string fileName;  // a UUID inside the data folder
  double expiry = 0;     // seconds since 1970
  double lastAccess = 0;
};
using URLCacheIndex = std::unordered_map<std::string, URLCacheDiskEntry>;

// The index file's text: an XML property list, key -> [size, file, expiry, access].
std::string writeURLCacheIndex(const URLCacheIndex& index);
// Reads an index text; any malformed text gives an empty index, and an entry
// that is not exactly (number, UUID name, date, date) is dropped.
URLCacheIndex readURLCacheIndex(std::string_view text);
// True when a file name is a UUID string (the only names the store makes).
bool isCacheFileName(std::string_view name);

class URLCache {
 public:
  static constexpr uint64_t kImageCapacity = 345600;
  static constexpr int64_t kImageLifetime = 864000;  // ten days
  static constexpr const char* kIdleNotification = "SystemIdleNotificationURLCache";
  static constexpr const char* kIndexName = "Dictionary.plist";
  static constexpr const char* kFolderName = "VFURLCache";
  // An index file larger than this is not read (the cache starts empty).
  static constexpr uintmax_t kMaxIndexBytes = 64u << 20;

  // The installed shared cache, or null (the program installs none).
  static std::shared_ptr<URLCache> shared();
  static void setShared(std::shared_ptr<URLCache> cache);

  // Reads the index under diskPath/"VFURLCache", drops entries whose file is
  // missing and deletes files the index does not name.
  URLCache(uint64_t memoryCapacity, uint64_t diskCapacity, const std::filesystem::path& diskPath);
  ~URLCache();
  URLCache(const URLCache&) = delete;
  URLCache& operator=(const URLCache&) = delete;

  bool cachedResponseExistsForRequest(const fnd::HttpRequest& request,
                                      CachePolicy policy = CachePolicy::UseProtocolCachePolicy);
  std::optional<CachedURLResponse> cachedResponseForRequest(const fnd::HttpRequest& request,
                                                            CachePolicy policy = CachePolicy::UseProtocolCachePolicy);
  void storeCachedResponse(const CachedURLResponse& response, const fnd::HttpRequest& request);
  void removeCachedResponseForRequest(const fnd::HttpRequest& request);
  void removeAllCachedResponses();
  // Records that `url` stands for `equivalent` (a redirect's target for the
  // address first asked for): later stores under `url` go to `equivalent`.
  void considerURL(const std::string& url, const std::string& equivalent);
  // The cached body decoded and drawn at a size: style 1 fits inside, style 2
  // fills and crops centred, any other centres the image unscaled.
  ui::Image cachedImageForRequest(const fnd::HttpRequest& request, ui::Size size, uint8_t style);

  uint64_t currentMemoryUsage() const { return usedMemory_; }
  uint64_t memoryCapacity() const { return totalMemory_; }
  uint64_t currentDiskUsage() const { return usedDisk_; }
  uint64_t diskCapacity() const { return totalDisk_; }
  uint64_t usedImageCapacity() const { return usedImage_; }
  unsigned touchCount() const { return touchCount_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  const std::filesystem::path& indexPath() const { return indexPath_; }
  const URLCacheIndex& diskEntries() const { return diskEntries_; }
  size_t memoryEntryCount() const { return memoryList_.size(); }
  size_t imageEntryCount() const { return imageCache_.size(); }
  // Bodies waiting for an idle write, their bytes, and the most bytes ever waiting.
  size_t pendingWrites() const;
  uint64_t pendingWriteBytes() const;
  uint64_t peakPendingWriteBytes() const;
  // How many times the index file has been written.
  unsigned indexWrites() const { return indexWrites_; }

  // One idle moment: writes the first queued body and, when it changed, the index.
  void idleProcess();

 private:
  struct MemoryEntry {
    std::string url;
    std::shared_ptr<const std::string> data;
    double expiry = 0;
  };
  struct ImageEntry {
    std::string url;
    ui::Image image;
    ui::Size size;
    uint8_t style = 0;
  };
  struct WriteEntry {
    std::string fileName;
    std::shared_ptr<const std::string> data;
  };

  const MemoryEntry* findInMemoryCache(const std::string& key);
  void insertInMemoryCache(std::shared_ptr<const std::string> data, const std::string& key, double expiry);
  void removeFromMemoryCache(const std::string& key);
  void freeUpAtLeast(uint64_t bytes);
  bool expired(const URLCacheDiskEntry& entry) const;
  void touchEntry(URLCacheDiskEntry& entry);
  void deleteCacheFile(const URLCacheDiskEntry& entry);
  void removeDiskEntry(const std::string& key);
  std::optional<std::string> readBody(const URLCacheDiskEntry& entry);
  void writeEntries();
  void markIndexDirty();
  void queueIdle();
  void sweepFolder();

  uint64_t totalMemory_ = 0, usedMemory_ = 0;
  uint64_t totalDisk_ = 0, usedDisk_ = 0;
  uint64_t usedImage_ = 0;
  std::filesystem::path dataDir_, indexPath_;
  URLCacheIndex diskEntries_;
  unsigned touchCount_ = 0;
  unsigned indexWrites_ = 0;
  bool indexDirty_ = false;

  // Most recent first, with an index by key.
  std::list<MemoryEntry> memoryList_;
  std::unordered_map<std::string, std::list<MemoryEntry>::iterator> memoryIndex_;
  // Oldest first.
  std::vector<ImageEntry> imageCache_;
  std::map<std::string, std::string> urlMapping_;

  mutable std::mutex writeQueueLock_;
  std::list<WriteEntry> writeQueue_;
  uint64_t queuedBytes_ = 0, peakQueuedBytes_ = 0;

  fnd::NotificationCenter::Token observer_ = 0;
};

}  // namespace toolkit
