/*
 * Queues HTTP requests and runs a few at a time, answering from the shared cache where it can. The
 * manager moves a handler from its waiting queue to its active list and starts it; the handler
 * then collects the response in its storage, passes the body to its delegate and calls
 * handlerDidStop, which frees the slot for the next in line. Handlers hold their delegate weakly
 * and the manager by raw pointer, so the manager clears that pointer before it goes away.
 */
#include "toolkit/url_manager.h"

#include <algorithm>

#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "toolkit/request_additions.h"
#include "toolkit/url_cache.h"
#include "ui/application.h"

namespace toolkit {

// ---- Storage ------------------------------------------------------------------------

std::filesystem::path URLStorageOnDisk::scratchDirectory() { return std::filesystem::temp_directory_path(); }

// Each scratch file gets a fresh UUID in its name, so storages don't collide. The flag makes the
// destructor delete the file; one opened by path is left on disk.
URLStorageOnDisk::URLStorageOnDisk() : URLStorageOnDisk(scratchDirectory() / ("URLonDiskScratch-" + fnd::uuidString())) {
  temporary_ = true;
}

URLStorageOnDisk::URLStorageOnDisk(std::filesystem::path path) : path_(std::move(path)) {
  // Opening a stream for both reading and writing does not create a missing file, so it is created
  // first.
  if (!std::filesystem::exists(path_)) std::ofstream(path_, std::ios::binary).close();
  file_.open(path_, std::ios::in | std::ios::out | std::ios::binary);
}

URLStorageOnDisk::~URLStorageOnDisk() {
  if (file_.is_open()) {
    file_.flush();
    file_.close();
  }
  std::error_code ignored;
  if (temporary_) std::filesystem::remove(path_, ignored);
}

// Returns the whole body from the start of the file: an empty string for an empty file, nullopt if
// the file could not be opened.
std::optional<std::string> URLStorageOnDisk::data() {
  if (!file_.is_open()) return std::nullopt;
  file_.flush();
  // A stream left in a failed state would ignore the seek, so the state is cleared first.
  file_.clear();
  file_.seekg(0);
  std::string bytes((std::istreambuf_iterator<char>(file_)), std::istreambuf_iterator<char>());
  file_.clear();
  return bytes;
}

void URLStorageOnDisk::appendData(std::string_view bytes) {
  if (!file_.is_open()) return;
  file_.clear();
  // A file stream has one position for reading and writing, and data() moves it, so each append
  // seeks back to the end.
  file_.seekp(0, std::ios::end);
  file_.write(bytes.data(), std::streamsize(bytes.size()));
}

// Empties the file through a second, truncating stream, since the mode used for file_ keeps old
// contents.
void URLStorageOnDisk::reset() {
  if (file_.is_open()) file_.close();
  std::ofstream(path_, std::ios::binary | std::ios::trunc).close();
  file_.open(path_, std::ios::in | std::ios::out | std::ios::binary);
}

// ---- Handler ------------------------------------------------------------------------

URLHandler::URLHandler(std::unique_ptr<URLStorage> storage, fnd::HttpRequest request,
                       std::weak_ptr<URLManagerLoadDelegate> delegate)
    : storage_(std::move(storage)), request_(std::move(request)), delegate_(std::move(delegate)) {}

URLHandler::~URLHandler() {
  if (connection_) connection_->cancel();
}

// A delegate that has expired matches nothing, and neither does null.
bool URLHandler::hasDelegate(const URLManagerLoadDelegate* delegate) const {
  auto d = delegate_.lock();
  return d && d.get() == delegate;
}

void URLHandler::trace(const std::string& line) {
  if (manager_ && manager_->trace()) manager_->trace()->push_back(line);
}

// The cached answer is posted rather than sent at once, so the delegate is not called while
// loadRequest is still returning the handler. Meanwhile the handler holds an active slot with
// started_ still false, a state cancel() has to tell apart.
void URLHandler::start() {
  if (auto cache = URLCache::shared()) {
    if (auto cached = cache->cachedResponseForRequest(request_)) {
      // Answered on the next turn of the loop, without a connection.
      cachedAnswer_ = true;
      std::weak_ptr<URLHandler> weak = weak_from_this();
      fnd::RunLoop::current().perform([weak, data = std::move(cached->data)] {
        // cachedAnswer_ is checked again because cancel() clears it after the block has been
        // posted.
        if (auto self = weak.lock(); self && self->cachedAnswer_) self->sendCachedResponse(data);
      });
      return;
    }
  }
  connection_ = fnd::HttpConnection::create(request_, weak_from_this());
  started_ = true;
  connection_->start();
}

void URLHandler::sendCachedResponse(const std::string& data) {
  auto keep = shared_from_this();
  // Cleared before the delegate runs, so that a cancel() from inside the callback does not report
  // the stop as well.
  cachedAnswer_ = false;
  if (auto delegate = delegate_.lock()) delegate->managerDidLoadData(data, "UTF-8");
  if (manager_) manager_->handlerDidStop(*this);
}

void URLHandler::removeCachedResponseForRequest() {
  if (auto cache = URLCache::shared()) cache->removeCachedResponseForRequest(request_);
}

void URLHandler::willCacheResponse(const std::optional<std::string>& body) {
  auto cache = URLCache::shared();
  if (!cache || !body || !storage_ || !storage_->response) return;
  // Only a successful GET is kept: another method's reply or an error page
  // does not stand for the address.
  const fnd::HttpResponse& response = *storage_->response;
  if (request_.method != "GET" || response.status < 200 || response.status > 299) return;
  cache->storeCachedResponse(CachedURLResponse::fromHttp(request_.url, response, *body), request_);
}

// Covers three states: a cached answer pending, still waiting in the queue, and running on a
// connection. The first and last hold an active slot and must give it back through handlerDidStop.
void URLHandler::cancel() {
  if (connection_) connection_->cancel();
  delegate_.reset();  // nothing is reported after a cancel
  // Leaving the manager's lists may drop the last other reference while this method is still
  // running.
  auto keep = shared_from_this();
  if (cachedAnswer_) {
    cachedAnswer_ = false;
    if (manager_) manager_->handlerDidStop(*this);
    return;
  }
  // A cancelled handler that still waits must never start (a timed-out POST
  // would otherwise be sent later).
  if (!started_ && manager_) manager_->removeWaitingHandler(*this);
  if (started_ && connection_ && manager_) {
    // Reset before the manager is told, so a repeated cancel finds no connection and does not
    // report a second stop.
    connection_.reset();
    manager_->handlerDidStop(*this);
  }
  connection_.reset();
}

void URLHandler::connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) {
  if (!current(connection)) return;
  // -1 stands for an unknown length. std::stoll throws on text without a number and on overflow,
  // and both end up here as unknown.
  expected_ = -1;
  if (auto length = response.headers.get("Content-Length")) {
    try {
      expected_ = std::stoll(*length);
    } catch (...) {
      expected_ = -1;
    }
  }
  auto delegate = delegate_.lock();
  // The delegate's own figure is used only when the header gave none; a Content-Length of 0 is
  // kept and simply yields no progress.
  if (expected_ < 0 && delegate)
    if (auto size = delegate->hardcodedContentSize()) expected_ = *size;
  if (delegate && delegate->wantsProgress() && expected_ > 0)
    delegate->handlerProgressUpdate(float(downloaded_) / float(expected_));
  if (storage_) {
    storage_->response = response;
    storage_->encoding = textEncoding(response);
    storage_->reset();  // only the last response's body is kept
  }
}

