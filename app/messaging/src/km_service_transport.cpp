// KMService transport: building requests, the synchronous exchange with tries,
// reply parsing, the mapping of failures to errors and the request log.
#include "messaging/km_service.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <tuple>

#include "fnd/clock.h"
#include "json_reader.h"
#include "messaging/km_service_errors.h"
#include "base/session_logger.h"

namespace messaging {

namespace {

// The platform's default date text, e.g. "2012-01-31 17:05:09 +0000".
std::string logDate() {
  auto seconds = static_cast<time_t>(fnd::Clock::secondsSince1970());
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

// The URL with the crumb and session id masked: the log may be sent away.
std::string maskedUrl(const std::string& url) {
  size_t query = url.find('?');
  if (query == std::string::npos) return url;
  std::string out = url.substr(0, query + 1);
  size_t start = query + 1;
  while (start <= url.size()) {
    size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    std::string field = url.substr(start, end - start);
    if (field.rfind("c=", 0) == 0) field = "c=***";
    if (field.rfind("sid=", 0) == 0) field = "sid=***";
    out += field;
    if (end < url.size()) out += '&';
    start = end + 1;
  }
  return out;
}

// A body as logged: whole up to a quarter of the log's size bound, otherwise
// its start and its length, so that one exchange never overruns the bound.
std::string loggedBody(const std::string& body) {
  constexpr size_t kLimit = base::KMSessionLogger::kMaxFileSize / 4;
  if (body.size() <= kLimit) return body;
  return body.substr(0, kLimit) + "... (" + std::to_string(body.size()) + " bytes)";
}

// Whether a reply body is JSON as the service sends it (see KMServiceReply):
// labelled as JSON, or opening like a JSON map or list whatever its label.
bool isServiceJson(const fnd::HttpHeaders& headers, std::string_view body) {
  if (body.empty()) return false;
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) return true;
  std::string media = headers.get("Content-Type").value_or("");
  media = media.substr(0, media.find(';'));
  media.erase(media.find_last_not_of(" \t") + 1);
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return media == "application/json" || media == "text/json" ||
         (media.size() > 5 && media.compare(media.size() - 5, 5, "+json") == 0);
}

}  // namespace

fnd::HttpRequest KMService::requestForUrlStringMethodBody(const std::string& url, const std::string& method,
                                                          const std::string& body) const {
  fnd::HttpRequest request;
  request.url = url;
  request.handleCookies = false;  // the Cookie header below is the only one sent
  auto [cookies, agent, timeout] =
      fields_.with([](const Fields& f) { return std::tuple(f.cookiesString, f.userAgent, f.timeout); });
  request.timeout = fnd::Ms(std::max<int64_t>(1, std::llround(timeout * 1000)));
  request.headers.emplace_back("Cookie", cookies);
  if (!method.empty()) request.method = method;
  if (!body.empty()) {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = body;
  }
  if (!agent.empty()) request.headers.emplace_back("User-Agent", agent);
  return request;
}

KMService::Exchange KMService::exchange(const fnd::HttpRequest& request, RequestLog log) {
  const uint32_t tries = std::max<uint32_t>(1, retryCount());
  Exchange exchange;
  for (uint32_t attempt = 0; attempt < tries; ++attempt) {
    exchange.last = fnd::sendSynchronous(request);
    // No response counts as status 0 and ends the tries as well.
    if (exchange.last.status < 500) break;
  }
  if (log == RequestLog::Write) logRequest(request, exchange.last);
  return exchange;
}

KMServiceReply KMService::fetchObjectForRequest(const fnd::HttpRequest& request) {
  Exchange done = exchange(request);
  KMServiceReply reply;
  reply.status = done.last.status;
  reply.serviceJson = isServiceJson(done.last.headers, done.last.body);
  if (done.last.error) {
    reply.error = done.last.error;
    return reply;
  }
  if (auto error = KMServiceErrorForResponse(done.last.status, done.last.body)) {
    reply.error = std::move(error);
    return reply;
  }
  KMServiceReply parsed = objectForReturnedData(done.last.body);
  reply.object = std::move(parsed.object);
  reply.error = std::move(parsed.error);
  return reply;
}

KMServiceReply KMService::fetchDictionaryForRequest(const fnd::HttpRequest& request) {
  KMServiceReply reply = fetchObjectForRequest(request);
  if (!reply.error && !reply.object.isDict()) {
    reply.object = fnd::Value();
    reply.error = KMServiceMakeError(kKMServiceErrorUnexpectedObjectType);
  }
  return reply;
}

KMServiceReply KMService::fetchDictionaryObjectForKeyRequest(std::string_view key, const fnd::HttpRequest& request) {
  KMServiceReply reply = fetchDictionaryForRequest(request);
  if (reply.error) return reply;
  const fnd::Value* value = reply.object.asDict()->find(key);
  if (!value) {
    reply.object = fnd::Value();
    reply.error = fnd::Error::make(kKMServiceErrorDomain, kKMServiceErrorObjectNotFound);
    return reply;
  }
  fnd::Value found = *value;
  reply.object = std::move(found);
  return reply;
}

std::pair<fnd::ErrorPtr, std::string> KMService::executeUrlWithData(const fnd::HttpRequest& request) {
  Exchange done = exchange(request);
  if (!done.last.error || !done.last.body.empty()) {
    if (auto error = KMServiceErrorForResponse(done.last.status, done.last.body, done.last.error)) {
      return {std::move(error), std::move(done.last.body)};
    }
  }
  return {done.last.error, std::move(done.last.body)};
}

KMServiceReply KMService::objectForReturnedData(std::string_view data) {
  JsonReadResult parsed = readJson(data);
  KMServiceReply reply;
  if (parsed.error) {
    reply.error = std::move(parsed.error);
    return reply;
  }
  addResponseTypeKey(parsed.object);
  reply.object = std::move(parsed.object);
  return reply;
}

bool KMService::areCookiesValid() {
  return !fetchDictionaryForRequest(requestForUrlString(resourceUrl("/session", "", "", Rand::WithL))).error;
}

void KMService::logRequest(const fnd::HttpRequest& request, const fnd::HttpResult& result) const {
  std::string entry = logDate();
  if (result.status > 0) {
    entry += " : " + std::to_string(result.status) + " : " + request.method + " " + maskedUrl(request.url) + "\n";
  } else {
    entry += " : ??? : " + request.method + " " + maskedUrl(request.url) + " " +
             (result.error ? result.error->localizedDescription() : std::string("(null)")) + "\n";
  }
  if (!request.body.empty()) entry += "==> " + loggedBody(request.body) + "\n";
  if (!result.body.empty()) entry += "<== " + loggedBody(result.body) + "\n";
  base::KMSessionLogger::sharedLogger()->writeDataAndTruncate(entry);
}

}  // namespace messaging
