// The file relay double: uploads streamed to disk, downloads served chunked,
// with the misbehaviour the knobs ask for.
#include "file_relay_double/file_relay_double.h"

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "doubles/fields.h"
#include "doubles/server_thread.h"

namespace file_relay_double {

namespace {

constexpr size_t kChunk = 64 * 1024;
// The threads serving requests. A download asked before its upload holds one
// while it waits: a burst of photos leaves many waiting at once, and the
// uploads they wait for need threads of their own.
constexpr size_t kServingThreads = 64;
// At most this many downloads wait for their uploads at once, so that
// uploads always find a thread; one more is answered 503 at once.
constexpr size_t kMaxWaitingDownloads = kServingThreads - 16;

bool validToken(const std::string& token) { return !token.empty() && token.size() <= 128; }

// A token's file name: its bytes in hex, so no token can name another path.
std::string fileNameFor(const std::string& token) {
  static const char* kHex = "0123456789abcdef";
  std::string name;
  for (unsigned char c : token) {
    name += kHex[c >> 4];
    name += kHex[c & 15];
  }
  return name;
}

}  // namespace

std::string RecordedRequest::param(const std::string& name) const {
  return doubles::findField(params, name, false).value_or("");
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return doubles::findField(headers, name, true).has_value();
}

std::string RecordedRequest::header(const std::string& name) const {
  return doubles::findField(headers, name, true).value_or("");
}

struct FileRelayDouble::Impl {
  httplib::Server server;
  doubles::ServerThread thread{server};
  std::filesystem::path folder;
  bool ownsFolder = false;

  mutable std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  Knobs knobs;
  bool released = false;
  bool stopping = false;
  size_t waitingDownloads = 0;
  std::vector<RecordedRequest> record;

  RecordedRequest recordOf(const httplib::Request& req) {
    RecordedRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.target = req.target;
    for (const auto& [name, value] : req.params) seen.params.emplace_back(name, value);
    for (const auto& [name, value] : req.headers) {
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
        seen.headers.emplace_back(name, value);
      }
    }
    return seen;
  }

  void keep(RecordedRequest seen) {
    std::lock_guard lock(mutex);
    record.push_back(std::move(seen));
  }

  Knobs currentKnobs() const {
    std::lock_guard lock(mutex);
    return knobs;
  }