void URLHandler::connectionWillRedirect(fnd::HttpConnection& connection, const fnd::HttpResponse& redirect,
                                        const std::string& nextUrl) {
  // Every hop is traced; the connection itself ends an endless chain with an error.
  if (!current(connection)) return;
  // request_.url stays at the first address through the hops, so the final body is cached under
  // the address that was asked for.
  if (auto cache = URLCache::shared()) cache->considerURL(nextUrl, request_.url);
  trace(redirectTraceLine(redirect.status, nextUrl));
}

void URLHandler::connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) {
  if (!current(connection)) return;
  downloaded_ += int64_t(data.size());
  auto delegate = delegate_.lock();
  if (delegate && delegate->wantsProgress() && expected_ > 0)
    delegate->handlerProgressUpdate(float(downloaded_) / float(expected_));
  if (storage_) storage_->appendData(data);
}

// Upload progress uses the same delegate call as download progress, so a request with a body may
// report a fraction that climbs, then starts over.
void URLHandler::connectionDidSendBodyData(fnd::HttpConnection& connection, int64_t written, int64_t expected) {
  if (!current(connection)) return;
  auto delegate = delegate_.lock();
  if (delegate && delegate->wantsProgress() && expected > 0) delegate->handlerProgressUpdate(float(written) / float(expected));
}

