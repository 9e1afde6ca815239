// VoiceAccountDouble: the two listeners, the request record, scripted
// misbehaviour, and the forwarding and voicemail services of each account.
#include "voice_account_double/voice_account_double.h"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <optional>

#include "doubles/fields.h"
#include "doubles/request_script.h"
#include "doubles/server_thread.h"
#include "voice_web_forms.h"

namespace voice_account_double {

// Answers the requests of two listeners from one shared list of accounts. Each request is turned
// into a RecordedRequest and passed to `traffic`, which records it and hands back a scripted
// misbehaviour when one is due. serve() then either replies at once (redirect, drop, HTML page) or
// calls answer() under the mutex, which checks the login and crumb, changes the account and builds
// the XML; the other misbehaviours edit that finished reply. The call-log route shares only the
// account lookup and the record, and takes its reply from `callLog`. Routes must be registered
// before the listeners start, and `traffic` shut down before they stop.
std::string RecordedRequest::header(const std::string& name) const {
  return doubles::findField(headers, name, true).value_or("");
}
bool RecordedRequest::hasHeader(const std::string& name) const {
  return doubles::findField(headers, name, true).has_value();
}
std::string RecordedRequest::field(const std::string& name) const {
  return doubles::findField(form, name, false).value_or("");
}
bool RecordedRequest::hasField(const std::string& name) const {
  return doubles::findField(form, name, false).has_value();
}

namespace {

// The voicemail language codes the service knows.
bool isKnownLanguage(const std::string& code) {
  static const char* const kCodes[] = {"US", "UK", "AU", "PH", "ES", "E1", "AR", "MX", "CN", "HK",
                                       "TW", "FR", "CF", "BR", "DE", "ID", "IT", "KR", "TH", "VN"};
  for (const char* known : kCodes) {
    // The match is exact and case-sensitive: "US" passes, while "us" or a missing field gives the
    // POST result -1.
    if (code == known) return true;
  }
  return false;
}

// The size limits count the plus sign, so 2 to 20 digits are allowed: "+49" passes, "+4" and "+49
// 30" do not. The digit search starts at index 1 to step over the sign.
bool isInternationalNumber(const std::string& number) {
  if (number.size() < 3 || number.size() > 21 || number[0] != '+') return false;
  return number.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Checks the shape only: something before the first "@", something after it, and no blank, tab or
// line break. "a@b" passes, "@b" and "a@" do not.
bool isPlausibleAddress(const std::string& email) {
  size_t at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// The order of members matters: each ServerThread is built from the server declared before it,
// while `traffic` and `callLog` come last and so are destroyed first. The handlers use both, which
// is why the destructor has to stop the servers itself.
struct VoiceAccountDouble::Impl {
  httplib::Server server;
  httplib::Server second;
  doubles::ServerThread serving{server};
  doubles::ServerThread secondServing{second};
  // Set once each server listens; read by the handlers on the servers'
  // worker threads (a request can only come once the port is known, but
  // nothing else orders the two).
  std::atomic<int> port{0};
  std::atomic<int> secondPort{0};

  // Guards accounts, crumbs and crumbCounter, which the handlers and the public accessors reach
  // from different threads. `traffic` and `callLog` are called without it.
  mutable std::mutex mutex;
  std::vector<Account> accounts;
  // Must stay as long as `accounts`: the constructor resizes it and setAccount() appends to both.
  // An empty entry means that no crumb was issued yet.
  std::vector<std::string> crumbs;  // by account index
  // Shared by all accounts, so one user's crumb never equals another's: after "C1" for the first
  // user, the second gets "C2".
  long crumbCounter = 0;

  doubles::RequestScript<RecordedRequest, Misbehaviour> traffic;
  doubles::CallLogArchive callLog;

  // The call-log route: the user of the K cookie asks for their records.
  void serveCallLog(const httplib::Request& request, httplib::Response& response, int arrivalPort) {
    RecordedRequest seen = recordOf(request, arrivalPort);
    std::optional<std::string> user;
    {
      // Copies the name instead of keeping the index, so the lock can be released before the
      // archive answers and before any delay.
      std::lock_guard lock(mutex);
      if (auto index = accountFor(seen)) user = accounts[*index].user;
    }
    // Recorded before the login check, so refused requests count too. The returned misbehaviour is
    // not used here; this route is shaped by the archive's own knobs.
    traffic.arrive(seen, seen.method, seen.route);
    if (!user) {
      response.status = 401;
      response.set_content(R"({"result":null,"error":{"code":"Client.Unauthorized","message":"no login cookies"}})",
                           "application/json");
      return;
    }
    auto answer = callLog.answer(*user, request.get_param_value("wssid"), request.body,
                                 "127.0.0.1:" + std::to_string(arrivalPort));
    // Sleeps with the mutex free, so a slow call-log reply does not hold up the account services.
    if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    response.status = answer.status;
    response.set_content(answer.body, "application/json");
  }

  // The account of the request's K cookie, when T is there too.
  std::optional<size_t> accountFor(const RecordedRequest& request) const {
    // The caller must hold the mutex, since this reads `accounts`.
    auto cookies = voiceWebCookies(request.header("Cookie"));
    // T only has to be present; its value is not compared. K alone picks the account, and the
    // first match wins if two accounts share it.
    if (!cookies.k || !cookies.t) return std::nullopt;
    for (size_t i = 0; i < accounts.size(); ++i) {
      if (accounts[i].k == *cookies.k) return i;
    }
    return std::nullopt;
  }

  // Replaces the user's previous crumb, which thereby stops being valid. The caller must hold the
  // mutex.
  std::string issueCrumb(size_t index) {
    crumbs[index] = "C" + std::to_string(++crumbCounter);
    return crumbs[index];
  }

  std::string forwardingXml(const Account& account, bool withDestination) const {
    // The stored number is not shown while forwarding is off, even if the account still has one.
    if (!account.forwarding) return "<cfwd status=\"0\"/>";
    std::string xml = "<cfwd status=\"1\">";
    if (withDestination) xml += "<destination>" + xmlEscaped(account.forwardingNumber) + "</destination>";
    return xml + "</cfwd>";
  }

  // Lists the addresses in their stored order; an account without any gives an empty vmdest
  // element.
  static std::string voicemailXml(const Account& account) {
    std::string xml = "<vmdest>";
    for (const auto& address : account.voicemail) {
      xml += address.selected ? "<email selected=\"true\">" : "<email>";
      xml += xmlEscaped(address.email) + "</email>";
    }
    return xml + "</vmdest>";
  }

  // The account's answer to a request; `kind` shapes it. Runs under the lock.
  std::pair<int, std::string> answer(const RecordedRequest& request, const std::optional<Misbehaviour>& odd) {
    std::optional<size_t> index = accountFor(request);
    // The login comes before everything else, so even a scripted Result is answered with -4 when
    // the cookies are missing or unknown.
    if (!index) return {200, responseXml(-4, std::nullopt, "")};
    Account& account = accounts[*index];
    const bool withCrumb = !(odd && odd->kind == Misbehaviour::Kind::NoCrumb);
    auto crumbFor = [&]() -> std::optional<std::string> {
      // The crumb is renewed even when NoCrumb leaves it out of the reply. The client's old crumb
      // is then stale, and lastCrumb() gives the one it was not told.
      std::string crumb = issueCrumb(*index);
      return withCrumb ? std::optional<std::string>(crumb) : std::nullopt;
    };
    // Replies before the form, crumb and route are looked at, so a valid change is not carried
    // out, yet the crumb is used up.
    if (odd && odd->kind == Misbehaviour::Kind::Result) return {200, responseXml(odd->value, crumbFor(), "")};

    const bool post = request.method == "POST";
    if (post) {
      // Returns without issuing a crumb, so the client can send a corrected form with the one it
      // has.
      if (!request.formIsStrict) return {400, responseXml(-1, std::nullopt, "")};
      // Each crumb works once: a GET gives C1, a POST with C1 succeeds and returns C2, and a
      // second POST with C1 gets -3 along with C3. The empty test matters before the first crumb,
      // when a POST without the field would otherwise match "" with "".
      if (request.field("crumb") != crumbs[*index] || crumbs[*index].empty()) {
        return {200, responseXml(-3, crumbFor(), "")};
      }
    }
    const bool withDestination = !(odd && odd->kind == Misbehaviour::Kind::NoDestination);
    // The route includes any "_method" from the query, so a GET that carries one does not match
    // here and ends at the 404.
    if (request.route == kForwardingPath && !post) {
      return {200, responseXml(0, crumbFor(), forwardingXml(account, withDestination))};
    }
    if (request.route == kCrumbPath && !post) return {200, responseXml(0, crumbFor(), "")};
    if (request.route == kForwardingSetRoute && post) {
      // The plus sign must arrive as %2B. A bare "+" decodes to a blank, and the number is then
      // refused with -5.
      const std::string number = request.field("dest");
      if (!isInternationalNumber(number)) return {200, responseXml(-5, crumbFor(), "")};
      account.forwarding = true;
      account.forwardingNumber = number;
      return {200, responseXml(0, crumbFor(), forwardingXml(account, withDestination))};
    }
    if (request.route == kForwardingOffRoute && post) {
      // Clears only the flag; forwardingNumber keeps its last value and account() still reports
      // it.
      account.forwarding = false;
      return {200, responseXml(0, crumbFor(), forwardingXml(account, withDestination))};
    }
    if (request.route == kVoicemailPath && !post) return {200, responseXml(0, crumbFor(), voicemailXml(account))};
    if (request.route == kVoicemailPath && post) {
      // The language is checked before the address, so a form with both wrong gets -1, not -2. The
      // code itself is not stored.
      if (!isKnownLanguage(request.field("pl"))) return {200, responseXml(-1, crumbFor(), "")};
      const std::string email = request.field("em");
      if (!isPlausibleAddress(email)) return {200, responseXml(-2, crumbFor(), "")};
      bool found = false;
      // Goes through the whole list without stopping at a match, because the earlier selection has
      // to be cleared as well. With a@x selected and b@x listed, posting b@x moves the mark.
      for (auto& address : account.voicemail) {
        address.selected = address.email == email;
        found = found || address.selected;
      }
      // By now no listed address is selected, so the new one becomes the only selection.
      if (!found) account.voicemail.push_back({email, true});
      return {200, responseXml(0, crumbFor(), voicemailXml(account))};
    }
    // Leaves the crumb as it was. A POST gets this far only after passing the crumb check.
    return {404, responseXml(-1, std::nullopt, "")};
  }

  void serve(const httplib::Request& request, httplib::Response& response, int arrivalPort) {
    RecordedRequest seen = recordOf(request, arrivalPort);
    std::optional<Misbehaviour> odd = traffic.arrive(seen, seen.method, seen.route);
    using Kind = Misbehaviour::Kind;
    // Neither redirect touches the account, so the crumb stays valid. A 307 keeps method and body,
    // and a client that follows it can repeat its POST on the second port with success.
    if (odd && (odd->kind == Kind::RedirectInside || odd->kind == Kind::RedirectOutside)) {
      const std::string host = odd->kind == Kind::RedirectInside ? "127.0.0.1" : "localhost";
      response.status = 307;
      response.set_header("Location", "http://" + host + ":" + std::to_string(secondPort) + seen.target);
      return;
    }
    if (odd && odd->kind == Kind::Drop) {
      // Promises a body and closes the connection without it.
      response.set_content_provider(
          64, "text/xml", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (odd && odd->kind == Kind::NotXml) {
      response.status = 200;
      response.set_content("<!DOCTYPE html><html><body><p>Service unavailable</body></html>", "text/html");
      return;
    }
    std::pair<int, std::string> reply;
    {
      // One lock spans the crumb check, the change and the new crumb, so two POSTs with the same
      // crumb cannot both succeed.
      std::lock_guard lock(mutex);
      reply = answer(seen, odd);
    }
    std::string body = std::move(reply.second);
    // Set after answer() has run: the change is made although the status may report a failure.
    if (odd && odd->kind == Kind::Status) reply.first = static_cast<int>(odd->value);
    // The 9 is the length of "<response", so the bytes land in an extra attribute of the root.
    // 0xFF and 0xFE occur nowhere in UTF-8, while the markup around them stays well-formed.
    if (odd && odd->kind == Kind::NotUtf8) body.insert(body.find("<response") + 9, " note=\"\xff\xfe\"");
    if (odd && odd->kind == Kind::OtherRoot) body = renamedRoot(body, "reply");
    if (odd && odd->kind == Kind::NoResult) body = withoutResult(body);
    response.status = reply.first;
    response.set_content(body, "text/xml; charset=utf-8");
  }
};

VoiceAccountDouble::VoiceAccountDouble(std::vector<Account> accounts) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.accounts = std::move(accounts);
  impl.crumbs.resize(impl.accounts.size());
  auto route = [&impl](httplib::Server& server, const std::atomic<int>* port) {
    // Takes a pointer to the port, not its value, because the routes are set up while the port is
    // still 0.
    auto handler = [&impl, port](const httplib::Request& request, httplib::Response& response) {
      impl.serve(request, response, *port);
    };
    // Must come before the ".*" handler: httplib tries handlers in the order of registration, and
    // the catch-all would take these POSTs.
    server.Post(kCallLogPath, [&impl, port](const httplib::Request& request, httplib::Response& response) {
      impl.serveCallLog(request, response, *port);
    });
    server.Get(".*", handler);
    server.Post(".*", handler);
  };
  route(impl.server, &impl.port);
  route(impl.second, &impl.secondPort);
  impl.port = impl.serving.start();
  impl.secondPort = impl.secondServing.start();
}

// Shutting down `traffic` first releases delayed requests, so that stopping the servers need not
// sit out their delays. Both servers must be stopped before the members are destroyed.
VoiceAccountDouble::~VoiceAccountDouble() {
  impl_->traffic.shutDown();
  impl_->serving.stop();
  impl_->secondServing.stop();
}

int VoiceAccountDouble::port() const { return impl_->port; }
int VoiceAccountDouble::secondPort() const { return impl_->secondPort; }
std::string VoiceAccountDouble::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

Account VoiceAccountDouble::account(const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  for (const Account& account : impl_->accounts) {
    if (user.empty() || account.user == user) return account;
  }
  // An unknown user gives a default Account, which is named "ann" with K "kv", not an empty one.
  return {};
}

void VoiceAccountDouble::setAccount(Account account) {
  std::lock_guard lock(impl_->mutex);
  for (Account& known : impl_->accounts) {
    if (known.user == account.user) {
      // Replaces every field but leaves the user's crumb, so a client can go on with the one it
      // holds.
      known = std::move(account);
      return;
    }
  }
  impl_->accounts.push_back(std::move(account));
  // Keeps the crumbs aligned with the accounts; without it the new index would lie past the end.
  impl_->crumbs.emplace_back();
}

std::string VoiceAccountDouble::lastCrumb(const std::string& user) const {
  std::lock_guard lock(impl_->mutex);
  for (size_t i = 0; i < impl_->accounts.size(); ++i) {
    if (user.empty() || impl_->accounts[i].user == user) return impl_->crumbs[i];
  }
  // An unknown user looks the same as one who has no crumb yet.
  return {};
}

void VoiceAccountDouble::misbehave(std::string method, std::string route, Misbehaviour misbehaviour, int times) {
  impl_->traffic.script(std::move(method), std::move(route), misbehaviour, times);
}

void VoiceAccountDouble::delay(std::string method, std::string route, std::chrono::milliseconds delay, int times) {
  impl_->traffic.delay(std::move(method), std::move(route), delay, times);
}

// The reference is valid only as long as this double lives.
doubles::CallLogArchive& VoiceAccountDouble::callLog() { return impl_->callLog; }

std::vector<RecordedRequest> VoiceAccountDouble::requests() const { return impl_->traffic.requests(); }
size_t VoiceAccountDouble::requestCount() const { return impl_->traffic.requestCount(); }
bool VoiceAccountDouble::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  return impl_->traffic.waitForRequests(n, limit);
}
void VoiceAccountDouble::clearRequests() { impl_->traffic.clearRequests(); }

}  // namespace voice_account_double
