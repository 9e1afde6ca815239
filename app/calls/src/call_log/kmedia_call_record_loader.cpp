/*
 * Fetches call records by posting a JSON-RPC body over HTTP and reports the outcome to its
 * delegate. A load announces itself, starts a connection, gathers the reply in a buffer and parses
 * it once the connection finishes. One connection is current at a time, and callbacks from any
 * other are ignored by comparing addresses. When the server asks for a new session id, the same
 * body is sent again under that id within the same load, without a second announcement. Except
 * after cancel(), a load ends in either an update or a failure report.
 */
#include "calls/kmedia_call_record_loader.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "calls/kmedia_additions.h"
#include "calls/kmedia_errors.h"
#include "call_log/call_log_reply.h"
#include "fnd/bundle.h"
#include "base/session_logger.h"
#include "fnd/user_defaults.h"
#include "toolkit/xml.h"

namespace calls {
namespace {

using ordered_json = nlohmann::ordered_json;

// A server that keeps asking for a new session id is answered this many
// times per load, then the load fails.
constexpr int kCallLogMaxReissues = 1;

std::string callLogBody(const char* method, ordered_json params) {
  ordered_json body;
  body["id"] = "";
  body["method"] = method;
  // The parameters travel as a one-element array, as in
  // "params":[{"fid":"CallLogs","listMsgNum":"20"}]; the ordered JSON type writes members in the
  // order they were set.
  body["params"] = ordered_json::array({std::move(params)});
  return body.dump();
}

fnd::ErrorPtr callLogError(long code) { return fnd::Error::make(kKMediaErrorDomain, code); }

}  // namespace

std::shared_ptr<KMediaCallRecordLoader> KMediaCallRecordLoader::initWithMediaController(
    KMediaCallRecordLoaderDelegate* controller) {
  return std::make_shared<KMediaCallRecordLoader>(controller);
}

KMediaCallRecordLoader::~KMediaCallRecordLoader() {
  if (connection_) connection_->cancel();
}

void KMediaCallRecordLoader::cancel() {
  // The delegate is dropped before the connection is cancelled, so nothing that the cancelling
  // sets off can reach it.
  mediaController_ = nullptr;
  if (connection_) connection_->cancel();
  connection_.reset();
}

void KMediaCallRecordLoader::loadCallRecordsWithLimit(int limit) {
  ordered_json params;
  params["fid"] = "CallLogs";
  params["listMsgNum"] = std::to_string(limit);
  requestCallRecordsWithBody(callLogBody("ListMessages", std::move(params)), "ListMessages");
}

void KMediaCallRecordLoader::loadCallRecordSinceDate(double secondsSince1970) {
  const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto asStamp = [](double seconds) {
    // Clamped first because converting a double outside the target's range is undefined: -5 gives
    // 0, 1700000000.9 gives 1700000000 and 5000000000 gives 4294967295.
    return seconds <= 0 ? uint32_t{0} : seconds >= 4294967295.0 ? uint32_t{4294967295u} : static_cast<uint32_t>(seconds);
  };
  ordered_json search;
  search["searchType"] = "header";
  search["startDate"] = asStamp(secondsSince1970);
  search["endDate"] = asStamp(now);
  ordered_json params;
  params["fid"] = "CallLogs";
  params["sortKey"] = "date";
  params["sortOrder"] = "up";
  params["search"] = std::move(search);
  params["listMsgNum"] = 100;
  requestCallRecordsWithBody(callLogBody("SearchMessages", std::move(params)), "SearchMessages");
}

// A null body leaves out both the body and its content type; the reissue path uses this and fills
// in the body itself. The session id goes into the address exactly as stored, without further
// encoding.
fnd::HttpRequest KMediaCallRecordLoader::requestWithBody(const std::string* jsonBody) const {
  std::string host = fnd::UserDefaults::standard().string("CallLogServer").value_or(kKMediaCallLogDefaultHost);
  fnd::HttpRequest request;
  request.method = "POST";
  request.url = "http://" + host + "/ws/archiveretrieval/v1/jsonrpc?wssid=" + wssid_;
  request.timeout = fnd::Ms(static_cast<int64_t>(kKMediaCallLogTimeoutSeconds * 1000));
  request.headers.emplace_back("User-Agent", kKMediaCallLogUserAgent);
  // Only the login cookies are sent, and none the server sets are kept.
  configureKorviMediaCookiesFromDictionary(
      request, mediaController_ ? mediaController_->recordLoaderLoginCredentials() : fnd::Dict{});
  request.defaultContentType = false;
  if (jsonBody) {
    request.body = *jsonBody;
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  }
  return request;
}

void KMediaCallRecordLoader::requestCallRecordsWithBody(const std::string& jsonBody, const std::string& method) {
  if (mediaController_) mediaController_->recordLoaderWillBeginUpdatingCallRecordsWithMethod(*this, method);
  // The count starts over here and not in startRequest(), which the retry also goes through;
  // resetting it there would let a server ask for new ids without end.
  reissuesThisLoad_ = 0;
  startRequest(requestWithBody(&jsonBody));
}

void KMediaCallRecordLoader::startRequest(fnd::HttpRequest request) {
  if (connection_) connection_->cancel();
  dataBuffer_.clear();
  // -1 stands for no status yet, so a reply without one does not show that of the previous
  // request.
  httpStatusCodeCache_ = -1;
  // Copied before the request is moved into the connection, because a reissue needs the body
  // again.
  currentRequest_ = request;
  connection_ = fnd::HttpConnection::create(std::move(request), weak_from_this());
  // Started only after connection_ is set, since a callback arriving during start() would
  // otherwise fail the address check and be lost.
  connection_->start();
}

void KMediaCallRecordLoader::connectionDidReceiveResponse(fnd::HttpConnection& connection,
                                                          const fnd::HttpResponse& response) {
  if (&connection != connection_.get()) return;
  if (response.status > 0) httpStatusCodeCache_ = static_cast<int32_t>(response.status);
}

void KMediaCallRecordLoader::connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) {
  if (&connection != connection_.get()) return;
  // A reply beyond the reader's limit is not read anyway; stop storing it.
  if (dataBuffer_.size() + data.size() > call_log::kMaxReplyBytes + 1) {
    // The buffer is left one byte over the limit, at 4194305 bytes, so the parser rejects it by
    // size. If the resize lengthens it, the padding does not matter, as the content is not read.
    dataBuffer_.resize(call_log::kMaxReplyBytes + 1);
    return;
  }
  dataBuffer_.append(data);
}

