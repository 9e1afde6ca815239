/*
 * Answers session calls from a table of scripted results and plays signalling events back to the
 * code under test. A call becomes a Call record, and record() logs it and looks up its answer.
 * Events go the other way: a report_ helper builds the data on its stack, and report() hands it to
 * the registered callbacks on a new thread, joined before return. One non-recursive mutex guards
 * the log, answers, registrations and handle counter, so no method may hold it while calling
 * record() or report(). The public knobs are read without it, so set them before other threads
 * call in.
 */
#include "fake_session_signalling.h"

#include <algorithm>
#include <thread>

namespace fakes {

namespace {

// Keeps the header array alive while a report uses it. fill() stores a pointer into pairs, not a
// copy, so the block must outlive the filled params; the report helpers keep it as a local until
// report() has joined.
struct header_block {
  std::vector<tag_st_pair> pairs;
  explicit header_block(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [n, v] : headers) pairs.push_back({st_protocol::view_of(n), st_protocol::view_of(v)});
  }
  void fill(st_custom_params& custom) const {
    custom.headers.count = static_cast<uint32_t>(pairs.size());
    custom.headers.element_size = sizeof(tag_st_pair);
    // No headers gives a count of 0 and a null entries pointer; two headers give a count of 2 and
    // the address of the first pair.
    custom.headers.entries = pairs.empty() ? nullptr : pairs.data();
  }
};

}  // namespace

// A later answer for the same name replaces the earlier one, and it holds until then because
// clear_calls() leaves answers alone.
void FakeSessionSignalling::answer(const std::string& call, bool result) {
  std::lock_guard lock(mutex_);
  answers_[call] = result;
}

// Logs the call whatever its answer, so refused calls are counted too. After
// answer("terminate_session", false) that name yields false, while a name without an entry yields
// true.
bool FakeSessionSignalling::record(Call call) {
  // Taken here because record() runs on the thread that made the call, which lets a test check
  // where a call came from.
  call.thread = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  // The lookup reads call.name, so it has to come before the move into the log.
  auto it = answers_.find(call.name);
  const bool result = it == answers_.end() || it->second;
  calls_.push_back(std::move(call));
  return result;
}

bool FakeSessionSignalling::with_params(const char* name, void* session, const st_session_params* p) {
  Call c;
  c.name = name;
  c.session = session;
  // A null p leaves the default-constructed params in the record, so the log doesn't tell a null
  // from empty parameters.
  if (p) c.params = st_protocol::session_params(*p);
  return record(std::move(c));
}

int FakeSessionSignalling::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == call; }));
}

std::vector<std::string> FakeSessionSignalling::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.name);
  return out;
}

std::vector<FakeSessionSignalling::Call> FakeSessionSignalling::calls(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const auto& c : calls_) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

FakeSessionSignalling::Call FakeSessionSignalling::last(const std::string& name) const {
  // calls() takes the mutex itself, so it must not be held here.
  auto all = calls(name);
  return all.empty() ? Call{} : all.back();
}

// Empties only the call log; scripted answers, destroyed sessions, registrations and the handle
// counter carry on.
void FakeSessionSignalling::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<void*> FakeSessionSignalling::destroyed_sessions() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

int FakeSessionSignalling::live_registrations() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(registrations_.size());
}

// Calls the callbacks in order of registration, from copies made under the lock. The lock is
// released first because a callback may call back into this fake, and would deadlock if it were
// still held. A callback unregistered during the report is still called from the copy.
void FakeSessionSignalling::report(int code, void* data) {
  std::vector<kcl::cbitem<kcl::sf::callback_fn>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) targets.push_back(*r);
  }
  // The join keeps data, which usually sits on the caller's stack, valid until the last callback
  // returns. It also means a caller must not hold a lock that a callback needs, and an exception
  // leaving a callback ends the program.
  std::thread([&] {
    for (const auto& r : targets) r.function(code, data, r.context);
  }).join();
}

void FakeSessionSignalling::report_plain(int code, void* session) {
  st_session_only data;
  data.session = session;
  report(code, &data);
}

void FakeSessionSignalling::report_media(int code, void* session, bool refresher, int32_t interval,
                                         std::vector<std::pair<std::string, std::string>> headers) {
  header_block block(headers);
  st_protocol::media_data media;
  // This address is in a range reserved for documentation, so it stands for no real host.
  media.address = "192.0.2.7";
  media.medias.items.emplace_back(st_media_audio);
  st_session_report data;
  data.session = session;
  media.to_media_params(data.media);
  // block, like media, is a local that lives past report(), so the pointer stored here stays valid
  // for the callbacks.
  block.fill(data.custom);
  data.refresher = refresher ? 1 : 0;
  data.session_timer = interval;
  report(code, &data);
}

void FakeSessionSignalling::report_custom(int code, void* session,
                                          std::vector<std::pair<std::string, std::string>> headers) {
  header_block block(headers);
  st_session_custom_report data;
  data.session = session;
  block.fill(data.custom);
  report(code, &data);
}

void FakeSessionSignalling::report_failure(int code, void* session, int32_t kind, int32_t status, void* cookie,
                                           std::vector<std::pair<std::string, std::string>> headers) {
  header_block block(headers);
  st_session_failure data;
  data.session = session;
  data.kind = kind;
  data.status = status;
  data.context = cookie;
  block.fill(data.custom);
  report(code, &data);
}

void FakeSessionSignalling::report_status(int code, void* session, int32_t status) {
  st_session_status data;
  data.session = session;
  data.status = status;
  report(code, &data);
}

void FakeSessionSignalling::report_cookie(int code, void* session, void* cookie) {
  st_session_context data;
  data.session = session;
  data.context = cookie;
  report(code, &data);
}

