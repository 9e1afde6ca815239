// The shared image store: display images and site icons on disk with their
// dates, behind a least-recently-used memory layer.
#include "model/vl_data_cache_images.h"

#include <mutex>

#include "fnd/clock.h"
#include "objstore/sql_statement.h"
#include "toolkit/picture_decodes.h"

namespace model {

using objstore::SqlStatement;

namespace {

// Guards the pointer in sharedStore; defaultCache and dispose both hold it while they touch that
// pointer. As a function-local static it is created on first use, which C++ makes thread-safe.
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

// Hands out a reference to the one shared pointer, so callers can replace it in place and must
// hold sharedMutex while doing so.
std::shared_ptr<VLDataCacheImages>& sharedStore() {
  static std::shared_ptr<VLDataCacheImages> store;
  return store;
}

// Calls without a URL all map to the same key and therefore share one entry.
std::string urlKey(const std::optional<Url>& url) { return url ? url->absoluteString() : std::string(); }

// What the store holds are its own PNGs, written from pictures already
// decoded within their paths' caps; read back, they are decoded whole,
// under the decoder's own cap.
const toolkit::PictureFit kStoredPictureFit{};

// lookup reads the picture from column 0 and the date from column 1, so both SELECTs must keep
// this order. Likewise both INSERTs must take key, picture and date in the order add binds them.
constexpr const char* kSelectDisplayImage = "SELECT image_data, date FROM display_images WHERE identifier=?";
constexpr const char* kInsertDisplayImage = "INSERT INTO display_images (identifier, image_data, date) VALUES (?, ?, ?)";
constexpr const char* kSelectFavIcon = "SELECT image_data, date FROM fav_icons WHERE url = ?";
constexpr const char* kInsertFavIcon = "INSERT INTO fav_icons (url, image_data, date) VALUES (?, ?, ?)";

}  // namespace

// ---- memory layer ----

std::optional<ui::Image> VLDataCacheImages::MemoryLayer::find(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // The list runs from least to most recently used. Splicing moves the node to the end without
  // invalidating iterators, so the position kept in the map entry stays good.
  order_.splice(order_.end(), order_, it->second.use);
  return it->second.image;
}

// Every key must be in both the map and the list. A known key only gets its picture replaced and
// moves to the end, so nothing is evicted for it.
void VLDataCacheImages::MemoryLayer::add(const std::string& key, const ui::Image& image) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.image = image;
    order_.splice(order_.end(), order_, it->second.use);
    return;
  }
  // Makes room before inserting. With a limit of 2 and A, B added in that order, a find of A
  // leaves B in front, so adding C drops B. The empty check matters for a limit of 0, where the
  // list may have no front to read.
  if (entries_.size() >= limit_ && !order_.empty()) {
    // The map entry goes first because its key is read from the list node that the next line
    // destroys.
    entries_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(key);
  entries_.emplace(key, Entry{image, std::prev(order_.end())});
}

void VLDataCacheImages::MemoryLayer::remove(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // The list position is stored in the map entry, so it has to be used before that entry is
  // erased.
  order_.erase(it->second.use);
  entries_.erase(it);
}

void VLDataCacheImages::MemoryLayer::clear() {
  entries_.clear();
  order_.clear();
}

// ---- store ----

const VLDataCache::StoreClass& VLDataCacheImages::storeClassDefinition() {
  static const StoreClass definition{"0.3", "korvi_images", "db", false, false};
  return definition;
}

VLDataCacheImages::VLDataCacheImages(Key) : VLDataCache(storeClassDefinition()) {}

// Ends the subscription before the members go. A warning that arrives during destruction does
// nothing, because the callback's weak pointer can no longer be locked.
VLDataCacheImages::~VLDataCacheImages() { memoryWarningObserver_.reset(); }

// Returns null when the template cannot be opened, so callers must check the result.
std::shared_ptr<VLDataCacheImages> VLDataCacheImages::initReadonly() {
  auto store = std::make_shared<VLDataCacheImages>(Key{});
  if (!store->openTemplateReadonly()) return nullptr;
  return store;
}

std::shared_ptr<VLDataCacheImages> VLDataCacheImages::initWithDatabasePath(const std::filesystem::path& path) {
  auto store = std::make_shared<VLDataCacheImages>(Key{});
  store->openDatabaseAtPath(path);
  return store;
}

