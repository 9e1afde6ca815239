// The response cache: memory list, disk store with its idle writer, lookups,
// stores and removals.
#include "toolkit/url_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "fnd/clock.h"
#include "fnd/file_handle.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"

namespace toolkit {

namespace {

std::shared_ptr<URLCache>& sharedCacheSlot() {
  static std::shared_ptr<URLCache> cache;
  return cache;
}

bool ignoresLocalData(CachePolicy policy) {
  return policy == CachePolicy::ReloadIgnoringLocalCacheData ||
         policy == CachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
}

// A key that can stand in the index: valid UTF-8 without control characters
// (anything else would make the property list unreadable).
bool indexableKey(std::string_view key) {
  if (!fnd::isValidUtf8(key)) return false;
  return std::none_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A body file (and the index) is written beside its name and renamed into
// place, without a sync: this is a cache, so after a power loss a torn body
// (wrong size) is refused by its lookup and a torn index starts the cache
// empty; what is lost can be loaded again.
bool writeCacheBody(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

}  // namespace

CachedURLResponse CachedURLResponse::fromHttp(const std::string& url, const fnd::HttpResponse& response,
                                              std::string data) {
  CachedURLResponse cached;
  cached.url = url;
  cached.isHTTP = true;
  cached.status = response.status;
  cached.headers = response.headers;
  std::string type = response.headers.get("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  cached.mimeType = type;
  cached.data = std::move(data);
  return cached;
}

std::shared_ptr<URLCache> URLCache::shared() { return sharedCacheSlot(); }

void URLCache::setShared(std::shared_ptr<URLCache> cache) { sharedCacheSlot() = std::move(cache); }

URLCache::URLCache(uint64_t memoryCapacity, uint64_t diskCapacity, const std::filesystem::path& diskPath)
    : totalMemory_(memoryCapacity), totalDisk_(diskCapacity) {
  dataDir_ = diskPath / kFolderName;
  indexPath_ = dataDir_ / kIndexName;
  std::error_code ec;
  std::filesystem::create_directories(dataDir_, ec);
  const auto indexSize = std::filesystem::file_size(indexPath_, ec);
  if (!ec && indexSize <= kMaxIndexBytes) {
    std::ifstream in(indexPath_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    diskEntries_ = readURLCacheIndex(text);
  }
  sweepFolder();
  observer_ = fnd::NotificationCenter::defaultCenter().addObserver(kIdleNotification, this,
                                                                   [this](const fnd::Notification&) { idleProcess(); });
}

URLCache::~URLCache() {
  fnd::NotificationCenter::defaultCenter().removeObserver(observer_);
  fnd::NotificationQueue::current().dequeueMatching(kIdleNotification, this);
  // What still waits is written now, so that a restart finds what was stored.
  while (pendingWrites() > 0) idleProcess();
  if (indexDirty_) writeEntries();
}

// Makes the folder and the index agree: an entry whose file is missing (a
// crash between the index and the body write) is dropped, a file the index
// does not name (a crash between the body write and the index) is deleted.
void URLCache::sweepFolder() {
  std::error_code ec;
  bool changed = false;
  for (auto it = diskEntries_.begin(); it != diskEntries_.end();) {
    if (!std::filesystem::is_regular_file(dataDir_ / it->second.fileName, ec)) {
      it = diskEntries_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  std::set<std::string> named;
  for (const auto& [key, entry] : diskEntries_) named.insert(entry.fileName);
  for (const auto& item : std::filesystem::directory_iterator(dataDir_, ec)) {
    const std::string name = item.path().filename().string();
    if (name == kIndexName || named.count(name)) continue;
    std::filesystem::remove_all(item.path(), ec);
  }
  usedDisk_ = 0;
  for (const auto& [key, entry] : diskEntries_) usedDisk_ += entry.size;
  if (usedDisk_ > totalDisk_) {
    // A smaller capacity than the last run's: the store is cleared whole.
    for (const auto& [key, entry] : diskEntries_) deleteCacheFile(entry);
    diskEntries_.clear();
    usedDisk_ = 0;
    changed = true;
  }
  if (changed) writeEntries();
}

// ---- Memory list ----------------------------------------------------------------------

const URLCache::MemoryEntry* URLCache::findInMemoryCache(const std::string& key) {
  auto found = memoryIndex_.find(key);
  if (found == memoryIndex_.end()) return nullptr;
  memoryList_.splice(memoryList_.begin(), memoryList_, found->second);
  return &*found->second;
}

void URLCache::insertInMemoryCache(std::shared_ptr<const std::string> data, const std::string& key, double expiry) {
  // Every store replaces the key's entry: an older body is never served
  // after a newer one was stored, even one too large to keep.
  removeFromMemoryCache(key);
  if (data->size() > totalMemory_) return;
  freeUpAtLeast(data->size());
  usedMemory_ += data->size();
  memoryList_.push_front(MemoryEntry{key, std::move(data), expiry});
  memoryIndex_[key] = memoryList_.begin();
}

void URLCache::removeFromMemoryCache(const std::string& key) {
  auto found = memoryIndex_.find(key);
  if (found == memoryIndex_.end()) return;
  usedMemory_ -= found->second->data->size();
  memoryList_.erase(found->second);
  memoryIndex_.erase(found);
}

void URLCache::freeUpAtLeast(uint64_t bytes) {
  while (!memoryList_.empty() && usedMemory_ + bytes > totalMemory_) {
    usedMemory_ -= memoryList_.back().data->size();
    memoryIndex_.erase(memoryList_.back().url);
    memoryList_.pop_back();
  }
}

// ---- Disk entries ---------------------------------------------------------------------

bool URLCache::expired(const URLCacheDiskEntry& entry) const { return entry.expiry < fnd::Clock::secondsSince1970(); }

void URLCache::touchEntry(URLCacheDiskEntry& entry) {
  entry.lastAccess = fnd::Clock::secondsSince1970();
  // Access dates reach the file every 11 hits, at the next idle moment, so
  // that a hit never waits for the index.
  if (++touchCount_ > 10 && !indexDirty_) markIndexDirty();
}

void URLCache::deleteCacheFile(const URLCacheDiskEntry& entry) {
  {
    std::lock_guard lock(writeQueueLock_);
    for (auto it = writeQueue_.begin(); it != writeQueue_.end(); ++it) {
      if (it->fileName != entry.fileName) continue;
      queuedBytes_ -= it->data->size();
      writeQueue_.erase(it);
      break;
    }
  }
  std::error_code ec;
  std::filesystem::remove(dataDir_ / entry.fileName, ec);
}

void URLCache::removeDiskEntry(const std::string& key) {
  auto found = diskEntries_.find(key);
  if (found == diskEntries_.end()) return;
  deleteCacheFile(found->second);
  usedDisk_ -= found->second.size;
  diskEntries_.erase(found);
  markIndexDirty();
}

std::optional<std::string> URLCache::readBody(const URLCacheDiskEntry& entry) {
  {
    // A body that waits for its idle write is answered from the queue.
    std::lock_guard lock(writeQueueLock_);
    for (const auto& queued : writeQueue_)
      if (queued.fileName == entry.fileName) return *queued.data;
  }
  // A file of another size than its entry (torn, or changed behind the
  // cache's back) is not served.
  const int fd = ::open((dataDir_ / entry.fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> body;
  if (::fstat(fd, &info) == 0 && uint64_t(info.st_size) == entry.size) {
    body.emplace(entry.size, '\0');
    size_t done = 0;
    while (done < entry.size) {
      const ssize_t got = ::read(fd, body->data() + done, entry.size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += size_t(got);
    }
    if (done != entry.size) body.reset();
  }
  ::close(fd);
  return body;
}

void URLCache::writeEntries() {
  writeCacheBody(indexPath_, writeURLCacheIndex(diskEntries_));
  touchCount_ = 0;
  indexDirty_ = false;
  ++indexWrites_;
}

void URLCache::markIndexDirty() {
  indexDirty_ = true;
  queueIdle();
}

void URLCache::queueIdle() {
  fnd::NotificationQueue::current().enqueueWhenIdle(fnd::Notification{kIdleNotification, this, nullptr, {}}, true);
}

size_t URLCache::pendingWrites() const {
  std::lock_guard lock(writeQueueLock_);
  return writeQueue_.size();
}

uint64_t URLCache::pendingWriteBytes() const {
  std::lock_guard lock(writeQueueLock_);
  return queuedBytes_;
}

uint64_t URLCache::peakPendingWriteBytes() const {
  std::lock_guard lock(writeQueueLock_);
  return peakQueuedBytes_;
}

void URLCache::idleProcess() {
  std::optional<WriteEntry> next;
  bool more = false;
  {
    std::lock_guard lock(writeQueueLock_);
    if (!writeQueue_.empty()) {
      next = std::move(writeQueue_.front());
      writeQueue_.pop_front();
      queuedBytes_ -= next->data->size();
    }
    more = !writeQueue_.empty();
  }
  if (next && !writeCacheBody(dataDir_ / next->fileName, *next->data)) {
    // A body that could not be written is forgotten rather than left as an
    // entry that every later lookup would miss.
    auto lost = std::find_if(diskEntries_.begin(), diskEntries_.end(),
                             [&](const auto& item) { return item.second.fileName == next->fileName; });
    if (lost != diskEntries_.end()) {
      usedDisk_ -= lost->second.size;
      diskEntries_.erase(lost);
      indexDirty_ = true;
    }
  }
  // The index follows the bodies, so a crash leaves at most entries without
  // files, which the next start drops.
  if (indexDirty_) writeEntries();
  if (more) queueIdle();
}

// ---- Lookup, store, removal ---------------------------------------------------------

bool URLCache::cachedResponseExistsForRequest(const fnd::HttpRequest& request, CachePolicy policy) {
  if (ignoresLocalData(policy)) return false;
  auto memory = memoryIndex_.find(request.url);
  if (memory != memoryIndex_.end() &&
      (memory->second->expiry >= fnd::Clock::secondsSince1970() || policy == CachePolicy::ReturnCacheDataDontLoad))
    return true;
  auto disk = diskEntries_.find(request.url);
  if (disk == diskEntries_.end()) return false;
  return !expired(disk->second) || policy == CachePolicy::ReturnCacheDataDontLoad;
}

std::optional<CachedURLResponse> URLCache::cachedResponseForRequest(const fnd::HttpRequest& request,
                                                                    CachePolicy policy) {
  if (ignoresLocalData(policy)) return std::nullopt;
  const std::string& key = request.url;
  auto answer = [&](const std::string& body) {
    CachedURLResponse response;
    response.url = request.url;
    response.isHTTP = false;
    response.data = body;
    return response;
  };
  // An expired memory entry is served only to a request that will not load.
  auto memory = memoryIndex_.find(key);
  if (memory != memoryIndex_.end() &&
      (memory->second->expiry >= fnd::Clock::secondsSince1970() || policy == CachePolicy::ReturnCacheDataDontLoad))
    return answer(*findInMemoryCache(key)->data);
  auto disk = diskEntries_.find(key);
  if (disk == diskEntries_.end()) return std::nullopt;
  if (expired(disk->second) && policy != CachePolicy::ReturnCacheDataDontLoad) return std::nullopt;
  auto body = readBody(disk->second);
  if (!body) return std::nullopt;
  auto shared = std::make_shared<const std::string>(std::move(*body));
  insertInMemoryCache(shared, key, disk->second.expiry);
  touchEntry(disk->second);
  return answer(*shared);
}

void URLCache::storeCachedResponse(const CachedURLResponse& response, const fnd::HttpRequest& request) {
  if (response.storagePolicy != CacheStoragePolicy::Allowed) {
    removeCachedResponseForRequest(request);
    return;
  }
  std::optional<int64_t> lifetime;
  if (response.isHTTP) {
    if (auto header = response.headers.get("Cache-Control")) {
      const CacheControl control = parseCacheControl(*header);
      if (control.noCache) {
        removeCachedResponseForRequest(request);
        return;
      }
      if (control.maxAge && *control.maxAge > 0) lifetime = control.maxAge;
    }
  }
  if (!lifetime) {
    if (response.mimeType.rfind("image/", 0) != 0) {
      removeCachedResponseForRequest(request);
      return;
    }
    lifetime = kImageLifetime;
  }
  const double now = fnd::Clock::secondsSince1970();
  const double expiry = now + double(*lifetime);
  std::string key = request.url;
  if (auto mapped = urlMapping_.find(key); mapped != urlMapping_.end()) key = mapped->second;

  auto data = std::make_shared<const std::string>(response.data);
  const uint64_t size = data->size();
  removeDiskEntry(key);
  if (size > totalDisk_ || !indexableKey(key)) {
    // It can never fit the disk store (or name an index entry): memory only.
    insertInMemoryCache(std::move(data), key, expiry);
    return;
  }
  if (size + usedDisk_ > totalDisk_) removeAllCachedResponses();
  insertInMemoryCache(data, key, expiry);

  URLCacheDiskEntry entry{size, fnd::uuidString(), expiry, now};
  {
    std::lock_guard lock(writeQueueLock_);
    writeQueue_.push_back(WriteEntry{entry.fileName, std::move(data)});
    queuedBytes_ += size;
    peakQueuedBytes_ = std::max(peakQueuedBytes_, queuedBytes_);
  }
  diskEntries_[key] = std::move(entry);
  usedDisk_ += size;
  markIndexDirty();
}

void URLCache::removeCachedResponseForRequest(const fnd::HttpRequest& request) {
  removeFromMemoryCache(request.url);
  removeDiskEntry(request.url);
}

void URLCache::removeAllCachedResponses() {
  memoryList_.clear();
  memoryIndex_.clear();
  usedMemory_ = 0;
  for (const auto& [key, entry] : diskEntries_) deleteCacheFile(entry);
  {
    std::lock_guard lock(writeQueueLock_);
    writeQueue_.clear();
    queuedBytes_ = 0;
  }
  diskEntries_.clear();
  usedDisk_ = 0;
  writeEntries();
}

void URLCache::considerURL(const std::string& url, const std::string& equivalent) {
  if (url != equivalent) urlMapping_[url] = equivalent;
}

}  // namespace toolkit
