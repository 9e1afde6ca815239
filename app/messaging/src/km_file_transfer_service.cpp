// The file relay client: uploads and downloads over asynchronous connections,
// with a per-transfer inactivity timer and clean-up on every ending.
#include "messaging/km_file_transfer_service.h"
#include "text_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/foundation_additions.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/text.h"
#include "messaging/km_record_conversions.h"

namespace messaging {

namespace {

// Moves files to and from a relay server over asynchronous connections. Starting a transfer
// creates a Record, puts it in uploads_ or downloads_, arms its inactivity timer and starts the
// connection; the connection callbacks then find the record again by the connection's address.
// Completion, failure and timeout release the record through drop before they tell the delegate,
// while cancelAllTransfers cleans up without telling it. The lists have no lock and the timers
// fire on the main run loop, so calls belong on that loop's thread.
std::string uidOf(const KMIdentityPtr& identity) {
  // A blank or "/" in a user id must not change what the query says.
  return identity ? fnd::percentEncodeQueryValue(identity->uid()) : std::string();
}

fnd::ErrorPtr transferError(long code, std::string text) {
  return fnd::Error::make(kKMFileTransferServiceErrorDomain, code, std::move(text));
}

}  // namespace

std::shared_ptr<KMFileTransferService> KMFileTransferService::initWithCookies(fnd::Dict cookies) {
  return std::make_shared<KMFileTransferService>(Key{}, std::move(cookies));
}

KMFileTransferService::KMFileTransferService(Key, fnd::Dict cookies) { setCookies(std::move(cookies)); }

// Cleans up without shared_from_this, which would throw during destruction; any method called from
// here must do without it too.
KMFileTransferService::~KMFileTransferService() { cancelAllTransfers(); }

void KMFileTransferService::setCookies(fnd::Dict cookies) {
  cookies_ = std::move(cookies);
  // Built from the member, since the parameter has been moved from. Transfers already started keep
  // the Cookie header they were created with.
  cookiesString_ = cookiesStringFor(cookies_);
}

size_t KMFileTransferService::timersCount() const {
  size_t n = 0;
  for (const auto* list : {&uploads_, &downloads_}) {
    // The conditional applies to the whole && expression, so a record adds 1 only when its timer
    // exists and is still valid.
    for (const RecordPtr& record : *list) n += record->timer && record->timer->isValid() ? 1 : 0;
  }
  return n;
}

fnd::HttpRequest KMFileTransferService::requestForUrlString(const std::string& url, const std::string& method) const {
  fnd::HttpRequest request;
  request.url = url;
  request.method = method.empty() ? "GET" : method;
  request.timeout = fnd::Ms(30000);
  request.handleCookies = false;
  request.followRedirects = false;
  request.defaultContentType = false;  // the relay takes the raw bytes
  request.headers.emplace_back("Cookie", cookiesString_);
  if (!userAgent_.empty()) request.headers.emplace_back("User-Agent", userAgent_);
  return request;
}

std::string KMFileTransferService::relayUrl(const std::string& relayServer, const char* path, const KMIdentityPtr& to,
                                            const KMIdentityPtr& from, const std::string& token) const {
  // The step through int64_t matters: converting a double straight to uint32_t is undefined when
  // out of range, while the integer conversion wraps. Fractions of a second are dropped.
  auto seconds = static_cast<uint32_t>(static_cast<int64_t>(fnd::Clock::secondsSince1970()));
  // Watch the order: the parameters are to, then from, but the query names the sender first. Both
  // user ids are encoded by uidOf, and a null identity leaves its value empty.
  return "http://" + relayServer + path + "?token=" + base::stringByURLEncodingAsStringParameter(token) +
         "&sender=" + uidOf(from) + "&recver=" + uidOf(to) + "&.rand=" + std::to_string(seconds) + "l";
}

void KMFileTransferService::uploadFileDataToRelayServerToFromTokenSessionId(std::string data,
                                                                           const std::string& relayServer,
                                                                           const KMIdentityPtr& to,
                                                                           const KMIdentityPtr& from,
                                                                           const std::string& token,
                                                                           const std::string& sessionId) {
  fnd::HttpRequest request = requestForUrlString(relayUrl(relayServer, "/relay", to, from, token), "POST");
  request.body = std::move(data);
  startUpload(std::move(request), sessionId);
}

void KMFileTransferService::uploadFileAtPathToRelayServerToFromTokenSessionId(const std::filesystem::path& path,
                                                                             const std::string& relayServer,
                                                                             const KMIdentityPtr& to,
                                                                             const KMIdentityPtr& from,
                                                                             const std::string& token,
                                                                             const std::string& sessionId) {
  fnd::HttpRequest request = requestForUrlString(relayUrl(relayServer, "/relay", to, from, token), "POST");
  // The request refers to the file by path and no bytes are read here. The record's own path stays
  // empty, so clean-up does not delete the user's file.
  request.bodyFile = path;
  startUpload(std::move(request), sessionId);
}

void KMFileTransferService::startUpload(fnd::HttpRequest request, const std::string& sessionId) {
  auto record = std::make_shared<Record>();
  record->sid = sessionId;
  record->isUpload = true;
  // The connection gets a weak pointer to the service, so an open transfer does not keep the
  // service alive.
  record->conn = fnd::HttpConnection::create(std::move(request), weak_from_this());
  // The record is listed before start(), because a callback that finds no record for its
  // connection is ignored.
  uploads_.push_back(record);
  startTimer(record);
  record->conn->start();
}

void KMFileTransferService::downloadFileFromRelayServerToFromTokenSessionIdNameExpectedSize(
    const std::string& relayServer, const KMIdentityPtr& to, const KMIdentityPtr& from, const std::string& token,
    const std::string& sessionId, const std::string& name, int32_t expectedSize) {
  auto record = std::make_shared<Record>();
  record->sid = sessionId;
  // A negative size becomes 0, and with size 0 the first received byte already exceeds the limit.
  record->size = std::max<int32_t>(expectedSize, 0);
  record->path = temporaryFilePathForName(name);
  // Mode w empties the file that temporaryFilePathForName has just created, and e closes the
  // descriptor on exec. The handle may be null, which is dealt with below once the record is
  // listed.
  record->handle = std::fopen(record->path.c_str(), "wbe");
  record->conn = fnd::HttpConnection::create(requestForUrlString(relayUrl(relayServer, "/", to, from, token), "GET"),
                                             weak_from_this());
  downloads_.push_back(record);
  startTimer(record);
  if (!record->handle) {
    // Reported on a later turn, like any other failure of the transfer.
    std::weak_ptr<KMFileTransferService> weak = weak_from_this();
    // Held weakly so that a cancel before that turn wins: the list has then released the record,
    // lock() gives null and no failure is reported.
    std::weak_ptr<Record> weakRecord = record;
    fnd::RunLoop::main().perform([weak, weakRecord] {
      auto self = weak.lock();
      auto rec = weakRecord.lock();
      if (self && rec) self->fail(rec, transferError(kKMFileTransferErrorFile, "cannot write the temporary file"));
    });
    // The connection is not started, so no bytes arrive for a file that cannot be written.
    return;
  }
  record->conn->start();
}

void KMFileTransferService::cancelAllTransfers() {
  for (auto* list : {&uploads_, &downloads_}) {
    std::vector<RecordPtr> records;
    // The lists are emptied before any connection is cancelled, so a callback set off by cancel()
    // finds no record and does nothing.
    records.swap(*list);
    for (const RecordPtr& record : records) {
      if (record->conn) record->conn->cancel();
      if (record->timer) record->timer->invalidate();
      if (record->handle) std::fclose(record->handle);
      record->handle = nullptr;
      // Only downloads have a path here, so this deletes partly received files and leaves uploaded
      // ones alone.
      if (!record->path.empty()) {
        std::error_code ec;
        std::filesystem::remove(record->path, ec);
      }
    }
  }
}

std::filesystem::path KMFileTransferService::temporaryFilePathForName(const std::string& name) {
  // Only the last component's extension, and only its letters and digits:
  // an offered name cannot steer the file out of the folder.
  std::string last = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  std::string extension;
  size_t dot = last.rfind('.');
  if (dot != std::string::npos) {
    // Takes what follows the last dot: "b.tar.gz" gives "gz". With no dot or no usable characters
    // the extension is empty and the file name ends in a dot.
    for (char c : last.substr(dot + 1)) {
      // The cast is needed because isalnum is undefined for negative char values, which bytes of
      // non-ASCII names can be.
      if (std::isalnum(static_cast<unsigned char>(c))) extension += c;
    }
  }
  std::filesystem::path folder = fnd::Paths::tmp();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The UUID keeps two transfers of the same name from writing to one file.
  std::filesystem::path path = folder / ("FileTransfer-" + fnd::uuidString() + "." + extension);
  // Append mode creates the file without emptying an existing one. A failure is ignored here and
  // shows up when the download opens the path itself.
  if (std::FILE* f = std::fopen(path.c_str(), "abe")) std::fclose(f);
  return path;
}

KMFileTransferService::RecordPtr KMFileTransferService::recordFor(const fnd::HttpConnection& connection) const {
  for (const auto* list : {&downloads_, &uploads_}) {
    for (const RecordPtr& record : *list) {
      // Connections are told apart by address. Once a record is dropped the result is null, which
      // is how callbacks that arrive late are ignored.
      if (record->conn.get() == &connection) return record;
    }
  }
  return nullptr;
}

void KMFileTransferService::startTimer(const RecordPtr& record) {
  std::weak_ptr<KMFileTransferService> weak = weak_from_this();
  // Used only as an identity to compare, not dereferenced by the timer. The session id alone would
  // not do, since nothing here prevents two transfers from sharing one.
  const Record* identity = record.get();
  std::string sid = record->sid;
  record->timer = fnd::Timer::schedule(fnd::RunLoop::main(), kKMFileTransferInactivity, fnd::Ms(0),
                                       [weak, identity, sid](fnd::Timer&) {
                                         if (auto self = weak.lock()) self->fileTransferDidTimeout(sid, identity);
                                       });
}

void KMFileTransferService::fileTransferDidTimeout(const std::string& sessionId, const Record* identity) {
  // Keeps the service alive to the end of this method even if the delegate releases the last other
  // reference; the connection callbacks do the same.
  auto self = shared_from_this();
  RecordPtr record;
  for (const auto* list : {&uploads_, &downloads_}) {
    for (const RecordPtr& r : *list) {
      if (r.get() == identity) record = r;
    }
  }
  if (!record) return;
  record->conn->cancel();
  // Dropped before the delegate is told, so a callback that starts a new transfer or cancels all
  // finds this one already gone.
  drop(record, false);
  if (auto d = delegate()) d->fileTransferServiceTransferTimedOutForSession(*this, sessionId);
}

// Pass a RecordPtr of your own, not a reference to a list element: the erase calls below compare
// against it while they shift the list, and callers still read the record afterwards. The file is
// kept only after a completed transfer.
void KMFileTransferService::drop(const RecordPtr& record, bool keepFile) {
  if (record->timer) record->timer->invalidate();
  record->timer.reset();
  if (record->handle) std::fclose(record->handle);
  record->handle = nullptr;
  if (!keepFile && !record->path.empty()) {
    std::error_code ec;
    std::filesystem::remove(record->path, ec);
  }
  std::erase(uploads_, record);
  std::erase(downloads_, record);
}

void KMFileTransferService::fail(const RecordPtr& record, const fnd::ErrorPtr& error) {
  if (record->conn) record->conn->cancel();
  drop(record, false);
  if (auto d = delegate()) d->fileTransferServiceTransferFailedWithErrorSessionId(*this, error, record->sid);
}

void KMFileTransferService::connectionDidReceiveResponse(fnd::HttpConnection& connection,
                                                         const fnd::HttpResponse& response) {
  auto self = shared_from_this();
  RecordPtr record = recordFor(connection);
  // A status below 400 needs no action, as the outcome is settled when loading finishes.
  if (!record || response.status < 400) return;
  // An error page is not the file: the transfer failed.
  fail(record, transferError(kKMFileTransferErrorStatus, "relay status " + std::to_string(response.status)));
}

void KMFileTransferService::connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) {
  auto self = shared_from_this();
  RecordPtr record = recordFor(connection);
  if (!record || record->isUpload || !record->handle) return;
  // The offered size is a hard limit, 0 included: a peer or relay cannot
  // fill the disk past what was offered.
  if (record->written + static_cast<int64_t>(data.size()) > record->size) {
    // The check comes before the write: with 1000 bytes offered and 900 written, a chunk of 101
    // fails the transfer and none of it reaches the file.
    fail(record, transferError(kKMFileTransferErrorOversize, "more bytes than offered"));
    return;
  }
  if (std::fwrite(data.data(), 1, data.size(), record->handle) != data.size()) {
    fail(record, transferError(kKMFileTransferErrorFile, "cannot write the temporary file"));
    return;
  }
  record->written += static_cast<int64_t>(data.size());
  // Reached with size 0 only for an empty chunk; returning here avoids dividing by zero below.
  if (record->size == 0) return;
  // Each accepted chunk restarts the wait, so the limit applies to silence and not to the total
  // time of a long download.
  if (record->timer) record->timer->setFireAfter(kKMFileTransferInactivity);
  if (auto d = delegate()) {
    // 250 of 1000 bytes reports 0.25. The division is done in double, as float cannot hold large
    // byte counts exactly.
    d->fileTransferServiceUpdateTransferProgressSessionId(
        *this, static_cast<float>(static_cast<double>(record->written) / static_cast<double>(record->size)), record->sid);
  }
}

