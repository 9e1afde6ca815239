#include "service.h"

#include <cinttypes>

#include "kcl/exception.h"
#include "kcl/log.h"

namespace st_protocol {

namespace fsm {

start::start(system* s) : trace(kCategory, kLogName, "start", s) {}

ready::ready(system* s, const event::start& e) : trace(kCategory, kLogName, "ready", s, e) {
  kcl_log_info(kCategory, kLogName, "on_event: %s", e.name());
}

void ready::on_event(system*, const event::api_event& e) {
  kcl_log_info(kCategory, kLogName, "calling function: %s", e.name());
  try {
    if (e.call) e.call();
  } catch (...) {
    // The waiting caller wakes without a result; the machine logs the failure
    // and goes on with the next event.
    e.completion->abandon();
    throw;
  }
  e.completion->complete();
}

void ready::on_event(system* s, const event::process_event&) {
  service* owner = s->owner();
  if (owner && owner->runloop()) owner->runloop()->process();
}

final::final(system* s, const event::stop& e) : trace(kCategory, kLogName, "final", s, e) {
  // Logged before the waiting stopper is woken, so the line is there when it returns.
  kcl_log_info(kCategory, kLogName, "### ST_PROTOCOL STOPPED Event:%s", e.name());
  s->complete();
}

void final::on_event(system* s, const event::stop&) { s->complete(); }

}  // namespace fsm

service::service(const tag_st_protocol_create_info& c)
    : kcl::sf::basic_service<st_protocol::system, st_protocol::machine>(c.thread, c.major, kCategory, kLogName), info_(c) {
  auto built = std::make_unique<st_protocol::system>(get_queue(), info_);
  if (!built) KCL_RAISE(kCategory, kLogName, "%s", "Could not create Protocol System");
  runloop_ = std::make_shared<st_protocol_rsip_runloop>(this);
  reg_utl_ = std::make_unique<st_protocol_rsip_reg_utl>(runloop_, this);
  sub_utl_ = std::make_unique<st_protocol_rsip_sub_utl>(runloop_, this);
  sess_utl_ = std::make_unique<st_protocol_rsip_sess_utl>(runloop_, this);
  install(std::move(built));
  if (info_.thread != 0) start();  // with 0 the owner pumps
}

service::~service() {
  reg_utl_.reset();
  sub_utl_.reset();
  sess_utl_.reset();
  // The connection closes (and its network thread ends) while the system
  // still exists, so no failure report can reach a deleted system.
  if (runloop_) runloop_->shut_down();
  runloop_.reset();
}

void service::stop() { kcl::sf::stop_service(handle(), fsm::event::stop()); }

bool service::post_call(std::function<void()> call) {
  return get_queue().post(fsm::event::api_event(std::move(call)));
}

void service::replace_utilities(std::unique_ptr<st_protocol_rsip_reg_utl> reg,
                                std::unique_ptr<st_protocol_rsip_sub_utl> sub,
                                std::unique_ptr<st_protocol_rsip_sess_utl> sess) {
  if (reg) reg_utl_ = std::move(reg);
  if (sub) sub_utl_ = std::move(sub);
  if (sess) sess_utl_ = std::move(sess);
}

service* from_handle(tag_service_handle* handle) {
  return dynamic_cast<service*>(kcl::sf::service::from_handle(handle));
}

}  // namespace st_protocol
