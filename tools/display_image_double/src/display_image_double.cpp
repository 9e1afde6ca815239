// The display-image double: pictures per user, placeholders for the rest,
// and the misbehaviour the knobs ask for.
#include "display_image_double/display_image_double.h"

#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "doubles/fields.h"
#include "doubles/server_thread.h"

namespace display_image_double {

namespace {

std::string readPicture(const std::string& name) {
  std::ifstream in(std::string(DISPLAY_IMAGE_PICTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  return doubles::findField(headers, name, true).value_or("");
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return doubles::findField(headers, name, true).has_value();
}

struct DisplayImageDouble::Impl {
  httplib::Server server;
  doubles::ServerThread thread{server};

  mutable std::mutex mutex;  // guards what follows
  std::map<std::string, std::pair<std::string, std::string>> pictures;  // user -> bytes, type
  Knobs knobs;
  std::vector<RecordedRequest> record;
  bool holding = false;
  mutable std::condition_variable changed;  // a request recorded, or the hold let go

  // Records the request and says how to answer it; false when a knob already did.
  bool arrive(const httplib::Request& req, httplib::Response& res, Knobs& now) {
    RecordedRequest seen{req.method, req.path, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
    std::unique_lock lock(mutex);
    record.push_back(std::move(seen));
    changed.notify_all();
    changed.wait(lock, [&] { return !holding; });
    now = knobs;
    if (knobs.unavailableTimes > 0) {
      --knobs.unavailableTimes;
      res.status = 503;
      res.set_content("<html>busy</html>", "text/html");
      return false;
    }
    if (knobs.status != 200) {
      res.status = knobs.status;
      res.set_content("<html>error</html>", "text/html");
      return false;
    }
    return true;
  }

  void serve(const std::string& user, bool custom, const httplib::Request& req, httplib::Response& res) {
    Knobs now;
    if (!arrive(req, res, now)) return;
    std::string bytes, type = "image/png";
    {
      std::lock_guard lock(mutex);
      auto it = pictures.find(user);
      if (it != pictures.end()) std::tie(bytes, type) = it->second;
    }
    if (bytes.empty() || now.placeholder) {
      // Users without a picture: a placeholder avatar, or the missing-custom picture.
      bytes = placeholder(custom && !now.placeholder ? 5 : static_cast<int>(user.size() % 5));
      type = "image/png";
    }
    if (!now.contentType.empty()) type = now.contentType;
    if (now.truncated) bytes.resize(bytes.size() / 2);
    if (now.cut) {
      auto body = std::make_shared<std::string>(bytes);
      res.set_content_provider(body->size(), type, [body](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // the rest never comes
        return sink.write(body->data(), body->size() / 2);
      });
      return;
    }
    res.set_content(bytes, type);
  }
};

DisplayImageDouble::DisplayImageDouble() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.Get(R"(/v1/displayImage/avatar/([^/]+)/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->serve(std::string(req.matches[1]) + "/" + std::string(req.matches[2]), false, req, res);
  });
  impl->server.Get(R"(/v1/displayImage/custom/([^/]+)/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->serve(std::string(req.matches[1]) + "/" + std::string(req.matches[2]), true, req, res);
  });
  impl->server.Post(R"(/v1/displayImage/custom/([^/]+)/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    Knobs now;
    if (!impl->arrive(req, res, now)) return;
    std::string user = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
    {
      std::lock_guard lock(impl->mutex);
      impl->pictures[user] = {req.body, req.get_header_value("Content-Type")};
    }
    res.set_content("{}", "application/json");
  });
  impl->server.Get(R"(/v1/displayImage/([^/]+)/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    std::string uid = req.matches[2];
    for (char& c : uid) c = c == '+' ? ' ' : c;  // the id comes form-encoded
    impl->serve(std::string(req.matches[1]) + "/" + uid, false, req, res);
  });
  impl->thread.start();
}

DisplayImageDouble::~DisplayImageDouble() {
  holdRequests(false);  // a held request would keep the server from stopping
  impl_->thread.stop();
}

int DisplayImageDouble::port() const { return impl_->thread.port(); }
std::string DisplayImageDouble::host() const { return "127.0.0.1:" + std::to_string(port()); }

void DisplayImageDouble::setPicture(const std::string& user, std::string bytes, std::string contentType) {
  std::lock_guard lock(impl_->mutex);
  impl_->pictures[user] = {std::move(bytes), std::move(contentType)};
}

void DisplayImageDouble::setKnobs(Knobs knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = std::move(knobs);
}

std::string DisplayImageDouble::placeholder(int index) {
  static const char* kNames[] = {"placeholder-avatar-1.png", "placeholder-avatar-2.png", "placeholder-avatar-3.png",
                                 "placeholder-avatar-4.png", "placeholder-avatar-5.png", "placeholder-no-custom.png"};
  return index >= 0 && index < 6 ? readPicture(kNames[index]) : std::string();
}

std::vector<RecordedRequest> DisplayImageDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

size_t DisplayImageDouble::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.size();
}

void DisplayImageDouble::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->record.clear();
}

void DisplayImageDouble::holdRequests(bool hold) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->holding = hold;
  }
  impl_->changed.notify_all();
}

bool DisplayImageDouble::waitForRequestCount(size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->record.size() >= n; });
}

}  // namespace display_image_double
