// The application's folders under one settable home folder. Getters create the
// folder (with parents) when it is missing.
#pragma once

#include <cstdint>
#include <filesystem>

namespace fnd {

struct Paths {
  // Defaults to $HOME/.local/share/messenger; tests set a temporary folder.
  static void setHome(std::filesystem::path home);
  static std::filesystem::path home();
  static std::filesystem::path documents();  // <home>/Documents
  static std::filesystem::path library();    // <home>/Library
  static std::filesystem::path caches();     // <home>/Library/Caches
  static std::filesystem::path preferences();// <home>/Library/Preferences
  static std::filesystem::path logs();       // <home>/Library/Logs
  static std::filesystem::path tmp();        // <home>/tmp
  // The preferences folder's path without touching the disk, for callers
  // that read often and create the folder only when they write.
  static std::filesystem::path preferencesPath();
  // The read-only resource folder: the folder given to setResources, else
  // $MESSENGER_RESOURCES, else the "resources" folder beside the running
  // program (where it is installed), else the source tree's. An empty path given to
  // setResources returns to that default.
  static void setResources(std::filesystem::path dir);
  static std::filesystem::path resources();
  // A number that moves on whenever resources() may have changed: a reader
  // that keeps what it read from the folder asks for the path again only
  // when this differs from what it saw then.
  static uint64_t resourcesGeneration();
};

}  // namespace fnd
