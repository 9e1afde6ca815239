// The parts of a "multipart/x-mixed-replace" reply (server push): each part
// replaces the one before, so a connection reports it as a response of its
// own followed by that part's body. The splitter reads the body as it
// arrives, in pieces of any size, and costs linear time in its input.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/http.h"

namespace fnd::detail {

class MixedReplaceSplitter {
 public:
  // A part's header fields, then its body in pieces.
  struct Events {
    std::function<void(const HttpHeaders& partHeaders)> part;
    std::function<void(std::string_view bytes)> data;
  };

  // A part's header block longer than this ends the splitting (the rest of
  // the body is dropped).
  static constexpr size_t kMaxPartHeaderBytes = 16 * 1024;
  // Longer boundaries (the limit is 70) are not taken.
  static constexpr size_t kMaxBoundaryLength = 200;

  // The boundary of a "multipart/x-mixed-replace" content type ("boundary"
  // parameter, quoted or not); none for any other type or a bad boundary.
  static std::optional<std::string> boundaryOf(std::string_view contentType);

  MixedReplaceSplitter(std::string boundary, Events events);

  void feed(std::string_view bytes);
  // The reply ended: bytes held back as a possible delimiter belong to the
  // last part's body after all.
  void finish();
  // Parts reported so far.
  int parts() const { return parts_; }

 private:
  enum class State { Preamble, DelimiterLine, Headers, Body, Done };

  // Body bytes up to the next delimiter; returns what was consumed.
  size_t scanBody(std::string_view bytes);
  size_t scanLine(std::string_view bytes);
  void lineEnded();
  void setState(State s) { state_ = s; }

  std::string delimiter_;  // "\r\n--" + boundary
  Events events_;
  State state_ = State::Preamble;
  // Bytes that may begin a delimiter, held until it is known whether they do.
  std::string held_;
  std::string line_;
  size_t headerBytes_ = 0;
  HttpHeaders partHeaders_;
  int parts_ = 0;
};

}  // namespace fnd::detail
