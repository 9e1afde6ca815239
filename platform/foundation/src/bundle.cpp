// Bundle: information keys, resource paths and localisation tables loaded
// once per resource folder, with run-time overrides.
#include "fnd/bundle.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "fnd/paths.h"

namespace fnd {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

struct BundleState {
  std::mutex mutex;
  // Files read from `loadedFrom`; dropped when the resource folder changes.
  std::filesystem::path loadedFrom;
  // The resource setting's generation when loadedFrom was last compared.
  std::optional<uint64_t> checkedGeneration;
  std::optional<Dict> info;
  std::map<std::string, Table, std::less<>> tables;
  // Run-time overrides, kept across resource folder changes.
  Dict infoOverrides;
  std::map<std::string, Table, std::less<>> tableOverrides;
};

// Never destroyed: a queue's worker still downloading when the process ends
// (a service released without waiting for it) may localise an error text
// after the statics are gone.
BundleState& state() {
  static auto* s = new BundleState;
  return *s;
}

std::optional<Value> readJsonFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return fromJson(text);
}

// Called with the state locked: forgets the cached files when the resource
// folder is no longer the one they came from, and gives that folder. The
// folder's path is asked for (and compared) only when the resource setting
// may have changed since the last look: every localised text comes here.
const std::filesystem::path& currentFolderLocked(BundleState& s) {
  const uint64_t generation = Paths::resourcesGeneration();
  if (generation == s.checkedGeneration) return s.loadedFrom;
  std::filesystem::path folder = Paths::resources();
  s.checkedGeneration = generation;
  // The texts compared: a path's own comparison walks its parts.
  if (folder.native() != s.loadedFrom.native()) {
    s.loadedFrom = std::move(folder);
    s.info.reset();
    s.tables.clear();
  }
  return s.loadedFrom;
}

const Dict& infoLocked(BundleState& s) {
  const std::filesystem::path& folder = currentFolderLocked(s);
  if (!s.info) {
    Dict info{
        {"CFBundleIdentifier", "com.example.messenger"},
        {"CFBundleShortVersionString", "1.0"},
        {"CFBundleVersion", "1"},
        {"CFBundleDisplayName", "Messenger"},
        {"CFBundleName", "Messenger"},
    };
    // A missing or unreadable Info.json leaves the defaults in place.
    if (auto file = readJsonFile(folder / "Info.json"); file && file->isDict()) {
      for (const auto& [key, value] : *file->asDict()) info.set(key, value);
    }
    s.info = std::move(info);
  }
  return *s.info;
}

const Table& tableLocked(BundleState& s, std::string_view name) {
  const std::filesystem::path& folder = currentFolderLocked(s);
  auto found = s.tables.find(name);
  if (found != s.tables.end()) return found->second;
  // Loaded once, present or not, so a missing table costs no further disk access.
  Table table;
  std::filesystem::path file = folder / (std::string(name) + ".strings.json");
  if (auto doc = readJsonFile(file); doc && doc->isDict()) {
    for (const auto& [key, value] : *doc->asDict()) {
      if (const std::string* text = value.asString()) table.emplace(key, *text);
    }
  }
  return s.tables.emplace(std::string(name), std::move(table)).first->second;
}

}  // namespace

Value Bundle::info(std::string_view key) {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  if (const Value* v = s.infoOverrides.find(key)) return *v;
  return infoLocked(s).get(key);
}

void Bundle::setInfo(std::string key, Value value) {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  s.infoOverrides.set(std::move(key), std::move(value));
}

std::optional<std::filesystem::path> Bundle::resourcePath(std::string_view name,
                                                          std::string_view ext) {
  if (name.empty()) return std::nullopt;
  std::string file(name);
  if (!ext.empty()) file += "." + std::string(ext);
  std::filesystem::path path = Paths::resources() / file;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

std::string Bundle::localized(std::string_view key, std::string_view table,
                              std::string_view defaultValue) {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  if (auto t = s.tableOverrides.find(table); t != s.tableOverrides.end()) {
    if (auto e = t->second.find(key); e != t->second.end()) return e->second;
  }
  const Table& loaded = tableLocked(s, table);
  if (auto e = loaded.find(key); e != loaded.end()) return e->second;
  return std::string(defaultValue.empty() ? key : defaultValue);
}

void Bundle::setLocalized(std::string table, std::string key, std::string value) {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  s.tableOverrides[std::move(table)][std::move(key)] = std::move(value);
}

void Bundle::resetOverrides() {
  BundleState& s = state();
  std::lock_guard lock(s.mutex);
  s.infoOverrides.clear();
  s.tableOverrides.clear();
}

std::string localized(std::string_view key) { return Bundle::localized(key); }

}  // namespace fnd
