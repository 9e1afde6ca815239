// The rm_network services and their C interface.
#include "rm_network/rm_network.h"
#include "common.h"

#include <cstdlib>
#include <new>

#include "fsm.h"
#include "kcl/log.h"
#include "rm_network/builder.h"

namespace rm_network {
namespace {

constexpr const char* kLogName = fsm::event::kLogName;

class service final : public kcl::sf::basic_service<system, fsm::machine> {
 public:
  // A thread flag of 0 would start no machine and leave every waiting call
  // waiting for ever: the machine always gets a thread of its own.
  explicit service(const tag_rm_network_create_info& info)
      : basic_service(info.thread_flag != 0 ? info.thread_flag : 1, 1, kCategory, kLogName) {
    // The system is installed before start(), so the machine's thread finds it in place from its
    // first event.
    install(std::make_unique<rm_network::system>(get_queue(), info));
    start();
  }
};

// The live rm_network service behind a handle; null (logged by the
// framework, or here for a service of another kind) otherwise.
service* service_of(tag_service_handle* handle) {
  // dynamic_cast turns a null service into null, so a dead handle and a service of another kind
  // look alike here. The second lookup tells them apart, and only the other kind is logged.
  auto* s = dynamic_cast<service*>(kcl::sf::service::from_handle(handle));
  if (handle != nullptr && s == nullptr && kcl::sf::service::from_handle(handle) != nullptr) {
    kcl_log_error(kCategory, kLogName, "the service is corrupted");
  }
  return s;
}

// Builds event E from the arguments and queues it for the service's machine. True means queued,
// not carried out; false means the handle is no rm_network service or the queue refused the event.
template <class E, class... A>
bool post(tag_service_handle* handle, A&&... args) {
  service* s = service_of(handle);
  if (!s) return false;
  return s->get_queue().post(E(std::forward<A>(args)...));
}

// Copies the text, since the event is handled after the caller's call has returned. The port keeps
// its low 16 bits: 70000 becomes 4464.
comp_info components_of(const tag_rm_network_peer_info& info) {
  comp_info out;
  out.text = std::string(kcl::to_view(info.text));
  out.port = static_cast<uint16_t>(info.port & 0xFFFF);
  if (info.params.count != 0 && info.params.entries != nullptr) out.params.import_list(info.params);
  return out;
}

}  // namespace

// The service owns the system, so the pointer is good only as long as the service is not released.
system* system_of(tag_service_handle* handle) {
  service* s = service_of(handle);
  return s ? s->system() : nullptr;
}

}  // namespace rm_network

using rm_network::service_of;
namespace ev = rm_network::fsm::event;

bool rm_network_get_version(tag_service_version* version) { return kcl::sf::get_version(version); }

// Makes one service for RTP and one for RTCP, joined by a single rtp_helper that answers to both
// handles. The returned block comes from malloc, so it goes back with free, not delete.
tag_rm_network_handles* rm_network_create(const tag_rm_network_create_info* info) {
  if (info == nullptr) return nullptr;
  using rm_network::kCategory;
  using rm_network::kLogName;
  tag_service_handle* rtp = nullptr;
  tag_service_handle* rtcp = nullptr;
  try {
    rtp = kcl::sf::create_service<rm_network::service>(kCategory, kLogName, *info);
    if (rtp) rtcp = kcl::sf::create_service<rm_network::service>(kCategory, kLogName, *info);
    if (rtp && rtcp) {
      auto* block = static_cast<tag_rm_network_handles*>(std::malloc(sizeof(tag_rm_network_handles)));
      // Thrown so that this failure takes the same way out as the others: logged below, then both
      // services released.
      if (block == nullptr) throw std::bad_alloc();
      auto helper = std::make_shared<rm_network::rtp_helper>(rtp, rtcp, rm_network::profile_from(info->profile));
      // The caller has no handles until this function returns, so no build request can reach a
      // system before its builder is attached.
      rm_network::system_of(rtp)->attach(helper, rm_network::ST_MEDIA_COMPONENT_RTP);
      rm_network::system_of(rtcp)->attach(helper, rm_network::ST_MEDIA_COMPONENT_RTCP);
      *block = tag_rm_network_handles{rtp, rtcp, 2};
      return block;
    }
  } catch (const std::exception& e) {
    kcl_log_error(kCategory, kLogName, "create failed: %s", e.what());
  } catch (...) {
    kcl_log_error(kCategory, kLogName, "create failed");
  }
  // Nothing survives a failed create.
  if (rtcp) kcl::sf::release_service(rtcp, kCategory, kLogName);
  if (rtp) kcl::sf::release_service(rtp, kCategory, kLogName);
  return nullptr;
}

