/*
 * Splits a server-push body into parts while it arrives in pieces. boundaryOf() reads the boundary
 * from the content type, and the constructor builds the delimiter from it. feed() passes bytes to
 * scanBody() in the preamble and in part bodies, and to scanLine() in delimiter lines and headers,
 * until the state is Done and further input is ignored. Bytes that might begin a delimiter wait in
 * held_ for the next call, so finish() must follow the last feed() to deliver them.
 */
#include "mixed_replace.h"

#include <utility>

#include "http_url.h"

namespace fnd::detail {

namespace {

// Line ends are cut only at the back: line_ still carries its line break, and a line holding
// nothing else must come out empty to end the headers.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> MixedReplaceSplitter::boundaryOf(std::string_view contentType) {
  size_t semicolon = contentType.find(';');
  if (!equalsIgnoringCase(trimmed(contentType.substr(0, semicolon)), "multipart/x-mixed-replace")) return std::nullopt;
  std::string_view rest = contentType;
  while (semicolon != std::string_view::npos) {
    rest = rest.substr(semicolon + 1);
    semicolon = rest.find(';');
    std::string_view param = rest.substr(0, semicolon);
    size_t equals = param.find('=');
    if (equals == std::string_view::npos || !equalsIgnoringCase(trimmed(param.substr(0, equals)), "boundary")) {
      continue;
    }
    std::string_view value = trimmed(param.substr(equals + 1));
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty() || value.size() > kMaxBoundaryLength) return std::nullopt;
    // Line breaks would let a delimiter overlap itself.
    for (char c : value) {
      if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    }
    return std::string(value);
  }
  return std::nullopt;
}

MixedReplaceSplitter::MixedReplaceSplitter(std::string boundary, Events events)
    : delimiter_("\r\n--" + boundary), events_(std::move(events)) {
  // The first delimiter may open the body without a line break before it.
  held_ = "\r\n";
}

void MixedReplaceSplitter::feed(std::string_view bytes) {
  while (!bytes.empty() && state_ != State::Done) {
    const bool inBody = state_ == State::Preamble || state_ == State::Body;
    bytes.remove_prefix(inBody ? scanBody(bytes) : scanLine(bytes));
  }
}

void MixedReplaceSplitter::finish() {
  if (state_ == State::Body && !held_.empty() && events_.data) events_.data(held_);
  held_.clear();
  setState(State::Done);
}

size_t MixedReplaceSplitter::scanBody(std::string_view bytes) {
  const size_t heldBefore = held_.size();
  std::string buffer = std::move(held_);
  held_.clear();
  buffer.append(bytes);
  const bool emit = state_ == State::Body && events_.data;
  size_t found = buffer.find(delimiter_);
  if (found != std::string::npos) {
    if (emit && found > 0) events_.data(std::string_view(buffer).substr(0, found));
    line_.clear();
    setState(State::DelimiterLine);
    // Held bytes were already consumed by an earlier call, so they are subtracted. With boundary b
    // the delimiter has 5 bytes; if its line break is held and --b arrives, the match is at 0 and
    // 0 + 5 - 2 = 3 new bytes are used.
    return found + delimiter_.size() - heldBefore;
  }
  // Keep the longest end of the buffer that may begin a delimiter. It starts
  // with the delimiter's only carriage return, so one candidate is checked.
  size_t keep = 0;
  // An unfinished delimiter is at most one byte short of a whole one. For abcdef plus a line break
  // (8 bytes) and a 5-byte delimiter, the search starts at 4, finds the carriage return at 6 and
  // keeps 2 bytes.
  const size_t from = buffer.size() >= delimiter_.size() ? buffer.size() - delimiter_.size() + 1 : 0;
  size_t cr = buffer.find('\r', from);
  while (cr != std::string::npos) {
    size_t tail = buffer.size() - cr;
    if (buffer.compare(cr, tail, delimiter_, 0, tail) == 0) {
      keep = tail;
      break;
    }
    cr = buffer.find('\r', cr + 1);
  }
  if (emit && buffer.size() > keep) events_.data(std::string_view(buffer).substr(0, buffer.size() - keep));
  held_ = buffer.substr(buffer.size() - keep);
  return bytes.size();
}

size_t MixedReplaceSplitter::scanLine(std::string_view bytes) {
  size_t newline = bytes.find('\n');
  size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
  // The count covers the rest of the delimiter line and the headers together and restarts at the
  // blank line, so one endless line hits the limit just as many short ones do.
  headerBytes_ += take;
  if (headerBytes_ > kMaxPartHeaderBytes) {
    setState(State::Done);
    return bytes.size();
  }
  line_.append(bytes.substr(0, take));
  if (newline != std::string_view::npos) lineEnded();
  return take;
}

void MixedReplaceSplitter::lineEnded() {
  std::string_view line = trimmed(line_);
  if (state_ == State::DelimiterLine) {
    // "--" right after the delimiter closes the reply; anything else is padding.
    if (line.substr(0, 2) == "--") {
      setState(State::Done);
    } else {
      partHeaders_ = {};
      setState(State::Headers);
    }
    line_.clear();
    return;
  }
  if (line.empty()) {
    ++parts_;
    headerBytes_ = 0;
    if (events_.part) events_.part(partHeaders_);
    setState(State::Body);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    partHeaders_.add(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
  }
  line_.clear();
}

}  // namespace fnd::detail
