// The application bundle: information keys, resource files and localised
// texts, all read from the resource folder (Paths::resources()).
//
// Localisation tables are flat JSON objects in "<table>.strings.json" (for
// example "Localizable.strings.json"), each loaded once on first use. The
// "URLs" and "URLS" tables (two different files) map built-in server hosts to
// configured ones, "host:port" allowed, which is how tests and local runs
// point the system at 127.0.0.1. Run-time overrides set with setLocalized()
// win over the files.
//
// Every member may be called from any thread. Loaded files are cached per
// resource folder: after Paths::setResources names another folder, the next
// lookup reads that folder's files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/value.h"

namespace fnd {

struct Bundle {
  // An information key: run-time overrides, then "Info.json" in the resource
  // folder, then the built-in defaults (CFBundleIdentifier
  // "com.example.messenger", CFBundleShortVersionString "1.0",
  // CFBundleVersion "1", CFBundleDisplayName and CFBundleName "Messenger").
  // Null when none has it.
  static Value info(std::string_view key);
  static void setInfo(std::string key, Value value);

  // The path of "<name>.<ext>" (or "<name>" when ext is empty) in the
  // resource folder; empty when there is no such file or folder.
  static std::optional<std::filesystem::path> resourcePath(std::string_view name,
                                                           std::string_view ext = {});

  // The text for key in table: a run-time override, else the table file's
  // entry, else defaultValue when it is not empty, else the key itself.
  static std::string localized(std::string_view key, std::string_view table = "Localizable",
                               std::string_view defaultValue = {});
  // Makes localized(key, table) answer value from now on.
  static void setLocalized(std::string table, std::string key, std::string value);

  // Drops every setInfo and setLocalized override (tests use it to start clean).
  static void resetOverrides();
};

// The default table: Bundle::localized(key).
std::string localized(std::string_view key);

}  // namespace fnd
