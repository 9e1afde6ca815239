// Carries out one HTTP request with a libcurl easy handle, hop by hop.
#include "curl_transfer.h"

#include <utility>

#include "fnd/cookie_store.h"
#include "http_url.h"
#include "url_error.h"

namespace fnd::detail {

namespace {

// One request runs as a series of hops on a single easy handle. prepare() sets up the first hop;
// curl's callbacks then collect header lines, decide what kind of reply it is, and pass body bytes
// to the events, directly or through the multipart splitter. When curl finishes a hop, hopEnded()
// either reports the end or rewrites the request for a redirect and configures the handle again.
// Traffic in either direction renews the idle clock, and every ending goes through finish().
constexpr int kMaxRedirects = 16;
constexpr Ms kDefaultTimeout{30000};

// Header text with line breaks and NULs blanked, so a field cannot smuggle
// another field or request onto the wire.
std::string cleanHeaderText(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  // Trimmed after the blanking, so a line break at either end disappears instead of leaving a
  // space.
  size_t b = out.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of(" \t");
  return out.substr(b, e - b + 1);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

void eraseHeaders(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoringCase(trimmed(h.first), name); });
}

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equalsIgnoringCase(trimmed(h.first), name)) return true;
  }
  return false;
}

// Resolves a Location value against the URL it came with.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<std::string> result;
  std::string encoded = encodeUrl(location);
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, encoded.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text) result = std::string(text);
    curl_free(text);
  }
  curl_url_cleanup(url);
  return result;
}

}  // namespace

// A timeout of zero or less becomes 30000 ms. It limits the time without activity, not the length
// of the transfer.
CurlTransfer::CurlTransfer(HttpRequest request, Events events)
    : request_(std::move(request)),
      events_(std::move(events)),
      idleTimeout_(request_.timeout > Ms(0) ? request_.timeout : kDefaultTimeout) {
  if (request_.method.empty()) request_.method = "GET";
}

CurlTransfer::~CurlTransfer() {
  // The easy handle goes first, because it still refers to the header list and, through its read
  // callback, to the body file.
  if (easy_) curl_easy_cleanup(easy_);
  closeBodyFile();
  curl_slist_free_all(headerList_);
}

bool CurlTransfer::prepare() {
  ensureCurlInitialized();
  easy_ = curl_easy_init();
  if (!easy_) {
    finish(makeUrlError(kURLErrorUnknown, "cannot create a transfer"));
    return false;
  }
  hopUrl_ = encodeUrl(request_.url);
  return configureHop();
}

