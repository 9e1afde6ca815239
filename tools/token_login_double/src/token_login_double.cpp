// TokenLoginDouble: the TLS server's life, the request record, scripted and
// delayed replies, and the account's answers.
#include "token_login_double/token_login_double.h"

#include <httplib.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "doubles/server_thread.h"

namespace token_login_double {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct Rule {
  std::string path;
  int remaining = 0;
  Reply reply;                        // scripts
  std::chrono::milliseconds delay{};  // delays
};

// Takes one use of the first rule for the path; false when none matches.
bool take(std::deque<Rule>& rules, const std::string& path, Rule& taken) {
  for (Rule& rule : rules) {
    if (rule.remaining <= 0 || !(rule.path.empty() || rule.path == path)) continue;
    --rule.remaining;
    taken = rule;
    return true;
  }
  return false;
}

}  // namespace

std::string RecordedRequest::param(const std::string& name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

bool RecordedRequest::hasParam(const std::string& name) const {
  for (const auto& entry : params) {
    if (entry.first == name) return true;
  }
  return false;
}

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

Reply Reply::code(long code) { return Reply{200, std::to_string(code) + "\r\n", "text/plain"}; }

Reply Reply::htmlErrorPage(int status) {
  return Reply{status,
               "<!DOCTYPE html>\r\n<html><head><title>Error</title></head>\r\n"
               "<body><h1>Internal Server Error</h1></body></html>\r\n",
               "text/html"};
}

struct TokenLoginDouble::Impl {
  Options options;
  httplib::SSLServer server;
  doubles::ServerThread serving{server};
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> record;
  std::deque<Rule> scripts;
  std::deque<Rule> delays;
  bool stopping = false;

  Impl(const std::filesystem::path& certificate, const std::filesystem::path& key, Options o)
      : options(std::move(o)), server(certificate.c_str(), key.c_str()) {}

  std::string tokenReply() const { return "0\r\n" + options.source + "=" + options.token + "\r\n"; }

  std::string loginReply() const {
    // Cookie lines carry attributes after the value, as a Set-Cookie would.
    const std::string attributes = "; expires=Thu, 01 Jan 2037 00:00:00 GMT; path=/; domain=.korvi.example";
    std::string body = "0\r\ncrumb=" + options.crumb + "\r\n";
    body += "K=" + options.k + attributes + "\r\n";
    body += "T=" + options.t + attributes + "\r\n";
    body += "B=" + options.b + attributes + "\r\n";
    body += "F=" + options.f + attributes + "\r\n";
    if (options.cookieValidFor > 0) body += "cookievalidfor=" + std::to_string(options.cookieValidFor) + "\r\n";
    return body;
  }

  Reply accountReply(const RecordedRequest& request) const {
    if (request.path == kTokenRequestPath) {
      bool known = request.param("src") == options.source && request.param("login") == options.user &&
                   request.param("passwd") == options.password;
      return known ? Reply{200, tokenReply(), "text/plain"} : Reply::code(1212);
    }
    if (request.path == kTokenLoginPath) {
      bool known = request.param("src") == options.source && request.param("token") == options.token;
      return known ? Reply{200, loginReply(), "text/plain"} : Reply::code(1212);
    }
    return Reply{404, "", "text/plain"};
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    seen.target = request.target;
    for (const auto& param : request.params) seen.params.push_back(param);
    for (const auto& header : request.headers) seen.headers.push_back(header);

    Rule delay, script;
    bool delayed = false, scripted = false;
    {
      std::lock_guard lock(mutex);
      record.push_back(seen);
      delayed = take(delays, seen.path, delay);
      scripted = take(scripts, seen.path, script);
    }
    changed.notify_all();
    if (delayed) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, delay.delay, [this] { return stopping; });
    }
    Reply reply = scripted ? script.reply : accountReply(seen);
    response.status = reply.status;
    response.set_content(reply.body, reply.contentType.c_str());
  }
};

TokenLoginDouble::TokenLoginDouble(const std::filesystem::path& certificate, const std::filesystem::path& key)
    : TokenLoginDouble(certificate, key, Options()) {}

TokenLoginDouble::TokenLoginDouble(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                   Options options)
    : impl_(std::make_unique<Impl>(certificate, key, std::move(options))) {
  Impl& impl = *impl_;
  if (!impl.server.is_valid()) return;  // the certificate or key could not be read
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.serve(request, response);
  });
  impl.port = impl.serving.start();
}

TokenLoginDouble::~TokenLoginDouble() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->serving.stop();
}

int TokenLoginDouble::port() const { return impl_->port; }
std::string TokenLoginDouble::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
const TokenLoginDouble::Options& TokenLoginDouble::options() const { return impl_->options; }
std::string TokenLoginDouble::tokenReplyBody() const { return impl_->tokenReply(); }
std::string TokenLoginDouble::loginReplyBody() const { return impl_->loginReply(); }

void TokenLoginDouble::script(std::string path, Reply reply, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(Rule{std::move(path), times, std::move(reply), {}});
}

void TokenLoginDouble::delay(std::string path, std::chrono::milliseconds delay, int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->delays.push_back(Rule{std::move(path), times, {}, delay});
}

std::vector<RecordedRequest> TokenLoginDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

size_t TokenLoginDouble::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.size();
}

bool TokenLoginDouble::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->record.size() >= n; });
}

void TokenLoginDouble::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->record.clear();
}

}  // namespace token_login_double