void KMediaCallRecordLoader::failWith(const fnd::ErrorPtr& error) {
  if (mediaController_) mediaController_->recordLoaderDidFailUpdatingCallRecordsWithError(*this, error);
}

void KMediaCallRecordLoader::connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) {
  if (&connection != connection_.get()) return;
  // The delegate may let go of the loader inside the callback; this reference keeps it alive until
  // the method returns.
  auto keepAlive = shared_from_this();
  // Cleared before the delegate is told, so a new load started from its callback keeps its own
  // connection and buffer.
  connection_.reset();
  dataBuffer_.clear();
  fnd::Dict info;
  if (error) info.set(fnd::kUnderlyingErrorKey, fnd::Value(std::static_pointer_cast<fnd::Object>(error)));
  failWith(fnd::Error::make(kKMediaErrorDomain, 0, std::move(info)));
}

void KMediaCallRecordLoader::connectionDidFinishLoading(fnd::HttpConnection& connection) {
  if (&connection != connection_.get()) return;
  auto keepAlive = shared_from_this();
  connection_.reset();
  // The body alone decides the outcome. The HTTP status serves only the log line and the code of a
  // Failure, so a readable result under an error status still counts as records.
  call_log::CallLogReply reply = call_log::parseCallLogReply(dataBuffer_);
  dataBuffer_.clear();
  dataBuffer_.shrink_to_fit();
  using Kind = call_log::CallLogReply::Kind;
  switch (reply.kind) {
    case Kind::Records: {
      std::vector<KMediaCallRecordPtr> records = call_log::callRecordsOf(reply);
      if (mediaController_) mediaController_->recordLoaderDidUpdateCallRecords(*this, records);
      return;
    }
    case Kind::Unreadable:
      // A reply that is not the service's JSON (an error page, cut-off or
      // garbled bytes) says nothing about the log: the records shown stay.
      base::KMSessionLogger::sharedLogger()->logWithLevelWhere(
          2, "KMediaCallRecordLoader", "unreadable call-log reply, status " + std::to_string(httpStatusCodeCache_));
      failWith(callLogError(4001));
      return;
    case Kind::NoError:
      failWith(callLogError(4001));
      return;
    case Kind::Reissue: {
      std::optional<std::string> wssid = call_log::wssidFromUrl(reply.reissueUrl);
      // The first request for a new id finds the count at 0 and is answered; a second in the same
      // load finds 1 and fails, as does an address without the parameter.
      if (!wssid || reissuesThisLoad_ >= kCallLogMaxReissues) {
        failWith(callLogError(4001));
        return;
      }
      ++reissuesThisLoad_;
      // Must be set before the new request is built, as its address contains the id. Later loads
      // do not clear it and so begin with this id.
      wssid_ = *wssid;
      // The same body again, to the new address, without a content type.
      fnd::HttpRequest again = requestWithBody(nullptr);
      again.body = currentRequest_.body;
      startRequest(std::move(again));
      return;
    }
    case Kind::Failure: {
      std::string format = fnd::localized("Problem loading call records: %@");
      std::string description = format;
      // A localized text without the placeholder is used as it stands; the server's message then
      // appears only as the failure reason.
      if (auto at = format.find("%@"); at != std::string::npos) description = format.replace(at, 2, reply.message);
      fnd::Dict info;
      info.set(fnd::kLocalizedDescriptionKey, fnd::Value(description));
      info.set(toolkit::kLocalizedFailureReasonKey, fnd::Value(reply.message));
      failWith(fnd::Error::make(kKMediaErrorDomain, httpStatusCodeCache_, std::move(info)));
      return;
    }
  }
}

}  // namespace calls
