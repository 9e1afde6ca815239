// The display-image double: pictures per user, placeholders for the rest,
// and the misbehaviour the knobs ask for.
#include "display_image_double/display_image_double.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "doubles/fields.h"
#include "doubles/server_thread.h"

namespace display_image_double {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string; keepPicturesIn() relies on this for a
  // picture without a type file.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readPicture(const std::string& name) { return readFile(std::string(DISPLAY_IMAGE_PICTURES) + "/" + name); }

// A user's file name in the folder of uploads: the user's bytes in hex, so
// that no user names another path; its content type in a file beside it.
std::string fileNameFor(const std::string& user) {
  static const char* kHex = "0123456789abcdef";
  std::string name;
  // The unsigned type matters: a negative char would index before the digits. "a/b" becomes
  // "612f62.picture".
  for (unsigned char c : user) {
    name += kHex[c >> 4];
    name += kHex[c & 15];
  }
  return name + ".picture";
}

// The reverse of fileNameFor(). Other names give nothing, so the ".type" and ".new" files in the
// same folder are not taken for pictures.
std::optional<std::string> userOfFileName(const std::string& name) {
  constexpr std::string_view kSuffix = ".picture";
  // The "<=" also turns down a bare ".picture", which would stand for an empty user.
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string hex = name.substr(0, name.size() - kSuffix.size());
  if (hex.size() % 2) return std::nullopt;
  std::string user;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    // Two digits make one byte: "6f" gives 6 * 16 + 15 = 111. Capital digits are refused, since
    // fileNameFor() writes only small ones.
    for (char c : hex.substr(i, 2)) {
      if (c >= '0' && c <= '9') value = value * 16 + (c - '0');
      else if (c >= 'a' && c <= 'f') value = value * 16 + (c - 'a' + 10);
      else return std::nullopt;
    }
    user += static_cast<char>(value);
  }
  return user;
}

// Written beside and renamed over: a double stopped while writing leaves the
// earlier file whole.
bool writeWhole(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path written = path.string() + ".new";
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write shows here too, as the stream keeps its error state. The block then
    // closes the file before it is renamed.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(written, path, ec);
  return !ec;
}

}  // namespace

// Compares names without regard to case. An absent header and an empty one both give "";
// hasHeader() tells them apart.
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
  std::filesystem::path folder;             // where uploads are kept; none when empty

  // Keeps an upload in the folder (called with the lock held: uploads of
  // one user are written in the order they were taken).
  void keepLocked(const std::string& user, const std::string& bytes, const std::string& type) {
    if (folder.empty()) return;
    const std::filesystem::path file = folder / fileNameFor(user);
    // The type goes first, so a user's first picture file never appears without its type beside
    // it. A failure is only reported: the upload is still served from memory.
    if (!writeWhole(file.string() + ".type", type) || !writeWhole(file, bytes))
      std::fprintf(stderr, "display-image-double: cannot keep the picture of %s in %s\n", user.c_str(),
                   folder.c_str());
  }

  // Records the request and says how to answer it; false when a knob already did.
  bool arrive(const httplib::Request& req, httplib::Response& res, Knobs& now) {
    RecordedRequest seen{req.method, req.path, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
    std::unique_lock lock(mutex);
    // Recorded before the hold is looked at, so waitForRequestCount() can see requests that are
    // still waiting for their answer.
    record.push_back(std::move(seen));
    changed.notify_all();
    // The wait gives up the mutex, so other requests can be recorded and holdRequests() can get
    // in.
    changed.wait(lock, [&] { return !holding; });
    // Copied after the hold, so knobs set while a request waits apply to it, and one reply uses
    // one set of knobs throughout.
    now = knobs;
    // Comes before status: with unavailableTimes 2 and status 404, two requests get 503 and the
    // following ones 404.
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
      // The picture is copied out under the lock, so an upload may replace it while this reply is
      // built.
      std::lock_guard lock(mutex);
      auto it = pictures.find(user);
      if (it != pictures.end()) std::tie(bytes, type) = it->second;
    }
    // A stored picture of no bytes counts as none. The avatar follows from the name's length, so a
    // user keeps the same one: "korvi/bob" has 9 characters, and 9 % 5 = 4 picks the fifth. The
    // placeholder knob gives an avatar on the custom route too.
    if (bytes.empty() || now.placeholder) {
      // Users without a picture: a placeholder avatar, or the missing-custom picture.
      bytes = placeholder(custom && !now.placeholder ? 5 : static_cast<int>(user.size() % 5));
      type = "image/png";
    }
    if (!now.contentType.empty()) type = now.contentType;
    // Shortened before the length is announced, so the client sees a complete reply: 101 bytes
    // become 50.
    if (now.truncated) bytes.resize(bytes.size() / 2);
    if (now.cut) {
      // The provider runs after this handler has returned, so it shares ownership of the bytes.
      auto body = std::make_shared<std::string>(bytes);
      // The full size is announced but the first call sends only half; returning false on the next
      // call makes the library drop the connection. With truncated set as well, 100 bytes are
      // announced as 50 and 25 are sent.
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
    // A request answered by a knob stores nothing. The picture knobs in now have no effect on
    // uploads.
    if (!impl->arrive(req, res, now)) return;
    std::string user = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
    {
      std::lock_guard lock(impl->mutex);
      // Replaces any earlier picture of the user, whether set or uploaded. Memory and folder
      // change under one lock, so they take uploads in the same order.
      impl->pictures[user] = {req.body, req.get_header_value("Content-Type")};
      impl->keepLocked(user, req.body, req.get_header_value("Content-Type"));
    }
    res.set_content("{}", "application/json");
  });
  // Registered after the avatar and custom routes, because the library takes the first pattern
  // that matches and this one would read "avatar/korvi/bob" as user "korvi/bob" of network
  // "avatar".
  impl->server.Get(R"(/v1/displayImage/([^/]+)/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    std::string uid = req.matches[2];
    for (char& c : uid) c = c == '+' ? ' ' : c;  // the id comes form-encoded
    impl->serve(std::string(req.matches[1]) + "/" + uid, false, req, res);
  });
  impl->thread.start();
}

