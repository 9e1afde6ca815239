// WebAddressBookDouble: a local stand-in for the web address-book service, a
// plain HTTP cpp-httplib server on 127.0.0.1 with an ephemeral port. It
// answers GET and POST on "/yab/us" and "/" with a configured XML text,
// records every request (method, path, raw query, body) and answers
// scripted, delayed or differently encoded replies on request.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace web_address_book_double {

inline constexpr const char* kDefaultXML =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ab ts=\"1\"><ct id=\"1\" fn=\"Bob\" ln=\"Brown\"/></ab>\n";

struct RecordedRequest {
  std::string method;
  std::string path;      // without the query
  std::string rawQuery;  // as sent, still encoded; "" without one
  std::string body;
  std::string contentType;
};

struct Reply {
  int status = 200;
  std::string body;
};

// All members may be called from any thread.
class WebAddressBookDouble {
 public:
  struct Options {
    std::string xml = kDefaultXML;
    // The charset named in the replies' Content-Type.
    std::string charset = "utf-8";
  };

  WebAddressBookDouble();
  explicit WebAddressBookDouble(Options options);
  // Stops serving; delayed replies are sent at once.
  ~WebAddressBookDouble();
  WebAddressBookDouble(const WebAddressBookDouble&) = delete;
  WebAddressBookDouble& operator=(const WebAddressBookDouble&) = delete;

  int port() const;          // 0 when it could not listen
  std::string host() const;  // "127.0.0.1:<port>"

  // ---- knobs ----
  void setXML(std::string xml);
  void setCharset(std::string charset);
  // The next `times` requests get this status and body instead.
  void script(Reply reply, int times = 1);
  // The next `times` requests are answered only after `delay`, or as soon
  // as the double stops.
  void delay(std::chrono::milliseconds delay, int times = 1);

  // ---- the record ----
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const;
  void clearRequests();

  struct Impl;  // private implementation, public only for its own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace web_address_book_double
