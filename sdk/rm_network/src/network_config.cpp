/*
 * Picks the relay address and port to try next and moves on when a pair fails. get_relay_address
 * loads the port list on first use, resolves the host when needed and returns the front address
 * with the current port. rotate_relay_address steps through the ports of that address and then
 * drops it, while save_relay_port stores a port that a later initialisation starts from. All of
 * this state is guarded by lock_. get_relay_address calls two other locking methods while holding
 * it, so the mutex has to allow the same thread to lock it again.
 */
#include "rm_network/network_config.h"
#include "common.h"

#include <cstdlib>
#include <mutex>

#include "fnd/clock.h"
#include "kcl/log.h"
#include "kcl/settings.h"
#include "knet/dns.h"

namespace rm_network {
namespace {

constexpr const char* kInitFn = "void rm_network::network_config::init_port_rotation()";
constexpr const char* kIpsFn = "void rm_network::network_config::get_ip_addresses(const kcl::string&)";
constexpr const char* kGetFn =
    "void rm_network::network_config::get_relay_address(kcl::string, kcl::string&, short unsigned int&)";
constexpr const char* kRotateFn =
    "void rm_network::network_config::rotate_relay_address(const kcl::string&, const short unsigned int&)";
constexpr const char* kSaveFn = "void rm_network::network_config::save_relay_port(short unsigned int)";

// An empty optional means that the lookup failed, which is different from a success with no
// addresses: only a success sets the resolution time.
std::optional<std::vector<std::string>> dns_lookup(const std::string& host, int ms) {
  knet::dns::synch_resolver resolver(host, ms);
  auto info = resolver.host();
  if (!info) return std::nullopt;
  return info->addresses;
}

}  // namespace

network_config& network_config::instance() {
  // Created on first use and never deleted, so it can still be used while other static objects are
  // being destroyed at exit.
  static auto* config = new network_config();
  return *config;
}

network_config::network_config() : lookup_(dns_lookup) {}
network_config::network_config(lookup_fn lookup) : lookup_(std::move(lookup)) {}

void network_config::set_lookup(lookup_fn lookup) {
  hold h(lock_);
  lookup_ = std::move(lookup);
}

// Forgets everything learned but keeps the lookup function. With initialised_ false, the next
// get_relay_address reads the settings again.
void network_config::reset() {
  hold h(lock_);
  initialised_ = false;
  relay_ports_.clear();
  port_index_ = 0;
  saved_port_ = 0;
  active_ips_.clear();
  failed_.clear();
  last_resolution_ = 0;
}

uint32_t network_config::now_ms() {
  // Wall clock in milliseconds, kept in 32 bits; differences are unsigned.
  const double ms = fnd::Clock::secondsSince1970() * 1000.0;
  // Goes through 64 bits because converting a double that does not fit straight to uint32_t is
  // undefined. The value wraps about every 49.7 days; a difference across the wrap still holds: 5
  // - 4294967290 gives 11.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

// Splits on commas and blanks, keeping order and duplicates. "443, 80x,abc,70000" gives 443 and
// 80: reading stops at the x, abc reads as 0, and 70000 is out of range.
std::vector<uint16_t> network_config::parse_ports(const std::string& text) {
  std::vector<uint16_t> ports;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != ',' && text[end] != ' ') ++end;
    if (end == i) break;
    // A decimal number from the token's start; anything else reads 0.
    uint32_t value = 0;
    // The check on value stops the loop before it can overflow: the largest result is 65535 * 10 +
    // 9 = 655359, which is then rejected below.
    for (size_t k = i; k < end && text[k] >= '0' && text[k] <= '9' && value <= 65535; ++k) {
      value = value * 10 + static_cast<uint32_t>(text[k] - '0');
    }
    if (value != 0 && value <= 65535) ports.push_back(static_cast<uint16_t>(value));
    i = end;
  }
  return ports;
}

void network_config::init_port_rotation() {
  hold h(lock_);
  kcl::settings::section section;
  kcl::settings::open_section(section, "CallService");
  int start_port = 443;
  kcl::settings::read_int(section, "CsTurnPort", start_port, 443);
  kcl::string text;
  kcl::settings::read_string(section, "CsTurnPortStr", text, nullptr);
  kcl::settings::close_section(section);

  relay_ports_ = parse_ports(text);
  // A text without a single usable port falls back to the default list, so
  // that there is always a port to give.
  if (relay_ports_.empty()) relay_ports_ = parse_ports(kDefaultPorts);
  for (uint16_t p : relay_ports_) kcl_log_info(kCategory, kInitFn, "Added relay port=%d", p);

  port_index_ = 0;
  // Begins at the configured port if it is in the list. Otherwise the index stays 0 and
  // saved_port_ is left alone, so a later save_relay_port with a different port writes it.
  for (uint32_t i = 0; i < relay_ports_.size(); ++i) {
    if (static_cast<int>(relay_ports_[i]) == start_port) {
      port_index_ = i;
      saved_port_ = relay_ports_[i];
      break;
    }
  }
}

