// The owner of one lower SDK service: its handle, its callback registration
// and the functions that give both back. Reports of the service reach
// on_callback on the service's thread.
#pragma once

#include "kcl/log.h"
#include "kcl/sf/system.h"
#include "kcl/types.h"

namespace kmsdk {

template <class T>
class generic_service {
 public:
  using destroy_fn = bool (*)(tag_service_handle*);
  using unregister_fn = bool (*)(tag_service_handle*, const tag_service_registration*);

  generic_service(const generic_service&) = delete;
  generic_service& operator=(const generic_service&) = delete;

  // Unregisters (when registered), then destroys the service.
  virtual ~generic_service() {
    kcl_log_info("kmsdk", "kmsdk::generic_service<T>::~generic_service()", "%s", "enter");
    if (handle_ && registration_ && unregister_) unregister_(handle_, registration_);
    if (handle_ && destroy_) destroy_(handle_);
    kcl_log_info("kmsdk", "kmsdk::generic_service<T>::~generic_service()", "%s", "exit");
  }

  virtual void on_callback(int, void*) {}

  tag_service_handle* handle() const { return handle_; }
  const tag_service_registration* registration() const { return registration_; }

 protected:
  generic_service(destroy_fn destroy, unregister_fn unregister) : destroy_(destroy), unregister_(unregister) {}

  // The C callback every owned service is registered with.
  static void trampoline(int code, void* data, void* context) {
    static_cast<generic_service*>(context)->on_callback(code, data);
  }

  destroy_fn destroy_;
  unregister_fn unregister_;
  tag_service_handle* handle_ = nullptr;
  tag_service_registration* registration_ = nullptr;
};

}  // namespace kmsdk
