// Store files: model checks, round trips, column migration, unusable files and
// bound values.
#include "objstore/objstore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fnd/paths.h"

namespace objstore {
namespace {

// Checks which names a model accepts and how a store treats its file: values keep their types
// across reopening, an older file grows to a newer model, and unusable files and bad fetches are
// refused. The store tests work on files in the temporary folder, with records going in and out
// through a Context. Both model versions are called "people" and share Person with its name
// attribute, so one file can be opened with either. Where a file is reopened, the earlier store
// and context sit in a block of their own and are gone by then.
std::shared_ptr<const Model> personModelV1() {
  return Model::make("people", {Entity("Person", {{"name", AttributeType::String}})});
}

// The next version: a new column on Person and a new entity.
std::shared_ptr<const Model> personModelV2() {
  return Model::make("people", {Entity("Person", {{"name", AttributeType::String},
                                                  {"age", AttributeType::Integer},
                                                  {"seen", AttributeType::Real}}),
                                Entity("Note", {{"text", AttributeType::String}})});
}

std::filesystem::path freshFile(const std::string& name) {
  auto path = fnd::Paths::tmp() / name;
  // Clears what an earlier run left; removing a file that does not exist is no error. Each caller
  // passes a different name, so tests do not share a file.
  std::filesystem::remove(path);
  return path;
}

TEST(Model, RefusesNamesThatAreNotPlainIdentifiers) {
  // Digits and underscores are accepted after the first character. "pk" is refused as an attribute
  // although it is spelled like a plain identifier.
  struct Row {
    const char* entity;
    const char* attribute;
    bool accepted;
  } rows[] = {
      {"Person", "name", true},       {"Person_2", "first_name", true}, {"2Person", "name", false},
      {"Per son", "name", false},     {"Person", "na\"me", false},      {"Person", "", false},
      {"Person", "pk", false},        {"", "name", false},
  };
  for (const auto& row : rows) {
    auto model = Model::make("m", {Entity(row.entity, {{row.attribute, AttributeType::String}})});
    EXPECT_EQ(model != nullptr, row.accepted) << row.entity << "." << row.attribute;
  }
  // Duplicates are refused at both levels: two entities in a model, and two attributes in an
  // entity even when their types differ.
  EXPECT_EQ(Model::make("m", {Entity("A", {}), Entity("A", {})}), nullptr);
  EXPECT_EQ(Model::make("m", {Entity("A", {{"x", AttributeType::String}, {"x", AttributeType::Integer}})}),
            nullptr);
}

TEST(Store, ValuesSurviveReopeningWithTheirTypes) {
  auto path = freshFile("roundtrip.sqlite");
  {
    auto store = Store::open(path, personModelV2());
    ASSERT_TRUE(store) << store.error();
    Context context(store.value());
    auto p = context.insertNewObject("Person");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->setValue("name", std::string("Ann")));
    EXPECT_TRUE(p->setValue("age", int64_t{41}));
    EXPECT_TRUE(p->setValue("seen", int64_t{7}));  // an integer widens for a real attribute
    context.insertNewObject("Person");              // all values null
    ASSERT_TRUE(context.save());
  }
  auto store = Store::open(path, personModelV2());
  ASSERT_TRUE(store);
  Context context(store.value());
  auto all = context.fetch({"Person", {}});
  ASSERT_TRUE(all);
  ASSERT_EQ(all.value().size(), 2u);
  // Records come back in the order they were inserted, so the first is Ann and the second the one
  // without values.
  const auto& ann = all.value()[0];
  EXPECT_EQ(ann->stringValue("name"), "Ann");
  EXPECT_EQ(ann->integerValue("age"), 41);
  // The integer 7 was set, but the attribute is Real, so it must come back as a double.
  EXPECT_TRUE(std::holds_alternative<double>(ann->value("seen")));
  EXPECT_EQ(ann->realValue("seen"), 7.0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(all.value()[1]->value("name")));
}

TEST(Store, OlderFileGainsTheNewColumnsAndTablesAndKeepsItsRecords) {
  auto path = freshFile("migrate.sqlite");
  {
    auto v1 = Store::open(path, personModelV1());
    ASSERT_TRUE(v1);
    Context context(v1.value());
    context.insertNewObject("Person")->setValue("name", std::string("Old"));
    ASSERT_TRUE(context.save());
  }
  {
    auto v2 = Store::open(path, personModelV2());
    ASSERT_TRUE(v2) << v2.error();
    Context context(v2.value());
    auto people = context.fetch({"Person", Predicate::equals("name", "Old")});
    ASSERT_TRUE(people);
    ASSERT_EQ(people.value().size(), 1u);
    // The row was written before the column existed, so it has no age rather than an age of 0.
    EXPECT_FALSE(people.value()[0]->integerValue("age"));
    people.value()[0]->setValue("age", int64_t{90});
    context.insertNewObject("Note")->setValue("text", std::string("hello"));
    ASSERT_TRUE(context.save());
  }
  // The older model still opens the grown file and ignores the extra column.
  auto v1 = Store::open(path, personModelV1());
  ASSERT_TRUE(v1) << v1.error();
  Context context(v1.value());
  auto people = context.fetch({"Person", {}});
  ASSERT_TRUE(people);
  ASSERT_EQ(people.value().size(), 1u);
  // Only attributes of the model in use are loaded: name alone, though the table now has age and
  // seen as well.
  EXPECT_EQ(people.value()[0]->values().size(), 1u);
}

TEST(Store, FileThatIsNotADatabaseFailsToOpenAndIsLeftAsItWas) {
  auto path = freshFile("garbage.sqlite");
  const std::string junk(4096, 'x');
  // The temporary stream closes at the end of this statement, so all the bytes are in the file
  // before the store opens it.
  std::ofstream(path, std::ios::binary) << junk;
  auto store = Store::open(path, personModelV1());
  // SQLite does not read a file's content when it merely opens it, so the junk shows up only once
  // a statement needs the database.
  EXPECT_FALSE(store);
  EXPECT_FALSE(store.error().empty());
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, junk);
}

