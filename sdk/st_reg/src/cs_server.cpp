/*
 * Builds and walks the shuffled address list that a set of host names resolves to.
 * ResolveDomainAsync resets the state and starts the lookups; their answers leave through the
 * callback with the list's tag, and the caller brings them back through the two AddDomainInfo
 * overloads, which count them against the lookups started. GetCurrentIp then reads the current
 * address and TryNextIp moves it. The map's keys run from 0 without gaps, and current_ points at
 * an entry only while has_current_ is true, so code that rebuilds the map must reset both.
 */
#include "st_reg/cs_server.h"

#include <atomic>
#include <numeric>

#include "kcl/log.h"
#include "kcl/text.h"

namespace st_reg {

namespace {

constexpr const char* kCsCategory = "KCL";

// The atomic counter gives different tags to lists built at the same time on different threads;
// the first tag is 1.
uint32_t next_tag() {
  static std::atomic<uint32_t> counter{0};
  return ++counter;
}

CsServer::Lookup dns_lookup(const std::string& host, knet::dns::resolver::callback_type callback) {
  // The shared_ptr<void> made from this keeps the resolver's own deleter, so dropping the Lookup
  // still destroys the resolver properly.
  return std::make_shared<knet::dns::resolver>(std::move(callback), host);
}

}  // namespace

CsServer::CsServer(uint32_t seed, LookupFactory factory)
    : tag_(next_tag()), rng_(seed), factory_(factory ? std::move(factory) : LookupFactory(dns_lookup)) {
  current_ = ip_map_.end();
}

CsServer::~CsServer() {
  // Lookups first: a lookup still running must not answer into a dying list.
  lookups_.clear();
}

size_t CsServer::ResolveDomainAsync(const std::string& hosts, Callback callback) {
  kcl_log_info(kCsCategory, "void CsServer::ResolveDomainAsync(const kcl::string&, Callback)", "enter");
  lookups_.clear();
  ip_map_.clear();
  current_ = ip_map_.end();
  has_current_ = false;
  ready_ = false;
  answers_ = 0;

  std::string name;
  int pos = 0;
  while (pos >= 0 && static_cast<size_t>(pos) < hosts.size()) {
    pos = kcl::next_token(name, hosts, pos, ", ");
    if (pos < 0 || name.empty()) break;
    const uint32_t list_tag = tag_;
    // Captures the tag by value and not `this`, because the answer arrives on the lookup's thread
    // and must not touch the list's members.
    auto bound = [callback, list_tag](knet_dns_event_code code, const void* record) {
      callback(list_tag, code, record);
    };
    try {
      lookups_.push_back(factory_(name, std::move(bound)));
    } catch (const std::exception& e) {
      // A lookup that cannot start counts as answered with an error, so the
      // registration is not left waiting for an answer that never comes.
      kcl_log_error(kCsCategory, "void CsServer::ResolveDomainAsync(const kcl::string&, Callback)",
                    "lookup of [%s] not started: %s", name.c_str(), e.what());
      // The null entry keeps lookups_.size() equal to the number of names. With three names of
      // which one cannot start, size is 3 and answers_ is 1, so 2 is returned and the second real
      // answer is the last.
      lookups_.push_back(nullptr);
      ++answers_;
    }
  }
  return lookups_.size() - answers_;
}

bool CsServer::AddDomainInfo(const knet::dns::host_info& info) {
  std::vector<Entry> all;
  all.reserve(ip_map_.size() + info.addresses.size());
  for (auto& [pos, entry] : ip_map_) all.push_back(entry);
  for (const auto& address : info.addresses) all.emplace_back(address, info.name);
  ++answers_;

  std::vector<uint32_t> order(all.size());
  std::iota(order.begin(), order.end(), 0u);
  // A Fisher-Yates shuffle of positions: step i swaps with a random position from 0 to i, so an
  // entry may also stay where it is.
  for (size_t i = 1; i < order.size(); ++i) {
    const size_t j = rng_() % (i + 1);
    std::swap(order[i], order[j]);
  }
  ip_map_.clear();
  for (uint32_t k = 0; k < order.size(); ++k) {
    const Entry& entry = all[order[k]];
    ip_map_.emplace(k, entry);
    kcl_log_info(kCsCategory, "bool CsServer::AddDomainInfo(const knet::dns::host_info&)",
                 "domain=%s, resolvedIp=%s, idx=%u", entry.second.c_str(), entry.first.c_str(), k);
  }
  // Clearing the map invalidated the old iterator, so the walk restarts even if an address was in
  // use.
  current_ = ip_map_.end();
  has_current_ = false;
  if (!ip_map_.empty()) {
    ready_ = true;
    current_ = ip_map_.begin();
    has_current_ = true;
  }
  if (answers_ >= lookups_.size()) {
    lookups_.clear();
    return true;
  }
  return false;
}

bool CsServer::AddDomainInfo(const knet::dns::error_info& info) {
  kcl_log_info(kCsCategory, "bool CsServer::AddDomainInfo(const knet::dns::error_info&)",
               "error: domain=[%s], error=[%d]", info.name.c_str(), info.error);
  // The map and the current address stay untouched, so addresses found under other names remain
  // usable.
  ++answers_;
  return answers_ >= lookups_.size();
}

void CsServer::TryNextIp() {
  kcl_log_info(kCsCategory, "void CsServer::TryNextIp()", "%s", "KCsConfig::TryNextIp");
  if (ip_map_.empty()) {
    kcl_log_error(kCsCategory, "void CsServer::TryNextIp()", "CsServer::TryNextIp failed m_tIpMap empty");
    return;
  }
  // With three addresses, two calls move to positions 1 and 2; the third reaches the end, returns
  // to 0 and clears ready_. With a single address, the first call already wraps.
  if (has_current_) ++current_;
  if (!has_current_ || current_ == ip_map_.end()) {
    ready_ = false;
    current_ = ip_map_.begin();
    has_current_ = true;
  }
}

bool CsServer::GetCurrentIp(Entry& out) const {
  if (ip_map_.empty() || !has_current_) return false;
  out = current_->second;
  return true;
}

bool CsServer::GetAddressName(const std::string&, std::string& name) {
  name = "unknown";
  return true;
}

}  // namespace st_reg