// Handles are addresses of elements in sessions_, used as identities only. The counter wraps at
// kSessions: calls 1 to 64 give distinct handles, and call 65 gives 64 % 64 = 0, the first one
// again. Destroying a session does not return its handle.
void* FakeSessionSignalling::create_session_handle(tag_service_handle*) {
  record(Call{"create_session_handle"});
  // Leaves before the counter moves, so next_session() still names the same handle after a
  // refusal.
  if (no_session_handle) return nullptr;
  std::lock_guard lock(mutex_);
  return &sessions_[handed_out_++ % kSessions];
}

void FakeSessionSignalling::set_callstat_handle(tag_service_handle*, void* session, tag_service_handle*) {
  Call c;
  c.name = "set_callstat_handle";
  c.session = session;
  record(std::move(c));
  // Thrown after the call is logged, so a test can still see the attempt.
  if (throw_on_callstat) throw std::runtime_error("callstat refused");
}

// Keeps the handle in a separate list that clear_calls() doesn't touch, in order of destruction
// and with duplicates.
void FakeSessionSignalling::destroy_session_handle(tag_service_handle*, void* session) {
  Call c;
  c.name = "destroy_session_handle";
  c.session = session;
  record(std::move(c));
  std::lock_guard lock(mutex_);
  destroyed_.push_back(session);
}

st_protocol_registration* FakeSessionSignalling::register_callback(tag_service_handle*, st_protocol_callback fn,
                                                                   void* ctx) {
  record(Call{"register_callback"});
  if (throw_on_register) throw std::runtime_error("registration refused");
  std::lock_guard lock(mutex_);
  // Each item has its own allocation so that its address stays the same when the vector grows;
  // that address is what the caller gets and what unregister_callback() compares. The fake keeps
  // ownership.
  registrations_.push_back(std::make_unique<kcl::cbitem<kcl::sf::callback_fn>>(kcl::cbitem<kcl::sf::callback_fn>{fn, ctx}));
  return kcl::sf::to_registration(registrations_.back().get());
}

void FakeSessionSignalling::unregister_callback(tag_service_handle*, const st_protocol_registration* registration) {
  record(Call{"unregister_callback"});
  std::lock_guard lock(mutex_);
  // A registration that matches no stored item removes nothing, though the call is still logged.
  std::erase_if(registrations_, [&](const auto& r) { return r.get() == kcl::sf::from_registration(registration); });
}

bool FakeSessionSignalling::get_allocation_info(tag_service_handle*, void* session, const st_session_params* p) {
  return with_params("get_allocation_info", session, p);
}
bool FakeSessionSignalling::create_outgoing_session(tag_service_handle*, void* session, const st_session_params* p) {
  return with_params("create_outgoing_session", session, p);
}
bool FakeSessionSignalling::session_auth_response(tag_service_handle*, void* session, const st_session_params* p) {
  return with_params("session_auth_response", session, p);
}
bool FakeSessionSignalling::acknowledge_outgoing_session(tag_service_handle*, void* session) {
  return with_params("acknowledge_outgoing_session", session, nullptr);
}
// Builds the record itself because with_params() has no way to carry the progress flag.
bool FakeSessionSignalling::alert_incoming_session(tag_service_handle*, void* session, const st_session_params* p,
                                                   bool progress) {
  Call c;
  c.name = "alert_incoming_session";
  c.session = session;
  if (p) c.params = st_protocol::session_params(*p);
  c.flag = progress;
  return record(std::move(c));
}
bool FakeSessionSignalling::accept_incoming_session(tag_service_handle*, void* session, const st_session_params* p) {
  return with_params("accept_incoming_session", session, p);
}
bool FakeSessionSignalling::reject_incoming_session(tag_service_handle*, void* session, short status) {
  Call c;
  c.name = "reject_incoming_session";
  c.session = session;
  c.status = status;
  return record(std::move(c));
}
bool FakeSessionSignalling::update_session_media(tag_service_handle*, void* session, const st_session_params* p) {
  return with_params("update_session_media", session, p);
}
bool FakeSessionSignalling::acknowledge_session_update(tag_service_handle*, void* session) {
  return with_params("acknowledge_session_update", session, nullptr);
}
bool FakeSessionSignalling::accept_session_update(tag_service_handle*, void* session, const st_session_params* p) {
  return with_params("accept_session_update", session, p);
}
bool FakeSessionSignalling::reject_session_update(tag_service_handle*, void* session, short status) {
  Call c;
  c.name = "reject_session_update";
  c.session = session;
  c.status = status;
  return record(std::move(c));
}
bool FakeSessionSignalling::send_session_timer(tag_service_handle*, void* session) {
  return with_params("send_session_timer", session, nullptr);
}
bool FakeSessionSignalling::send_session_custom_msg(tag_service_handle*, void* session,
                                                    const st_custom_params* custom, void* cookie) {
  Call c;
  c.name = "send_session_custom_msg";
  c.session = session;
  // A null custom leaves the record's custom params at their default.
  if (custom) c.custom = rmp::custom_params(*custom);
  c.cookie = cookie;
  return record(std::move(c));
}
bool FakeSessionSignalling::terminate_session(tag_service_handle*, void* session, bool flag) {
  Call c;
  c.name = "terminate_session";
  c.session = session;
  c.flag = flag;
  const bool accepted = record(std::move(c));
  // record() has released the mutex by now, which report() needs. The confirmation reaches the
  // callbacks before this method returns, so the caller may see the session end while still inside
  // its terminate call. A refused terminate gives no confirmation.
  if (accepted && confirm_terminate) report_plain(st_protocol_session_terminate_ok, session);
  return accepted;
}

}  // namespace fakes
