// Message utilities that record what the service binds to them, put into a
// service through its test seam; and a callback recorder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service.h"
#include "st_protocol/st_protocol.h"

namespace sttest {

// Calls and received messages, in order, with the thread they ran on.
struct Journal {
  // Guards both vectors, which grow together: threads[i] is the thread that made calls[i].
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;

  // The service's thread adds while a test thread waits, so the notification goes out for every
  // entry and each waiter rechecks its own count.
  void add(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Waits (bounded, real time) until `n` entries exist.
  bool wait_for(size_t n) {
    // The predicate counts entries since the journal was made, not new ones: with two entries
    // present, wait_for(2) returns true at once. False means ten seconds passed without reaching
    // the count.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
};

// The overrides only write to the journal and never call the base class, so a call such as reg for
// user alice leaves the entry "reg:alice" and sends nothing.
class RecordingReg : public st_protocol_rsip_reg_utl {
 public:
  RecordingReg(st_protocol::service* s, Journal& j) : st_protocol_rsip_reg_utl(s->runloop(), s), journal_(j) {}
  // A request is recorded by its method and a response by its status, giving for instance
  // "reg:msg:NOTIFY" or "reg:msg:200".
  void process_cb(sip::Message msg, kcl::sf::service*) override {
    journal_.add("reg:msg:" + (msg.is_request() ? msg.method() : std::to_string(msg.status())));
    last_message = std::move(msg);
  }
  void reg(tag_service_handle*, st_protocol::login_info login, rmp::custom_params) override {
    journal_.add("reg:" + login.user);
  }
  void refresh(tag_service_handle*) override { journal_.add("refresh"); }
  void destroy(tag_service_handle*) override { journal_.add("destroy_register"); }
  sip::Message last_message;

 private:
  Journal& journal_;
};

class RecordingSub : public st_protocol_rsip_sub_utl {
 public:
  RecordingSub(st_protocol::service* s, Journal& j) : st_protocol_rsip_sub_utl(s->runloop(), s), journal_(j) {}
  void process_cb(sip::Message msg, kcl::sf::service*) override {
    journal_.add("sub:msg:" + (msg.is_request() ? msg.method() : std::to_string(msg.status())));
  }
  // Hands out the utility's own address as the subscription, so every subscription made here has
  // the same non-null handle.
  void create(tag_service_handle*, st_protocol::subscribe_params p, void** result) override {
    journal_.add("create_subscription:" + p.event);
    *result = this;
  }

 private:
  Journal& journal_;
};

class RecordingSess : public st_protocol_rsip_sess_utl {
 public:
  RecordingSess(st_protocol::service* s, Journal& j) : st_protocol_rsip_sess_utl(s->runloop(), s), journal_(j) {}
  void process_cb(sip::Message msg, kcl::sf::service*) override {
    journal_.add("sess:msg:" + (msg.is_request() ? msg.method() : std::to_string(msg.status())));
  }
  // The entry is made before the throw, so a creation that fails on purpose still shows in the
  // journal, while *result stays unset.
  void create(tag_service_handle*, void** result) override {
    journal_.add("create_session");
    if (throw_on_create) throw std::runtime_error("create failed on purpose");
    *result = &token;
  }
  void send_invite(tag_service_handle*, void*, st_protocol::session_params p) override {
    journal_.add("invite:" + p.remote_user);
  }
  void terminate(tag_service_handle*, void*, bool) override { journal_.add("terminate"); }
  // Atomic because a test may set it while create runs on another thread.
  std::atomic<bool> throw_on_create{false};
  // Only the address matters: it is the session handle that create gives out, the same one for
  // each session.
  int token = 0;

 private:
  Journal& journal_;
};

// The utilities keep a reference to the journal, so this object has to outlive the service they
// are installed in.
struct Recording {
  Journal journal;
  RecordingReg* reg = nullptr;
  RecordingSub* sub = nullptr;
  RecordingSess* sess = nullptr;

  void install(tag_service_handle* handle) {
    auto* s = st_protocol::from_handle(handle);
    auto r = std::make_unique<RecordingReg>(s, journal);
    auto b = std::make_unique<RecordingSub>(s, journal);
    auto c = std::make_unique<RecordingSess>(s, journal);
    // The plain pointers are taken before the moves below, which leave the unique_ptrs empty. They
    // do not own: the service does from then on.
    reg = r.get();
    sub = b.get();
    sess = c.get();
    s->replace_utilities(std::move(r), std::move(b), std::move(c));
  }
};

// Codes reported to a callback, with the thread and the first data word.
struct Callbacks {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> codes;
  std::vector<std::thread::id> threads;

  // Static, so that it fits a plain function pointer; the object comes back through the context
  // given at registration. The data argument is ignored.
  static void callback(int code, void*, void* context) {
    auto* self = static_cast<Callbacks*>(context);
    std::lock_guard lock(self->mutex);
    self->codes.push_back(code);
    self->threads.push_back(std::this_thread::get_id());
    self->changed.notify_all();
  }
  std::vector<int> snapshot() {
    std::lock_guard lock(mutex);
    return codes;
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return codes.size() >= n; });
  }
};

inline tag_st_protocol_create_info create_info(int thread = 1) {
  tag_st_protocol_create_info info;
  info.thread = thread;
  static const char* kDomain = "example.com";
  // The length counts the 11 characters of "example.com" without the terminator and must change
  // with the text. The literal has static storage, so the pointer stays good after the return.
  info.sip_domain = {11, kDomain};
  return info;
}

}  // namespace sttest
