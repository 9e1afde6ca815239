// MessengerDouble: the server's life, the request record, scripted and delayed
// replies, and the hand-off of every other request to the account.
#include "messenger_double/messenger_double.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "doubles/fields.h"
#include "doubles/request_script.h"
#include "doubles/server_thread.h"

#include "account.h"
#include "form_text.h"
#include "push_gateway.h"

namespace messenger_double {

namespace {

// Where the client posts its abuse reports (on the messenger server's host).
constexpr const char* kAbuseReportPath = "/app/abuse/1.0/report";

}  // namespace

// An absent header and one with an empty value both give ""; hasHeader tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
  return doubles::findField(headers, name, true).value_or("");
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return doubles::findField(headers, name, true).has_value();
}

// The record keeps its query raw, so it is parsed anew at each call; repeated fields come back in
// the order they were sent.
std::vector<std::string> RecordedRequest::queryValues(const std::string& key) const {
  return messenger_double::queryValues(parseQuery(query), key);
}

// Rebuilds the path from its decoded segments: "/v1/a%20b/" becomes "/v1/a b" without the closing
// slash, and "/" becomes "". serve hands this form to the script lookup and compares it with
// kAbuseReportPath.
std::string RecordedRequest::decodedPath() const {
  std::string out;
  for (const std::string& segment : pathSegments(path)) out += "/" + segment;
  return out;
}

std::filesystem::path saveProblemReport(const std::filesystem::path& folder, const RecordedRequest& report) {
  std::error_code ec;
  // A failure here is not checked on its own: without the folder the open below fails too, and the
  // caller gets the empty path that means nothing was saved.
  std::filesystem::create_directories(folder, ec);
  std::string text = "POST " + report.path + "?" + report.query + "\n";
  for (const auto& [name, value] : report.headers) text += name + ": " + value + "\n";
  text += "\n" + report.body;
  // The name is taken by creating the file exclusively: a name held by an
  // earlier run's report (or another process's) is passed over.
  for (int n = 1; n < 100000; ++n) {
    const std::filesystem::path file = folder / ("report-" + std::to_string(n) + ".txt");
    // O_EXCL makes the test for the name and its creation one step. With report-1.txt and
    // report-2.txt present, two opens fail with EEXIST and the third creates report-3.txt. Any
    // other error ends the search at once.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    size_t written = 0;
    while (written < text.size()) {
      // A write may take fewer bytes than it was offered, so the loop goes on from the count
      // written so far; one interrupted by a signal is simply repeated.
      const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      written += static_cast<size_t>(put);
    }
    ::close(fd);
    return file;
  }
  return {};
}

// The state shared by the server's worker threads and the callers of the public methods. The order
// of members matters: account is built from options and serving from server, so each must stay
// below what it uses. Separate mutexes guard the suspended flag, the report sinks with the kept
// abuse reports, and the list of added users.
struct MessengerDouble::Impl {
  Options options;
  Account account;
  httplib::Server server;
  doubles::ServerThread serving{server};
  // Set once the server listens; read by the handlers on its worker threads.
  std::atomic<int> port{0};
  mutable std::mutex suspendMutex;
  bool suspended = false;

  doubles::RequestScript<RecordedRequest, Reply> traffic;
  std::mutex reportMutex;
  std::function<void(const RecordedRequest&)> reportSink;
  std::vector<RecordedRequest> abuseReports;
  std::function<void(const RecordedRequest&)> abuseReportSink;

  // The users added beside the first, each with its own account.
  struct User {
    Options options;
    std::unique_ptr<Account> account;
  };
  mutable std::mutex usersMutex;
  std::vector<User> users;
  // Null unless pushPort is 0 or more. It is set before the server starts and stays the same
  // afterwards, so the handlers read it without a lock.
  std::unique_ptr<PushGateway> pushes;

  explicit Impl(Options o) : options(std::move(o)), account(options.user, options.crumb) {}