bool rm_network_start(tag_service_handle* handle) { return rm_network::post<ev::start>(handle); }

bool rm_network_build_channel(tag_service_handle* handle, const tag_rm_network_peer_info* info, int timeout_ms) {
  // A missing record counts as a remote end with ICE; a record with no parameters counts as one
  // without. In rtp_helper a false flag forces a relay allocation.
  const bool remote_ice = info == nullptr || info->params.count != 0;
  return rm_network::post<ev::build_channel>(handle, timeout_ms, remote_ice);
}

bool rm_network_connect(tag_service_handle* handle, const tag_rm_network_peer_info* info, int timeout_ms) {
  if (info == nullptr) return false;
  return rm_network::post<ev::connect>(handle, timeout_ms, info->tag, rm_network::components_of(*info));
}

// Blocks until the machine has handled the change, so calling it on the service's own thread would
// wait for work that this same thread has to do.
bool rm_network_change_conn_mode(tag_service_handle* handle, int mode) {
  auto* s = service_of(handle);
  if (!s) return false;
  // Shared between the waiting caller and the queued event, so it lives until the later of the two
  // lets go.
  auto done = std::make_shared<kcl::sf::complete_event>();
  if (!s->get_queue().post(ev::change_conn_mode(done, mode))) return false;
  return s->await(*done);
}

// Media start and stop are connection modes 2 and 3, and they block just as
// rm_network_change_conn_mode does.
bool rm_network_start_media(tag_service_handle* handle) { return rm_network_change_conn_mode(handle, 2); }
bool rm_network_stop_media(tag_service_handle* handle) { return rm_network_change_conn_mode(handle, 3); }

// Sends on the caller's thread instead of through the queue. The length is handed on as an int,
// hence the upper limit. A null pointer is accepted only with length 0.
int rm_network_send(tag_service_handle* handle, const tag_pod_string* packet) {
  auto* s = service_of(handle);
  if (!s || packet == nullptr || (packet->chars == nullptr && packet->length != 0) || packet->length > 0x7FFFFFFF) {
    return -1;
  }
  // The shared pointer keeps the handler alive during the send, even if the machine replaces it
  // meanwhile.
  auto h = s->system()->current_handler();
  if (!h) return -1;
  return h->send(static_cast<int>(packet->length), packet->chars);
}

// Inside an owner callback a true result means only that the stop is queued, so the service may
// still be running when this returns.
bool rm_network_stop(tag_service_handle* handle) {
  auto* s = service_of(handle);
  if (!s) return false;
  if (rm_network::connection_handler::inside_owner_callback(s->system())) {
    // The machine's stop closes the connection, which waits for this very
    // callback to end: the stop is posted and runs once the callback returns.
    kcl_log_info(rm_network::kCategory, rm_network::kLogName, "%s", "stop from inside an owner callback posted");
    return s->get_queue().post(ev::stop(), true);
  }
  return kcl::sf::stop_service(handle, ev::stop());
}

rm_network_registration* rm_network_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                      void* context) {
  // The framework call takes handles of any service; this check limits it to rm_network ones.
  if (!service_of(handle)) return nullptr;
  return kcl::sf::register_c_callback(handle, fn, context);
}

bool rm_network_unregister_callback(tag_service_handle* handle, const rm_network_registration* registration) {
  if (!service_of(handle)) return false;
  return kcl::sf::unregister_c_callback(handle, registration);
}

// Unlike stop, a release from inside a callback is refused rather than postponed. The service
// stays live, and the caller has to release it again after the callback has returned.
bool rm_network_release(tag_service_handle* handle) {
  auto* s = service_of(handle);
  if (!s) return false;
  if (rm_network::connection_handler::inside_owner_callback(s->system())) {
    // The callback in progress still uses the connection the release frees.
    kcl_log_error(rm_network::kCategory, rm_network::kLogName, "%s",
                  "a service cannot be released from inside its own callbacks");
    return false;
  }
  return kcl::sf::release_service(handle, rm_network::kCategory, rm_network::kLogName);
}

// The way back from rtp_helper, often on the network thread and with the helper's lock held.
// Posting leaves the handling to the machine's thread, outside that lock.
bool rm_network_build_channel_ok(tag_service_handle* handle, const p2p::P2PCEChannelList& channels) {
  return rm_network::post<ev::build_channel_ok>(handle, channels);
}

bool rm_network_build_channel_fail(tag_service_handle* handle, int code, const std::string& reason) {
  return rm_network::post<ev::build_channel_fail>(handle, code, reason);
}
