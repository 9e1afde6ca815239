/*
 * Plays the signalling service for registration, incoming-session notices and subscriptions. A
 * call goes through record(), which logs its name and returns the scripted answer; methods with
 * data worth checking then copy it into lists of their own. Codes reach the code under test by two
 * routes: report() calls the registered callbacks, while report_incoming() calls the single
 * notification callback. One non-recursive mutex guards the lists, answers and callbacks, and
 * record() takes it, so methods call record() first and lock afterwards.
 */
#include "fake_signalling.h"

#include <algorithm>
#include <thread>

namespace fakes {

namespace {

// Copies by length, so the source needs no terminator; a null pointer or zero length gives an
// empty string.
std::string text(const tag_pod_string& s) { return s.chars && s.length ? std::string(s.chars, s.length) : ""; }

}  // namespace

void FakeSignalling::answer(const std::string& call, bool result) {
  std::lock_guard lock(mutex_);
  answers_[call] = result;
}

// Logs the name even when the answer is false. A name with no scripted answer yields true.
bool FakeSignalling::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  auto it = answers_.find(call);
  return it == answers_.end() || it->second;
}

int FakeSignalling::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::vector<std::string> FakeSignalling::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Drops the logins and challenge headers along with the names, so these lists start again
// together. Rejected and destroyed sessions, the last subscription, scripted answers and callbacks
// stay.
void FakeSignalling::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  registers_.clear();
  auth_headers_.clear();
}

std::vector<FakeSignalling::Login> FakeSignalling::registers() const {
  std::lock_guard lock(mutex_);
  return registers_;
}

std::vector<std::pair<void*, short>> FakeSignalling::rejected_sessions() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

std::vector<void*> FakeSignalling::destroyed_sessions() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

std::string FakeSignalling::last_subscription_event() const {
  std::lock_guard lock(mutex_);
  return subscription_event_;
}

// Only expires is filled in; the event is kept as a string of its own and read through
// last_subscription_event().
st_subscribe_params FakeSignalling::last_subscription() const {
  std::lock_guard lock(mutex_);
  st_subscribe_params p;
  p.expires = subscription_expires_;
  return p;
}

// Looks at register_callback() entries only; a callback set through set_notification_callback()
// does not count.
bool FakeSignalling::has_protocol_callback() const {
  std::lock_guard lock(mutex_);
  return !registrations_.empty();
}

// Copies the targets and releases the lock before calling them, since a callback may call back
// into this fake. The join keeps data valid until they return, so a caller must not hold a lock
// they need.
void FakeSignalling::report(int code, void* data) {
  std::vector<kcl::cbitem<kcl::sf::callback_fn>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) targets.push_back(*r);
  }
  std::thread([&] {
    for (const auto& r : targets) r.function(code, data, r.context);
  }).join();
}

void FakeSignalling::report_incoming(void* session) {
  st_protocol_callback fn;
  void* ctx;
  {
    std::lock_guard lock(mutex_);
    fn = notification_fn_;
    ctx = notification_ctx_;
  }
  // With no notification callback set, the report is dropped silently.
  if (!fn) return;
  st_incoming_session record;
  record.session = session;
  // A fixed interval that tests can expect in the incoming session's record.
  record.session_timer = 45;
  // Capturing record by reference is sound only because the thread is joined before this frame
  // ends.
  std::thread([&] { fn(st_protocol_register_incoming_session, &record, ctx); }).join();
}

std::string FakeSignalling::get_sip_domain(tag_service_handle*) {
  record("get_sip_domain");
  return sip_domain;
}

st_protocol_registration* FakeSignalling::register_callback(tag_service_handle*, st_protocol_callback fn, void* ctx) {
  record("register_callback");
  std::lock_guard lock(mutex_);
  // The refusal comes after the call is logged and before anything is stored, so
  // has_protocol_callback() does not change.
  if (refuse_callback_registration) return nullptr;
  // Allocated singly so that the address given out survives growth of the vector;
  // unregister_callback() finds the item by it.
  registrations_.push_back(std::make_unique<kcl::cbitem<kcl::sf::callback_fn>>(kcl::cbitem<kcl::sf::callback_fn>{fn, ctx}));
  return kcl::sf::to_registration(registrations_.back().get());
}

