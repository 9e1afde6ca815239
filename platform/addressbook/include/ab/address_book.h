// The device address book: people (names, telephone numbers, e-mail
// addresses and instant-message addresses as labelled multi-values, a modification date,
// an optional picture) and groups (a name and members), kept in one JSON
// file whose path is a setting. A missing file is an empty book; an
// unreadable one is an empty book with a logged error and is never written
// over. Record ids are never reused. Every member takes the book's lock, so
// a handle may be used from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ab {

using RecordID = int32_t;
inline constexpr RecordID kInvalidRecordID = -1;

enum class RecordType { Person = 0, Group = 1 };

// The setting that names the book's file; without it the book lives at
// <documents>/AddressBook.json.
inline constexpr const char* kAddressBookPathSetting = "AddressBookPath";

// Labels of multi-value entries. Any other text is a custom label and is
// shown as written.
inline constexpr const char* kLabelHome = "_home_";
inline constexpr const char* kLabelWork = "_work_";
inline constexpr const char* kLabelMobile = "_mobile_";
inline constexpr const char* kLabelMain = "_main_";
inline constexpr const char* kLabelHomeFax = "_homefax_";
inline constexpr const char* kLabelWorkFax = "_workfax_";
inline constexpr const char* kLabelPager = "_pager_";
inline constexpr const char* kLabelOther = "_other_";

// The label's text in the user's language ("mobile", "home" ...); a custom
// label as written.
std::string localizedLabel(std::string_view label);

// Instant-message services of an entry.
inline constexpr const char* kServiceKorvi = "Korvi";
inline constexpr const char* kServiceAIM = "AIM";
inline constexpr const char* kServiceICQ = "ICQ";
inline constexpr const char* kServiceMSN = "MSN";
inline constexpr const char* kServiceJabber = "Jabber";
inline constexpr const char* kServiceGoogleTalk = "GoogleTalk";

// Sort orderings of the book: first name first, last name first.
inline constexpr long kSortByFirstName = 0;
inline constexpr long kSortByLastName = 1;

// Largest picture a person may carry (bytes after decoding); a larger one is
// dropped with a logged error and the person kept.
inline constexpr size_t kMaxImageBytes = 2 * 1024 * 1024;
// Largest book file read; a larger one is unreadable.
inline constexpr uintmax_t kMaxFileBytes = 256 * 1024 * 1024;

struct InstantMessageAddress {
  std::string service;
  std::string username;
  bool operator==(const InstantMessageAddress&) const = default;
};

// An ordered list of labelled values.
template <class T>
class MultiValue {
 public:
  struct Entry {
    std::string label;
    T value;
    bool operator==(const Entry&) const = default;
  };
  size_t count() const { return entries_.size(); }
  const T& valueAtIndex(size_t i) const { return entries_.at(i).value; }
  const std::string& labelAtIndex(size_t i) const { return entries_.at(i).label; }
  void add(std::string label, T value) { entries_.push_back(Entry{std::move(label), std::move(value)}); }
  const std::vector<Entry>& entries() const { return entries_; }
  bool operator==(const MultiValue&) const = default;

 private:
  std::vector<Entry> entries_;
};

struct Person {
  RecordID recordID = kInvalidRecordID;
  std::string firstName;
  std::string lastName;
  MultiValue<std::string> phones;
  // Absent from books written before e-mails were kept: such a book reads
  // with none.
  MultiValue<std::string> emails;
  MultiValue<InstantMessageAddress> instantMessage;
  double modificationDate = 0;  // seconds since 2001-01-01 UTC
  std::optional<std::string> imageData;

  bool hasImageData() const { return imageData.has_value(); }
};

struct Group {
  RecordID recordID = kInvalidRecordID;
  std::string name;
  std::vector<RecordID> members;
};

// Receives the book's error lines; the default writes them to standard
// error. Returns the previous sink; an empty function restores the default.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSink(LogSink sink);

class AddressBook {
 public:
  // The book's file: the setting's path, else <documents>/AddressBook.json.
  static std::filesystem::path defaultPath();
  // A handle on the book at defaultPath(), read now.
  static std::shared_ptr<AddressBook> create();
  // A handle on the book at the path, read now.
  static std::shared_ptr<AddressBook> openAt(std::filesystem::path path);

  explicit AddressBook(std::filesystem::path path);
  AddressBook(const AddressBook&) = delete;
  AddressBook& operator=(const AddressBook&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The file existed but could not be read: the book is empty and save()
  // refuses to write over it.
  bool isUnreadable() const;

  // ---- reading ----
  int64_t personCount() const;
  int64_t groupCount() const;
  // In record-id order.
  std::vector<Person> allPeople() const;
  std::vector<Group> allGroups() const;
  std::optional<Person> personWithRecordID(RecordID id) const;
  std::optional<Group> groupWithRecordID(RecordID id) const;
  // None for an id that names no record.
  std::optional<RecordType> recordType(RecordID id) const;
  long sortOrdering() const;

  // ---- writing (tests, fixtures, local runs) ----
  // Adds the person under a new record id, stamped with the clock's date;
  // returns the id.
  RecordID addPerson(Person person);
  // Replaces the person with the same record id and stamps the date; false
  // when there is none.
  bool updatePerson(Person person);
  RecordID addGroup(Group group);
  // Removes a person (also from every group) or a group; false when none.
  bool removeRecord(RecordID id);
  void setSortOrdering(long ordering);
  // Writes the book to its file atomically (a temporary file, then a
  // rename). False for an unreadable book or a write failure.
  bool save();

 private:
  void load();
  RecordID takeRecordID();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::map<RecordID, Person> people_;
  std::map<RecordID, Group> groups_;
  RecordID nextRecordID_ = 1;
  long sortOrdering_ = kSortByFirstName;
  bool unreadable_ = false;
};

using AddressBookPtr = std::shared_ptr<AddressBook>;

}  // namespace ab
