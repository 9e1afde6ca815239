/*
 * Builds the HTTP requests for the web address book and hands the reply text to a callback. The
 * request type picks an address from a table that can be replaced as a whole; the table and the
 * time stamp are guarded by one mutex. Sending first builds the request under that lock, then goes
 * one of two ways: through a URL loader on the main thread, or as a blocking request on another
 * thread, whose reply is passed to the main thread for the callback.
 */
#include "model/address_book_api.h"

#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "fnd/thread.h"
#include "model/log.h"
#include "toolkit/url_loader.h"
#include "toolkit/url_manager.h"

namespace model {

namespace {

constexpr const char* kSyncPath = "/?v=XM&prog=vexaLink&sync=1&attrs=1&tags=short";

std::map<int, std::string> defaultURLs() {
  std::string base = std::string("http://") + fnd::Bundle::localized(kVLAddressBookServer, "URLs", "");
  // Types 2, 3 and 4 start with the same sync address; they stay separate keys, so a replaced
  // table can tell them apart.
  return {
      {0, base + "/yab/us?v=XM&prog=kmsgr&useutf8=1&t=0&tags=short&rt=0&showc=1"},
      {1, base + "/?v=XM&diffs=1&attrs=1&tags=short"},
      {2, base + kSyncPath},
      {3, base + kSyncPath},
      {4, base + kSyncPath},
  };
}

}  // namespace

AddressBookAPI::AddressBookAPI() : urls_(defaultURLs()) {}

AddressBookAPI::AddressBookAPI(toolkit::URLManager& manager) : manager_(&manager), urls_(defaultURLs()) {}

std::string AddressBookAPI::timestamp() const {
  std::lock_guard lock(mutex_);
  return timestamp_;
}

void AddressBookAPI::setTimestamp(std::string timestamp) {
  std::lock_guard lock(mutex_);
  timestamp_ = std::move(timestamp);
}

std::map<int, std::string> AddressBookAPI::urlForRequestTypeDictionary() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

void AddressBookAPI::setUrlForRequestTypeDictionary(std::map<int, std::string> urls) {
  std::lock_guard lock(mutex_);
  urls_ = std::move(urls);
}

// A type that is not in the table gives nullopt, and the sender then returns without calling the
// callback.
std::optional<fnd::HttpRequest> AddressBookAPI::requestForType(int type, const std::optional<std::string>& xml) {
  std::lock_guard lock(mutex_);
  auto found = urls_.find(type);
  if (found == urls_.end()) return std::nullopt;
  // This is stored, not just used for the request: after a request of any known type, timestamp()
  // answers "0" where it was empty before.
  if (timestamp_.empty()) timestamp_ = "0";
  fnd::HttpRequest request;
  request.url = found->second;
  // The time stamp is the service's text: encoded, so that "&" or blanks in
  // it cannot split or break the query.
  if (type == 1) request.url += "&t=" + fnd::percentEncodeQueryValue(timestamp_);
  if (xml) {
    request.method = "POST";
    request.body = *xml;  // our texts are UTF-8 already
    request.headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
  }
  return request;
}

void AddressBookAPI::sendRequestOfTypeWithXMLTargetCallback(int type, const std::optional<std::string>& xml,
                                                             std::weak_ptr<void> target, Callback callback) {
  auto request = requestForType(type, xml);
  if (!request) return;
  // The target is held weakly, so a pending request does not keep it alive. The callback runs only
  // while the target still exists, which also means that an empty target never gets a reply.
  auto deliver = [target, callback](const std::optional<std::string>& text) {
    if (!text) {
      log(kLogLevelFault, "sendRequestOfType", "web address-book reply is not UTF-8 text; skipped");
      return;
    }
    if (target.lock() && callback) callback(*text);
  };
  if (fnd::RunLoop::isMainThread()) {
    auto loader = toolkit::URLLoader::loaderWithURL(request->url, manager_ ? *manager_ : toolkit::URLManager::shared());
    // The whole request is replaced, with method, body and headers, so this has to come before
    // connect().
    loader->request() = *request;
    loader->setReturnString(true);
    loader->setTarget([deliver](const std::vector<fnd::Value>& arguments) {
      const std::string* text = arguments.empty() ? nullptr : arguments.back().asString();
      deliver(text ? std::optional<std::string>(*text) : std::nullopt);
    });
    loader->connect();
    return;
  }
  fnd::HttpResult result = fnd::sendSynchronous(*request);
  if (!result.ok()) return;  // a failed request calls nothing
  std::optional<std::string> text;
  if (fnd::isValidUtf8(result.body)) text = result.body;
  // The block refers to the local variables of this function, so it depends on the call returning
  // only after the block has run.
  fnd::MainThread::call([&] { deliver(text); });
}

}  // namespace model