// Creates the shared store on the first call; the mutex makes concurrent first callers get the
// same one. Only this store subscribes to memory warnings, not those made by initReadonly or
// initWithDatabasePath.
std::shared_ptr<VLDataCacheImages> VLDataCacheImages::defaultCache() {
  std::lock_guard lock(sharedMutex());
  auto& store = sharedStore();
  if (!store) {
    store = std::make_shared<VLDataCacheImages>(Key{});
    store->createEditableCopyOfDatabaseIfNeeded();
    // The store owns the observer handle, and the callback lives as long as the subscription. A
    // strong pointer in the callback would keep the store alive through its own subscription.
    std::weak_ptr<VLDataCacheImages> weak = store;
    auto& center = fnd::NotificationCenter::defaultCenter();
    store->memoryWarningObserver_ = fnd::ObserverHandle(
        center, center.addObserver(kApplicationDidReceiveMemoryWarningNotification, nullptr,
                                   [weak](const fnd::Notification&) {
                                     if (auto images = weak.lock()) images->applicationDidReceiveMemoryWarning();
                                   }));
  }
  return store;
}

void VLDataCacheImages::dispose() {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // store is torn down with the mutex already released. Other holders keep their store, and the
  // next defaultCache call makes a new one.
  std::shared_ptr<VLDataCacheImages> old;
  std::lock_guard lock(sharedMutex());
  old = std::move(sharedStore());
  sharedStore().reset();
}

// Each type of picture has its own entry: identifier "a" with type "large" gives "a_large", and
// with an empty type just "a". Removal needs the same type as the add.
std::string VLDataCacheImages::displayImageKey(const VLIdentity& identity, std::string_view type) {
  std::string key = identity.identifier();
  if (!type.empty()) {
    key += "_";
    key += type;
  }
  return key;
}

// Tries memory, then the database, then decodes and remembers the picture. Expiry is judged only
// when the row is read from the database; a memory hit returns before that check.
VLDataCacheImages::Lookup VLDataCacheImages::lookup(MemoryLayer& layer, const char* sql, const std::string& key,
                                                    double expiration) {
  Lookup result;
  std::vector<uint8_t> stored;
  {
    std::lock_guard lock(sqlLock());
    if (auto remembered = layer.find(key)) {
      result.image = *remembered;
      result.isCached = true;
      return result;
    }
    SqlStatement select(database(), sql);
    select.bindText(1, key);
    if (!select.next()) return result;
    result.isCached = true;
    const std::span<const uint8_t> bytes = select.blob(0);
    // The blob's memory belongs to the statement, which ends with this scope, so the bytes are
    // copied for decoding after the lock is released.
    stored.assign(bytes.begin(), bytes.end());
    // With an expiration of 100 and a row dated 1000, the picture is still current at 1100 and
    // expired at 1101. An expired picture is still returned, with the flag set.
    result.isExpired = fnd::Clock::secondsSince2001() - select.real(1) > expiration;
  }
  // Decoded with the lock let go: another thread's lookups, the memory
  // layer's above all, never wait for this decode.
  if (!stored.empty()) result.image = toolkit::PictureDecodes::decodeHere(stored, kStoredPictureFit);
  std::lock_guard lock(sqlLock());
  // A picture added meanwhile is newer than the one read.
  if (auto added = layer.find(key)) {
    result.image = *added;
    result.isExpired = false;
  } else {
    // A row with no picture bytes is remembered as an empty image too, so the next lookup is
    // answered from memory.
    layer.add(key, result.image);
  }
  return result;
}

void VLDataCacheImages::add(MemoryLayer& layer, const char* sql, const std::string& key, const ui::Image& image) {
  // Encoding happens before the lock is taken, so other threads do not wait for it.
  std::vector<uint8_t> png = image.encodePNG();
  std::lock_guard lock(sqlLock());
  // Memory and database change under one lock, so no lookup runs between the two. The date written
  // below is the one lookup measures the age from.
  layer.add(key, image);
  SqlStatement insert(database(), sql);
  insert.bindText(1, key).bindBlob(2, png).bindReal(3, fnd::Clock::secondsSince2001());
  insert.run();
}

void VLDataCacheImages::addDisplayImageForIdentityType(const ui::Image& image, const VLIdentity& identity,
                                                       std::string_view type) {
  add(displayImages_, kInsertDisplayImage, displayImageKey(identity, type), image);
}

