// MessengerDouble: a local stand-in for the messenger web service, one
// cpp-httplib server on 127.0.0.1 with an ephemeral port (or the one asked
// for, while it is free). It keeps one user's account in memory (and, when
// asked, in a file that a later double reads), queues notifications for each
// session's next poll, records every request and answers scripted or delayed
// replies on request. It may serve more users beside the first, each told
// apart by the K cookie of their requests; those users reach each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace messenger_double {

using Json = nlohmann::ordered_json;

// One request as it came in.
struct RecordedRequest {
  std::string method;  // as on the request line (a POST with "_method=put" stays POST)
  std::string path;    // as on the request line, still percent-encoded
  std::string query;   // the raw text after "?", still encoded; "" when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header, names compared without case; "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // Every value of a query field, form-decoded, in order.
  std::vector<std::string> queryValues(const std::string& key) const;
  // The path form-decoded segment by segment ("+" is a blank, %XX a byte).
  std::string decodedPath() const;
};

// Writes the problem report (query, headers, body) to a file of its own in
// the folder, made if missing: report-N.txt with the smallest N from 1 on
// that no file holds yet, so that a report of an earlier run is never
// overwritten. Answers the file's path, or an empty path when none could be
// written.
std::filesystem::path saveProblemReport(const std::filesystem::path& folder, const RecordedRequest& report);

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

// A buddy of the account.
struct Buddy {
  std::string id;
  std::string network = "korvi";
  std::vector<std::string> groups;
  int presenceState = 0;
  std::string presenceMessage;
  std::vector<std::string> capabilities;  // service names: "voice", "video" ...
  Json addressbook = Json::object();      // "firstname", "lastname", "mobileno" ...
  int authorized = 1;
  // Another user's choice of display image ("custom", "avatar", "none"; empty
  // while not known) and a count that grows with each change of it.
  std::string displayImage;
  int displayImageVersion = 0;
};

// The demo account's script. After each log-in the buddies' presence follows
// (one buddyInfo notification); after the account's first log-in (not again
// at later ones) the greeter says the greeting and, when a file is named,
// offers it (its bytes wait on the file relay under `token`); each message
// the user sends him is answered with his next reply (in turn, starting over
// after the last). Every message carries an id of its own ("msgContext"). Every `period` of the double's clock the
// mover's presence takes the next state of `presences` (again in turn).
struct DemoScript {
  std::string greeter = "bob";
  std::string greeting = "Hi there! Good to see you online.";
  std::vector<std::string> replies = {"Sounds good to me.", "Ha, tell me more!", "Sure, let's talk later.",
                                      "I'm off to lunch soon."};
  std::string mover = "carol";
  std::vector<std::pair<int, std::string>> presences = {
      {2, "In a meeting"}, {999, ""}, {-1, ""}, {0, "Back at my desk"}};
  std::chrono::seconds period{60};
  struct Offer {
    std::string fileName;  // none offered when empty
    int64_t size = 0;
    std::string token;
  } offer;
  // Someone who is no buddy asking to be added (a buddyAuthorize
  // notification to the user) after each log-in until the request is
  // accepted or declined; none when the sender is empty. Once the user adds
  // her as a buddy she says `thanks` (nothing when empty).
  struct AddRequest {
    std::string sender;
    std::string firstName;
    std::string lastName;
    std::string message;
    std::string thanks;
  } addRequest;
  // erin's request as the demo program plays it.
  static AddRequest erinsRequest() { return {"erin", "Erin", "Ek", "Add me?", "Thank you!"}; }
  // Whether playing the script adds the demo buddies.
  bool demoBuddies = true;
  // A script that says nothing: no demo buddies, greeting, offer, presence
  // changes or add request (the buddies are added one by one).
  static DemoScript quiet() {
    DemoScript script;
    script.greeter.clear();
    script.greeting.clear();
    script.replies.clear();
    script.mover.clear();
    script.presences.clear();
    script.demoBuddies = false;
    return script;
  }
};

// How the buddies answer file transfers (POST /v1/filetransfer/relay).
struct FileTransferKnobs {
  bool acceptInvitations = true;  // an invitation is accepted, or declined
  std::string relayHost;          // "127.0.0.1:<port>" of the file relay, sent as transferTag
  bool withholdIncoming = false;  // an accepted offer gets no incoming-transfer notification
  bool incomingError = false;     // ... or one with status -1
};

// All members may be called from any thread.
class MessengerDouble {
 public:
  struct Options {
    std::string user = "ann";
    std::string crumb = "CR";
    // The port to serve on while it is free; an ephemeral one when 0 or taken.
    int port = 0;
    // A file the account is read from at the start (when there is one) and
    // written to after each change; none when empty.
    std::string stateFile;
    // The K cookie (as the token-login double gives it) of the requests of a
    // user added with addUser; the first user's requests are those no added
    // user's cookie claims.
    std::string kCookie;
    // The display image the user of an added account has chosen ("custom":
    // the picture the display-image service holds for them) while the
    // account holds no choice of its own; none when empty.
    std::string displayImage;
    // The push gateway's port while it is free (0 or taken: one the kernel
    // gives); no gateway when negative. Only the first user's options say.
    int pushPort = -1;
  };

  // Binds 127.0.0.1 on its port and serves on threads of its own.
  MessengerDouble();
  explicit MessengerDouble(Options options);
  // Stops serving; replies that are being delayed are sent at once.
  ~MessengerDouble();
  MessengerDouble(const MessengerDouble&) = delete;
  MessengerDouble& operator=(const MessengerDouble&) = delete;