// The connection is cleared before the delegate is called, so a cancel() from there does not
// report a second stop. Caching comes before the delegate too, so that a repeat request made in
// the callback can already find the body.
void URLHandler::connectionDidFinishLoading(fnd::HttpConnection& connection) {
  if (!current(connection)) return;
  auto keep = shared_from_this();
  long status = storage_ && storage_->response ? storage_->response->status : 0;
  trace(statusTraceLine(status, request_.url));
  std::optional<std::string> body = storage_ ? storage_->data() : std::nullopt;
  std::string encoding = storage_ ? storage_->encoding : "UTF-8";
  connection_.reset();
  willCacheResponse(body);
  if (auto delegate = delegate_.lock()) delegate->managerDidLoadData(body, encoding);
  if (manager_) manager_->handlerDidStop(*this);
}

void URLHandler::connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) {
  if (!current(connection)) return;
  auto keep = shared_from_this();
  long status = storage_ && storage_->response ? storage_->response->status : 0;
  trace(statusTraceLine(status, request_.url, error));
  connection_.reset();
  // On failure the slot is freed first, so waiting requests may start before the delegate hears of
  // the error; on success the order is the reverse.
  if (manager_) manager_->handlerDidStop(*this);
  if (auto delegate = delegate_.lock()) delegate->managerDidFailWithError(error);
}

// ---- Manager ---------------------------------------------------------------------------

URLManager& URLManager::shared() {
  static URLManager* manager = new URLManager();  // lives until the process ends
  return *manager;
}

// Statuses are 1 for no network, 2 for WWAN and 3 for other links. The callbacks capture a raw
// this, so they first lock the alive token, which the destructor releases.
URLManager::URLManager() : reachability_(fnd::Reachability::withHostName(kProbeHost)) {
  reachability_->start();
  auto toStatus = [](fnd::Reachability::Status s) {
    return s == fnd::Reachability::NotReachable ? 1 : s == fnd::Reachability::ReachableViaWWAN ? 2 : 3;
  };
  std::weak_ptr<bool> alive = alive_;
  observer_ = fnd::NotificationCenter::defaultCenter().addObserver(
      fnd::kReachabilityChangedNotification, reachability_.get(), [this, alive, toStatus](const fnd::Notification&) {
        if (alive.lock()) setNetworkStatus(toStatus(reachability_->currentStatus()));
      });
  // The first answer about the probe host comes on the next turn of the loop.
  fnd::RunLoop::main().perform([this, alive, toStatus] {
    if (alive.lock()) setNetworkStatus(toStatus(reachability_->currentStatus()));
  });
}

URLManager::~URLManager() {
  *alive_ = false;
  alive_.reset();
  fnd::NotificationCenter::defaultCenter().removeObserver(observer_);
  reachability_->stop();
  for (auto& handler : handlers_) handler->manager_ = nullptr;
  for (auto& handler : active_) {
    // With the pointer cleared, cancel() can't call back into handlerDidStop, which would erase
    // from active_ during this loop.
    handler->manager_ = nullptr;
    handler->cancel();
  }
}