void FakeSignalling::unregister_callback(tag_service_handle*, const st_protocol_registration* registration) {
  record("unregister_callback");
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const auto& r) { return r.get() == kcl::sf::from_registration(registration); });
}

bool FakeSignalling::set_notification_callback(tag_service_handle*, st_protocol_callback fn, void* ctx) {
  // When scripted to refuse, the callback set earlier stays in force.
  if (!record("set_notification_callback")) return false;
  std::lock_guard lock(mutex_);
  // Function and context change under one lock, so report_incoming() never pairs a new function
  // with an old context.
  notification_fn_ = fn;
  notification_ctx_ = ctx;
  return true;
}

void FakeSignalling::create_register(tag_service_handle*, const st_login_info*, const st_custom_params*) {
  record("create_register");
}

// Copies the strings out, so registers() stays usable after the caller's login data is gone. login
// must not be null; custom may be. A refused REGISTER is stored too, so a test can inspect failed
// attempts.
bool FakeSignalling::send_register(tag_service_handle*, const st_login_info* login, const st_custom_params* custom) {
  const bool result = record("send_register");
  Login l;
  l.user = text(login->user);
  l.alias = text(login->alias);
  l.password = text(login->password);
  l.server_name = text(login->server_name);
  l.server_address = text(login->server_address);
  l.local_address = text(login->local_address);
  l.server_port = login->server_port;
  l.expires = login->expires;
  if (custom && custom->headers.entries) {
    for (uint32_t i = 0; i < custom->headers.count; ++i) {
      l.headers.emplace_back(text(custom->headers.entries[i].name), text(custom->headers.entries[i].value));
    }
  }
  std::lock_guard lock(mutex_);
  registers_.push_back(std::move(l));
  return result;
}

bool FakeSignalling::register_auth_response(tag_service_handle*, const st_auth_response* auth) {
  const bool result = record("register_auth_response");
  std::vector<std::pair<std::string, std::string>> headers;
  // A null auth or null entries still adds an empty list below, so there is one list per answer:
  // three answers, the second without headers, give three lists with the middle one empty.
  if (auth && auth->headers.entries) {
    for (uint32_t i = 0; i < auth->headers.count; ++i) {
      headers.emplace_back(text(auth->headers.entries[i].name), text(auth->headers.entries[i].value));
    }
  }
  std::lock_guard lock(mutex_);
  auth_headers_.push_back(std::move(headers));
  return result;
}

std::vector<std::vector<std::pair<std::string, std::string>>> FakeSignalling::auth_response_headers() const {
  std::lock_guard lock(mutex_);
  return auth_headers_;
}
bool FakeSignalling::register_refresh(tag_service_handle*) { return record("register_refresh"); }
bool FakeSignalling::register_keepalive(tag_service_handle*) { return record("register_keepalive"); }
bool FakeSignalling::unregister(tag_service_handle*) { return record("unregister"); }
void FakeSignalling::destroy_register(tag_service_handle*) { record("destroy_register"); }

bool FakeSignalling::reject_incoming_session(tag_service_handle*, void* session, short status) {
  const bool result = record("reject_incoming_session");
  std::lock_guard lock(mutex_);
  // Stored whatever the scripted answer, so the list shows attempted rejections, not accepted
  // ones.
  rejected_.emplace_back(session, status);
  return result;
}

void FakeSignalling::destroy_session_handle(tag_service_handle*, void* session) {
  record("destroy_session_handle");
  std::lock_guard lock(mutex_);
  destroyed_.push_back(session);
}

// Each successful call returns the same handle and overwrites the remembered event and expires, so
// only the latest subscription can be read back. A refusal returns null and leaves the earlier
// values in place.
void* FakeSignalling::create_subscription(tag_service_handle*, const st_subscribe_params* params) {
  record("create_subscription");
  std::lock_guard lock(mutex_);
  if (refuse_subscription) return nullptr;
  subscription_event_ = text(params->event);
  subscription_expires_ = params->expires;
  return &subscription_tag_;
}

// The handle is ignored here and in the two methods below, so a test that cares which one was
// passed can't learn it from this fake.
bool FakeSignalling::subscribe(tag_service_handle*, void*) { return record("subscribe"); }
bool FakeSignalling::unsubscribe(tag_service_handle*, void*) { return record("unsubscribe"); }
void FakeSignalling::destroy_subscription(tag_service_handle*, void*) { record("destroy_subscription"); }

}  // namespace fakes
