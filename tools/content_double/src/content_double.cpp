// ContentDouble: the server's life, the files it serves, the stalls and the
// request record.
#include "content_double/content_double.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <optional>

#include "doubles/request_script.h"
#include "doubles/server_thread.h"

namespace content_double {

namespace {
// RequestScript needs a reply type, but this double scripts only delays, so the type is empty.
struct NoReply {};
}  // namespace

struct ContentDouble::Impl {
  std::mutex mutex;
  std::map<std::string, std::string> files;
  std::string featureReply = "{}";
  httplib::Server server;
  // Declared after server and so destroyed before it: the thread's destructor still calls stop()
  // on the server.
  doubles::ServerThread serving{server};
  int port = 0;
  doubles::RequestScript<RecordedRequest, NoReply> traffic;

  void serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest seen;
    seen.method = request.method;
    seen.path = request.path;
    // Only the first '?' splits the target: "/a?x=1?y" gives "x=1?y".
    if (auto mark = request.target.find('?'); mark != std::string::npos) seen.rawQuery = request.target.substr(mark + 1);
    // Waits out any stall before the lock below is taken, so setFile() is not blocked meanwhile,
    // and a text set during the stall is the one served.
    traffic.arrive(seen, seen.method, "");
    std::optional<std::string> text;
    {
      std::lock_guard lock(mutex);
      // Tested before files, so a text set for this path with setFile() is not served.
      if (seen.path == "/kcontent/") {
        text = featureReply;
      } else if (auto it = files.find(seen.path); it != files.end()) {
        text = it->second;
      }
    }
    if (!text) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.status = 200;
    response.set_content(*text, "text/plain; charset=utf-8");
  }
};

ContentDouble::ContentDouble() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.files[kLegalPagePaths[0]] =
      "Terms of Service\n\nThis is the demo service's terms page. Use the messenger kindly; the demo keeps "
      "nothing you send beyond this run.\n";
  impl.files[kLegalPagePaths[1]] =
      "Privacy Policy\n\nThe demo service keeps your contacts, messages and settings on this computer only. "
      "Problem reports go to the local messenger double.\n";
  impl.files[kLegalPagePaths[2]] =
      "Copyright/License Notice\n\nThis program uses libraries from Debian packages under their own "
      "licences: cairo, pango, gdk-pixbuf, libcurl, SQLite, libxml2 and others.\n";
  // The pattern takes every GET path, so serve() alone decides between a text and a 404.
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.serve(request, response);
  });
  // Started last: the legal pages above are written without the lock, which holds only while no
  // handler can run.
  impl.port = impl.serving.start();
}

ContentDouble::~ContentDouble() {
  // Stalls must end first, because stop() joins the server's thread and would otherwise wait for
  // the delays to run out. Stopping here also ends the handlers before traffic, which they use, is
  // destroyed.
  impl_->traffic.shutDown();
  impl_->serving.stop();
}

int ContentDouble::port() const { return impl_->port; }
std::string ContentDouble::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string ContentDouble::url(const std::string& path) const { return "http://" + host() + path; }

void ContentDouble::setFile(const std::string& path, std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path] = std::move(text);
}

void ContentDouble::removeFile(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->files.erase(path);
}

void ContentDouble::setFeatureReply(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->featureReply = std::move(text);
}

// The empty method and path match any request, so the delay falls on whichever requests come next.
void ContentDouble::stall(std::chrono::milliseconds delay, int times) { impl_->traffic.delay("", "", delay, times); }

std::vector<RecordedRequest> ContentDouble::requests() const { return impl_->traffic.requests(); }
size_t ContentDouble::requestCount() const { return impl_->traffic.requestCount(); }
// n counts from the last clearRequests(), not from the start.
bool ContentDouble::waitForRequests(size_t n, std::chrono::milliseconds limit) const {
  return impl_->traffic.waitForRequests(n, limit);
}
void ContentDouble::clearRequests() { impl_->traffic.clearRequests(); }

}  // namespace content_double
