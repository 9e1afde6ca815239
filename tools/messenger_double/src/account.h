// Account: the double's state of one user (sessions, buddies, groups,
// presence, preferences, ignore list, queued notifications, the demo's
// progress) and its answer to every resource under "/v1". With a state file
// the state is read from it at the start and written to it after each change,
// so that a double started again serves the same account.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// The value a client's buddy information carries for a display-image choice
// (the numbers of its own preference: 1 avatar, 2 custom, 0 none).
inline int displayImageNumber(const std::string& choice) {
  return choice == "avatar" ? 1 : (choice == "custom" ? 2 : 0);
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
  // Reads the state file when there is one and writes each change to it from
  // now on; true when an earlier state was read (account_state.cpp).
  bool keepStateIn(const std::string& path);
  bool restored() const;
  void setEndpoints(int endpoints);
  void playDemo(DemoScript script);
  void advanceClock(std::chrono::seconds elapsed);
  void say(const std::string& buddy, const std::string& text);
  void setFileTransferKnobs(FileTransferKnobs knobs);
  std::string offerFile(const std::string& buddy, const std::string& fileName, int64_t size,
                        const std::string& token);

  // ---- what passes between the users of one double (account_users.cpp) ----
  // What a request did that other users of the double hear of: a message
  // sent to someone, the user's presence as buddies see it (-1 once the
  // last session has closed) with what the user's client said it supports,
  // or a step of a file transfer with another user.
  struct Outgoing {
    enum class Kind { Message, Presence, FileTransfer, DisplayImage } kind = Kind::Message;
    std::string to;    // the receiver of a message or a file-transfer step
    std::string text;  // a message's text, a presence's status text, the display-image choice
    int state = 0;     // a presence's state
    std::vector<std::string> capabilities;  // a presence's: the client's capability names
    std::string notificationKind;           // a file-transfer step's notification ...
    Json notification;                      // ... as its receiver gets it
  };
  // What the requests handled since the last call left for the others.
  std::vector<Outgoing> takeOutgoing();
  const std::string& user() const { return user_; }
  // A message another user of the double sent this one: queued as received.
  void receiveMessage(const std::string& sender, const std::string& text);
  // Another user's presence: their buddy record takes it, and the open
  // sessions are told (a buddyStatus) when they are this user's buddy. The
  // capability names the other user's client gave at its log-in (none: not
  // known) replace the record's, and open sessions are told of a change (a
  // buddyInfo with their bits).
  void buddyPresence(const std::string& buddy, int state, const std::string& text,
                     const std::vector<std::string>& capabilities = {});
  // The user's presence as buddies see it: -1 while no session is open.
  std::pair<int, std::string> presenceSeen() const;
  // The capability names the user's client gave at its last log-in.
  std::vector<std::string> ownCapabilities() const;
  // Another user of the double: file transfers with them pass between the
  // two accounts instead of being answered by the buddy itself.
  void addPeer(const std::string& user);
  // A step of a file transfer another user of the double took towards this
  // one: queued as its notification.
  void receiveFileTransfer(const std::string& kind, Json notification);
  // Another user's choice of display image (their displayImage preference):
  // their buddy record keeps it, open sessions are told (a
  // displayImagePrefs), and each log-in's buddy information carries it, so
  // that the user's client fetches the picture afresh.
  void buddyDisplayImage(const std::string& buddy, const std::string& choice);
  // The user's own choice of display image; empty while none was set.
  std::string ownDisplayImage() const;
  // Sets the user's choice of display image unless the account holds one.
  void chooseDisplayImageUnlessChosen(const std::string& choice);
  // The status text of the user's own presence.
  void setOwnStatusText(const std::string& text);

  // ---- pushes ----
  // The device token the user's client registered last (lower-case hex) and
  // the payloads of the pushes owed to it for what was queued since the last
  // call: one for each sender ("u"), or one without a sender for what has
  // none. Nothing while no token is registered.
  std::pair<std::string, std::vector<Json>> takePushes();
  // The device token the user's client registered last; empty when none.
  std::string deviceToken() const;

 private:
  struct Fields {
    bool contacts = false, groups = false, addressbook = false, presence = false, clientcap = false;
  };
  static Fields fieldsOf(const std::vector<std::string>& values);
  Json contactRecord(const Buddy& buddy, const Fields& fields) const;
  Buddy* findBuddy(const std::string& network, const std::string& id);
  void addGroupName(const std::string& name);
  std::string openSessionLocked();
  // Queues for every open session, or for the one named (the moves a log-in
  // brings are its own). While no session is open, what is queued waits for
  // the next one, as messages to a user who is away do.
  uint32_t queueLocked(const std::string& kind, Json notification, const std::string& session = {});
  void closeSessionLocked(const std::string& sid, int logoffType);
  // Drops the notifications every open session has polled past.
  void pruneLocked();
  std::string nextMessageIdLocked();
  // The state as a document, and back (account_state.cpp).
  Json stateLocked() const;
  void restoreLocked(const Json& state);
  // Writes the state file when the state has changed since it was last written.
  void persistLocked();
  std::string offerFileLocked(const std::string& buddy, const std::string& fileName, int64_t size,
                              const std::string& token);
  // The demo's moves: the buddies' presence and a pending add request after
  // each log-in (and the greeting after the account's first), an answer to a
  // message, the thanks of the one who asked to be added once she is.
  void demoLoggedIn(const std::string& session);
  void demoRequestPending(const std::string& session);
  void demoMessageSent(const std::string& network, const std::string& to);
  void demoBuddyAdded(const std::string& network, const std::string& id);
  Json messageFrom(const std::string& sender, const std::string& text);
  // A buddy's presence as a buddyStatus notification carries it.
  static Json buddyStatus(const std::string& sender, int state, const std::string& text);
  void presenceChangedLocked();
  std::pair<int, std::string> presenceSeenLocked() const;

  Reply resource(const std::string& method, const std::vector<std::string>& segments, const QueryFields& query,
                 const Json& body, const std::string& self);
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
  Reply passFileTransferLocked(const std::string& action, const std::string& peer, const std::string& sessionId,
                               const Json& body);

  mutable std::mutex mutex_;
  std::string user_;
  std::string crumb_;
  // A session receives what was queued from its opening on (and what waited
  // for it while nobody was signed in); its client confirms with each poll
  // the sequence it has seen up to.
  struct Session {
    uint32_t start = 1;
    uint32_t seen = 0;
  };
  std::map<std::string, Session> sessions_;
  std::string sessionId_;  // the session opened last, while it is open
  int sessionCount_ = 0;
  int endpoints_ = 1;
  std::vector<Buddy> buddies_;
  std::vector<std::string> groups_;
  Json presence_;
  std::map<std::string, std::map<std::string, std::string>> preferences_;
  std::vector<std::pair<std::string, std::string>> ignored_;
  std::string deviceToken_;
  std::vector<Json> pushes_;  // owed to the device, each payload once
  struct Notification {
    uint32_t sequence = 0;
    std::string session;  // the one session it is for; empty: every open session
    Json item;
  };
  std::vector<Notification> notifications_;
  uint32_t nextSequence_ = 1;
  std::optional<uint32_t> waitingFrom_;  // the first queued while no session was open
  // Every message carries an id of its own ("msgContext"), unique across
  // doubles and their restarts: a random stem and a count.
  std::string messageIdStem_;
  uint64_t nextMessageId_ = 1;
  std::optional<DemoScript> demo_;
  // The greeting, the offer and the add request come once per account, at
  // its first log-in, not at each.
  bool demoGreeted_ = false;
  std::set<std::string> answeredRequests_;  // the ids whose add requests were accepted or declined
  std::string statePath_;
  std::string savedState_;  // the text last written to the state file
  bool restored_ = false;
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
  std::vector<Outgoing> outgoing_;
  std::vector<std::string> ownCapabilities_;  // as the client's last log-in named them
  std::set<std::string> peers_;               // the other users of the double
};

}  // namespace messenger_double
