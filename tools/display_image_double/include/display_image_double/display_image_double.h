// DisplayImageDouble: a local stand-in for the display-image server, a
// cpp-httplib server on 127.0.0.1 with an ephemeral port, serving the four
// routes under /v1/displayImage: "<network>/<user>" (the display image),
// "avatar/<network>/<user>", "custom/<network>/<user>" and the custom upload
// (POST). Pictures are kept per "<network>/<user>" (uploads also in a folder
// when one is given); one without a picture gets a placeholder. Knobs make it
// misbehave; every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace display_image_double {

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // still encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // "" when absent
  bool hasHeader(const std::string& name) const;
};

struct Knobs {
  int status = 200;              // answered with a short HTML page when not 200
  int unavailableTimes = 0;      // the next N requests get 503 first
  std::string contentType;       // replaces the picture's type when set (e.g. "text/html")
  bool placeholder = false;      // a placeholder avatar instead of the picture
  bool cut = false;              // close the connection half-way through the body
  bool truncated = false;        // send only half the picture (a complete reply)
};

// All members may be called from any thread.
class DisplayImageDouble {
 public:
  DisplayImageDouble();
  ~DisplayImageDouble();
  DisplayImageDouble(const DisplayImageDouble&) = delete;
  DisplayImageDouble& operator=(const DisplayImageDouble&) = delete;

  int port() const;
  std::string host() const;  // "127.0.0.1:<port>"

  // The picture of a user ("<network>/<user>", e.g. "korvi/bob").
  void setPicture(const std::string& user, std::string bytes, std::string contentType = "image/png");
  // Keeps the uploaded pictures in `folder` (made when missing): those kept
  // there by an earlier double are served from now on, over any set before,
  // and each upload is written there as it comes. False when the folder
  // cannot be made.
  bool keepPicturesIn(const std::filesystem::path& folder);
  void setKnobs(Knobs knobs);
  // The placeholder pictures: five avatars (0-4) and the missing-custom one (5).
  static std::string placeholder(int index);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  void clearRequests();
  // While held, a request is recorded and then waits for its answer until
  // holdRequests(false) (or the double's end). With the clients' workers all
  // waiting here, the recorded requests are exactly those they started.
  void holdRequests(bool hold);
  // Waits until at least n requests were recorded; false when the bound passed.
  bool waitForRequestCount(size_t n, std::chrono::milliseconds bound) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace display_image_double
