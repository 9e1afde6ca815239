// The account-information service behind the handle and its C interface.
#include "st_acctinfo/config.h"

#include "kcl/exception.h"
#include "kcl/settings.h"
#include "machine.h"

namespace st_acctinfo {

namespace {

using service_base = kcl::sf::basic_service<st_acctinfo::system, fsm::machine>;

class service final : public service_base {
 public:
  // Wires the service in a fixed order: build the system on this service's queue, attach it to the
  // signalling service, hand it over with install, then start. Starting comes last so that the
  // machine is not started before its system is in place.
  service(const tag_st_acctinfo_create_info& info, st_reg::signalling& protocol)
      : service_base(info.thread, info.major, kCategory, kLogName), info_(info) {
    auto built = std::make_unique<st_acctinfo::system>(get_queue(), protocol);
    // The subscription lives as long as "LoginKeepAlive" says, unbounded here.
    kcl::settings::section s;
    kcl::settings::open_section(s, "CallService");
    int expires = 3600;
    kcl::settings::read_int(s, "LoginKeepAlive", expires, 3600);
    kcl::settings::close_section(s);
    // `built` still owns the system at this point, so an exception leaving the constructor here
    // frees it.
    if (!built->attach_protocol(info.protocol, handle(), "billing", expires)) {
      KCL_RAISE(kCategory, kLogName, "%s", "Could not create Subscribe Internal Handle");
    }
    install(std::move(built));
    start();
  }
  ~service() override {
    // Runs before the base class is torn down, so the handle and the queue still exist while the
    // system detaches. The test covers a service that holds no system.
    if (system()) system()->detach_protocol();
  }

 private:
  // A copy of the record itself, so the caller's structure may go away after creation; the
  // pointers inside it are still shared.
  tag_st_acctinfo_create_info info_;
};

// The dynamic cast doubles as a type check: a handle of another kind of service gives null, and
// the C functions below that call this then return without acting.
service* from_handle(tag_service_handle* handle) {
  return dynamic_cast<service*>(kcl::sf::service::from_handle(handle));
}

}  // namespace

tag_service_handle* create(const tag_st_acctinfo_create_info& info, st_reg::signalling& protocol) {
  return kcl::sf::create_service<service>(kCategory, kLogName, info, protocol);
}

}  // namespace st_acctinfo

using st_acctinfo::kCategory;
using st_acctinfo::kLogName;

bool st_acctinfo_get_version(tag_service_version* version) { return kcl::sf::get_version(version); }

tag_service_handle* st_acctinfo_create(const tag_st_acctinfo_create_info* info) {
  if (!info) {
    kcl_log_error(kCategory, kLogName, "%s", "service create failed");
    return nullptr;
  }
  return st_acctinfo::create(*info, st_reg::c_signalling());
}

tag_service_registration* st_acctinfo_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                        void* context) {
  if (!st_acctinfo::from_handle(handle)) return nullptr;
  return kcl::sf::register_c_callback(handle, fn, context);
}

// True says that the handle belongs to this kind of service; it does not tell whether the
// registration was found.
bool st_acctinfo_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration) {
  if (!st_acctinfo::from_handle(handle)) return false;
  kcl::sf::unregister_c_callback(handle, registration);
  return true;
}

void st_acctinfo_start(tag_service_handle* handle) {
  if (!st_acctinfo::from_handle(handle)) return;
  kcl::sf::post_event<st_acctinfo::fsm::event::start>(handle);
}

void st_acctinfo_stop(tag_service_handle* handle) {
  if (!st_acctinfo::from_handle(handle)) return;
  kcl::sf::stop_service(handle, st_acctinfo::fsm::event::stop());
}

bool st_acctinfo_destroy(tag_service_handle* handle) {
  return kcl::sf::release_service(handle, kCategory, kLogName);
}
