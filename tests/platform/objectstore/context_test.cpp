// Contexts: pending changes seen by fetches, has-changes, deletion and failed
// saves that keep their changes.
#include "objstore/objstore.h"

#include <gtest/gtest.h>

#include "fnd/paths.h"

namespace objstore {
namespace {

// Runs each test on one Context over a new SQLite file and drives it through inserts, edits,
// deletions, fetches and saves. SetUp builds a model with the single entity Link, opens a store on
// path_ and hands it to context_. link() adds pending records and fetch() reads through the same
// context, so its results mix saved rows with unsaved changes. A test that must know what reached
// the file opens another store on path_ with the same model_.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fnd::Paths::tmp() / "context.sqlite";
    // Every test here uses the same file name, so rows left by an earlier one would upset the
    // counts.
    std::filesystem::remove(path_);
    model_ = Model::make("links", {Entity("Link", {{"from", AttributeType::String},
                                                   {"to", AttributeType::String},
                                                   {"weight", AttributeType::Integer}})});
    auto store = Store::open(path_, model_);
    // A fatal failure returns from SetUp before value() is read, and gtest then skips the test
    // body.
    ASSERT_TRUE(store) << store.error();
    context_ = std::make_unique<Context>(store.value());
  }

  // Nothing is saved here, so the record stays pending until the test calls save().
  ManagedObjectPtr link(const std::string& from, const std::string& to, int64_t weight) {
    auto l = context_->insertNewObject("Link");
    l->setValue("from", from);
    l->setValue("to", to);
    l->setValue("weight", weight);
    return l;
  }

  std::vector<ManagedObjectPtr> fetch(Predicate p = {}) {
    auto r = context_->fetch({"Link", std::move(p)});
    // Not fatal, as the function must return something. The empty vector then stands in for the
    // result, and a test that expects no records still fails through this check.
    EXPECT_TRUE(r) << r.error();
    return r ? r.value() : std::vector<ManagedObjectPtr>{};
  }

  std::filesystem::path path_;
  std::shared_ptr<const Model> model_;
  std::unique_ptr<Context> context_;
};

TEST_F(ContextTest, TwoAttributePredicateMatchesBothExactly) {
  link("a", "b", 1);
  link("a", "c", 2);
  link("A", "b", 3);
  ASSERT_TRUE(context_->save());
  link("a", "b", 4);  // pending, still found
  auto found = fetch(Predicate::equals("from", "a").andEquals("to", "b"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->integerValue("weight"), 1);  // saved first
  EXPECT_EQ(found[1]->integerValue("weight"), 4);  // then pending inserts
  // Weights 1, 2 and 4 have from "a"; weight 3 has "A", so letter case counts.
  EXPECT_EQ(fetch(Predicate::equals("from", "a")).size(), 3u);
}

TEST_F(ContextTest, HasChangesFollowsInsertsEditsDeletionsAndSaves) {
  EXPECT_FALSE(context_->hasChanges());
  auto l = link("a", "b", 1);
  EXPECT_TRUE(context_->hasChanges());
  context_->deleteObject(l);  // an unsaved insert is simply dropped
  EXPECT_FALSE(context_->hasChanges());
  EXPECT_TRUE(fetch().empty());

  l = link("a", "b", 1);
  ASSERT_TRUE(context_->save());
  EXPECT_FALSE(context_->hasChanges());
  // The key comes with the save; an insert that has not been written has none.
  EXPECT_TRUE(l->primaryKey());
  l->setValue("weight", int64_t{2});
  EXPECT_TRUE(context_->hasChanges());
  ASSERT_TRUE(context_->save());
  context_->deleteObject(l);
  EXPECT_TRUE(context_->hasChanges());
  EXPECT_TRUE(fetch().empty());  // marked deleted: no longer fetched
  ASSERT_TRUE(context_->save());
  EXPECT_FALSE(context_->hasChanges());
  EXPECT_EQ(l->state(), ManagedObject::State::Detached);

  // A second store sees only what was written, so an empty result shows that the row left the file
  // and was not merely hidden by context_.
  Context other(Store::open(path_, model_).value());
  auto r = other.fetch({"Link", {}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value().empty());
}

TEST_F(ContextTest, FetchSeesUnsavedEditsOfSavedRecords) {
  auto l = link("a", "b", 1);
  ASSERT_TRUE(context_->save());
  l->setValue("to", std::string("z"));
  // The row in the file still holds "b" at this point, so matching by the file alone would wrongly
  // return it.
  EXPECT_TRUE(fetch(Predicate::equals("to", "b")).empty());  // saved value no longer counts
  auto now = fetch(Predicate::equals("to", "z"));
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0], l);  // the same record, not a copy
}

TEST_F(ContextTest, RefusedValuesChangeNothing) {
  auto l = link("a", "b", 1);
  EXPECT_FALSE(l->setValue("weight", std::string("heavy")));
  EXPECT_FALSE(l->setValue("nothing", std::string("x")));
  EXPECT_FALSE(l->setValue("weight", 1.5));
  EXPECT_TRUE(l->setValue("weight", 3.0));  // a whole real is an integer
  EXPECT_EQ(l->integerValue("weight"), 3);
  // std::monostate is the null value; stringValue() then returns nothing rather than an empty
  // string.
  EXPECT_TRUE(l->setValue("to", std::monostate{}));
  EXPECT_FALSE(l->stringValue("to"));
}

// Another connection holds the write lock, so the save fails: nothing is
// written, the changes stay pending, and the next save writes them.
TEST_F(ContextTest, FailedSaveKeepsEveryChangeForTheNextSave) {
  auto kept = link("a", "b", 1);
  auto gone = link("a", "c", 2);
  ASSERT_TRUE(context_->save());
  // One update, one deletion and one insert are pending together, so the failed save has to keep
  // each kind.
  kept->setValue("weight", int64_t{10});
  context_->deleteObject(gone);
  auto added = link("x", "y", 3);

  auto blocker = Store::open(path_, model_);
  ASSERT_TRUE(blocker);
  ASSERT_TRUE(blocker.value()->begin());
  EXPECT_FALSE(context_->save());
  EXPECT_TRUE(context_->hasChanges());
  EXPECT_TRUE(added->isInserted());
  EXPECT_FALSE(added->primaryKey());
  EXPECT_TRUE(kept->isUpdated());
  EXPECT_TRUE(gone->isDeleted());
  // The lock must be released before the next save can succeed.
  blocker.value()->rollback();

  ASSERT_TRUE(context_->save());
  Context fresh(Store::open(path_, model_).value());
  auto all = fresh.fetch({"Link", {}});
  ASSERT_TRUE(all);
  // Of the three records gone is deleted, which leaves kept with its new weight, then added.
  ASSERT_EQ(all.value().size(), 2u);
  EXPECT_EQ(all.value()[0]->integerValue("weight"), 10);
  EXPECT_EQ(all.value()[1]->stringValue("from"), "x");
}

TEST_F(ContextTest, RecordsOutlivingTheirContextAreDetached) {
  auto pending = link("a", "b", 1);
  context_.reset();
  EXPECT_EQ(pending->state(), ManagedObject::State::Detached);
  EXPECT_TRUE(pending->setValue("weight", int64_t{5}));  // harmless
}

}  // namespace
}  // namespace objstore
