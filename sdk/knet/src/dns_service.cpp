// The lookup service: lookup thread, states, C interface and the list of
// released lookups that still wait for their resolver.
#include "dns_service.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kcl/log.h"
#include "knet/socket.h"

namespace knet::dns {

// ---- system ----

system::system(kcl::smx::event_queue& queue, const tag_knet_dns_create_info& info)
    : kcl::sf::light_system(queue, kCategory, kLogName),
      host_(kcl::to_view(info.host)) {}

system::~system() {
  // Only reached without a running lookup (see release), but a lookup thread
  // that was never joined is joined here rather than left behind.
  lookup_.reset();
}

void system::start_lookup() {
  // Set before the thread exists, so that another thread checking it does not take a running
  // lookup for a finished one.
  lookup_held_.store(true);
  lookup_ = std::make_unique<kcl::sys::thread_functor>([this] { thread_proc(); });
}

// Called on the machine thread when the answer arrives, in either state. The flag falls only after
// the join, so a service seen as finished has no lookup thread left. lookup_done_ comes last and
// wakes knet_dns_wait, even when a stop has swallowed the answer.
void system::finish_lookup() {
  lookup_.reset();  // the thread has posted its answer: the join is short
  lookup_held_.store(false);
  lookup_done_.complete();
}

// The records point into e.host or e.error, so they must not be kept after notify returns.
void system::notify_result(const fsm::event::resolution_completed& e) {
  if (e.code == 0 && e.host) {
    tag_knet_dns_host_info record = e.host->c_view();
    notify(static_cast<int>(KNET_DNS_HOST_INFO), static_cast<void*>(&record));
  } else if (e.error) {
    tag_knet_dns_error_info record;
    record.host = kcl::to_pod(e.error->name);
    record.error = e.error->error;
    notify(static_cast<int>(KNET_DNS_ERROR_INFO), static_cast<void*>(&record));
  }
}

// Runs on the lookup thread and may block for long. It calls no callback itself: the answer goes
// through the event queue, and the machine's state at that time decides whether it is reported or
// absorbed.
void system::thread_proc() {
  auto entry = socket::GetHostByName(host_);
  if (entry) {
    auto info = std::make_shared<host_info>();
    info->name = host_;
    for (uint32_t ip : entry->addresses) {
      char text[512] = {};
      socket::NetAddrToString(socket::NetAddr{ip, 0}, text, sizeof text);
      info->addresses.emplace_back(text);
      kcl_log_debug(kCategory, kLogName, "Added %s for hostname %s", text, host_.c_str());
    }
    // Only logged: an entry without addresses is still posted with code 0 and reported as a host
    // with an empty list.
    if (entry->addresses.empty()) kcl_log_error(kCategory, kLogName, "%s", "h_addr_list empty");
    info->aliases = entry->aliases;
    queue().post(fsm::event::resolution_completed(0, std::move(info), nullptr));
  } else {
    auto error = std::make_shared<error_info>();
    error->name = host_;
    queue().post(fsm::event::resolution_completed(1, nullptr, std::move(error)));
  }
}

// ---- states ----

namespace fsm {

resolve::resolve(system* s, const event::start& e) : trace(kCategory, kLogName, "resolve", s, e) {
  s->start_lookup();
  e.completion->complete();
}

void resolve::on_event(system* s, const event::resolution_completed& e) {
  // Callbacks run before the lookup is marked done; in the other order knet_dns_wait could return
  // before synch_resolver has its result.
  s->notify_result(e);
  s->finish_lookup();
}

final_state::final_state(system* s, const event::stop& e) : trace(kCategory, kLogName, "final", s, e) {
  // With no lookup held (not started, or already answered) the system completes at once; otherwise
  // that waits for resolution_completed. The stop event itself completes in both cases, so the
  // stopping thread is not tied to the system resolver.
  if (!s->holds_lookup()) s->complete();
  e.completion->complete();
}

void final_state::on_event(system* s, const event::resolution_completed&) {
  // A cancelled lookup's answer: absorbed without a callback.
  s->finish_lookup();
  s->complete();
}

}  // namespace fsm

service::service(const tag_knet_dns_create_info& info)
    : kcl::sf::basic_service<knet::dns::system, knet::dns::machine>(info.thread_flag, info.major, kCategory,
                                                                     kLogName) {
  install(std::make_unique<knet::dns::system>(get_queue(), info));
  start();
}

// ---- released lookups whose resolver still runs ----

namespace {

struct Pending {
  std::mutex mutex;
  std::vector<std::unique_ptr<service>> services;
};

// Never destroyed: a lookup still blocked in the resolver at process exit
// must not be joined by a static destructor.
Pending& pending() {
  static Pending* p = new Pending;
  return *p;
}

void sweep() {
  std::vector<std::unique_ptr<service>> done;
  {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    // Lookups still held move to the front in their old order, and the rest are taken out: from
    // held, finished, held, two stay and one is destroyed.
    auto it = std::stable_partition(p.services.begin(), p.services.end(),
                                    [](const std::unique_ptr<service>& s) { return s->system()->holds_lookup(); });
    std::move(it, p.services.end(), std::back_inserter(done));
    p.services.erase(it, p.services.end());
  }
  // Destroyed outside the lock: destruction joins the machine thread.
}

service* live(tag_service_handle* handle) { return static_cast<service*>(kcl::sf::service::from_handle(handle)); }

}  // namespace

size_t pending_lookups() {
  auto& p = pending();
  std::lock_guard lock(p.mutex);
  return p.services.size();
}

}  // namespace knet::dns

