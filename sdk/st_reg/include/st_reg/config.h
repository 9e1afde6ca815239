// What the registration service is built over, for C++ callers: the
// signalling interface, the NAT pinhole detection and the server lookup,
// each replaceable (tests script them), and the creation over them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kcl/sf/service.h"
#include "st_reg/cs_server.h"
#include "st_reg/st_reg.h"

namespace st_reg {

class signalling;

// Measures how long the NAT keeps an idle mapping open. Releasing the
// detector ends a detection still running.
class pinhole_detector {
 public:
  virtual ~pinhole_detector() = default;
};

struct pinhole_request {
  uint16_t port = 0;           // the registered server port
  std::string local_address;
  uint32_t minimum = 0;        // seconds
  uint32_t maximum = 0;
  uint32_t step = 60;
  bool tcp = true;
  std::string server;          // "CsPinholeServer"
};

// The result arrives once, on any thread: (seconds, success).
using pinhole_result_fn = std::function<void(uint32_t seconds, bool success)>;
using pinhole_factory =
    std::function<std::unique_ptr<pinhole_detector>(const pinhole_request& request, pinhole_result_fn result)>;

// What the service is built over; the defaults are the real ones.
struct config {
  signalling* protocol = nullptr;   // null: c_signalling()
  pinhole_factory make_detector;    // empty: the connection engine's STUN client
  uint32_t seed = 0;                // 0: a random seed for the server-list shuffle
  CsServer::LookupFactory make_lookup;  // empty: knet::dns::resolver
};

// st_reg_create with a configuration (tests script signalling and detection).
tag_service_handle* create(const tag_st_reg_create_info& info, const config& cfg);

// The connection engine's pinhole detection.
std::unique_ptr<pinhole_detector> make_stun_pinhole_detector(const pinhole_request& request, pinhole_result_fn result);

}  // namespace st_reg
