/*
 * Turns a JSON book file into two maps keyed by record id, answers lookups with copies, and writes
 * the maps back as one document. Construction runs load(), which passes each list element through
 * readPerson or readGroup; the add, update and remove methods then change only memory until save()
 * is called. People and groups draw their ids from one counter, so an id names at most one record
 * of either kind. The unreadable_ flag set while loading is what makes save() refuse. Errors go to
 * one log sink shared by all books in the process.
 */
#include "ab/address_book.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/text.h"
#include "fnd/user_defaults.h"

namespace ab {

namespace {

using json = nlohmann::json;

// Guards gSink alone; a book's own mutex_ is separate and may already be held when this one is
// taken.
std::mutex gSinkMutex;
LogSink gSink;

// The sink is copied under the lock and called after its release, so it may itself call setLogSink
// without deadlock. save() logs while holding the book's non-recursive mutex_, so a sink must not
// call back into that book.
void logError(const std::string& line) {
  LogSink sink;
  {
    std::lock_guard lock(gSinkMutex);
    sink = gSink;
  }
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "address book: %s\n", line.c_str());
  }
}

// Base64 in the standard alphabet; blanks and line breaks are ignored. None
// for any other character or a broken length. Linear in the input.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::array<int, 256> table{};
  // -1 marks a character outside the alphabet. The index goes through uint8_t because char may be
  // signed, and a byte above 127 would otherwise index below the table.
  table.fill(-1);
  for (size_t i = 0; i < fnd::kBase64Alphabet.size(); ++i) table[static_cast<uint8_t>(fnd::kBase64Alphabet[i])] = int(i);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0, pads = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++pads;
      continue;
    }
    int v = table[static_cast<uint8_t>(c)];
    // Once a pad has been seen, only blanks and further pads may follow.
    if (v < 0 || pads > 0) return std::nullopt;
    // Each character carries 6 bits, so four make 24 bits, or three bytes: "TWFu" gives 19, 22, 5,
    // 46 and comes out as "Man".
    bits = (bits << 6) | uint32_t(v);
    if (++count == 4) {
      out.push_back(char((bits >> 16) & 0xff));
      out.push_back(char((bits >> 8) & 0xff));
      out.push_back(char(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // One character left over holds only 6 bits, too few for a byte. Two leftovers give one byte and
  // three give two, with the spare low bits shifted away. Padding may be missing: "TWE" and "TWE="
  // both give "Ma".
  if (count == 1 || pads > 2) return std::nullopt;
  if (count == 2) out.push_back(char((bits >> 4) & 0xff));
  if (count == 3) {
    out.push_back(char((bits >> 10) & 0xff));
    out.push_back(char((bits >> 2) & 0xff));
  }
  return out;
}

std::string encodeBase64(const std::string& bytes) {
  return fnd::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A text field: the value when it is a string, "" when absent; none (a
// broken record) when it has another type.
std::optional<std::string> textField(const json& object, const char* key) {
  auto it = object.find(key);
  // An explicit null counts as absent.
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts 1 to INT32_MAX. The number is checked as 64 bits before narrowing, since 4294967297
// would otherwise turn into record id 1.
std::optional<RecordID> recordIDField(const json& object) {
  auto it = object.find("id");
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  int64_t id = it->get<int64_t>();
  if (id <= 0 || id > INT32_MAX) return std::nullopt;
  return RecordID(id);
}

// A multi-value entry's label and value; none when broken.
template <class Fn>
bool readEntries(const json& object, const char* key, Fn&& add) {
  auto it = object.find(key);
  // A missing or null list is a valid empty one, which lets books without the "emails" key load.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const json& entry : *it) {
    if (!entry.is_object()) return false;
    auto label = textField(entry, "label");
    // The first broken entry ends the reading with false. Entries added before it stay in the
    // caller's object, so the caller has to discard that object, as readPerson does.
    if (!label || !add(*label, entry)) return false;
  }
  return true;
}

// A broken id, name, list or date costs the whole person, while a bad picture costs only the
// picture. `place` is used only in the log lines.
std::optional<Person> readPerson(const json& object, const std::string& place) {
  if (!object.is_object()) return std::nullopt;
  Person person;
  auto id = recordIDField(object);
  auto first = textField(object, "firstName");
  auto last = textField(object, "lastName");
  if (!id || !first || !last) return std::nullopt;
  person.recordID = *id;
  person.firstName = *first;
  person.lastName = *last;
  bool phonesRead = readEntries(object, "phones", [&](const std::string& label, const json& entry) {
    auto value = textField(entry, "value");
    if (!value) return false;
    person.phones.add(label, *value);
    return true;
  });
  bool emailsRead = readEntries(object, "emails", [&](const std::string& label, const json& entry) {
    auto value = textField(entry, "value");
    if (!value) return false;
    person.emails.add(label, *value);
    return true;
  });
  bool imRead = readEntries(object, "instantMessage", [&](const std::string& label, const json& entry) {
    auto service = textField(entry, "service");
    auto username = textField(entry, "username");
    if (!service || !username) return false;
    person.instantMessage.add(label, InstantMessageAddress{*service, *username});
    return true;
  });
  if (!phonesRead || !emailsRead || !imRead) return std::nullopt;
  // An absent date leaves 0; unlike the other fields, a null here breaks the record because it is
  // not a number.
  if (auto date = object.find("modified"); date != object.end()) {
    if (!date->is_number()) return std::nullopt;
    person.modificationDate = date->get<double>();
  }
  if (auto image = object.find("image"); image != object.end() && !image->is_null()) {
    if (!image->is_string()) return std::nullopt;
    // Taken by reference, so text that can run to megabytes is not copied.
    const std::string& text = image->get_ref<const std::string&>();
    // A cheap estimate that turns away huge text before decoding. The extra 3 allows for padding:
    // a picture of exactly 2097152 bytes encodes to 2796204 characters, which estimates to
    // 2097153, one over the limit. The exact size is tested after decoding.
    if (text.size() / 4 * 3 > kMaxImageBytes + 3) {
      logError(place + ": picture larger than " + std::to_string(kMaxImageBytes) + " bytes dropped");
    } else if (auto bytes = decodeBase64(text); bytes && bytes->size() <= kMaxImageBytes) {
      person.imageData = std::move(*bytes);
    } else {
      logError(place + ": picture that is not base64 dropped");
    }
  }
  return person;
}

// One member that is not an integer breaks the whole group. Members are not matched against the
// people read, so a member id may name no person.
std::optional<Group> readGroup(const json& object) {
  if (!object.is_object()) return std::nullopt;
  Group group;
  auto id = recordIDField(object);
  auto name = textField(object, "name");
  if (!id || !name) return std::nullopt;
  group.recordID = *id;
  group.name = *name;
  if (auto members = object.find("members"); members != object.end() && !members->is_null()) {
    if (!members->is_array()) return std::nullopt;
    for (const json& member : *members) {
      if (!member.is_number_integer()) return std::nullopt;
      group.members.push_back(RecordID(member.get<int64_t>()));
    }
  }
  return group;
}

// The keys must stay the same as those readPerson looks up. Empty lists are written as empty
// arrays, but "image" appears only when there is a picture.
json writePerson(const Person& person) {
  json phones = json::array();
  for (const auto& entry : person.phones.entries()) phones.push_back({{"label", entry.label}, {"value", entry.value}});
  json emails = json::array();
  for (const auto& entry : person.emails.entries()) emails.push_back({{"label", entry.label}, {"value", entry.value}});
  json im = json::array();
  for (const auto& entry : person.instantMessage.entries()) {
    im.push_back({{"label", entry.label}, {"service", entry.value.service}, {"username", entry.value.username}});
  }
  json object = {{"id", person.recordID},  {"firstName", person.firstName}, {"lastName", person.lastName},
                 {"phones", phones},       {"emails", emails},              {"instantMessage", im},
                 {"modified", person.modificationDate}};
  if (person.imageData) object["image"] = encodeBase64(*person.imageData);
  return object;
}

}  // namespace

// A thread already inside logError may have copied the previous sink and can still call it after
// this returns, so whatever that sink captures must live long enough.
LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(gSinkMutex);
  LogSink previous = std::move(gSink);
  gSink = std::move(sink);
  return previous;
}

std::string localizedLabel(std::string_view label) {
  // std::less<> lets find() compare a string_view directly, without building a string for each
  // lookup.
  static const std::map<std::string, std::string, std::less<>> kTexts = {
      {kLabelHome, "home"},         {kLabelWork, "work"},         {kLabelMobile, "mobile"},
      {kLabelMain, "main"},         {kLabelHomeFax, "home fax"},  {kLabelWorkFax, "work fax"},
      {kLabelPager, "pager"},       {kLabelOther, "other"}};
  auto it = kTexts.find(label);
  if (it == kTexts.end()) return std::string(label);
  return fnd::localized(it->second);
}

std::filesystem::path AddressBook::defaultPath() {
  // An empty setting counts as unset and falls through to the documents folder.
  if (auto setting = fnd::UserDefaults::standard().string(kAddressBookPathSetting); setting && !setting->empty()) {
    return *setting;
  }
  return fnd::Paths::documents() / "AddressBook.json";
}

std::shared_ptr<AddressBook> AddressBook::create() { return openAt(defaultPath()); }

std::shared_ptr<AddressBook> AddressBook::openAt(std::filesystem::path path) {
  return std::make_shared<AddressBook>(std::move(path));
}

// load() takes no lock, which is fine here because no other thread can hold the object yet;
// calling it later would need mutex_.
AddressBook::AddressBook(std::filesystem::path path) : path_(std::move(path)) { load(); }

void AddressBook::load() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;  // no book yet: empty
  // The common way out for a file that cannot be used as a whole. It runs only before any record
  // is read, so the next id and the sort ordering still have their defaults.
  auto fail = [this](const std::string& why) {
    unreadable_ = true;
    people_.clear();
    groups_.clear();
    logError(path_.string() + " is unreadable (" + why + "); the book is empty and the file is left as it is");
  };
  // The size is checked first because the whole file is then read into memory.
  uintmax_t size = std::filesystem::file_size(path_, ec);
  if (ec) return fail(ec.message());
  if (size > kMaxFileBytes) return fail("larger than " + std::to_string(kMaxFileBytes) + " bytes");
  std::ifstream in(path_, std::ios::binary);
  if (!in) return fail("cannot open");
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The false turns off parse exceptions; bad text comes back as a discarded value, tested on the
  // next line.
  json document = json::parse(buffer.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) return fail("not a JSON object");

  // One set serves both lists, and people are read first: if a person and a group both carry id 5,
  // the person stays and the group is skipped.
  std::set<RecordID> seen;
  RecordID highest = 0;
  auto keep = [&](RecordID id, const std::string& place) {
    if (!seen.insert(id).second) {
      logError(place + ": record id " + std::to_string(id) + " used twice; the later record is skipped");
      return false;
    }
    highest = std::max(highest, id);
    return true;
  };
  if (auto people = document.find("people"); people != document.end() && people->is_array()) {
    for (size_t i = 0; i < people->size(); ++i) {
      std::string place = "person " + std::to_string(i);
      auto person = readPerson((*people)[i], place);
      if (!person) {
        logError(place + ": broken record skipped");
        continue;
      }
      if (keep(person->recordID, place)) people_.emplace(person->recordID, std::move(*person));
    }
  } else if (people != document.end()) {
    logError("\"people\" is not a list; no people read");
  }
  if (auto groups = document.find("groups"); groups != document.end() && groups->is_array()) {
    for (size_t i = 0; i < groups->size(); ++i) {
      std::string place = "group " + std::to_string(i);
      auto group = readGroup((*groups)[i]);
      if (!group) {
        logError(place + ": broken record skipped");
        continue;
      }
      if (keep(group->recordID, place)) groups_.emplace(group->recordID, std::move(*group));
    }
  } else if (groups != document.end()) {
    logError("\"groups\" is not a list; no groups read");
  }
  // The stored counter wins only when it is ahead of the records. With ids 3 and 7 kept the next
  // is 8; a stored 12 raises it to 12, so removed ids 8 to 11 stay retired, while a stored 5 is
  // ignored.
  nextRecordID_ = highest + 1;
  if (auto next = document.find("nextRecordID"); next != document.end() && next->is_number_integer()) {
    int64_t stored = next->get<int64_t>();
    if (stored > nextRecordID_ && stored <= INT32_MAX) nextRecordID_ = RecordID(stored);
  }
  if (auto ordering = document.find("sortOrdering"); ordering != document.end() && ordering->is_number_integer()) {
    // Any value other than last name first falls back to first name first, as in setSortOrdering.
    sortOrdering_ = ordering->get<long>() == kSortByLastName ? kSortByLastName : kSortByFirstName;
  }
}

bool AddressBook::isUnreadable() const {
  std::lock_guard lock(mutex_);
  return unreadable_;
}

int64_t AddressBook::personCount() const {
  std::lock_guard lock(mutex_);
  return int64_t(people_.size());
}

int64_t AddressBook::groupCount() const {
  std::lock_guard lock(mutex_);
  return int64_t(groups_.size());
}

// The map's key order gives the id order. The result is a snapshot that later changes to the book
// do not touch.
std::vector<Person> AddressBook::allPeople() const {
  std::lock_guard lock(mutex_);
  std::vector<Person> out;
  out.reserve(people_.size());
  for (const auto& [id, person] : people_) out.push_back(person);
  return out;
}

std::vector<Group> AddressBook::allGroups() const {
  std::lock_guard lock(mutex_);
  std::vector<Group> out;
  for (const auto& [id, group] : groups_) out.push_back(group);
  return out;
}

// Returns a copy, so an edit reaches the book only through updatePerson.
std::optional<Person> AddressBook::personWithRecordID(RecordID id) const {
  std::lock_guard lock(mutex_);
  auto it = people_.find(id);
  if (it == people_.end()) return std::nullopt;
  return it->second;
}

std::optional<Group> AddressBook::groupWithRecordID(RecordID id) const {
  std::lock_guard lock(mutex_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

std::optional<RecordType> AddressBook::recordType(RecordID id) const {
  std::lock_guard lock(mutex_);
  if (people_.contains(id)) return RecordType::Person;
  if (groups_.contains(id)) return RecordType::Group;
  return std::nullopt;
}

long AddressBook::sortOrdering() const {
  std::lock_guard lock(mutex_);
  return sortOrdering_;
}

// Takes no lock itself; the caller must hold mutex_, or two records could get the same id.
RecordID AddressBook::takeRecordID() { return nextRecordID_++; }

// An id or date set by the caller is overwritten. The id is copied out before the person is moved
// into the map.
RecordID AddressBook::addPerson(Person person) {
  std::lock_guard lock(mutex_);
  person.recordID = takeRecordID();
  person.modificationDate = fnd::Clock::secondsSince2001();
  RecordID id = person.recordID;
  people_.emplace(id, std::move(person));
  return id;
}

// Replaces the whole record, so a list or picture left out of `person` is lost; start from a copy
// given by personWithRecordID.
bool AddressBook::updatePerson(Person person) {
  std::lock_guard lock(mutex_);
  auto it = people_.find(person.recordID);
  if (it == people_.end()) return false;
  person.modificationDate = fnd::Clock::secondsSince2001();
  it->second = std::move(person);
  return true;
}

RecordID AddressBook::addGroup(Group group) {
  std::lock_guard lock(mutex_);
  group.recordID = takeRecordID();
  RecordID id = group.recordID;
  groups_.emplace(id, std::move(group));
  return id;
}

bool AddressBook::removeRecord(RecordID id) {
  std::lock_guard lock(mutex_);
  if (people_.erase(id) > 0) {
    // Strips every occurrence of the id, so no group keeps pointing at the removed person.
    for (auto& [groupID, group] : groups_) std::erase(group.members, id);
    return true;
  }
  return groups_.erase(id) > 0;
}

void AddressBook::setSortOrdering(long ordering) {
  std::lock_guard lock(mutex_);
  sortOrdering_ = ordering == kSortByLastName ? kSortByLastName : kSortByFirstName;
}

// Holds the lock through the disk write, so the document is one consistent state and other locked
// calls on this handle wait until it is done.
bool AddressBook::save() {
  std::lock_guard lock(mutex_);
  if (unreadable_) {
    logError(path_.string() + " was unreadable; not written over");
    return false;
  }
  json people = json::array();
  for (const auto& [id, person] : people_) people.push_back(writePerson(person));
  json groups = json::array();
  for (const auto& [id, group] : groups_) {
    groups.push_back({{"id", group.recordID}, {"name", group.name}, {"members", group.members}});
  }
  // The counter is stored because the records alone cannot show removed ids: after adding and
  // removing record 8, the file says 9, where the highest remaining id might suggest 8.
  json document = {{"version", 1},        {"nextRecordID", nextRecordID_}, {"sortOrdering", sortOrdering_},
                   {"people", people},    {"groups", groups}};
  // Names may hold bytes that are not valid UTF-8; the replace handler substitutes them, where the
  // default handler would throw.
  std::string text = document.dump(1, ' ', false, json::error_handler_t::replace);
  std::error_code ec;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  // The temporary file sits beside the book so that the rename stays within one file system, and
  // the process id keeps two processes from sharing a name.
  std::filesystem::path temporary = path_;
  temporary += ".tmp-" + std::to_string(::getpid());
  // Written whole and flushed to the disk before it takes the book's name, so
  // the book is either the old file or the new one, never a part.
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  // The order matters: fflush hands stdio's buffer to the system, and only then can fsync put all
  // of it on the disk. A failed step skips the rest.
  bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0 &&
                 ::fsync(::fileno(out)) == 0;
  // Closes the file even after a failed write, and a failed close also counts as a failed write.
  if (out && std::fclose(out) != 0) written = false;
  if (!written) {
    std::filesystem::remove(temporary, ec);
    logError("cannot write " + temporary.string());
    return false;
  }
  // On POSIX the rename replaces an existing book in one step, so a reader opening the path finds
  // a complete file.
  std::filesystem::rename(temporary, path_, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    logError("cannot replace " + path_.string());
    return false;
  }
  return true;
}

}  // namespace ab