DisplayImageDouble::~DisplayImageDouble() {
  holdRequests(false);  // a held request would keep the server from stopping
  // Stopped here and not left to the member's destructor: the pictures, mutex and record are
  // declared after the thread, so they would be destroyed while handlers could still use them.
  impl_->thread.stop();
}

int DisplayImageDouble::port() const { return impl_->thread.port(); }
std::string DisplayImageDouble::host() const { return "127.0.0.1:" + std::to_string(port()); }

void DisplayImageDouble::setPicture(const std::string& user, std::string bytes, std::string contentType) {
  std::lock_guard lock(impl_->mutex);
  impl_->pictures[user] = {std::move(bytes), std::move(contentType)};
}

bool DisplayImageDouble::keepPicturesIn(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // This test decides, not the error of create_directories().
  if (!std::filesystem::is_directory(folder, ec)) return false;
  // Held through the whole scan, so no upload can come in between and be overwritten by an older
  // file.
  std::lock_guard lock(impl_->mutex);
  impl_->folder = folder;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::optional<std::string> user = userOfFileName(entry.path().filename().string());
    if (!user || !entry.is_regular_file(ec)) continue;
    std::string type = readFile(entry.path().string() + ".type");
    // A missing or empty type file means "image/png".
    impl_->pictures[*user] = {readFile(entry.path()), type.empty() ? "image/png" : type};
  }
  return true;
}

void DisplayImageDouble::setKnobs(Knobs knobs) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the whole set: fields left out return to their defaults, and unavailableTimes counts
  // afresh.
  impl_->knobs = std::move(knobs);
}

std::string DisplayImageDouble::placeholder(int index) {
  static const char* kNames[] = {"placeholder-avatar-1.png", "placeholder-avatar-2.png", "placeholder-avatar-3.png",
                                 "placeholder-avatar-4.png", "placeholder-avatar-5.png", "placeholder-no-custom.png"};
  // The picture is read from disk on each call; an index outside 0-5 gives an empty string.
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
  // waitForRequestCount() counts from zero again after this.
  impl_->record.clear();
}

void DisplayImageDouble::holdRequests(bool hold) {
  {
    std::lock_guard lock(impl_->mutex);
    // Changed under the lock, so a request about to wait cannot miss the wake-up below.
    impl_->holding = hold;
  }
  impl_->changed.notify_all();
}

bool DisplayImageDouble::waitForRequestCount(size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // Letting a hold go wakes this wait too; the condition is then tested again, so only the count
  // or the bound ends it.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->record.size() >= n; });
}

}  // namespace display_image_double
