// Preferences: one process-wide key-value store shared by the application and
// the SDK settings, kept in a JSON file that records each value's kind so
// bools, integers, reals, texts, data, dates, arrays and dictionaries all read
// back exactly as they were stored.
//
// Two domains are searched in order: the persistent domain (what set() stores,
// saved to the file) and the registration domain (registerDefaults(), kept in
// memory only). Every member may be called from any thread; one mutex guards
// the store, so concurrent writers lose nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/value.h"

namespace fnd {

class UserDefaults {
 public:
  // The store at Paths::preferences()/"preferences.json". It follows the
  // current home folder: after Paths::setHome the next call returns the store
  // of the new folder. Stores live until the process ends, so a returned
  // reference stays valid.
  static UserDefaults& standard();

  // A store on the given file, loaded at once (as a fresh process would). A
  // file that cannot be read as preferences is renamed to "<file>.corrupt"
  // and the store starts empty.
  explicit UserDefaults(std::filesystem::path file);
  // Writes unsaved changes.
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The value of key from the persistent domain, else from the registration
  // domain; null when neither has it.
  Value object(std::string_view key) const;

  // Typed reads with Foundation's coercions over object(key):
  // text for texts, numbers and bools (numbers printed), else empty;
  std::optional<std::string> string(std::string_view key) const;
  // numbers, bools and numeric texts converted, else 0 / false / 0.0;
  int64_t integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  double real(std::string_view key) const;
  // the value only when it has that kind, else empty.
  std::optional<Date> date(std::string_view key) const;
  std::optional<Data> data(std::string_view key) const;
  std::optional<Array> array(std::string_view key) const;
  std::optional<Dict> dict(std::string_view key) const;

  // Stores value in the persistent domain (saved by the next synchronize).
  // A null value removes the key. Returns false, storing nothing, when the
  // value is or holds an Object, which the file cannot carry.
  bool set(std::string_view key, Value value);
  void remove(std::string_view key);
  // The keys the persistent domain holds, in the order they were first set.
  std::vector<std::string> persistentKeys() const;

  // Adds entries to the registration domain: they answer reads for keys the
  // persistent domain lacks, never replace stored values and are never saved.
  void registerDefaults(const Dict& defaults);

  // Saves unsaved changes (temporary file, then rename over the file) and
  // picks up changes another writer made to the file (noticed by its
  // modification time, size and inode; this store's unsaved changes win for
  // the keys they touch). When neither happened it costs one stat and no
  // parsing. Returns false when the file could not be written; the changes
  // stay pending for the next call.
  bool synchronize();

  // Erases the persistent domain in memory and deletes the file, so nothing
  // earlier comes back. The registration domain is kept.
  void resetPersistentDomain();

  // Forgets both domains and unsaved changes and loads the file again, as a
  // restarted process would.
  void reloadFromDisk();

  // How many times the file has been parsed (lets tests check that an idle
  // synchronize does not re-read it).
  uint64_t loadCount() const;

 private:
  struct FileStamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const FileStamp&) const = default;
  };

  FileStamp stampOfFile() const;
  Dict loadLocked();          // parses the file (moving a corrupt one aside)
  void markChangedLocked(std::string_view key);

  const std::filesystem::path file_;
  // Lock order: fileMutex_, then mutex_. fileMutex_ serialises everything
  // that touches the file, so reads and sets never wait for disk writes.
  std::mutex fileMutex_;
  mutable std::mutex mutex_;
  Dict persistent_;
  Dict registration_;
  std::set<std::string, std::less<>> changedKeys_;  // unsaved changes
  FileStamp stamp_;           // the file as last loaded or written (both locks)
  uint64_t loads_ = 0;
};

}  // namespace fnd
