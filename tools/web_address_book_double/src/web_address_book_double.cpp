// WebAddressBookDouble: the server's life, the request record, and the
// configured, scripted and delayed replies.
#include "web_address_book_double/web_address_book_double.h"

#include <httplib.h>

#include <mutex>
#include <optional>

#include "doubles/request_script.h"
#include "doubles/server_thread.h"

namespace web_address_book_double {

// Serves one configurable XML text over HTTP and keeps a record of what was asked. Each request is
// passed to `traffic`, which records it and may hand back a scripted reply; otherwise the handler
// answers 200 with the configured text. The mutex guards only `options`, which the setters change
// while the server runs. The handlers are registered before the server starts, and `traffic` is
// shut down before it stops.
struct WebAddressBookDouble::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  std::mutex mutex;
  Options options;
  httplib::Server server;
  doubles::ServerThread serving{server};
  int port = 0;
  doubles::RequestScript<RecordedRequest, Reply> traffic;

  void serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    // "/?" and "/" both leave rawQuery empty.
    if (auto mark = request.target.find('?'); mark != std::string::npos) seen.rawQuery = request.target.substr(mark + 1);
    seen.body = request.body;
    seen.contentType = request.get_header_value("Content-Type");
    // The route is left empty here as in script() and delay(), so a scripted reply applies to
    // either path.
    std::optional<Reply> scripted = traffic.arrive(seen, seen.method, "");
    Options now;
    {
      std::lock_guard lock(mutex);
      // Copies text and charset together under one lock, so building the reply needs no lock.
      now = options;
    }
    Reply reply = scripted ? *scripted : Reply{200, now.xml};
    response.status = reply.status;
    // The configured charset labels scripted replies too. It changes only the header; the bytes
    // are sent unconverted.
    response.set_content(reply.body, ("text/xml; charset=" + now.charset).c_str());
  }
};

WebAddressBookDouble::WebAddressBookDouble() : WebAddressBookDouble(Options()) {}

WebAddressBookDouble::WebAddressBookDouble(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  auto handler = [&impl](const httplib::Request& request, httplib::Response& response) { impl.serve(request, response); };
  // Other paths get httplib's own 404 and do not appear in the record.
  for (const char* path : {"/yab/us", "/"}) {
    impl.server.Get(path, handler);
    impl.server.Post(path, handler);
  }
  impl.port = impl.serving.start();
}

// Delayed requests are released first, so that stopping need not wait for them. The server must be
// stopped before Impl goes, since the handlers refer to it.
WebAddressBookDouble::~WebAddressBookDouble() {
  impl_->traffic.shutDown();
  impl_->serving.stop();
}

int WebAddressBookDouble::port() const { return impl_->port; }
std::string WebAddressBookDouble::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void WebAddressBookDouble::setXML(std::string xml) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.xml = std::move(xml);
}

void WebAddressBookDouble::setCharset(std::string charset) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.charset = std::move(charset);
}

// The empty method lets the reply serve GET and POST alike.
void WebAddressBookDouble::script(Reply reply, int times) { impl_->traffic.script("", "", std::move(reply), times); }

void WebAddressBookDouble::delay(std::chrono::milliseconds delay, int times) {
  impl_->traffic.delay("", "", delay, times);
}

std::vector<RecordedRequest> WebAddressBookDouble::requests() const { return impl_->traffic.requests(); }
size_t WebAddressBookDouble::requestCount() const { return impl_->traffic.requestCount(); }
bool WebAddressBookDouble::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  return impl_->traffic.waitForRequests(n, limit);
}
void WebAddressBookDouble::clearRequests() { impl_->traffic.clearRequests(); }

}  // namespace web_address_book_double
