// The process-wide rotation over the media relay's addresses and ports: which
// resolved address and which port every stream's relay allocation uses next,
// moved on by failed allocations and remembered across runs ("CsTurnPort").
//
// Log category "rm_network", information level. Every operation takes the one
// recursive lock; the lookup runs under it, so concurrent callers wait for it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kcl/sys/sync.h"
#include "kcl/types.h"

namespace rm_network {

class network_config {
 public:
  // Resolves a host name waiting at most `ms`; the addresses in the
  // resolver's order, or nothing when the lookup gave no result.
  using lookup_fn = std::function<std::optional<std::vector<std::string>>(const std::string& host, int ms)>;

  // The ports used when the settings give none.
  static constexpr const char* kDefaultPorts = "443,5050, 80";
  static constexpr uint32_t kCacheMs = 30000;          // a lookup's answer is reused this long
  static constexpr uint32_t kFailedMs = 1800000;       // an address out of ports is skipped this long
  static constexpr int kLookupMs = 5000;

  // The process's rotation (never destroyed).
  static network_config& instance();

  // A fresh rotation with the DNS service's bounded lookup (tests make their own).
  network_config();
  explicit network_config(lookup_fn lookup);
  network_config(const network_config&) = delete;
  network_config& operator=(const network_config&) = delete;

  // The address and port to allocate the relay at; the host name itself as
  // address when no resolved address is left ("iplist empty").
  void get_relay_address(kcl::string host, kcl::string& address, unsigned short& port);
  // The allocation at (address, port) failed: moves to the next port, or
  // past an address that has run out of ports. Ignored when (address, port)
  // is not the current choice (another stream has already moved on).
  void rotate_relay_address(const kcl::string& address, const unsigned short& port);
  // The allocation on `port` succeeded: writes "CsTurnPort" when it changed.
  void save_relay_port(unsigned short port);

  // Replaces the lookup (tests; the default is the DNS service).
  void set_lookup(lookup_fn lookup);
  // Back to the state at start: settings read again by the next
  // get_relay_address, no addresses, nothing failed (tests).
  void reset();

  // Observers for tests.
  std::vector<uint16_t> relay_ports() const;
  uint32_t port_index() const;
  uint16_t saved_port() const;
  std::deque<std::string> active_ips() const;
  bool is_failed(const std::string& address) const;

  // Internal steps of get_relay_address, under the lock.
  void init_port_rotation();
  void get_ip_addresses(const kcl::string& host);

  // Splits a port text at runs of ',' and ' '; a token that is no number or
  // reads 0 (or does not fit 16 bits) is skipped.
  static std::vector<uint16_t> parse_ports(const std::string& text);

 private:
  static uint32_t now_ms();

  mutable kcl::sys::mutex lock_{"network_config"};
  lookup_fn lookup_;
  bool initialised_ = false;
  std::vector<uint16_t> relay_ports_;
  uint32_t port_index_ = 0;
  uint16_t saved_port_ = 0;
  std::deque<std::string> active_ips_;
  std::map<std::string, uint32_t> failed_;
  uint32_t last_resolution_ = 0;
};

}  // namespace rm_network
