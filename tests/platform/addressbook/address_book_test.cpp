// The file-backed address book: what a fresh, missing, unreadable or broken
// file reads as, what the writer stamps and keeps, and that a save replaces
// the file whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ab/address_book.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/user_defaults.h"

namespace ab {
namespace {

// Gives each test a folder of its own and a path in it where no file exists yet, so a test decides
// whether the book starts missing, valid or broken. Log lines are collected in errors for the
// length of the test.
class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because gtest builds a new fixture object for each test; a plain member would restart
    // and give every test the same folder.
    static int counter = 0;
    folder = fnd::Paths::home() / ("ab-" + std::to_string(++counter));
    std::filesystem::create_directories(folder);
    path = folder / "book.json";
    // The sink captures this, so TearDown has to put the previous one back before the fixture is
    // destroyed. Each line is copied into a string, as a view may not outlive the call.
    previous = setLogSink([this](std::string_view line) { errors.emplace_back(line); });
  }
  void TearDown() override {
    setLogSink(previous);
    std::filesystem::remove_all(folder);
  }
  void write(const std::string& text) {
    // Opening truncates what was there, so a loop can reuse the path. Binary mode keeps the bytes
    // exact, which the comparison with read() relies on.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  std::string read() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Returned without a record id; addPerson hands that out. The values are awkward on purpose: a
  // label that is no constant, quotes that JSON must escape, and image bytes that are not text.
  static Person bob() {
    Person person;
    person.firstName = "Bob";
    person.lastName = "Brown";
    person.phones.add(kLabelMobile, "+1 (555) 010-2000");
    person.emails.add(kLabelWork, "bob@work.example");
    person.emails.add("Club", "bob \"the\" brown@club.example");
    person.instantMessage.add(kLabelWork, InstantMessageAddress{kServiceICQ, "12345"});
    // The length is explicit because the ninth byte is NUL: built from the bare literal, the
    // string would stop at 8 bytes and lose the last two.
    person.imageData = std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
    return person;
  }

  std::filesystem::path folder, path;
  std::vector<std::string> errors;
  LogSink previous;
};

TEST_F(AddressBookTest, MissingFileIsAnEmptyBookAndTheWriterRoundTrips) {
  fnd::ManualClock clock;
  AddressBook book(path);
  EXPECT_FALSE(book.isUnreadable());
  EXPECT_EQ(book.personCount(), 0);
  EXPECT_TRUE(errors.empty());

  RecordID bobID = book.addPerson(bob());
  // Read after the add yet equal to its stamp, since time moves only when the test advances the
  // clock.
  const double added = fnd::Clock::secondsSince2001();
  clock.advance(fnd::Ms(60'000));
  Person carol;
  carol.firstName = "Carol";
  RecordID carolID = book.addPerson(carol);
  RecordID friends = book.addGroup(Group{kInvalidRecordID, "Friends", {bobID, carolID}});
  book.setSortOrdering(kSortByLastName);
  ASSERT_TRUE(book.save());
  // The temporary name carries the process id, and nothing may be left under it once the save has
  // succeeded.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp-" + std::to_string(::getpid())));

  AddressBook again(path);
  EXPECT_EQ(again.personCount(), 2);
  EXPECT_EQ(again.groupCount(), 1);
  EXPECT_EQ(again.sortOrdering(), kSortByLastName);
  auto read = again.personWithRecordID(bobID);
  ASSERT_TRUE(read);
  // Compared field by field against a fresh bob(), because the stored person also has an id and a
  // modification date that the original lacks.
  EXPECT_EQ(read->phones, bob().phones);
  EXPECT_EQ(read->emails, bob().emails);
  EXPECT_EQ(read->instantMessage, bob().instantMessage);
  EXPECT_EQ(read->imageData, bob().imageData);
  EXPECT_DOUBLE_EQ(read->modificationDate, added);
  EXPECT_DOUBLE_EQ(again.personWithRecordID(carolID)->modificationDate, added + 60);
  EXPECT_EQ(again.recordType(bobID), RecordType::Person);
  EXPECT_EQ(again.recordType(friends), RecordType::Group);
  EXPECT_EQ(again.recordType(999), std::nullopt);
  EXPECT_EQ(again.groupWithRecordID(friends)->members, (std::vector<RecordID>{bobID, carolID}));

  // An update stamps the date; removing a person takes it out of its groups.
  clock.advance(fnd::Ms(1000));
  // The copy keeps bobID, which is how updatePerson finds the record to replace.
  Person changed = *read;
  changed.lastName = "Black";
  ASSERT_TRUE(again.updatePerson(changed));
  // 60 seconds before Carol was added plus 1 second now gives 61; the update replaces Bob's old
  // stamp of added.
  EXPECT_DOUBLE_EQ(again.personWithRecordID(bobID)->modificationDate, added + 61);
  // A default Person carries no id of a stored record, so there is nothing to update.
  EXPECT_FALSE(again.updatePerson(Person{}));
  ASSERT_TRUE(again.removeRecord(carolID));
  EXPECT_EQ(again.groupWithRecordID(friends)->members, (std::vector<RecordID>{bobID}));
  EXPECT_FALSE(again.removeRecord(carolID));
}

TEST_F(AddressBookTest, RecordIdsAreNeverReused) {
  {
    AddressBook book(path);
    RecordID first = book.addPerson(bob());
    RecordID second = book.addPerson(bob());
    ASSERT_TRUE(book.removeRecord(second));
    RecordID third = book.addPerson(bob());
    EXPECT_EQ((std::vector<RecordID>{first, second, third}), (std::vector<RecordID>{1, 2, 3}));
    // Leaves only id 1 in the saved file. Taking the highest id plus one would give 2 on
    // reopening, so answering 4 needs the counter itself to be saved.
    ASSERT_TRUE(book.removeRecord(third));
    ASSERT_TRUE(book.save());
  }
  AddressBook reopened(path);
  EXPECT_EQ(reopened.addPerson(bob()), 4);  // 3 was removed before the save, and is not given again
}

TEST_F(AddressBookTest, UnreadableFileIsEmptyLoggedAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"people\": ["},
      {"not an object", "[1, 2, 3]"},
      {"invalid UTF-8", "{\"people\": [{\"id\": 1, \"firstName\": \"B\xff\xfe\"}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, errors.front() below could be a message from the case before.
    errors.clear();
    write(c.text);
    AddressBook book(path);
    EXPECT_TRUE(book.isUnreadable());
    EXPECT_EQ(book.personCount(), 0);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("unreadable"), std::string::npos);
    // Gives the book something to save, so the refusal comes from the unreadable file and not from
    // a lack of changes.
    book.addPerson(bob());
    EXPECT_FALSE(book.save());
    EXPECT_EQ(read(), c.text);
  }
}

// The person has no "emails" key at all. An absent list reads as empty and logs nothing, whereas
// one of the wrong type costs the whole record, as the broken-records test shows.
TEST_F(AddressBookTest, BookWrittenBeforeEmailsReadsWithNone) {
  write(R"({"version": 1, "nextRecordID": 3, "people": [{"id": 2, "firstName": "Old", "lastName": "Timer",
        "phones": [{"label": "_home_", "value": "555 0101"}], "instantMessage": [], "modified": 10}], "groups": []})");
  AddressBook book(path);
  EXPECT_FALSE(book.isUnreadable());
  auto old = book.personWithRecordID(2);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->phones.count(), 1u);
  EXPECT_EQ(old->emails.count(), 0u);
  EXPECT_TRUE(errors.empty());
  // Saved again, it gains an empty list and still reads the same.
  ASSERT_TRUE(book.save());
  AddressBook again(path);
  EXPECT_EQ(again.personWithRecordID(2)->phones, old->phones);
  EXPECT_EQ(again.personWithRecordID(2)->emails.count(), 0u);
}