void VLDataCacheImages::removeDisplayImageForIdentityType(const VLIdentity& identity, std::string_view type) {
  std::string key = displayImageKey(identity, type);
  std::lock_guard lock(sqlLock());
  // Both removals share one lock. Between them, a lookup could otherwise read the row and put the
  // picture back into memory.
  displayImages_.remove(key);
  SqlStatement remove(database(), "DELETE FROM display_images WHERE identifier=?");
  remove.bindText(1, key);
  remove.run();
}

VLDataCacheImages::Lookup VLDataCacheImages::displayImageForIdentityTypeExpiration(const VLIdentity& identity,
                                                                                   std::string_view type,
                                                                                   double expiration) {
  return lookup(displayImages_, kSelectDisplayImage, displayImageKey(identity, type), expiration);
}

// Never touches the database or decodes, so a miss says only that the picture is not in memory. A
// hit still counts as a use and protects the entry from early eviction.
VLDataCacheImages::Lookup VLDataCacheImages::displayImageFromMemoryForIdentityType(const VLIdentity& identity,
                                                                                   std::string_view type) {
  std::lock_guard lock(sqlLock());
  Lookup result;
  if (auto remembered = displayImages_.find(displayImageKey(identity, type))) {
    result.image = *remembered;
    result.isCached = true;
  }
  return result;
}

void VLDataCacheImages::addFavIconWithURL(const ui::Image& image, const std::optional<Url>& url) {
  add(favIcons_, kInsertFavIcon, urlKey(url), image);
}

void VLDataCacheImages::removeFavIconWithURL(const std::optional<Url>& url) {
  std::string key = urlKey(url);
  std::lock_guard lock(sqlLock());
  favIcons_.remove(key);
  SqlStatement remove(database(), "DELETE FROM fav_icons WHERE url=?");
  remove.bindText(1, key);
  remove.run();
}

// Icons use one fixed expiration, whereas callers choose it for display images.
VLDataCacheImages::Lookup VLDataCacheImages::favIconWithURL(const std::optional<Url>& url) {
  return lookup(favIcons_, kSelectFavIcon, urlKey(url), kFavIconExpiration);
}

VLDataCacheImages::Lookup VLDataCacheImages::favIconFromMemoryWithURL(const std::optional<Url>& url) {
  std::lock_guard lock(sqlLock());
  Lookup result;
  if (auto remembered = favIcons_.find(urlKey(url))) {
    result.image = *remembered;
    result.isCached = true;
  }
  return result;
}

// Writes nothing to the database, so the picture is lost on eviction or a memory warning.
void VLDataCacheImages::memoryAddDisplayImageForIdentityType(const ui::Image& image, const VLIdentity& identity,
                                                             std::string_view type) {
  std::lock_guard lock(sqlLock());
  displayImages_.add(displayImageKey(identity, type), image);
}

void VLDataCacheImages::memoryAddFavIconWithURL(const ui::Image& image, const std::optional<Url>& url) {
  std::lock_guard lock(sqlLock());
  favIcons_.add(urlKey(url), image);
}

// A stored row stays, so the next displayImageForIdentityTypeExpiration reads it again and judges
// its expiry anew.
void VLDataCacheImages::memoryRemoveDisplayImageForIdentityType(const VLIdentity& identity, std::string_view type) {
  std::lock_guard lock(sqlLock());
  displayImages_.remove(displayImageKey(identity, type));
}

void VLDataCacheImages::memoryRemoveFavIconWithURL(const std::optional<Url>& url) {
  std::lock_guard lock(sqlLock());
  favIcons_.remove(urlKey(url));
}

// Pictures with a row are read back on the next lookup; those added to memory only are gone.
void VLDataCacheImages::applicationDidReceiveMemoryWarning() {
  std::lock_guard lock(sqlLock());
  displayImages_.clear();
  favIcons_.clear();
}

// Takes the lock because other threads may be changing the layer meanwhile.
size_t VLDataCacheImages::displayImagesInMemory() const {
  std::lock_guard lock(sqlLock());
  return displayImages_.size();
}

size_t VLDataCacheImages::favIconsInMemory() const {
  std::lock_guard lock(sqlLock());
  return favIcons_.size();
}

}  // namespace model
