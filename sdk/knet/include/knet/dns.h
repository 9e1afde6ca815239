// Host-name lookups that never block their caller: one service per lookup,
// its C interface (knet/knet_dns.h), and two wrappers (asynchronous `resolver`, bounded
// `synch_resolver`).
//
// Each lookup is a service with two threads of its own: the machine thread,
// on which registered callbacks run, and a lookup thread that blocks in the
// system resolver and posts the answer back. Cancelling never interrupts the
// system resolver: a lookup released while it still resolves stays pending
// until its answer is in, and is destroyed by a later create or release.
// Log category and name: "knet_dns".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kcl/callback_list.h"
#include "kcl/sf/service.h"
#include "kcl/types.h"
#include "knet/knet_dns.h"

namespace knet::dns {

// A resolved name: the name asked for, its dotted addresses and aliases.
struct host_info {
  host_info() = default;
  explicit host_info(const tag_knet_dns_host_info& record);
  // The C view: pointers into this object, valid until it changes or dies.
  tag_knet_dns_host_info c_view();

  std::string name;
  std::vector<std::string> addresses;
  std::vector<std::string> aliases;

 private:
  std::vector<tag_pod_string> address_view_;
  std::vector<tag_pod_string> alias_view_;
};

struct error_info {
  error_info() = default;
  explicit error_info(const tag_knet_dns_error_info& record);
  std::string name;
  int32_t error = 0;
};

// One asynchronous lookup. The callback gets (code, record) once, on the
// lookup's machine thread; the record matches the code. Destroying the
// resolver cancels: the callback is removed first, so nothing is delivered
// afterwards; it returns without waiting for the system resolver. Must not be
// destroyed from inside its own callback.
class resolver {
 public:
  using callback_type = std::function<void(knet_dns_event_code code, const void* record)>;

  // Raises std::runtime_error "unable to create the service" or "unable to
  // register callback" (nothing survives a failed construction).
  resolver(callback_type callback, const std::string& host);
  ~resolver();
  resolver(const resolver&) = delete;
  resolver& operator=(const resolver&) = delete;

  tag_service_handle* service() const { return service_; }

 private:
  static void on_event(int code, void* data, void* context);

  callback_type callback_;
  tag_service_handle* service_ = nullptr;
  knet_dns_registration* registration_ = nullptr;
};

// A lookup that blocks its caller for up to `ms` milliseconds. Afterwards
// host() is set when the name was resolved, error() when the lookup failed,
// neither when the time ran out (the lookup is then cancelled). Never on a
// lookup's machine thread.
class synch_resolver {
 public:
  synch_resolver(const std::string& host, int ms);
  ~synch_resolver() = default;
  synch_resolver(const synch_resolver&) = delete;
  synch_resolver& operator=(const synch_resolver&) = delete;

  std::shared_ptr<host_info> host() const;
  std::shared_ptr<error_info> error() const;

 private:
  void on_event(knet_dns_event_code code, const void* record);

  mutable std::mutex mutex_;
  std::shared_ptr<host_info> host_;
  std::shared_ptr<error_info> error_;
};

// Number of released lookups still waiting for their resolver (tests).
size_t pending_lookups();

}  // namespace knet::dns