// Sets up hopUrl_ for both the first request and each redirect, so the scheme test covers redirect
// targets too. On false, finish() has already reported the error.
bool CurlTransfer::configureHop() {
  auto parts = parseUrl(hopUrl_);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    finish(makeUrlError(kURLErrorUnsupportedURL));
    return false;
  }
  // Clears the options of the previous hop, including its pointer to the header list, which is
  // freed next. All options therefore have to be set again below; live connections are kept by the
  // reset.
  curl_easy_reset(easy_);
  curl_slist_free_all(headerList_);
  headerList_ = nullptr;
  hopStatus_ = 0;
  hopFields_.clear();
  hopHeaders_ = {};
  hopHeadersDone_ = false;
  hopIsRedirect_ = false;
  splitter_.reset();
  lastSent_ = 0;
  paused_ = false;
  // Emptied so that hopEnded() can tell whether curl wrote a message for this hop.
  errorText_[0] = '\0';
  closeBodyFile();
  // Size of the in-memory body; openBodyFile() replaces it with the file's size when a body file
  // is used.
  bodySize_ = static_cast<int64_t>(request_.body.size());

  curl_easy_setopt(easy_, CURLOPT_URL, hopUrl_.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are our own hops
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  // Progress callbacks are off by default, and upload reports depend on them.
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  std::filesystem::path ca = Http::caFile();
  if (!ca.empty()) {
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca.c_str());
    // Clears the default certificate directory, so the given file is not combined with it.
    curl_easy_setopt(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  const std::string& method = request_.method;
  // A body file takes precedence over the in-memory body, and is ignored for GET and HEAD.
  bool fromFile = !request_.bodyFile.empty() && method != "GET" && method != "HEAD";
  if (fromFile && !openBodyFile()) {
    finish(makeUrlError(kURLErrorUnknown, "cannot read the body file"));
    return false;
  }
  // POST and PUT send a body even when it is empty, so a length of 0 goes out. Other methods need
  // at least one byte: a DELETE with none takes the last branch below and sends just its method
  // name.
  hasBody_ = method == "POST" || method == "PUT" || (bodySize_ > 0 && method != "GET" && method != "HEAD");
  if (method == "HEAD") {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (hasBody_) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize_));
    if (bodyFile_) {
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &CurlTransfer::onRead);
      curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    } else {
      // curl keeps this pointer without copying the bytes, so request_.body must not change while
      // the hop runs.
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    }
    // The POST option selects sending a body; this replaces the method name on the wire, for
    // example with PUT.
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  std::vector<std::string> lines;
  for (const auto& [rawName, rawValue] : request_.headers) {
    std::string name = cleanHeaderText(rawName);
    // A colon inside the name would move the point where the field's value begins, so such a field
    // is left out.
    if (name.empty() || name.find(':') != std::string::npos) continue;
    std::string value = cleanHeaderText(rawValue);
    // curl drops "Name:" (it means "remove"); "Name;" sends an empty field.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before a body.
  if (hasBody_ && !hasHeader(request_.headers, "Expect")) lines.emplace_back("Expect:");
  // An empty POST or PUT has no content to type, and a caller may want none at
  // all: libcurl's form type is dropped.
  if (hasBody_ && (bodySize_ == 0 || !request_.defaultContentType) &&
      !hasHeader(request_.headers, "Content-Type")) {
    lines.emplace_back("Content-Type:");
  }
  // A Cookie field from the caller takes the place of the store's. The lookup is made anew for
  // each hop, so cookies set by a redirect reply are sent with the next request if they match its
  // URL.
  if (request_.handleCookies && !hasHeader(request_.headers, "Cookie")) {
    std::string cookies = CookieStore::shared().cookieHeaderForUrl(hopUrl_);
    if (!cookies.empty()) lines.push_back("Cookie: " + cookies);
  }
  for (const std::string& line : lines) {
    // A failed append returns null and leaves the old list intact, so headerList_ is assigned only
    // after the test and can still be freed.
    curl_slist* grown = curl_slist_append(headerList_, line.c_str());
    if (!grown) {
      finish(makeUrlError(kURLErrorUnknown, "out of memory"));
      return false;
    }
    headerList_ = grown;
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
  // The idle time of this hop is counted from here.
  touch();
  return true;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  size_t n = size * count;
  transfer->touch();
  transfer->headerLine(std::string_view(data, n));
  // Returning any other count would make curl abort the transfer.
  return n;
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  size_t n = size * count;
  transfer->touch();
  if (n == 0) return n;
  // Body bytes may arrive without a blank line having closed the header block; the reply is then
  // classified here first.
  if (!transfer->hopHeadersDone_) transfer->headersComplete();
  if (transfer->hopIsRedirect_) return n;  // a redirect's body
  if (transfer->splitter_) {
    transfer->splitter_->feed(std::string_view(data, n));
    return n;
  }
  // Data is not handed on before a response event has been sent.
  if (!transfer->responseDelivered_) return n;
  if (transfer->events_.data) transfer->events_.data(std::string_view(data, n));
  // Asked after the chunk has been delivered, so that the answer includes it.
  if (transfer->events_.backlogFull && transfer->events_.backlogFull()) {
    // The chunk is taken; libcurl holds back the rest until resume().
    transfer->paused_ = true;
    curl_easy_pause(transfer->easy_, CURLPAUSE_RECV);
  }
  return n;
}

size_t CurlTransfer::onRead(char* buffer, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  if (!transfer->bodyFile_) return 0;
  size_t n = std::fread(buffer, 1, size * count, transfer->bodyFile_);
  // fread() also returns 0 at the end of the file, which is a normal end of body; a read error has
  // to abort, or the upload would look complete.
  if (n == 0 && std::ferror(transfer->bodyFile_)) return CURL_READFUNC_ABORT;
  transfer->touch();
  return n;
}

bool CurlTransfer::openBodyFile() {
  bodyFile_ = std::fopen(request_.bodyFile.c_str(), "rbe");
  if (!bodyFile_) return false;
  std::error_code ec;
  // The size is needed before sending, since it is announced as the body length and passed to the
  // sent event as the total.
  auto size = std::filesystem::file_size(request_.bodyFile, ec);
  if (ec) {
    closeBodyFile();
    return false;
  }
  bodySize_ = static_cast<int64_t>(size);
  return true;
}

void CurlTransfer::closeBodyFile() {
  if (bodyFile_) std::fclose(bodyFile_);
  bodyFile_ = nullptr;
}

void CurlTransfer::resume() {
  if (!paused_ || done_ || !easy_) return;
  // Cleared before curl is told to go on, because that call may deliver held data through
  // onBody(), which can pause the transfer again.
  paused_ = false;
  touch();  // the wait was the consumer's, not the peer's
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

int CurlTransfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulNow) {
  static_cast<CurlTransfer*>(self)->reportSent(ulNow);
  // A non-zero result would abort the transfer.
  return 0;
}

void CurlTransfer::headerLine(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {  // a status line opens a new header block
    hopStatus_ = 0;
    hopFields_.clear();
    hopHeadersDone_ = false;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // Reads the digits after the first space: "HTTP/1.1 404 Not Found" goes 4, 40, 404. Without
      // a space the status stays 0.
      for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        hopStatus_ = hopStatus_ * 10 + (line[i] - '0');
      }
    }
    return;
  }
  if (hopHeadersDone_) return;  // trailers after a chunked body
  if (trimmed(line).empty()) {
    headersComplete();
    return;
  }
  // The line is joined to the previous value with one space: "a" followed by a line "  b" becomes
  // "a b". With no field before it, the line is dropped.
  if (line.front() == ' ' || line.front() == '\t') {  // folded continuation
    if (!hopFields_.empty()) {
      hopFields_.back().second += ' ';
      hopFields_.back().second += trimmed(line);
    }
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  hopFields_.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
}