void KMFileTransferService::connectionDidSendBodyData(fnd::HttpConnection& connection, int64_t written,
                                                      int64_t expected) {
  auto self = shared_from_this();
  RecordPtr record = recordFor(connection);
  if (!record || !record->isUpload) return;
  if (record->timer) record->timer->setFireAfter(kKMFileTransferInactivity);
  if (auto d = delegate()) {
    // When the total is unknown or zero, progress is reported as 1 instead of dividing by it.
    float progress = expected > 0 ? static_cast<float>(static_cast<double>(written) / static_cast<double>(expected)) : 1;
    d->fileTransferServiceUpdateTransferProgressSessionId(*this, progress, record->sid);
  }
}

void KMFileTransferService::connectionDidFinishLoading(fnd::HttpConnection& connection) {
  auto self = shared_from_this();
  RecordPtr record = recordFor(connection);
  if (!record) return;
  // Checks the lower bound, as the upper one is enforced while data arrives: 999 of 1000 bytes is
  // a failure. An offered size of 0 completes with an empty file.
  if (!record->isUpload && record->size > 0 && record->written < record->size) {
    fail(record, transferError(kKMFileTransferErrorShort, "the reply ended before the offered size"));
    return;
  }
  // Flushed while failing is still possible: buffered bytes may only now hit a full disk, and
  // after drop the transfer would already count as complete.
  if (record->handle && std::fflush(record->handle) != 0) {
    fail(record, transferError(kKMFileTransferErrorFile, "cannot write the temporary file"));
    return;
  }
  drop(record, true);
  std::optional<std::filesystem::path> path;
  // Uploads report no path. For a download the file now belongs to the delegate, since the record
  // has left the list and cancelAllTransfers will no longer delete it.
  if (!record->isUpload) path = record->path;
  if (auto d = delegate()) d->fileTransferServiceTransferCompleteForSessionPath(*this, record->sid, path);
}

void KMFileTransferService::connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) {
  auto self = shared_from_this();
  // An error for a transfer that has already ended finds no record, so the delegate does not hear
  // of it twice.
  if (RecordPtr record = recordFor(connection)) fail(record, error);
}

}  // namespace messaging
