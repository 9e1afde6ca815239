// Moving log files between folders.
#include "base/file_migrator.h"

#include <system_error>
#include <vector>

#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "base/preference_keys.h"

namespace base {

void KPFileMigrator::migrateLogFilesFromPathToPath(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination) {
  std::error_code ec;
  std::vector<std::filesystem::path> logs;
  for (std::filesystem::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".log") logs.push_back(it->path());
  }
  for (const auto& from : logs) {
    auto to = destination / from.filename();
    // rename() would silently replace an existing file; the older log must
    // not overwrite the newer one.
    if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) continue;
    std::filesystem::rename(from, to, ec);
  }
}

void KPFileMigrator::migrateLogFilesIfNeeded() {
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  if (defaults.boolean(prefs::kLogsMigrated)) return;
  migrateLogFilesFromPathToPath(fnd::Paths::documents(), fnd::Paths::caches());
  defaults.set(prefs::kLogsMigrated, true);
}

}  // namespace base
