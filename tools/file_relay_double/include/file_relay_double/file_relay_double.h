// FileRelayDouble: a local stand-in for the file relay server, a cpp-httplib
// server on 127.0.0.1 with an ephemeral port. An upload (POST /relay?token=)
// is streamed to a file per token; a download (GET /?token=) serves that file
// chunked. Knobs make it misbehave: another status, a stall or a cut after N
// bytes, a rate limit, bytes beyond the stored file. Every request is recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace file_relay_double {

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // the request line's target, still encoded
  std::vector<std::pair<std::string, std::string>> params;   // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t bodyBytes = 0;  // an upload's body length as received

  std::string param(const std::string& name) const;  // "" when absent
  bool hasHeader(const std::string& name) const;     // names compared without case
  std::string header(const std::string& name) const;
};

// Download misbehaviour; the defaults serve the stored file at full speed.
struct Knobs {
  int status = 200;           // anything else answers every request with it and a short text body
  int64_t cutAfter = -1;      // close the connection after this many body bytes
  int64_t stallAfter = -1;    // send nothing more after this many body bytes, until released or stopped
  int64_t bytesPerSecond = 0; // 0: as fast as the socket takes them
  int64_t extraBytes = 0;     // "X" bytes served after the stored file
  int64_t awaitUploadMs = 0;  // a download of a token not stored yet waits this long for its upload (else 404);
                              // 48 wait at most, one more is answered 503, so uploads always find a thread
};

// All members may be called from any thread.
class FileRelayDouble {
 public:
  // Files go to `folder` (made when missing); an empty folder means a fresh
  // temporary one, removed with the double.
  explicit FileRelayDouble(std::filesystem::path folder = {});
  ~FileRelayDouble();  // stops serving; stalled downloads end
  FileRelayDouble(const FileRelayDouble&) = delete;
  FileRelayDouble& operator=(const FileRelayDouble&) = delete;

  int port() const;          // 0 when it could not listen
  std::string host() const;  // "127.0.0.1:<port>"

  void setKnobs(Knobs knobs);
  Knobs knobs() const;
  // Lets stalled downloads go on (and later ones not stall).
  void releaseStall();

  // Stores bytes under a token (1 to 128 bytes of any kind), as an upload
  // would; false for an empty or longer token.
  bool putFile(const std::string& token, const std::string& bytes);
  // The stored bytes of a token; nothing when none came.
  std::optional<std::string> fileContents(const std::string& token) const;
  std::filesystem::path pathForToken(const std::string& token) const;

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace file_relay_double