bool CurlTransfer::isRedirectStatus(long status) const {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void CurlTransfer::headersComplete() {
  if (hopHeadersDone_) return;
  // hopHeadersDone_ stays false, so the status line of the final reply starts a fresh block and no
  // event is sent for the interim one.
  if (hopStatus_ >= 100 && hopStatus_ < 200) {  // interim response: the real one follows
    hopStatus_ = 0;
    hopFields_.clear();
    return;
  }
  hopHeadersDone_ = true;
  hopHeaders_ = {};
  for (auto& field : hopFields_) hopHeaders_.add(std::move(field.first), std::move(field.second));
  hopFields_.clear();
  // Cookies are stored before the redirect test, so those on a redirect reply are kept as well and
  // are available to the next hop.
  if (request_.handleCookies) {
    for (const std::string& value : hopHeaders_.getAll("Set-Cookie")) {
      CookieStore::shared().setCookieFromHeader(value, hopUrl_);
    }
  }
  if (request_.followRedirects && isRedirectStatus(hopStatus_) && hopHeaders_.contains("Location")) {
    // No response event is sent for this reply; its body is dropped and prepareRedirect() reports
    // it once the hop has ended.
    hopIsRedirect_ = true;
    return;
  }
  // Progress curl has not reported yet goes out before the response.
  curl_off_t uploaded = 0;
  if (hasBody_ && curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK) {
    reportSent(uploaded);
  }
  // A HEAD reply has no body that could be split, so it is delivered as an ordinary response
  // whatever its type.
  if (request_.method != "HEAD") {
    if (auto boundary = MixedReplaceSplitter::boundaryOf(hopHeaders_.get("Content-Type").value_or(""))) {
      // Returns without a response event, since each part sends its own.
      startParts(*boundary);
      return;
    }
  }
  responseDelivered_ = true;
  if (events_.response) events_.response(HttpResponse{hopStatus_, hopHeaders_, {}});
}

void CurlTransfer::startParts(const std::string& boundary) {
  MixedReplaceSplitter::Events parts;
  // Each part is a response of its own: the reply's fields with the part's
  // fields in place of those of the same name.
  parts.part = [this](const HttpHeaders& partHeaders) {
    HttpHeaders headers = hopHeaders_;
    // The length of the whole reply does not apply to a single part; a part that states its own
    // length sets it again below.
    headers.remove("Content-Length");
    for (const auto& [name, value] : partHeaders) headers.set(name, value);
    responseDelivered_ = true;
    if (events_.response) events_.response(HttpResponse{hopStatus_, headers, {}});
  };
  parts.data = [this](std::string_view bytes) {
    if (events_.data) events_.data(bytes);
  };
  splitter_ = std::make_unique<MixedReplaceSplitter>(boundary, std::move(parts));
}

void CurlTransfer::reportSent(int64_t total) {
  // Progress is reported repeatedly with the same total. Letting just a larger one through keeps a
  // stalled upload from renewing the idle clock.
  if (!hasBody_ || total <= lastSent_) return;
  lastSent_ = total;
  touch();
  if (events_.sent) events_.sent(total, bodySize_);
}

// True means that the same easy handle is configured for another hop and has to be started again;
// false means that the transfer is over and done() has been reported.
bool CurlTransfer::hopEnded(CURLcode code) {
  if (done_) return false;
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
    // The text curl wrote for this hop is preferred, and the general description of the code is
    // used when there is none.
    finish(makeUrlError(urlErrorCodeFor(code, osErrno), errorText_[0] ? errorText_ : curl_easy_strerror(code)));
    return false;
  }
  if (hopIsRedirect_) return prepareRedirect();
  // Finished before the test below, so that any part reported at this point counts as a delivered
  // response and comes before done().
  if (splitter_) splitter_->finish();
  if (!responseDelivered_) {  // no header block was seen (HTTP/0.9 style), or a multipart reply without parts
    long status = hopStatus_;
    // Without a parsed status line the code is taken from curl.
    if (status == 0) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    responseDelivered_ = true;
    if (events_.response) events_.response(HttpResponse{status, hopHeaders_, {}});
  }
  finish(nullptr);
  return false;
}