std::shared_ptr<URLHandler> URLManager::loadRequest(const fnd::HttpRequest& request,
                                                    std::weak_ptr<URLManagerLoadDelegate> delegate,
                                                    StorageType storage) {
  // For another storage type the store stays null; the handler then delivers no body and caches
  // nothing.
  std::unique_ptr<URLStorage> store;
  if (storage == InMemory) store = std::make_unique<URLStorageInMemory>();
  if (storage == OnDisk) store = std::make_unique<URLStorageOnDisk>();
  auto handler = std::make_shared<URLHandler>(std::move(store), request, std::move(delegate));
  loadHandler(handler);
  return handler;
}

void URLManager::loadHandler(std::shared_ptr<URLHandler> handler) {
  handler->manager_ = this;
  handlers_.push_back(std::move(handler));
  startAvailableHandlers();
}

// Starts nothing in status 1, allows five at once in status 3 and three otherwise. The handler
// returned is still in the queue; the caller removes it.
std::shared_ptr<URLHandler> URLManager::nextHandler() {
  if (status_ == 1) return nullptr;
  size_t limit = status_ == 3 ? 5 : 3;
  if (active_.size() >= limit || handlers_.empty()) return nullptr;
  return handlers_.front();
}

// With status 3, four active and three waiting, one handler starts and two stay queued.
void URLManager::startAvailableHandlers() {
  while (auto handler = nextHandler()) {
    // Moved between the lists before start(), so that a stop reported from inside start() finds
    // the handler active and a nested call can't start it twice.
    active_.push_back(handler);
    handlers_.pop_front();
    handler->start();
    updateActivityIndicator();
  }
}

// Ignores a handler that is not active, so a repeated stop frees no extra slot.
void URLManager::handlerDidStop(URLHandler& handler) {
  auto found = std::find_if(active_.begin(), active_.end(), [&](const auto& h) { return h.get() == &handler; });
  if (found == active_.end()) return;
  // Keeps the handler alive past the erase, as it is often the caller.
  auto keep = *found;
  active_.erase(found);
  startAvailableHandlers();
  updateActivityIndicator();
}

void URLManager::removeWaitingHandler(const URLHandler& handler) {
  std::erase_if(handlers_, [&](const auto& h) { return h.get() == &handler; });
}

void URLManager::updateActivityIndicator() {
  ui::Application::shared().setNetworkActivityIndicatorVisible(!active_.empty());
}

void URLManager::removeAllConnectionsForDelegate(const URLManagerLoadDelegate* delegate) {
  // Waiting handlers go first; otherwise each slot freed by a cancel below could be filled by
  // another request of the same delegate.
  std::erase_if(handlers_, [&](const auto& h) { return h->hasDelegate(delegate); });
  // Iterates over a copy because cancel() leads to handlerDidStop, which changes active_.
  auto running = active_;
  for (auto& handler : running)
    if (handler->hasDelegate(delegate)) handler->cancel();
}

void URLManager::setNetworkStatus(int status) {
  if (status == status_) return;
  int old = status_;
  status_ = status;
  networkStatusDidChangeFromStatus(old);
}

void URLManager::networkStatusDidChangeFromStatus(int old) {
  if (trace_)
    trace_->push_back("URLManager >> Network Status changed to " + std::to_string(status_) + " from " +
                      std::to_string(old) + "\n");
  fnd::NotificationCenter::defaultCenter().post(kURLManagerNetworkStatusChangedNotification, this);
  // Coming from 0 or 1 the queue may have been held back, so it is set going here; a change
  // between 2 and 3 starts nothing by itself.
  if ((status_ == 2 || status_ == 3) && (old == 0 || old == 1)) startAvailableHandlers();
}

}  // namespace toolkit