  // The account a request is for: the added user whose K cookie it carries,
  // else the first user.
  Account& accountFor(const RecordedRequest& request) {
    // A request without a K cookie falls to the first user, whatever the added users hold. The
    // reference returned outlives the lock and any growth of the list, because the list owns its
    // accounts through pointers.
    const std::string k = cookieValue(request.header("Cookie"), "K");
    std::lock_guard lock(usersMutex);
    for (User& user : users)
      if (!k.empty() && user.options.kCookie == k) return *user.account;
    return account;
  }
  // Copies the pointers under the lock, so callers can work on the accounts without holding
  // usersMutex. The first user's account leads the list.
  std::vector<Account*> allAccounts() {
    std::vector<Account*> all{&account};
    std::lock_guard lock(usersMutex);
    for (User& user : users) all.push_back(user.account.get());
    return all;
  }
  // Hands what a request of `from` did to the other users, after its lock
  // was released: each account's lock is taken alone.
  void deliver(Account& from) {
    // Messages and file transfers name a recipient and reach only the account whose user matches;
    // presence and display images go to each other account. A message to a name that nobody here
    // is served under is passed over.
    std::vector<Account::Outgoing> outgoing = from.takeOutgoing();
    if (outgoing.empty()) return;
    for (Account* other : allAccounts()) {
      if (other == &from) continue;
      for (const Account::Outgoing& out : outgoing) {
        if (out.kind == Account::Outgoing::Kind::Message && out.to == other->user())
          other->receiveMessage(from.user(), out.text);
        if (out.kind == Account::Outgoing::Kind::Presence)
          other->buddyPresence(from.user(), out.state, out.text, out.capabilities);
        if (out.kind == Account::Outgoing::Kind::DisplayImage) other->buddyDisplayImage(from.user(), out.text);
        if (out.kind == Account::Outgoing::Kind::FileTransfer && out.to == other->user())
          other->receiveFileTransfer(out.notificationKind, out.notification);
      }
    }
  }

  // Sends the pushes owed to the users' devices, after the accounts' locks
  // were released.
  void flushPushes() {
    // Each account is asked for its pushes even when no gateway runs. What it hands over is then
    // dropped, as it is for a user whose token is empty.
    for (Account* user : allAccounts()) {
      auto [token, payloads] = user->takePushes();
      if (!pushes || token.empty()) continue;
      for (const Json& payload : payloads) pushes->push(token, payload);
    }
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest seen;
    seen.method = request.method;
    // The raw target is split at its first "?": "/v1/a?x=1" gives the path "/v1/a" and the query
    // "x=1", both still undecoded. Without a "?" the whole target is the path and the query stays
    // empty.
    size_t question = request.target.find('?');
    seen.path = request.target.substr(0, question);
    if (question != std::string::npos) seen.query = request.target.substr(question + 1);
    for (const auto& header : request.headers) seen.headers.push_back(header);
    seen.body = request.body;
    const std::string decodedPath = seen.decodedPath();

    // A scripted reply takes precedence: the request then reaches neither an account nor a report
    // sink. The lookup uses the method as sent, before the "_method" override below.
    std::optional<Reply> script = traffic.arrive(seen, seen.method, decodedPath);

    Reply reply;
    if (script) {
      reply = *script;
    } else {
      QueryFields query = parseQuery(seen.query);
      std::string method = seen.method;
      // A POST whose query says _method=put is handled as a PUT. Only this local copy changes; the
      // record keeps POST.
      if (method == "POST" && queryValue(query, "_method") == "put") method = "PUT";
      std::vector<std::string> segments = pathSegments(seen.path);
      if (!segments.empty() && segments[0] == "v1") {
        // The account sees only what follows the version: "/v1/a/b" arrives as the segments a and
        // b.
        segments.erase(segments.begin());
        Account& user = accountFor(seen);
        reply = user.handle(method, segments, query, seen.body, "127.0.0.1:" + std::to_string(port));
        // Delivery comes before the pushes are collected, so a push that a delivered message
        // causes for its receiver goes out within the same request.
        deliver(user);
        flushPushes();
      } else if (method == "POST" && decodedPath == kAbuseReportPath) {
        reply = {200, "", ""};
        std::lock_guard lock(reportMutex);
        abuseReports.push_back(seen);
        // The sink runs with reportMutex held, so reports reach it one at a time. It must not call
        // abuseReports or either sink setter, which lock the same mutex and would wait forever.
        if (abuseReportSink) abuseReportSink(seen);
      } else if (!segments.empty() && segments[0] == "upload" && method == "POST") {
        reply = {200, "", ""};  // the problem report
        std::lock_guard lock(reportMutex);
        if (reportSink) reportSink(seen);
      } else {
        reply = {404, "", ""};
      }
    }
    response.status = reply.status;
    // A bare status reply sets no content and so no content type; a body that names no type goes
    // out as "text/plain".
    if (!reply.body.empty() || !reply.contentType.empty()) {
      response.set_content(reply.body, reply.contentType.empty() ? "text/plain" : reply.contentType.c_str());
    }
  }
};

MessengerDouble::MessengerDouble() : MessengerDouble(Options()) {}