  int port() const;
  // The push gateway's port; 0 without one. Each device that connects gets a
  // token; a user whose client registered that token (POST /v1/alertchannel)
  // is pushed {"u": sender} on that device for what is queued for them, once
  // for each sender of what one request (or one call here) queued. A
  // device's pings are answered.
  int pushPort() const;
  size_t pushesSent() const;
  // The device token the first user's client registered (lower-case hex):
  // set once the registration was taken, which is after it was recorded among
  // requests(); empty before.
  std::string registeredPushToken() const;
  // The devices connected to the gateway now.
  size_t pushDevices() const;
  // The devices' pings the gateway answered.
  size_t pushPingsAnswered() const;
  std::string host() const;     // "127.0.0.1:<port>", as the log-in reply names the server
  std::string baseUrl() const;  // "http://127.0.0.1:<port>/v1"
  const Options& options() const;

  // ---- misbehaviour on request ----
  // The next `times` requests with this method and decoded path (e.g. "GET",
  // "/v1/notifications"; an empty text matches any) get `reply` instead of
  // the account's answer. Scripts are used in the order they were given.
  void script(std::string method, std::string path, Reply reply, int times = 1);
  // The next `times` matching requests are answered only after `delay` (or
  // as soon as the double stops), with a script or the account's answer.
  void delay(std::string method, std::string path, std::chrono::milliseconds delay, int times = 1);

  // Stops listening (connections are refused) and, on resume, listens again
  // on the same port, which stays held meanwhile (nothing else can take it);
  // the account, its session and queued notifications stay as they were.
  void suspend();
  // False when the port could not be bound again.
  bool resume();
  bool suspended() const;
  // The devices connected to the push gateway now go silent without their
  // connections closing (as when their packets are lost): nothing more is
  // pushed to them or answered. Devices that connect later are served.
  void silencePushDevices();

  // ---- the record ----
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least n requests were received; false when limit passed first.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const;
  void clearRequests();

  // ---- the account ----
  void addBuddy(Buddy buddy);
  std::vector<Buddy> buddies() const;
  std::vector<std::string> groups() const;
  // {"presenceState", "presenceMessage"} of the user.
  Json ownPresence() const;
  // {"<category>": {"<key>": "<value>"}}.
  Json preferences() const;
  // (network, id) pairs in the order they were added.
  std::vector<std::pair<std::string, std::string>> ignoreList() const;
  // Whether the account was read from the state file (a later start).
  bool restored() const;
  // Opens a session as a log-in would and returns its id. A session's polls
  // get what is queued from its opening on; what is queued while no session
  // is open waits for the next one. A poll naming no open session gets
  // everything queued.
  std::string openSession();
  std::string sessionId() const;  // the session opened last; "" once it is closed
  // Queues a notification of a kind ("message", "buddyStatus" ...) for the
  // open sessions' next polls, stamped with the next sequence number, which
  // is returned.
  uint32_t queueNotification(const std::string& kind, Json notification);

  // How many endpoints the log-in reply says are signed in (its
  // "totalEndpoints"; 1 unless set).
  void setEndpoints(int endpoints);

  // ---- problem reports (POST /upload) ----
  // Called on a server thread with each problem report as it arrives (the
  // record keeps it too); the reply is 200 with an empty body. A request
  // line longer than the server's limit (8 KiB) is refused with 414 before
  // it is recorded or reported.
  void setReportSink(std::function<void(const RecordedRequest&)> sink);

  // ---- abuse reports (POST /app/abuse/1.0/report) ----
  // Each report is answered 200 with an empty body and kept here (the
  // request record keeps it too, until it is cleared); the sink, when set,
  // is called with it on a server thread.
  std::vector<RecordedRequest> abuseReports() const;
  void setAbuseReportSink(std::function<void(const RecordedRequest&)> sink);

  // ---- more users on the same port ----
  // Serves another user beside the first (its user, K cookie and state
  // file; crumb and port are the first's), with a quiet script: a new
  // account gets `buddies`, online and offering voice and video, and as its
  // own status text the one the first user's buddy record of the user has;
  // a restored one keeps its own. The users of one double reach each other: a message
  // one sends another is queued for that other as received (the first
  // user's demo answers it too when it goes to the demo's greeter), and a
  // user's buddies among the others see the user's presence: what the
  // user set while a session is open, offline (-1) once the last one
  // closed. False when the user is served already.
  bool addUser(Options user, const std::vector<std::string>& buddies);

  // ---- the demo ----
  // Adds the demo buddies (bob and carol in "Friends", dave in "Co workers")
  // and plays the script from now on.
  void playDemo(DemoScript script = {});
  // Moves the double's clock on; each whole period passed changes the
  // mover's presence once, announced by a buddyStatus notification.
  void advanceClock(std::chrono::seconds elapsed);

  // A buddy says `text` to the user: a message for the open sessions' next
  // polls, as one the buddy typed.
  void say(const std::string& buddy, const std::string& text);

  // ---- file transfers ----
  void setFileTransferKnobs(FileTransferKnobs knobs);
  // The buddy offers a file whose bytes wait on the relay under `token`:
  // queues the invitation (fileTransferInvite, action 1) and returns its
  // session id. An accept of it gets an empty reply and then the incoming
  // notification with the token.
  std::string offerFile(const std::string& buddy, const std::string& fileName, int64_t size,
                        const std::string& token);

  struct Impl;  // private implementation, public only for its own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace messenger_double