bool CurlTransfer::prepareRedirect() {
  // The count starts at 0 and grows with each hop, so 16 redirects are followed and the 17th
  // fails.
  if (redirects_ >= kMaxRedirects) {
    finish(makeUrlError(kURLErrorHTTPTooManyRedirects));
    return false;
  }
  auto next = resolveLocation(hopUrl_, hopHeaders_.get("Location").value_or(""));
  if (!next) {
    finish(makeUrlError(kURLErrorUnsupportedURL, "bad redirect location"));
    return false;
  }
  auto from = parseUrl(hopUrl_);
  auto to = parseUrl(*next);
  // A change of scheme, host or port, or a URL that cannot be parsed, removes the caller's
  // credentials. They are erased from the request itself, so a later redirect back to the first
  // host does not send them again.
  if (!from || !to || from->scheme != to->scheme || from->host != to->host || from->port != to->port) {
    eraseHeaders(request_.headers, "Authorization");
    eraseHeaders(request_.headers, "Cookie");
  }
  // After 303 every method but HEAD becomes GET; after 301 or 302 only POST does. A PUT answered
  // with 302, or anything answered with 307 or 308, is repeated with its method and body.
  bool toGet = (hopStatus_ == 303 && request_.method != "HEAD") ||
               ((hopStatus_ == 301 || hopStatus_ == 302) && request_.method == "POST");
  if (toGet) {
    request_.method = "GET";
    request_.body.clear();
    request_.bodyFile.clear();
    // These fields describe a body that is no longer sent.
    eraseHeaders(request_.headers, "Content-Type");
    eraseHeaders(request_.headers, "Content-Length");
  }
  // Sent before configureHop() clears the status and headers of this hop.
  if (events_.redirect) events_.redirect(HttpResponse{hopStatus_, hopHeaders_, {}}, *next);
  ++redirects_;
  hopUrl_ = *next;
  return configureHop();
}

void CurlTransfer::fail(const ErrorPtr& error) { finish(error); }

void CurlTransfer::finish(const ErrorPtr& error) {
  if (done_) return;
  // Set before the event, so a fail() made from within the handler returns at once and done() is
  // reported at most once.
  done_ = true;
  closeBodyFile();
  if (events_.done) events_.done(error);
}

int64_t CurlTransfer::idleRemainingMs(SteadyTime now) const {
  if (paused_) return idleTimeout_.count();  // waiting on our own consumer
  auto idle = std::chrono::duration_cast<Ms>(now - lastActivity_);
  // With a limit of 30000 ms and 12000 ms of silence, 18000 remain; zero or less makes the
  // driver's step() time the transfer out.
  return idleTimeout_.count() - idle.count();
}

}  // namespace fnd::detail
