// The one-time move of older log files out of the documents folder.
#pragma once

#include <filesystem>

namespace base {

class KPFileMigrator {
 public:
  // Moves every entry of `source` whose extension is exactly "log" (case
  // matters) into `destination` under the same name. An entry whose move
  // fails, or whose name already exists in `destination`, stays where it is;
  // an unreadable `source` moves nothing. No errors are reported.
  static void migrateLogFilesFromPathToPath(const std::filesystem::path& source,
                                            const std::filesystem::path& destination);

  // The launch's one-time migration: while the global default "LogsMigrated"
  // is NO, moves the log files of the documents folder to the caches folder
  // and sets it to YES, so later launches move nothing. Main thread.
  static void migrateLogFilesIfNeeded();
};

}  // namespace base
