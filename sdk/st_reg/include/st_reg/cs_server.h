// The connection-server address list of one login: every host name of the SIP
// domain is looked up at once; the addresses that come back form one list in
// random order, walked one current address at a time and cyclically.
//
// Every list carries a tag, unique in the process. Lookup answers reach the
// list through the registration machine's queue, so an answer of a list that
// was replaced may still arrive after its successor started: the answer
// carries its list's tag and `accepts` tells the machine to drop it.
//
// All operations run on the registration machine's thread; the list has no
// lock. The lookup callback runs on the lookup's own thread and must only post.
// Log category "KCL".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "knet/dns.h"

namespace st_reg {

class CsServer {
 public:
  // One lookup's answer: (the tag of the list that asked, code, C record).
  using Callback = std::function<void(uint32_t tag, knet_dns_event_code code, const void* record)>;
  // Starts the lookup of one host name; the callback is called at most once.
  // Releasing the returned object ends a lookup that has not answered.
  using Lookup = std::shared_ptr<void>;
  using LookupFactory = std::function<Lookup(const std::string& host, knet::dns::resolver::callback_type callback)>;
  // (address text, host name under which it was found)
  using Entry = std::pair<std::string, std::string>;

  // `seed` feeds the shuffle; the default factory uses knet::dns::resolver.
  explicit CsServer(uint32_t seed = std::random_device{}(), LookupFactory factory = {});
  virtual ~CsServer();
  CsServer(const CsServer&) = delete;
  CsServer& operator=(const CsServer&) = delete;

  uint32_t tag() const { return tag_; }
  bool accepts(uint32_t answer_tag) const { return answer_tag == tag_; }

  // Releases earlier lookups, empties the list and starts one lookup per host
  // name (runs of other characters than comma and blank). Returns the number
  // of answers to wait for: 0 (no name, or no lookup could start) means no
  // answer will ever come and the login has no address.
  size_t ResolveDomainAsync(const std::string& hosts, Callback callback);

  // One lookup's addresses: appended, then the whole list is reshuffled and
  // its first position becomes current. True when this was the last answer.
  bool AddDomainInfo(const knet::dns::host_info& info);
  // One failed lookup: counted only. True when this was the last answer.
  bool AddDomainInfo(const knet::dns::error_info& info);

  // Moves the current address on; after the last it wraps to the first and
  // clears `list_ready`.
  void TryNextIp();
  // False, leaving `out` unchanged, when there is no current address.
  bool GetCurrentIp(Entry& out) const;
  // The name of a local address: always "unknown".
  static bool GetAddressName(const std::string& address, std::string& name);

  bool list_ready() const { return ready_; }
  size_t size() const { return ip_map_.size(); }
  size_t lookups() const { return lookups_.size(); }
  // Position k of the list (k < size()).
  const Entry& at(uint32_t k) const { return ip_map_.at(k); }

 private:
  uint32_t tag_;
  std::mt19937 rng_;
  LookupFactory factory_;
  std::map<uint32_t, Entry> ip_map_;
  std::map<uint32_t, Entry>::const_iterator current_;
  bool has_current_ = false;
  bool ready_ = false;
  std::vector<Lookup> lookups_;
  uint32_t answers_ = 0;
};

}  // namespace st_reg