// The handlers, the state file and the push gateway are all in place before the last line starts
// the server, because requests can arrive on worker threads from then on. The handler holds a
// reference to Impl, which stays at one heap address for as long as the server runs.
MessengerDouble::MessengerDouble(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  // Every path of every method goes to one handler (the body is read before
  // handlers run, so they see it whole).
  auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.serve(request, response);
  };
  impl.server.Get(".*", handler);
  impl.server.Post(".*", handler);
  impl.server.Put(".*", handler);
  impl.server.Delete(".*", handler);
  impl.server.Patch(".*", handler);
  if (!impl.options.stateFile.empty()) impl.account.keepStateIn(impl.options.stateFile);
  if (impl.options.pushPort >= 0) impl.pushes = std::make_unique<PushGateway>(impl.options.pushPort);
  impl.port = impl.serving.start(impl.options.port);
}

// Serving is stopped here, while Impl is still whole, because the handlers work on it by
// reference.
MessengerDouble::~MessengerDouble() {
  impl_->traffic.shutDown();
  impl_->serving.stop();
}

int MessengerDouble::port() const { return impl_->port; }
// Without a gateway the push counters and this port read 0, and silencePushDevices does nothing.
int MessengerDouble::pushPort() const { return impl_->pushes ? impl_->pushes->port() : 0; }
size_t MessengerDouble::pushesSent() const { return impl_->pushes ? impl_->pushes->pushesSent() : 0; }
std::string MessengerDouble::registeredPushToken() const { return impl_->account.deviceToken(); }
size_t MessengerDouble::pushDevices() const { return impl_->pushes ? impl_->pushes->devices() : 0; }
size_t MessengerDouble::pushPingsAnswered() const { return impl_->pushes ? impl_->pushes->pingsAnswered() : 0; }
void MessengerDouble::silencePushDevices() {
  if (impl_->pushes) impl_->pushes->silenceDevices();
}
std::string MessengerDouble::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string MessengerDouble::baseUrl() const { return "http://" + host() + "/v1"; }
const MessengerDouble::Options& MessengerDouble::options() const { return impl_->options; }

void MessengerDouble::script(std::string method, std::string path, Reply reply, int times) {
  impl_->traffic.script(std::move(method), std::move(path), std::move(reply), times);
}

void MessengerDouble::delay(std::string method, std::string path, std::chrono::milliseconds delay, int times) {
  impl_->traffic.delay(std::move(method), std::move(path), delay, times);
}

// A repeated call returns early, and the mutex keeps a suspend and a resume from overlapping.
void MessengerDouble::suspend() {
  std::lock_guard lock(impl_->suspendMutex);
  if (impl_->suspended) return;
  impl_->serving.suspend();
  impl_->suspended = true;
}

bool MessengerDouble::resume() {
  std::lock_guard lock(impl_->suspendMutex);
  if (!impl_->suspended) return true;
  // Clients know the double by its old port, so only a restart that returns this same port counts.
  // Otherwise the flag stays set and a later call tries again.
  if (impl_->serving.restart() != impl_->port) return false;
  impl_->suspended = false;
  return true;
}

bool MessengerDouble::suspended() const {
  std::lock_guard lock(impl_->suspendMutex);
  return impl_->suspended;
}

std::vector<RecordedRequest> MessengerDouble::requests() const { return impl_->traffic.requests(); }
size_t MessengerDouble::requestCount() const { return impl_->traffic.requestCount(); }
bool MessengerDouble::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  return impl_->traffic.waitForRequests(n, limit);
}
void MessengerDouble::clearRequests() { impl_->traffic.clearRequests(); }

void MessengerDouble::addBuddy(Buddy buddy) { impl_->account.addBuddy(std::move(buddy)); }
std::vector<Buddy> MessengerDouble::buddies() const { return impl_->account.buddies(); }
std::vector<std::string> MessengerDouble::groups() const { return impl_->account.groups(); }
Json MessengerDouble::ownPresence() const { return impl_->account.ownPresence(); }
Json MessengerDouble::preferences() const { return impl_->account.preferences(); }
std::vector<std::pair<std::string, std::string>> MessengerDouble::ignoreList() const {
  return impl_->account.ignoreList();
}
bool MessengerDouble::restored() const { return impl_->account.restored(); }
std::string MessengerDouble::openSession() { return impl_->account.openSession(); }
std::string MessengerDouble::sessionId() const { return impl_->account.sessionId(); }
// The notification comes from the caller and not through serve, so its pushes have to be flushed
// here.
uint32_t MessengerDouble::queueNotification(const std::string& kind, Json notification) {
  const uint32_t sequence = impl_->account.queueNotification(kind, std::move(notification));
  impl_->flushPushes();
  return sequence;
}
void MessengerDouble::setEndpoints(int endpoints) { impl_->account.setEndpoints(endpoints); }
// The sink is replaced under the lock that serve holds while calling it, so a call in progress
// ends before the swap.
void MessengerDouble::setReportSink(std::function<void(const RecordedRequest&)> sink) {
  std::lock_guard lock(impl_->reportMutex);
  impl_->reportSink = std::move(sink);
}
std::vector<RecordedRequest> MessengerDouble::abuseReports() const {
  std::lock_guard lock(impl_->reportMutex);
  return impl_->abuseReports;
}
void MessengerDouble::setAbuseReportSink(std::function<void(const RecordedRequest&)> sink) {
  std::lock_guard lock(impl_->reportMutex);
  impl_->abuseReportSink = std::move(sink);
}
void MessengerDouble::playDemo(DemoScript demoScript) { impl_->account.playDemo(std::move(demoScript)); }

