// TokenLoginDouble: the TLS server's life, the request record, scripted and
// delayed replies, and the account's answers.
#include "token_login_double/token_login_double.h"

#include <httplib.h>

#include <optional>

#include "doubles/fields.h"
#include "doubles/request_script.h"
#include "doubles/server_thread.h"

namespace token_login_double {

// Serves a small login over HTTPS and keeps a record of what clients sent. Each GET is copied into
// a RecordedRequest and passed to traffic, which may supply a scripted reply; otherwise
// accountReply compares the parameters with the options. Test threads and server threads meet in
// traffic, while the options stay unchanged after construction. On destruction traffic is shut
// down before the server is stopped.
std::string RecordedRequest::param(const std::string& name) const {
  return doubles::findField(params, name, false).value_or("");
}

// Tells a parameter sent with an empty value from a missing one, which param() cannot.
bool RecordedRequest::hasParam(const std::string& name) const {
  return doubles::findField(params, name, false).has_value();
}

// The last argument asks for a comparison without case, as HTTP header names require; parameters
// are matched exactly.
std::string RecordedRequest::header(const std::string& name) const {
  return doubles::findField(headers, name, true).value_or("");
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return doubles::findField(headers, name, true).has_value();
}

// The HTTP status stays 200 even for a refusal such as 1212, so clients must read the body to see
// it.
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
  // Declared after server because it holds a reference to it; members are destroyed in reverse
  // order, so it also goes first.
  doubles::ServerThread serving{server};
  int port = 0;

  doubles::RequestScript<RecordedRequest, Reply> traffic;

  Impl(const std::filesystem::path& certificate, const std::filesystem::path& key, Options o)
      : options(std::move(o)), server(certificate.c_str(), key.c_str()) {}

  // With the default options this is "0\r\nkiosmsgr=TOKEN-ann\r\n": the success code, then the
  // source as the name of the token line.
  std::string tokenReply() const { return "0\r\n" + options.source + "=" + options.token + "\r\n"; }

  std::string loginReply() const {
    // Cookie lines carry attributes after the value, as a Set-Cookie would.
    const std::string attributes = "; expires=Thu, 01 Jan 2037 00:00:00 GMT; path=/; domain=.korvi.example";
    std::string body = "0\r\ncrumb=" + options.crumb + "\r\n";
    body += "K=" + options.k + attributes + "\r\n";
    body += "T=" + options.t + attributes + "\r\n";
    body += "B=" + options.b + attributes + "\r\n";
    body += "F=" + options.f + attributes + "\r\n";
    // The default adds "cookievalidfor=86400" as the last line; 0 or a negative value leaves the
    // body ending with the F cookie.
    if (options.cookieValidFor > 0) body += "cookievalidfor=" + std::to_string(options.cookieValidFor) + "\r\n";
    return body;
  }

  Reply accountReply(const RecordedRequest& request) const {
    if (request.path == kTokenRequestPath) {
      // A missing parameter reads as "", so it fails the comparison unless the option itself is
      // empty. The client gets the same 1212 whichever field was wrong.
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

    // The single point where a request meets the record, the scripts and the delays. It comes
    // before accountReply, so requests with an unknown path or wrong credentials are recorded too.
    std::optional<Reply> script = traffic.arrive(seen, seen.method, seen.path);
    Reply reply = script ? *script : accountReply(seen);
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
  // The port stays 0 in this case, which is how a caller learns that nothing is being served.
  if (!impl.server.is_valid()) return;  // the certificate or key could not be read
  // The pattern takes every path, so accountReply decides about unknown ones. A POST has no
  // handler here and does not reach the record. Capturing impl by reference works because the
  // object sits on the heap and the class cannot be copied.
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.serve(request, response);
  });
  // Started after the handler is registered, so that the first request already finds it.
  impl.port = impl.serving.start();
}

TokenLoginDouble::~TokenLoginDouble() {
  // Comes first to release replies still waiting out a delay; otherwise stopping the server could
  // wait for their handlers.
  impl_->traffic.shutDown();
  impl_->serving.stop();
}

int TokenLoginDouble::port() const { return impl_->port; }
std::string TokenLoginDouble::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
const TokenLoginDouble::Options& TokenLoginDouble::options() const { return impl_->options; }
// Uses the same builder as the served answer, so a test can compare the two directly. Scripted
// replies do not change it.
std::string TokenLoginDouble::tokenReplyBody() const { return impl_->tokenReply(); }
std::string TokenLoginDouble::loginReplyBody() const { return impl_->loginReply(); }

void TokenLoginDouble::script(std::string path, Reply reply, int times) {
  // The method is left empty because callers of this class choose requests by path alone; delay()
  // does the same.
  impl_->traffic.script("", std::move(path), std::move(reply), times);
}

void TokenLoginDouble::delay(std::string path, std::chrono::milliseconds delay, int times) {
  impl_->traffic.delay("", std::move(path), delay, times);
}

std::vector<RecordedRequest> TokenLoginDouble::requests() const { return impl_->traffic.requests(); }
size_t TokenLoginDouble::requestCount() const { return impl_->traffic.requestCount(); }
bool TokenLoginDouble::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  return impl_->traffic.waitForRequests(n, limit);
}
void TokenLoginDouble::clearRequests() { impl_->traffic.clearRequests(); }

}  // namespace token_login_double
