// The application's folders under a settable home, created on first use.
#include "fnd/paths.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "home_generation.h"
#include "messenger_build_paths.h"

namespace fnd {

namespace {

std::mutex gMutex;
std::optional<std::filesystem::path> gHome;
std::optional<std::filesystem::path> gResources;
std::atomic<uint64_t> gHomeGeneration{0};
// Moved on by setResources and by a changed $MESSENGER_RESOURCES (under gMutex).
uint64_t gResourcesGeneration = 0;

std::filesystem::path defaultHome() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && *home ? std::filesystem::path(home)
                                             : std::filesystem::temp_directory_path();
  return base / ".local" / "share" / "messenger";
}

// Creation failures are left to the caller's first file operation, which
// reports them where they matter.
std::filesystem::path ensured(std::filesystem::path dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::filesystem::path homeSetting() {
  std::lock_guard lock(gMutex);
  if (!gHome) gHome = defaultHome();
  return *gHome;
}

}  // namespace

uint64_t detail::homeGeneration() { return gHomeGeneration.load(std::memory_order_acquire); }

void Paths::setHome(std::filesystem::path home) {
  std::lock_guard lock(gMutex);
  gHome = std::move(home);
  gHomeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::filesystem::path Paths::home() { return ensured(homeSetting()); }

std::filesystem::path Paths::documents() { return ensured(home() / "Documents"); }
std::filesystem::path Paths::library() { return ensured(home() / "Library"); }
std::filesystem::path Paths::caches() { return ensured(library() / "Caches"); }
std::filesystem::path Paths::preferences() { return ensured(library() / "Preferences"); }
std::filesystem::path Paths::logs() { return ensured(library() / "Logs"); }
std::filesystem::path Paths::tmp() { return ensured(home() / "tmp"); }
std::filesystem::path Paths::preferencesPath() { return homeSetting() / "Library" / "Preferences"; }

void Paths::setResources(std::filesystem::path dir) {
  std::lock_guard lock(gMutex);
  if (dir.empty()) gResources.reset();
  else gResources = std::move(dir);
  ++gResourcesGeneration;
}

namespace {

// The "resources" folder beside the running program, where an installed
// program has it; else the source tree's.
std::filesystem::path installedOrSourceResources() {
  std::error_code ec;
  const auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "resources";
  if (!ec && std::filesystem::is_directory(beside, ec)) return beside;
  return std::filesystem::path(MESSENGER_SOURCE_DIR) / "resources";
}

// Called locked. The default resource folder: $MESSENGER_RESOURCES is read
// each time (a test may change it), the path made again (and the generation
// moved on) only when its text changed.
const std::filesystem::path& defaultResourcesLocked() {
  static std::optional<std::string> shownText;
  static std::filesystem::path shown;
  const char* env = std::getenv("MESSENGER_RESOURCES");
  const std::string_view text = env && *env ? env : "";
  if (!shownText || *shownText != text) {
    shown = text.empty() ? installedOrSourceResources() : std::filesystem::path(text);
    shownText = std::string(text);
    ++gResourcesGeneration;
  }
  return shown;
}

}  // namespace

std::filesystem::path Paths::resources() {
  std::lock_guard lock(gMutex);
  if (gResources) return *gResources;
  return defaultResourcesLocked();
}

uint64_t Paths::resourcesGeneration() {
  std::lock_guard lock(gMutex);
  if (!gResources) defaultResourcesLocked();
  return gResourcesGeneration;
}

}  // namespace fnd
