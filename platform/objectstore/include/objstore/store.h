// The persistent store: one SQLite file holding one table per entity of a
// model. Opening creates what is missing and adds columns that a newer model
// has and the file lacks, so an older file opens under a grown model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "objstore/model.h"
#include "objstore/predicate.h"
#include "objstore/result.h"

struct sqlite3;

namespace objstore {

// One stored record: its key and its values in the entity's attribute order.
struct Row {
  int64_t pk = 0;
  std::vector<AttributeValue> values;
};

// Not thread-safe: one thread uses a store (and the contexts over it) at a
// time. Every value reaches SQLite through bound parameters; table and column
// names come only from the model, whose names are plain identifiers.
class Store {
 public:
  // Opens the file (creating it and its tables when missing) and brings its
  // tables up to the model by adding missing columns. Columns the model no
  // longer has are kept and ignored. Fails on a file that is not a database
  // or cannot be created; nothing is deleted then.
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& path,
                                            std::shared_ptr<const Model> model);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const Model& model() const { return *model_; }
  const std::shared_ptr<const Model>& sharedModel() const { return model_; }
  const std::filesystem::path& path() const { return path_; }

  // The saved records of the entity that satisfy the predicate, by key order.
  // Fails when the predicate names an attribute that is not text.
  Result<std::vector<Row>> fetchRows(const Entity& entity, const Predicate& predicate);

  // Writes run inside begin()/commit(); rollback() undoes them.
  Status begin();
  Status commit();
  void rollback();
  // Values in the entity's attribute order; answers the new record's key.
  Result<int64_t> insertRow(const Entity& entity, const std::vector<AttributeValue>& values);
  Status updateRow(const Entity& entity, int64_t pk, const std::vector<AttributeValue>& values);
  Status deleteRow(const Entity& entity, int64_t pk);

  // Only open() makes the key, so only it constructs stores.
  class Key {
    friend class Store;
    Key() = default;
  };
  Store(Key, sqlite3* db, std::filesystem::path path, std::shared_ptr<const Model> model);

 private:
  Status execute(const std::string& sql);
  Status migrate();
  Status failure(const std::string& what) const;

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  std::shared_ptr<const Model> model_;
};

}  // namespace objstore
