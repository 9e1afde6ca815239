// MessengerDouble: the server's life, the request record, scripted and delayed
// replies, and the hand-off of every other request to the account.
#include "messenger_double/messenger_double.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "doubles/server_thread.h"

#include "account.h"
#include "form_text.h"

namespace messenger_double {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct Rule {
  std::string method;
  std::string path;
  int remaining;
  Reply reply;                        // scripts
  std::chrono::milliseconds delay{};  // delays
  bool matches(const std::string& m, const std::string& p) const {
    return remaining > 0 && (method.empty() || method == m) && (path.empty() || path == p);
  }
};

// Takes one use of the first matching rule; false when none matches.
bool take(std::deque<Rule>& rules, const std::string& method, const std::string& path, Rule& taken) {
  for (Rule& rule : rules) {
    if (!rule.matches(method, path)) continue;
    --rule.remaining;
    taken = rule;
    return true;
  }
  return false;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  for (const auto& entry : headers) {
    if (equalsIgnoringCase(entry.first, name)) return true;
  }
  return false;
}

std::vector<std::string> RecordedRequest::queryValues(const std::string& key) const {
  return messenger_double::queryValues(parseQuery(query), key);
}

std::string RecordedRequest::decodedPath() const {
  std::string out;
  for (const std::string& segment : pathSegments(path)) out += "/" + segment;
  return out;
}

struct MessengerDouble::Impl {
  Options options;
  Account account;
  httplib::Server server;
  doubles::ServerThread serving{server};
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> record;
  std::deque<Rule> scripts;
  std::deque<Rule> delays;
  bool stopping = false;

  explicit Impl(Options o) : options(std::move(o)), account(options.user, options.crumb) {}

  void serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest seen;
    seen.method = request.method;
    size_t question = request.target.find('?');
    seen.path = request.target.substr(0, question);
    if (question != std::string::npos) seen.query = request.target.substr(question + 1);
    for (const auto& header : request.headers) seen.headers.push_back(header);
    seen.body = request.body;
    const std::string decodedPath = seen.decodedPath();

    Rule delay, script;
    bool delayed = false, scripted = false;
    {
      std::lock_guard lock(mutex);
      record.push_back(seen);
      delayed = take(delays, seen.method, decodedPath, delay);
      scripted = take(scripts, seen.method, decodedPath, script);
    }
    changed.notify_all();
    if (delayed) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, delay.delay, [this] { return stopping; });
    }

    Reply reply;
    if (scripted) {
      reply = script.reply;
    } else {
      QueryFields query = parseQuery(seen.query);
      std::string method = seen.method;
      if (method == "POST" && queryValue(query, "_method") == "put") method = "PUT";
      std::vector<std::string> segments = pathSegments(seen.path);
      if (!segments.empty() && segments[0] == "v1") {
        segments.erase(segments.begin());
        reply = account.handle(method, segments, query, seen.body, "127.0.0.1:" + std::to_string(port));
      } else if (!segments.empty() && segments[0] == "upload" && method == "POST") {
        reply = {200, "", ""};  // the problem report
      } else {
        reply = {404, "", ""};
      }
    }
    response.status = reply.status;
    if (!reply.body.empty() || !reply.contentType.empty()) {
      response.set_content(reply.body, reply.contentType.empty() ? "text/plain" : reply.contentType.c_str());
    }
  }
};

MessengerDouble::MessengerDouble() : MessengerDouble(Options()) {}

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
  impl.port = impl.serving.start();
}

MessengerDouble::~MessengerDouble() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->serving.stop();
}

int MessengerDouble::port() const { return impl_->port; }
std::string MessengerDouble::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string MessengerDouble::baseUrl() const { return "http://" + host() + "/v1"; }
const MessengerDouble::Options& MessengerDouble::options() const { return impl_->options; }

void MessengerDouble::script(std::string method, std::string path, Reply reply, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(Rule{std::move(method), std::move(path), times, std::move(reply), {}});
}

void MessengerDouble::delay(std::string method, std::string path, std::chrono::milliseconds delay, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays.push_back(Rule{std::move(method), std::move(path), times, {}, delay});
}

std::vector<RecordedRequest> MessengerDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

size_t MessengerDouble::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.size();
}

bool MessengerDouble::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->record.size() >= n; });
}

void MessengerDouble::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->record.clear();
}

void MessengerDouble::addBuddy(Buddy buddy) { impl_->account.addBuddy(std::move(buddy)); }
std::vector<Buddy> MessengerDouble::buddies() const { return impl_->account.buddies(); }
std::vector<std::string> MessengerDouble::groups() const { return impl_->account.groups(); }
Json MessengerDouble::ownPresence() const { return impl_->account.ownPresence(); }
Json MessengerDouble::preferences() const { return impl_->account.preferences(); }
std::vector<std::pair<std::string, std::string>> MessengerDouble::ignoreList() const {
  return impl_->account.ignoreList();
}
std::string MessengerDouble::openSession() { return impl_->account.openSession(); }
std::string MessengerDouble::sessionId() const { return impl_->account.sessionId(); }
uint32_t MessengerDouble::queueNotification(const std::string& kind, Json notification) {
  return impl_->account.queueNotification(kind, std::move(notification));
}

}  // namespace messenger_double
