// The web address-book client: sends an XML request of one of five types to
// the web address-book service and hands the reply's text to a callback. On
// the main thread through the toolkit's URL loader; on any other thread as a
// blocking request whose reply is delivered on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fnd/http.h"

namespace toolkit {
class URLManager;
}

namespace model {

// The service's built-in host, redirected through the "URLs" table.
inline constexpr const char* kVLAddressBookServer = "address.korvi.example";

class AddressBookAPI {
 public:
  using Callback = std::function<void(const std::string& reply)>;

  // Loads through the shared URL manager unless given one.
  AddressBookAPI();
  explicit AddressBookAPI(toolkit::URLManager& manager);

  // The service's time stamp of the last synchronisation; "0" at creation
  // and whenever found empty.
  std::string timestamp() const;
  void setTimestamp(std::string timestamp);
  // Request type to path and query on the service's host.
  std::map<int, std::string> urlForRequestTypeDictionary() const;
  void setUrlForRequestTypeDictionary(std::map<int, std::string> urls);

  // Sends a request of the type (POST with the XML as a UTF-8 body when
  // there is XML, else GET) and calls back with the reply's text: on the main
  // thread through the loader; from another thread synchronously, the
  // callback then running on the main thread while the caller waits. A
  // failed request, a reply that is not UTF-8 or a target that is gone calls
  // nothing. An unknown type does nothing.
  void sendRequestOfTypeWithXMLTargetCallback(int type, const std::optional<std::string>& xml,
                                              std::weak_ptr<void> target, Callback callback);

  // The request a type and XML make; none for an unknown type.
  std::optional<fnd::HttpRequest> requestForType(int type, const std::optional<std::string>& xml);

 private:
  toolkit::URLManager* manager_ = nullptr;
  mutable std::mutex mutex_;
  std::string timestamp_ = "0";
  std::map<int, std::string> urls_;
};

}  // namespace model
