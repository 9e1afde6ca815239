// Local stand-ins for the usage-analytics reporter and the device-identifier
// provider. The reporter keeps every event in memory and appends it to a
// log file ("Library/Logs/analytics.log"); the device identifier is a random
// UUID kept in the preferences. Main thread.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

class Analytics {
 public:
  struct Event {
    std::string name;
    std::map<std::string, std::string> parameters;
  };

  static Analytics& shared();

  void setAppVersion(std::string version) { appVersion_ = std::move(version); }
  const std::string& appVersion() const { return appVersion_; }
  // A missing identifier still starts the session.
  void startSession(std::optional<std::string> identifier);
  bool sessionStarted() const { return started_; }
  const std::optional<std::string>& sessionIdentifier() const { return identifier_; }
  void setUserID(std::string userID) { userID_ = std::move(userID); }
  const std::string& userID() const { return userID_; }

  void logEvent(const std::string& name, std::map<std::string, std::string> parameters = {});
  void logError(const std::string& name, const std::string& message);

  // Alternating names and values read in pairs up to the first null; a name
  // without a value ends the list.
  static void logEvent(const std::string& name, std::initializer_list<const char*> namesAndValues);
  static void logEvent(const std::string& name, const std::string& parameterName, const std::string& value);

  const std::vector<Event>& events() const { return events_; }
  void resetForTesting();

 private:
  void file(const Event& event);

  std::string appVersion_;
  bool started_ = false;
  std::optional<std::string> identifier_;
  std::string userID_;
  std::vector<Event> events_;
};

// The device's unique global identifier: made once, then kept in the
// preferences under "deviceUniqueGlobalIdentifier".
std::string deviceUniqueGlobalIdentifier();

}  // namespace shell