  void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    RecordedRequest seen = recordOf(req);
    const std::string token = req.get_param_value("token");
    const Knobs now = currentKnobs();
    std::ofstream out;
    bool storing = validToken(token) && now.status == 200;
    std::filesystem::path partial = folder / (fileNameFor(token) + ".part");
    if (storing) out.open(partial, std::ios::binary | std::ios::trunc);
    reader([&](const char* data, size_t length) {
      seen.bodyBytes += static_cast<int64_t>(length);
      if (storing) out.write(data, static_cast<std::streamsize>(length));
      return true;
    });
    keep(std::move(seen));
    if (!validToken(token)) {
      res.status = 400;
      res.set_content("bad token", "text/plain");
      return;
    }
    if (now.status != 200) {
      res.status = now.status;
      res.set_content("relay error", "text/plain");
      return;
    }
    out.close();
    std::error_code ec;
    std::filesystem::rename(partial, folder / fileNameFor(token), ec);
    announceStored();
    res.set_content("OK", "text/plain");
  }

  // Wakes the downloads waiting for an upload (the lock taken first, so that
  // none checks for its file and then misses the wake-up).
  void announceStored() {
    { std::lock_guard lock(mutex); }
    changed.notify_all();
  }

  enum class Awaited { Stored, NotStored, TooMany };
  // Waits up to the knob's time for an upload of the token to have been
  // stored, unless as many downloads wait already as may.
  Awaited awaitUpload(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (std::filesystem::is_regular_file(file)) return Awaited::Stored;
    if (limit.count() > 0 && waitingDownloads >= kMaxWaitingDownloads) return Awaited::TooMany;
    ++waitingDownloads;
    changed.wait_for(lock, limit, [&] { return stopping || std::filesystem::is_regular_file(file); });
    --waitingDownloads;
    return std::filesystem::is_regular_file(file) ? Awaited::Stored : Awaited::NotStored;
  }

  // Waits while the download stalls; false when the double stops first or
  // the client went away.
  bool waitOutStall(httplib::DataSink& sink) {
    std::unique_lock lock(mutex);
    while (!released && !stopping) {
      changed.wait_for(lock, std::chrono::milliseconds(50));
      if (!sink.is_writable()) return false;
    }
    return !stopping;
  }

  void download(const httplib::Request& req, httplib::Response& res) {
    keep(recordOf(req));
    const std::string token = req.get_param_value("token");
    const Knobs now = currentKnobs();
    if (now.status != 200) {
      res.status = now.status;
      res.set_content("relay error", "text/plain");
      return;
    }
    std::filesystem::path file = folder / fileNameFor(token);
    // A download may come before its upload has: it waits for it as long as
    // the knob says.
    const Awaited awaited =
        validToken(token) ? awaitUpload(file, std::chrono::milliseconds(now.awaitUploadMs)) : Awaited::NotStored;
    if (awaited == Awaited::TooMany) {
      res.status = 503;
      res.set_content("too many downloads waiting", "text/plain");
      return;
    }
    if (awaited == Awaited::NotStored) {
      res.status = 404;
      res.set_content("no such token", "text/plain");
      return;
    }
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    auto sent = std::make_shared<int64_t>(0);
    auto extraLeft = std::make_shared<int64_t>(now.extraBytes);
    auto started = std::chrono::steady_clock::now();
    res.set_chunked_content_provider("application/octet-stream", [this, stream, sent, extraLeft, now, started](
                                                                      size_t, httplib::DataSink& sink) {
      std::string chunk(kChunk, '\0');
      stream->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.resize(static_cast<size_t>(stream->gcount()));
      if (chunk.empty() && *extraLeft > 0) {
        chunk.assign(static_cast<size_t>(std::min<int64_t>(*extraLeft, kChunk)), 'X');
        *extraLeft -= static_cast<int64_t>(chunk.size());
      }
      if (chunk.empty()) {
        sink.done();
        return true;
      }
      for (int64_t limit : {now.cutAfter, now.stallAfter}) {
        if (limit >= 0 && *sent + static_cast<int64_t>(chunk.size()) > limit) {
          chunk.resize(static_cast<size_t>(std::max<int64_t>(limit - *sent, 0)));
        }
      }
      if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
      *sent += static_cast<int64_t>(chunk.size());
      if (now.cutAfter >= 0 && *sent >= now.cutAfter) return false;  // closes the connection mid-body
      if (now.stallAfter >= 0 && *sent >= now.stallAfter) {
        if (!waitOutStall(sink)) return false;
        // Released: serve the rest from where the stall began.
        stream->clear();
        stream->seekg(*sent);
      }
      if (now.bytesPerSecond > 0) {
        auto due = started + std::chrono::microseconds(*sent * 1'000'000 / now.bytesPerSecond);
        std::this_thread::sleep_until(due);
      }
      return true;
    });
  }
};

FileRelayDouble::FileRelayDouble(std::filesystem::path folder) : impl_(std::make_unique<Impl>()) {
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "file-relay-double-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
      folder = pattern;
      impl_->ownsFolder = true;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  impl_->folder = folder;
  Impl* impl = impl_.get();
  impl->server.Post("/relay", [impl](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) { impl->upload(req, res, reader); });
  impl->server.Get("/", [impl](const httplib::Request& req, httplib::Response& res) { impl->download(req, res); });
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
  impl->thread.start();
}

FileRelayDouble::~FileRelayDouble() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->thread.stop();
  if (impl_->ownsFolder) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->folder, ec);
  }
}

int FileRelayDouble::port() const { return impl_->thread.port(); }

std::string FileRelayDouble::host() const { return "127.0.0.1:" + std::to_string(port()); }

void FileRelayDouble::setKnobs(Knobs knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = knobs;
  impl_->released = false;
}

Knobs FileRelayDouble::knobs() const { return impl_->currentKnobs(); }

void FileRelayDouble::releaseStall() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
    impl_->knobs.stallAfter = -1;
  }
  impl_->changed.notify_all();
}

bool FileRelayDouble::putFile(const std::string& token, const std::string& bytes) {
  if (!validToken(token)) return false;
  // Written beside, then renamed, as an upload is: a download waiting for
  // the token never finds its file half written.
  const std::filesystem::path partial = impl_->folder / (fileNameFor(token) + ".part");
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  std::error_code ec;
  std::filesystem::rename(partial, impl_->folder / fileNameFor(token), ec);
  impl_->announceStored();
  return static_cast<bool>(out) && !ec;
}

std::optional<std::string> FileRelayDouble::fileContents(const std::string& token) const {
  if (!validToken(token)) return std::nullopt;
  std::ifstream in(impl_->folder / fileNameFor(token), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path FileRelayDouble::pathForToken(const std::string& token) const {
  return impl_->folder / fileNameFor(token);
}

std::vector<RecordedRequest> FileRelayDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

size_t FileRelayDouble::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.size();
}

}  // namespace file_relay_double
