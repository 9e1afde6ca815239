/*
 * Events are kept in memory and also appended, one line each, to analytics.log in the logs folder.
 * The static shortcuts and logError all end in the member logEvent, which stores the event and
 * then writes the stored copy out. The rest is the lookup that lets the "URLs" table redirect a
 * built-in location, and a device identifier made at first need and kept in the user defaults.
 */
#include "shell/analytics.h"

#include <fstream>
#include <random>

#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "shell/remote_hosts.h"
#include "fnd/bundle.h"

namespace shell {

std::string hosts::resolved(const char* builtIn) { return fnd::Bundle::localized(builtIn, "URLs", builtIn); }

Analytics& Analytics::shared() {
  static Analytics instance;
  return instance;
}

void Analytics::startSession(std::optional<std::string> identifier) {
  started_ = true;
  identifier_ = std::move(identifier);
}

void Analytics::logEvent(const std::string& name, std::map<std::string, std::string> parameters) {
  events_.push_back(Event{name, std::move(parameters)});
  file(events_.back());
}

void Analytics::logError(const std::string& name, const std::string& message) {
  logEvent(name, {{"message", message}});
}

void Analytics::logEvent(const std::string& name, std::initializer_list<const char*> namesAndValues) {
  std::map<std::string, std::string> parameters;
  // Names and values alternate, and a null ends the list early. A last name without a value is
  // dropped: {"a", "1", "b"} gives just a=1.
  for (auto it = namesAndValues.begin(); it != namesAndValues.end() && *it != nullptr; ++it) {
    const char* key = *it;
    if (++it == namesAndValues.end() || *it == nullptr) break;
    parameters[key] = *it;
  }
  shared().logEvent(name, std::move(parameters));
}

void Analytics::logEvent(const std::string& name, const std::string& parameterName, const std::string& value) {
  shared().logEvent(name, {{parameterName, value}});
}

void Analytics::resetForTesting() { *this = Analytics(); }

// The log is opened and closed for each event, so its line has left the stream when this returns.
// If the file cannot be opened, the event stays in memory only.
void Analytics::file(const Event& event) {
  std::error_code ec;
  std::filesystem::create_directories(fnd::Paths::logs(), ec);
  std::ofstream out(fnd::Paths::logs() / "analytics.log", std::ios::app);
  if (!out) return;
  out << event.name;
  for (const auto& [key, value] : event.parameters) out << ' ' << key << '=' << value;
  out << '\n';
}

std::string deviceUniqueGlobalIdentifier() {
  constexpr const char* kKey = "deviceUniqueGlobalIdentifier";
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  if (auto stored = defaults.string(kKey); stored && !stored->empty()) return *stored;
  std::random_device random;
  std::uniform_int_distribution<int> nibble(0, 15);
  std::string uuid;
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    int v = nibble(random);
    if (i == 12) v = 4;                // version 4
    // Keeps the two low bits and sets the top one: v = 13 gives 8 | 1 = 9, so this digit is 8, 9,
    // A or B.
    if (i == 16) v = 8 | (v & 3);      // variant 10xx
    uuid += digits[v];
  }
  defaults.set(kKey, fnd::Value(uuid));
  defaults.synchronize();
  return uuid;
}

}  // namespace shell
