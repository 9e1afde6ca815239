// Account: the double's in-memory state of one user (session, buddies, groups,
// presence, preferences, ignore list, queued notifications) and its answer to
// every resource under "/v1".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "form_text.h"
#include "messenger_double/messenger_double.h"

namespace messenger_double {

// A request body's text field; empty when absent or not a text.
inline std::string textOf(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Thread-safe: one lock around every member.
class Account {
 public:
  Account(std::string user, std::string crumb);

  // The answer to a request. `method` is the effective one (a POST with
  // "_method=put" is a PUT); `segments` are the decoded path segments after
  // "v1"; `self` is the double's "127.0.0.1:<port>".
  Reply handle(const std::string& method, const std::vector<std::string>& segments, const QueryFields& query,
               const std::string& body, const std::string& self);

  void addBuddy(Buddy buddy);
  std::vector<Buddy> buddies() const;
  std::vector<std::string> groups() const;
  Json ownPresence() const;
  Json preferences() const;
  std::vector<std::pair<std::string, std::string>> ignoreList() const;
  std::string openSession();
  std::string sessionId() const;
  uint32_t queueNotification(const std::string& kind, Json notification);
  void setEndpoints(int endpoints);
  void playDemo(DemoScript script);
  void advanceClock(std::chrono::seconds elapsed);
  void setFileTransferKnobs(FileTransferKnobs knobs);
  std::string offerFile(const std::string& buddy, const std::string& fileName, int64_t size,
                        const std::string& token);

 private:
  struct Fields {
    bool contacts = false, groups = false, addressbook = false, presence = false, clientcap = false;
  };
  static Fields fieldsOf(const std::vector<std::string>& values);
  Json contactRecord(const Buddy& buddy, const Fields& fields) const;
  Buddy* findBuddy(const std::string& network, const std::string& id);
  void addGroupName(const std::string& name);
  std::string openSessionLocked();
  uint32_t queueLocked(const std::string& kind, Json notification);
  std::string offerFileLocked(const std::string& buddy, const std::string& fileName, int64_t size,
                              const std::string& token);
  // The demo's moves: a greeting after log-in, an answer to a message, the
  // thanks of the one who asked to be added once she is.
  void demoLoggedIn();
  void demoMessageSent(const std::string& network, const std::string& to);
  void demoBuddyAdded(const std::string& network, const std::string& id);
  Json messageFrom(const std::string& sender, const std::string& text) const;

  Reply session(const std::string& method, const std::vector<std::string>& segments, const QueryFields& query,
                const Json& body, const std::string& self);
  Reply notifications(const QueryFields& query);
  Reply contacts(const QueryFields& query);
  Reply contact(const std::string& method, const std::string& network, const std::string& id, const QueryFields& query,
                const Json& body);
  Reply groupResource(const std::string& method, const std::vector<std::string>& segments, const QueryFields& query,
                      const Json& body);
  Reply groupsList(const QueryFields& query);
  Reply ignoreListResource(const std::string& method, const std::vector<std::string>& segments, const Json& body);
  Reply preferencesResource(const std::string& method, const QueryFields& query, const Json& body);
  Reply fileTransferResource(const Json& body);  // file_transfer.cpp

  mutable std::mutex mutex_;
  std::string user_;
  std::string crumb_;
  std::string sessionId_;
  int sessionCount_ = 0;
  int endpoints_ = 1;
  std::vector<Buddy> buddies_;
  std::vector<std::string> groups_;
  Json presence_;
  std::map<std::string, std::map<std::string, std::string>> preferences_;
  std::vector<std::pair<std::string, std::string>> ignored_;
  std::string deviceToken_;
  std::vector<std::pair<uint32_t, Json>> notifications_;  // (sequence, item)
  uint32_t nextSequence_ = 1;
  std::optional<DemoScript> demo_;
  size_t nextReply_ = 0;
  size_t nextPresence_ = 0;
  std::chrono::seconds clock_{0};
  FileTransferKnobs fileTransferKnobs_;
  // An offer the buddy made: what its incoming notification names.
  struct Offered {
    std::string token;     // the relay token of its bytes
    std::string fileName;  // the name offered
  };
  std::map<std::string, Offered> offers_;  // by session id
  uint32_t nextOffer_ = 1;
};

}  // namespace messenger_double
