// Header lists, the blocking HTTP transfer, the process-wide TLS trust file and
// the IPv4 name lookup.
#include "fnd/http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include "curl_driver.h"
#include "http_url.h"

namespace fnd {

namespace {

// Guards the path behind caFileSetting(); setCAFile() and caFile() both hold it while they touch
// the path.
std::mutex gSettingsMutex;
// Never destroyed: a queue's worker still downloading when the process ends
// (a service released without waiting for it) may start a transfer after
// the statics are gone.
std::filesystem::path& caFileSetting() {
  static auto* path = new std::filesystem::path;
  return *path;
}

}  // namespace

// ---- HttpHeaders ----

HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries) : entries_(entries) {}

void HttpHeaders::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

// Leaves exactly one field of that name. The first match keeps its place and its spelling and
// takes the new value; later matches are erased.
void HttpHeaders::set(std::string_view name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return detail::equalsIgnoringCase(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  size_t keep = static_cast<size_t>(first - entries_.begin());
  // Runs from the back so that an erase doesn't shift entries still to be checked. With A, B, a
  // and set("a", x), keep is 0, i takes 2 and then 1, and only index 2 goes.
  for (size_t i = entries_.size(); i-- > keep + 1;) {
    if (detail::equalsIgnoringCase(entries_[i].first, name)) entries_.erase(entries_.begin() + static_cast<long>(i));
  }
}

size_t HttpHeaders::remove(std::string_view name) {
  return std::erase_if(entries_, [&](const Entry& e) { return detail::equalsIgnoringCase(e.first, name); });
}

// Gives the first match only; fields that may repeat need getAll(), which keeps their order.
std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (detail::equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::getAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : entries_) {
    if (detail::equalsIgnoringCase(n, name)) values.push_back(v);
  }
  return values;
}

// ---- Http ----

void Http::setCAFile(std::filesystem::path path) {
  std::lock_guard lock(gSettingsMutex);
  caFileSetting() = std::move(path);
}

// Returns a copy made under the lock, so a later setCAFile() can't change what the caller holds.
std::filesystem::path Http::caFile() {
  std::lock_guard lock(gSettingsMutex);
  return caFileSetting();
}

// ---- blocking calls ----

HttpResult sendSynchronous(const HttpRequest& request) {
  // The callbacks below refer to these locals, so the function must not return before done() has
  // set finished.
  HttpResult result;
  bool finished = false;
  detail::CurlTransfer::Events events;
  // Runs once per part for a multipart/x-mixed-replace reply: status and headers are then the last
  // part's, while the body collects the data of all parts.
  events.response = [&](const HttpResponse& response) {
    result.status = response.status;
    result.headers = response.headers;
  };
  events.data = [&](std::string_view chunk) { result.body.append(chunk); };
  events.done = [&](const ErrorPtr& error) {
    result.error = error;
    finished = true;
  };
  // The driver is stepped on the calling thread, which is where the callbacks run, so result and
  // finished need no lock.
  detail::CurlDriver driver;
  driver.add(std::make_shared<detail::CurlTransfer>(request, std::move(events)));
  while (!finished) driver.step(Ms(1000));
  return result;
}

std::optional<std::string> resolveIPv4(const std::string& host) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Asking for one socket type avoids getting the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<std::string> address;
  // Stops at the first address that converts to text. The list head stays in found, because
  // freeaddrinfo() needs it.
  for (addrinfo* ai = found; ai && !address; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = std::string(text);
  }
  freeaddrinfo(found);
  return address;
}

}  // namespace fnd
