/*
 * Runs one HTTP request and reports the outcome through a completion or failure callback.
 * connect() wraps the request in a handler and gives it to the manager; the handler answers
 * through managerDidLoadData or managerDidFailWithError, and cancel and timeout end in the failure
 * path too. A process-wide list of strong references keeps a loader alive with no other owner
 * until its outcome has been reported. Loaders must be owned by a shared_ptr, since callbacks and
 * timers take references from this.
 */
#include "toolkit/url_loader.h"

#include <algorithm>

#include "fnd/text.h"

namespace toolkit {

namespace {

std::vector<std::shared_ptr<URLLoader>>& liveList() {
  static std::vector<std::shared_ptr<URLLoader>> list;
  return list;
}

// Keeps an object alive until the end of the current run-loop pass.
template <typename T>
void keepUntilNextPass(std::shared_ptr<T> object) {
  // The block does nothing; its captured reference is what defers destruction, so code still
  // running inside the object can return first.
  if (object) fnd::RunLoop::current().perform([object] {});
}

}  // namespace

std::shared_ptr<URLLoader> URLLoader::loaderWithURL(const std::string& url, URLManager& manager) {
  auto loader = std::make_shared<URLLoader>(url, manager);
  retainLoader(loader);
  return loader;
}

void URLLoader::retainLoader(const std::shared_ptr<URLLoader>& loader) { liveList().push_back(loader); }

// Drops each list entry for this loader; one that is not listed is left alone, so releasing twice
// does no harm.
void URLLoader::releaseLoader(const URLLoader* loader) {
  auto& list = liveList();
  std::vector<std::shared_ptr<URLLoader>> removed;
  for (auto it = list.begin(); it != list.end();) {
    if (it->get() == loader) {
      removed.push_back(std::move(*it));  // released after the list is consistent
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : removed) keepUntilNextPass(std::move(r));
}

size_t URLLoader::liveLoaders() { return liveList().size(); }

URLLoader::URLLoader(const std::string& url, URLManager& manager) : manager_(manager) { request_.url = url; }

URLLoader::~URLLoader() {
  killTimer();
  if (handler_) handler_->cancel();
}

void URLLoader::setURL(const std::string& url) {
  request_ = fnd::HttpRequest{};
  request_.url = url;
}

void URLLoader::connect() {
  // A request in flight makes a second call do nothing. dropHandler empties the slot, after which
  // the loader can connect again.
  if (handler_) return;
  handler_ = std::make_shared<URLHandler>(std::make_unique<URLStorageOnDisk>(), request_, weak_from_this());
  if (timeOut_ > 0) {
    std::weak_ptr<URLLoader> weak = weak_from_this();
    // The clock starts here, so time spent waiting in the manager's queue counts. The weak
    // reference keeps the timer from prolonging the loader's life.
    timeOutTimer_ = fnd::RunLoop::current().performAfter(fnd::Ms(timeOut_ * 1000), [weak] {
      if (auto self = weak.lock()) self->timedOut();
    });
  }
  manager_.loadHandler(handler_);
}

void URLLoader::killTimer() {
  if (timeOutTimer_) timeOutTimer_->invalidate();
  timeOutTimer_.reset();
}

// The handler may be the caller, further up the stack, so its release is put off.
void URLLoader::dropHandler() {
  auto handler = std::move(handler_);
  handler_.reset();
  keepUntilNextPass(std::move(handler));
}

// Runs the failure callback with a null error, which tells a cancel from a timeout.
void URLLoader::cancel() {
  killTimer();
  if (handler_) handler_->cancel();
  dropHandler();
  failedWithError(nullptr);
}

std::optional<std::string> URLLoader::returnedText() const {
  if (!requestData_) return std::nullopt;
  // Bodies are UTF-8 or ASCII in this system; anything else does not decode.
  if (requestEncoding_ != "UTF-8" && requestEncoding_ != "US-ASCII") return std::nullopt;
  if (!fnd::isValidUtf8(*requestData_)) return std::nullopt;
  return requestData_;
}

void URLLoader::managerDidLoadData(const std::optional<std::string>& data, const std::string& encoding) {
  auto keep = shared_from_this();
  killTimer();
  dropHandler();
  requestData_ = data;
  requestEncoding_ = encoding;
  completed();
}

void URLLoader::managerDidFailWithError(const fnd::ErrorPtr& error) {
  auto keep = shared_from_this();
  killTimer();
  dropHandler();
  failedWithError(error);
}

void URLLoader::completed() {
  if (completion_) {
    // A body that is missing or does not decode still adds an empty value, so the context keeps
    // its place after it.
    if (returnString_) {
      auto text = returnedText();
      arguments_.push_back(text ? fnd::Value(*text) : fnd::Value());
    } else if (returnData_) {
      arguments_.push_back(requestData_ ? fnd::Value(fnd::Data(requestData_->begin(), requestData_->end()))
                                        : fnd::Value());
    }
    if (context_) arguments_.push_back(*context_);
    // Calling a copy keeps the function alive if the callback replaces completion_.
    auto call = completion_;
    call(arguments_);
    resetArguments();
  }
  releaseLoader(this);
}

void URLLoader::failedWithError(const fnd::ErrorPtr& error) {
  // Unlike shared_from_this, this gives null instead of throwing when no shared_ptr owns the
  // loader.
  auto keep = weak_from_this().lock();
  if (failure_) {
    auto call = failure_;
    call(error);
  }
  releaseLoader(this);
}

void URLLoader::timedOut() {
  auto keep = shared_from_this();
  killTimer();
  if (handler_) handler_->cancel();
  dropHandler();
  failedWithError(fnd::Error::make(kVFErrorDomain, -1));
}

}  // namespace toolkit
