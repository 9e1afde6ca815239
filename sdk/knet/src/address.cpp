// Address helpers: dotted text, the device's interface address and host-name
// resolution through the thread-safe system resolver.
#include "knet/socket.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>

namespace knet::socket {
namespace {

// Converts IPv4 addresses between dotted text and host-byte-order numbers, picks an interface
// address of the device and resolves host names. GetHostByName uses the function installed in one
// process-wide slot, or getaddrinfo when the slot is empty. The slot's mutex guards only the
// stored function and is not held during a lookup, so lookups on several threads do not wait for
// each other.
struct ResolverSlot {
  std::mutex mutex;
  HostResolver resolver;
};

ResolverSlot& resolverSlot() {
  static ResolverSlot slot;
  return slot;
}

// getaddrinfo is reentrant (gethostbyname shares one static buffer between
// threads, and lookups run on several threads at once).
std::optional<HostEntry> systemResolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  HostEntry entry;
  entry.name = list->ai_canonname ? list->ai_canonname : name;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    uint32_t ip = ::ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    bool seen = false;
    for (uint32_t a : entry.addresses) seen = seen || a == ip;
    if (!seen) entry.addresses.push_back(ip);
  }
  ::freeaddrinfo(list);
  return entry;
}

}  // namespace

int StringToNetAddr(const char* text, NetAddr& out) {
  out = NetAddr{};
  in_addr a{};
  // The short form "127.1" gives 0x7F000001. On failure out is already cleared, so no old address
  // survives.
  if (!text || ::inet_aton(text, &a) == 0) return 1;
  out.ip = ::ntohl(a.s_addr);
  return 0;
}

int NetAddrToString(const NetAddr& addr, char* buffer, int size) {
  if (!buffer || size <= 0) return 1;
  int n = std::snprintf(buffer, static_cast<size_t>(size), "%u.%u.%u.%u", addr.ip >> 24, (addr.ip >> 16) & 0xFF,
                        (addr.ip >> 8) & 0xFF, addr.ip & 0xFF);
  return n < 0 || n >= size ? 1 : 0;
}

std::string NetAddrToString(const NetAddr& addr) {
  char buffer[16] = {};
  NetAddrToString(addr, buffer, sizeof buffer);
  return buffer;
}

std::string GetLocalIPAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "0.0.0.0";
  std::string found = "0.0.0.0";
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    NetAddr a;
    a.ip = ::ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    found = NetAddrToString(a);
    break;
  }
  ::freeifaddrs(list);
  return found;
}

std::optional<HostEntry> GetHostByName(const std::string& name) {
  HostResolver injected;
  {
    auto& slot = resolverSlot();
    std::lock_guard lock(slot.mutex);
    // Copied so that the call runs unlocked; a replaced resolver may therefore still be running
    // after SetHostResolver returns.
    injected = slot.resolver;
  }
  return injected ? injected(name) : systemResolve(name);
}

HostResolver SetHostResolver(HostResolver resolver) {
  auto& slot = resolverSlot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.resolver, resolver);
  return resolver;
}

}  // namespace knet::socket