// Returns false and changes nothing when the name is already served, as the first user or an added
// one. Otherwise the account is prepared completely before it joins the list, where requests can
// find it, and only then introduced to the others.
bool MessengerDouble::addUser(Options user, const std::vector<std::string>& buddies) {
  Impl& impl = *impl_;
  for (Account* account : impl.allAccounts())
    if (account->user() == user.user) return false;
  // The crumb is that of the first user's options; one set in the options passed in is not used.
  auto account = std::make_unique<Account>(user.user, impl.options.crumb);
  if (!user.stateFile.empty()) account->keepStateIn(user.stateFile);
  // This follows the reading of the state file, so that a choice kept there takes precedence over
  // the one in the options.
  if (!user.displayImage.empty()) account->chooseDisplayImageUnlessChosen(user.displayImage);
  account->playDemo(DemoScript::quiet());
  // A restored account keeps its buddies and presence as they were left.
  if (!account->restored()) {
    // The status text another user's list gave the new user (the demo's
    // bob is "Around today") becomes the user's own.
    for (const Buddy& buddy : impl.account.buddies())
      if (buddy.id == user.user && buddy.network == "korvi" && !buddy.presenceMessage.empty())
        account->setOwnStatusText(buddy.presenceMessage);
    for (const std::string& id : buddies) {
      Buddy buddy;
      buddy.id = id;
      buddy.groups = {"Friends"};
      buddy.capabilities = {"voice", "video"};
      account->addBuddy(std::move(buddy));
    }
  }
  // Taken before the pointer is moved into the list; the account itself stays where it is, so the
  // reference remains good.
  Account& added = *account;
  {
    // The block releases usersMutex before allAccounts below locks it again; holding it across
    // that call would deadlock.
    std::lock_guard lock(impl.usersMutex);
    impl.users.push_back({std::move(user), std::move(account)});
  }
  // Each sees the other's presence and capabilities as they stand, and
  // their file transfers pass between them.
  for (Account* other : impl.allAccounts()) {
    if (other == &added) continue;
    // Each step of this loop is done in both directions. A third user therefore passes through it
    // twice, once with each of the two accounts already there.
    other->addPeer(added.user());
    added.addPeer(other->user());
    const auto [state, text] = other->presenceSeen();
    added.buddyPresence(other->user(), state, text, other->ownCapabilities());
    const auto [ownState, ownText] = added.presenceSeen();
    other->buddyPresence(added.user(), ownState, ownText, added.ownCapabilities());
    // An empty choice means that no picture was chosen, and then the other side is told nothing.
    if (const std::string choice = other->ownDisplayImage(); !choice.empty()) added.buddyDisplayImage(other->user(), choice);
    if (const std::string choice = added.ownDisplayImage(); !choice.empty()) other->buddyDisplayImage(added.user(), choice);
  }
  return true;
}
// Moves the clock of the first user's account only, then sends the pushes that this brought about.
void MessengerDouble::advanceClock(std::chrono::seconds elapsed) {
  impl_->account.advanceClock(elapsed);
  impl_->flushPushes();
}
void MessengerDouble::say(const std::string& buddy, const std::string& text) {
  impl_->account.say(buddy, text);
  impl_->flushPushes();
}

}  // namespace messenger_double

namespace messenger_double {

void MessengerDouble::setFileTransferKnobs(FileTransferKnobs knobs) {
  impl_->account.setFileTransferKnobs(std::move(knobs));
}

// Returns what the account gives as the session of the offer, after any pushes it caused were
// sent.
std::string MessengerDouble::offerFile(const std::string& buddy, const std::string& fileName, int64_t size,
                                       const std::string& token) {
  const std::string session = impl_->account.offerFile(buddy, fileName, size, token);
  impl_->flushPushes();
  return session;
}

}  // namespace messenger_double
