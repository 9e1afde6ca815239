// UserDefaults: the two-domain preferences store over an atomically replaced
// JSON file.
#include "fnd/user_defaults.h"

#include "fnd/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "fnd/paths.h"
#include "home_generation.h"
#include "preferences_codec.h"

namespace fnd {

UserDefaults& UserDefaults::standard() {
  // One store per preferences file; kept until exit so references stay valid,
  // and destroyed then, which saves what is still unsaved.
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::unique_ptr<UserDefaults>> stores;
  // Read on every preference lookup: the store of the last lookup serves
  // until the home folder is set again; only then is the path made anew
  // (the path alone, no folder checks: the save creates the folder). The
  // count is read before the path, so a path made while the home changes is
  // kept under the older count and made again on the next lookup.
  static UserDefaults* last = nullptr;
  static uint64_t lastGeneration = 0;
  const uint64_t generation = detail::homeGeneration();
  {
    std::lock_guard lock(mutex);
    if (last && lastGeneration == generation) return *last;
  }
  std::filesystem::path file = Paths::preferencesPath() / "preferences.json";
  std::lock_guard lock(mutex);
  auto& slot = stores[file];
  if (!slot) slot = std::make_unique<UserDefaults>(file);
  last = slot.get();
  lastGeneration = generation;
  return *slot;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard lock(mutex_);
  persistent_ = loadLocked();
}

UserDefaults::~UserDefaults() { synchronize(); }

// ---- reads ----

std::vector<std::string> UserDefaults::persistentKeys() const {
  std::lock_guard lock(mutex_);
  return persistent_.keys();
}

Value UserDefaults::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (const Value* v = persistent_.find(key)) return *v;
  if (const Value* v = registration_.find(key)) return *v;
  return Value();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  Value v = object(key);
  if (v.isString() || v.isNumber() || v.isBool()) return v.toString();
  return std::nullopt;
}

int64_t UserDefaults::integer(std::string_view key) const { return object(key).toInteger(0); }
bool UserDefaults::boolean(std::string_view key) const { return object(key).toBool(false); }
double UserDefaults::real(std::string_view key) const { return object(key).toReal(0); }
std::optional<Date> UserDefaults::date(std::string_view key) const { return object(key).asDate(); }

std::optional<Data> UserDefaults::data(std::string_view key) const {
  Value v = object(key);
  if (const Data* d = v.asData()) return *d;
  return std::nullopt;
}

std::optional<Array> UserDefaults::array(std::string_view key) const {
  Value v = object(key);
  if (const Array* a = v.asArray()) return *a;
  return std::nullopt;
}

std::optional<Dict> UserDefaults::dict(std::string_view key) const {
  Value v = object(key);
  if (const Dict* d = v.asDict()) return *d;
  return std::nullopt;
}

// ---- writes ----

bool UserDefaults::set(std::string_view key, Value value) {
  if (value.isNull()) {
    remove(key);
    return true;
  }
  if (!detail::isStorablePreference(value)) return false;
  std::lock_guard lock(mutex_);
  persistent_.set(std::string(key), std::move(value));
  markChangedLocked(key);
  return true;
}

void UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  persistent_.remove(key);
  markChangedLocked(key);
}

void UserDefaults::markChangedLocked(std::string_view key) { changedKeys_.emplace(key); }

void UserDefaults::registerDefaults(const Dict& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : defaults) registration_.set(key, value);
}

// ---- the file ----

UserDefaults::FileStamp UserDefaults::stampOfFile() const {
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return {};
  return {true,
          static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

Dict UserDefaults::loadLocked() {
  stamp_ = stampOfFile();
  if (!stamp_.exists) return {};
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {};  // unreadable is not corrupt: leave it for a later attempt
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ++loads_;
  if (auto values = detail::decodePreferences(text)) return std::move(*values);
  // Keep the damaged file for inspection instead of overwriting it later.
  std::filesystem::path aside = file_;
  aside += ".corrupt";
  std::error_code ec;
  std::filesystem::rename(file_, aside, ec);
  stamp_ = stampOfFile();
  return {};
}

bool UserDefaults::synchronize() {
  std::lock_guard fileLock(fileMutex_);
  Dict snapshot;
  std::set<std::string, std::less<>> saving;
  {
    std::lock_guard lock(mutex_);
    if (stampOfFile() != stamp_) {
      // Another writer replaced the file: take its contents, then lay this
      // store's unsaved changes over them.
      Dict fresh = loadLocked();
      for (const auto& key : changedKeys_) {
        if (const Value* v = persistent_.find(key)) fresh.set(key, *v);
        else fresh.remove(key);
      }
      persistent_ = std::move(fresh);
    }
    if (changedKeys_.empty()) return true;
    snapshot = persistent_;
    saving.swap(changedKeys_);
  }
  // Encoding and the disk write run without the state lock; changes made
  // meanwhile stay pending for the next call.
  bool ok = writeFileAtomically(file_, detail::encodePreferences(snapshot));
  std::lock_guard lock(mutex_);
  stamp_ = stampOfFile();
  if (!ok) changedKeys_.merge(saving);
  return ok;
}

void UserDefaults::resetPersistentDomain() {
  std::lock_guard fileLock(fileMutex_);
  std::lock_guard lock(mutex_);
  persistent_.clear();
  changedKeys_.clear();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  stamp_ = stampOfFile();
}

void UserDefaults::reloadFromDisk() {
  std::lock_guard fileLock(fileMutex_);
  std::lock_guard lock(mutex_);
  registration_.clear();
  changedKeys_.clear();
  persistent_ = loadLocked();
}

uint64_t UserDefaults::loadCount() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace fnd