void network_config::get_ip_addresses(const kcl::string& host) {
  hold h(lock_);
  const uint32_t now = now_ms();
  if (!active_ips_.empty() && now - last_resolution_ <= kCacheMs) {
    kcl_log_info(kCategory, kIpsFn, "Using cached ip address %s", active_ips_.front().c_str());
    return;
  }
  kcl_log_info(kCategory, kIpsFn, "Resolving %s", host.c_str());
  // Failures older than kFailedMs are forgotten before the lookup, so those addresses may be taken
  // up again from its result.
  for (auto it = failed_.begin(); it != failed_.end();) {
    it = now - it->second > kFailedMs ? failed_.erase(it) : std::next(it);
  }
  std::optional<std::vector<std::string>> result;
  if (lookup_) result = lookup_(host, kLookupMs);
  if (result) {
    for (const auto& address : *result) {
      if (failed_.count(address) == 0) active_ips_.push_back(address);
    }
  }
  // A failed lookup stores 0 instead of the current time, so it does not pass for a fresh
  // resolution.
  last_resolution_ = result ? now : 0;
}

void network_config::get_relay_address(kcl::string host, kcl::string& address, unsigned short& port) {
  hold h(lock_);
  if (!initialised_) {
    init_port_rotation();
    initialised_ = true;
  }
  get_ip_addresses(host);
  port = relay_ports_[port_index_];
  // With no usable address the host name itself is returned, so the caller always gets something
  // to connect to.
  if (active_ips_.empty()) {
    kcl_log_info(kCategory, kGetFn, "iplist empty");
    address = host;
  } else {
    address = active_ips_.front();
  }
  kcl_log_info(kCategory, kGetFn, "ip=%s, port=%d", address.c_str(), port);
}

void network_config::rotate_relay_address(const kcl::string& address, const unsigned short& port) {
  hold h(lock_);
  if (active_ips_.empty()) {
    kcl_log_info(kCategory, kRotateFn, "active ip list is empty");
    return;
  }
  // Only the pair now in use can be rotated. If two callers report the same failure, the first
  // moves on and the second no longer matches, so no port is skipped.
  if (relay_ports_.empty() || port != relay_ports_[port_index_] || address != active_ips_.front()) return;
  // With ports 443 and 80 and addresses A and B, the order is A:443, A:80, B:443. Once the last
  // address is dropped, the next get_relay_address resolves again.
  ++port_index_;
  if (port_index_ < relay_ports_.size()) {
    kcl_log_info(kCategory, kRotateFn, "index=%d, ip=%s, port=%d", static_cast<int>(port_index_),
                 active_ips_.front().c_str(), relay_ports_[port_index_]);
    return;
  }
  failed_.emplace(address, now_ms());  // an address already there keeps its time
  active_ips_.pop_front();
  port_index_ = 0;
  kcl_log_info(kCategory, kRotateFn, "index=%d, ip=%s, port=%d", 0,
               active_ips_.empty() ? "NIL" : active_ips_.front().c_str(), relay_ports_[0]);
}

void network_config::save_relay_port(unsigned short port) {
  hold h(lock_);
  // Avoids writing the settings when the port is already the stored one.
  if (port == saved_port_) return;
  kcl_log_info(kCategory, kSaveFn, "old registry port=%d; new registry port=%d", saved_port_, port);
  saved_port_ = port;
  kcl::settings::section section;
  kcl::settings::open_section(section, "CallService");
  kcl::settings::write_int(section, "CsTurnPort", port);
  kcl::settings::close_section(section);
}

// This and the getters below return copies made under the lock, so the caller's value does not
// change with later rotations.
std::vector<uint16_t> network_config::relay_ports() const {
  hold h(lock_);
  return relay_ports_;
}
uint32_t network_config::port_index() const {
  hold h(lock_);
  return port_index_;
}
uint16_t network_config::saved_port() const {
  hold h(lock_);
  return saved_port_;
}
std::deque<std::string> network_config::active_ips() const {
  hold h(lock_);
  return active_ips_;
}
bool network_config::is_failed(const std::string& address) const {
  hold h(lock_);
  // Old entries are removed only when get_ip_addresses does a lookup, so an address can still
  // count as failed here after kFailedMs has passed.
  return failed_.count(address) != 0;
}

}  // namespace rm_network
