// The SDK system's owners of its signalling, registration and
// account-information services: each creates its service, registers itself
// as the service's callback, and on destruction unregisters and destroys it.
// The registration and account-information owners turn the service's reports
// into st_reg:: and st_acctinfo:: events posted to the system's queue; the
// signalling owner ignores its reports.
#pragma once

#include <functional>
#include <memory>

#include "kcl/exception.h"
#include "kcl/smx/event_queue.h"
#include "kmsdk/generic_service.h"
#include "st_acctinfo/st_acctinfo.h"
#include "st_protocol/st_protocol.h"
#include "st_reg/st_reg.h"

namespace kmsdk {

namespace in {
struct service_create_info;
class service;
}

// A generic_service that makes its service from a creation record.
template <class T>
class owned_service : public generic_service<T> {
 public:
  using base = generic_service<T>;
  using create_fn = std::function<tag_service_handle*(const T&)>;
  using register_fn = tag_service_registration* (*)(tag_service_handle*, tag_service_callback, void*);

  // Creates the service ("unable to create the service" when none comes
  // back) and, with a register function, registers this owner ("unable to
  // register the service callback", the service destroyed first).
  owned_service(const T& info, const create_fn& create, typename base::destroy_fn destroy, register_fn reg,
                typename base::unregister_fn unregister)
      : base(destroy, unregister) {
    this->handle_ = create(info);
    if (!this->handle_)
      KCL_RAISE("kmsdk", "kmsdk::generic_service<T>::generic_service()", "%s", "unable to create the service");
    if (!reg) return;
    this->registration_ = reg(this->handle_, &base::trampoline, static_cast<base*>(this));
    if (!this->registration_) {
      if (destroy) destroy(this->handle_);
      this->handle_ = nullptr;
      KCL_RAISE("kmsdk", "kmsdk::generic_service<T>::generic_service()", "%s",
                "unable to register the service callback");
    }
  }
};

// The signalling service; its reports are not used.
class st_protocol_w : public owned_service<tag_st_protocol_create_info> {
 public:
  st_protocol_w(const tag_st_protocol_create_info& info, kcl::smx::event_queue& queue,
                const create_fn& create = {});

  kcl::smx::event_queue& owner_queue() const { return queue_; }

 private:
  kcl::smx::event_queue& queue_;
};

// The registration service: codes 1-7 become st_reg:: events.
class st_reg : public owned_service<tag_st_reg_create_info> {
 public:
  // Makes the service of a new incoming call from its record; the default
  // makes a kmsdk::in::service.
  using incoming_factory =
      std::function<std::shared_ptr<in::service>(const std::shared_ptr<in::service_create_info>&)>;

  st_reg(const tag_st_reg_create_info& info, kcl::smx::event_queue& queue, const create_fn& create = {});

  // Before the service is started.
  void set_incoming_factory(incoming_factory factory) { incoming_factory_ = std::move(factory); }
  // A kmsdk::in::service over the record; null (logged) when it cannot be made.
  static std::shared_ptr<in::service> make_incoming_service(const std::shared_ptr<in::service_create_info>& info);
  tag_service_handle* protocol() const { return protocol_; }

  void on_callback(int code, void* data) override;

  // The handler's work for one report of the service: the event it posts to
  // `queue` (nothing for codes outside 1-7). `data` as the service passes it;
  // an empty factory makes no incoming service.
  static void post_report(kcl::smx::event_queue& queue, tag_service_handle* protocol,
                          const incoming_factory& factory, int code, const void* data);

 private:
  kcl::smx::event_queue& queue_;
  tag_service_handle* protocol_;
  incoming_factory incoming_factory_ = &st_reg::make_incoming_service;
};

// The account-information service: a "billing+xml" body becomes
// st_acctinfo::account_info.
class st_acctinfo : public owned_service<tag_st_acctinfo_create_info> {
 public:
  st_acctinfo(const tag_st_acctinfo_create_info& info, kcl::smx::event_queue& queue, const create_fn& create = {});

  void on_callback(int code, void* data) override;

 private:
  kcl::smx::event_queue& queue_;
};

// "min" and "max" of the "K-Keepalive" header in a login result's header
// list: 58 and 598 when missing or not a number.
struct keepalive_range {
  int minimum = 58;
  int maximum = 598;
};
keepalive_range read_keepalive(const tag_st_list& headers);

// The creation record of the incoming call a code-7 report describes.
std::shared_ptr<in::service_create_info> make_incoming_record(tag_service_handle* protocol,
                                                              const st_reg_incoming_session_info& record);

}  // namespace kmsdk