TEST(Store, MissingFolderFailsToOpen) {
  // SQLite can create a missing file but not a missing folder.
  auto store = Store::open(fnd::Paths::tmp() / "no-such-folder" / "x.sqlite", personModelV1());
  EXPECT_FALSE(store);
}

// Predicate values are bound, so text that looks like SQL is only text.
TEST(Store, PredicateValuesAreNeverReadAsSql) {
  auto store = Store::open(freshFile("bound.sqlite"), personModelV1());
  ASSERT_TRUE(store);
  Context context(store.value());
  // Holds both a single and a double quote, so it could break out of a quoted literal as well as a
  // quoted identifier.
  const std::string tricky = "x' OR '1'='1\"; DROP TABLE \"Person\"; --";
  context.insertNewObject("Person")->setValue("name", std::string("plain"));
  context.insertNewObject("Person")->setValue("name", tricky);
  ASSERT_TRUE(context.save());

  // Pasted between single quotes, this value would give name = 'x' OR '1'='1', which is true for
  // every row; bound, it matches none.
  auto none = context.fetch({"Person", Predicate::equals("name", "x' OR '1'='1")});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
  auto exact = context.fetch({"Person", Predicate::equals("name", tricky)});
  ASSERT_TRUE(exact);
  ASSERT_EQ(exact.value().size(), 1u);
  EXPECT_EQ(exact.value()[0]->stringValue("name"), tricky);
  auto all = context.fetch({"Person", {}});
  ASSERT_TRUE(all);
  // Both records are still there, so the DROP TABLE inside the text did not run.
  EXPECT_EQ(all.value().size(), 2u);
}

TEST(Store, FetchRefusesUnknownEntitiesAndNonTextPredicates) {
  auto store = Store::open(freshFile("refuse.sqlite"), personModelV2());
  ASSERT_TRUE(store);
  Context context(store.value());
  EXPECT_FALSE(context.fetch({"Nobody", {}}));
  // age exists but is an Integer, so comparing it with text is an error, not a fetch that finds
  // nothing.
  EXPECT_FALSE(context.fetch({"Person", Predicate::equals("age", "3")}));
  EXPECT_FALSE(context.fetch({"Person", Predicate::equals("missing", "3")}));
  // An unknown entity gives a null pointer here, whereas fetch() reports it through its failed
  // result.
  EXPECT_EQ(context.insertNewObject("Nobody"), nullptr);
}

}  // namespace
}  // namespace objstore