TEST_F(AddressBookTest, BrokenRecordsAreSkippedAndTheRestRead) {
  // Base64 turns 4 characters into 3 bytes, so the first term decodes to the limit, less at most 2
  // bytes of rounding, and the extra 400 add 300 bytes. The length is a multiple of 4 and 'A' is a
  // valid digit, so size alone is what rules the image out.
  const std::string hugeImage(kMaxImageBytes / 3 * 4 + 400, 'A');
  struct Case {
    const char* name;
    std::string record;
    int people;        // people read, besides the good one
    bool keptWithoutImage;
  };
  // A bad id, name or list drops the whole person; a bad image drops only the image; missing names
  // are accepted.
  const std::vector<Case> cases = {
      {"name of a wrong type", R"({"id": 5, "firstName": 7})", 0, false},
      {"id missing", R"({"firstName": "Nobody"})", 0, false},
      {"id not a number", R"({"id": "5", "firstName": "X"})", 0, false},
      {"negative id", R"({"id": -3, "firstName": "X"})", 0, false},
      {"phones not a list", R"({"id": 5, "phones": "555"})", 0, false},
      {"phone value not text", R"({"id": 5, "phones": [{"label": "_home_", "value": 555}]})", 0, false},
      {"e-mail value not text", R"({"id": 5, "emails": [{"label": "_work_", "value": ["a@b"]}]})", 0, false},
      {"e-mails not a list", R"({"id": 5, "emails": {"value": "a@b"}})", 0, false},
      {"im entry without service text", R"({"id": 5, "instantMessage": [{"service": 1, "username": "x"}]})", 0, false},
      {"duplicate id", R"({"id": 1, "firstName": "Twin"})", 0, false},
      {"record not an object", R"("just text")", 0, false},
      {"huge image", R"({"id": 5, "firstName": "Big", "image": ")" + hugeImage + R"("})", 1, true},
      {"image not base64", R"({"id": 5, "firstName": "Odd", "image": "!!!"})", 1, true},
      {"names missing", R"({"id": 5})", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    // The record goes in after a good person, so a reader that gave up at the first fault would
    // show. The group is broken in every case, which is why a log line is expected even for "names
    // missing", where the person reads normally.
    write(R"({"people": [{"id": 1, "firstName": "Good"}, )" + c.record + R"(], "groups": [{"id": 9, "name": 4}]})");
    AddressBook book(path);
    EXPECT_FALSE(book.isUnreadable());
    EXPECT_EQ(book.personCount(), 1 + c.people);
    // For the duplicate id this also shows that the first record wins: "Good" stays and "Twin" is
    // skipped.
    EXPECT_EQ(book.personWithRecordID(1)->firstName, "Good");
    EXPECT_EQ(book.groupCount(), 0);  // the group's name is not text
    EXPECT_FALSE(errors.empty());
    if (c.keptWithoutImage) {
      // Person 5 exists only in the cases with this flag, so the lookup may be dereferenced here.
      EXPECT_FALSE(book.personWithRecordID(5)->hasImageData());
    }
  }
}

TEST_F(AddressBookTest, PathComesFromTheSettingAndLabelsAreLocalised) {
  EXPECT_EQ(AddressBook::defaultPath(), fnd::Paths::documents() / "AddressBook.json");
  fnd::UserDefaults::standard().set(kAddressBookPathSetting, fnd::Value(path.string()));
  EXPECT_EQ(AddressBook::defaultPath(), path);
  // The defaults object is shared by the process; an empty value clears the setting so later tests
  // get the default path again.
  fnd::UserDefaults::standard().set(kAddressBookPathSetting, fnd::Value());

  fnd::Bundle::setLocalized("Localizable", "mobile", "portable");
  EXPECT_EQ(localizedLabel(kLabelMobile), "portable");
  // No override is set for this label, so its built-in text comes back; a label the user made up,
  // as below, is returned unchanged.
  EXPECT_EQ(localizedLabel(kLabelHome), "home");
  EXPECT_EQ(localizedLabel("Summer house"), "Summer house");
  fnd::Bundle::resetOverrides();
}

}  // namespace
}  // namespace ab