using knet::dns::kCategory;
using knet::dns::kLogName;

void knet_dns_get_version(tag_service_version* version) { kcl::sf::get_version(version); }

tag_service_handle* knet_dns_create(const tag_knet_dns_create_info* info) {
  knet::dns::sweep();
  if (!info) return nullptr;
  return kcl::sf::create_service<knet::dns::service>(kCategory, kLogName, *info);
}

void knet_dns_release(tag_service_handle* handle) {
  if (handle) {
    auto* s = knet::dns::live(handle);
    // Destroying a service that holds a lookup would join a thread blocked in the system resolver,
    // so ownership passes to the pending list instead. The caller must drop the handle either way,
    // since a later sweep destroys the service.
    if (s && s->system()->holds_lookup() && !s->machine_object()->is_processing_on_current_thread()) {
      kcl_log_info(kCategory, kLogName, "%s", "releasing service");
      auto& p = knet::dns::pending();
      std::lock_guard lock(p.mutex);
      p.services.emplace_back(s);
      kcl_log_info(kCategory, kLogName, "%s", "service released");
    } else if (s) {
      kcl::sf::release_service(handle, kCategory, kLogName);
    }
  }
  // The lock above has ended with its block; sweep takes the same non-recursive mutex.
  knet::dns::sweep();
}

knet_dns_registration* knet_dns_register_callback(tag_service_handle* handle, tag_service_callback fn, void* context) {
  return kcl::sf::register_c_callback(handle, fn, context);
}

void knet_dns_unregister_callback(tag_service_handle* handle, const knet_dns_registration* registration) {
  kcl::sf::unregister_c_callback(handle, registration);
}

void knet_dns_start(tag_service_handle* handle) { kcl::sf::post_event<knet::dns::fsm::event::start>(handle); }

void knet_dns_stop(tag_service_handle* handle) {
  auto* s = knet::dns::live(handle);
  if (!s) return;
  knet::dns::fsm::event::stop e;
  // If the post fails, nothing will complete the event, and the unlimited await below would not
  // return.
  if (!s->get_queue().post(e)) return;
  s->await(*e.completion, -1);
  // A lookup that ends within these 50 ms can be destroyed directly by release instead of becoming
  // pending.
  s->wait_for_completion(*s->system(), 50);
}

void knet_dns_wait(tag_service_handle* handle, int ms) {
  auto* s = knet::dns::live(handle);
  if (!s) return;
  // Completed only by finish_lookup, so a lookup that was not started uses up the whole time.
  s->system()->lookup_done().wait(ms);
}
