// KMediaCallRecordLoader: fetches the server-side call log over JSON-RPC
// ("ListMessages", "SearchMessages") and hands the records to its delegate,
// the media controller. One request at a time; a reply that asks for a new
// web-service session id is answered by re-sending the same body once with
// the new id. Main thread only: the connection runs on the main run loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calls/kmedia_call_record.h"
#include "calls/kmedia_controller_slots.h"
#include "fnd/error.h"
#include "fnd/http_connection.h"
#include "fnd/value.h"

namespace calls {

class KMediaCallRecordLoader;

// Implemented by the media controller.
class KMediaCallRecordLoaderDelegate {
 public:
  virtual ~KMediaCallRecordLoaderDelegate() = default;
  virtual void recordLoaderWillBeginUpdatingCallRecordsWithMethod(KMediaCallRecordLoader& loader,
                                                                  const std::string& method) = 0;
  virtual void recordLoaderDidUpdateCallRecords(KMediaCallRecordLoader& loader,
                                                const std::vector<KMediaCallRecordPtr>& records) = 0;
  virtual void recordLoaderDidFailUpdatingCallRecordsWithError(KMediaCallRecordLoader& loader,
                                                              const fnd::ErrorPtr& error) = 0;
  // The controller's login credentials; the loader reads "kCookie" and
  // "tCookie" from them for every request.
  virtual fnd::Dict recordLoaderLoginCredentials() = 0;
};

// Host used when the "CallLogServer" preference is absent.
inline constexpr const char* kKMediaCallLogDefaultHost = "archive.korvi.example";
// Sent as "User-Agent" with every call-log request.
inline constexpr const char* kKMediaCallLogUserAgent = "KorviMedia/1.0";
// The request time-out of the call-log service.
inline constexpr double kKMediaCallLogTimeoutSeconds = 3.0;

class KMediaCallRecordLoader : public KMediaCallRecordLoaderSlot,
                               public fnd::HttpConnectionDelegate,
                               public std::enable_shared_from_this<KMediaCallRecordLoader> {
 public:
  // The delegate is not owned (it owns the loader).
  static std::shared_ptr<KMediaCallRecordLoader> initWithMediaController(KMediaCallRecordLoaderDelegate* controller);
  explicit KMediaCallRecordLoader(KMediaCallRecordLoaderDelegate* controller) : mediaController_(controller) {}
  ~KMediaCallRecordLoader() override;

  // The latest `limit` records ("ListMessages").
  void loadCallRecordsWithLimit(int limit) override;
  // The records from `since` (seconds since 1970) until now, at most 100
  // ("SearchMessages").
  void loadCallRecordSinceDate(double secondsSince1970);
  // Sends one JSON-RPC request object (its "method" is told the delegate).
  void requestCallRecordsWithBody(const std::string& jsonBody, const std::string& method);

  const std::string& wssid() const { return wssid_; }
  const fnd::HttpRequest& currentRequest() const { return currentRequest_; }
  const std::string& dataBuffer() const { return dataBuffer_; }
  // Detaches the delegate and stops a request in flight.
  void cancel();

  // fnd::HttpConnectionDelegate
  void connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) override;
  void connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) override;
  void connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) override;
  void connectionDidFinishLoading(fnd::HttpConnection& connection) override;

 private:
  fnd::HttpRequest requestWithBody(const std::string* jsonBody) const;
  void startRequest(fnd::HttpRequest request);
  void failWith(const fnd::ErrorPtr& error);

  KMediaCallRecordLoaderDelegate* mediaController_;
  fnd::HttpRequest currentRequest_;
  std::shared_ptr<fnd::HttpConnection> connection_;
  std::string dataBuffer_;
  std::string wssid_;
  int32_t httpStatusCodeCache_ = -1;
  // Re-sends made for session-id reissues since the last load began.
  int reissuesThisLoad_ = 0;
};

}  // namespace calls
