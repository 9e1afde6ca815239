// A KMServiceDelegate for tests: records every callback it answers with its
// arguments, the thread it ran on and whether the client's queue was busy.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "messaging/km_service.h"

// Parameter lists a0, a1, ... for the types of a KM_SERVICE_CALLBACKS entry
// (at most seven), so that the overrides can pass every argument on.
#define RD_CAT(a, b) RD_CAT_(a, b)
#define RD_CAT_(a, b) a##b
#define RD_COUNT(...) RD_COUNT_N(__VA_ARGS__ __VA_OPT__(, ) 7, 6, 5, 4, 3, 2, 1, 0)
#define RD_COUNT_N(t1, t2, t3, t4, t5, t6, t7, n, ...) n
#define RD_PARAMS(...) RD_CAT(RD_PARAMS_, RD_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define RD_PARAMS_0()
#define RD_PARAMS_1(t0) , t0 a0
#define RD_PARAMS_2(t0, t1) RD_PARAMS_1(t0), t1 a1
#define RD_PARAMS_3(t0, t1, t2) RD_PARAMS_2(t0, t1), t2 a2
#define RD_PARAMS_4(t0, t1, t2, t3) RD_PARAMS_3(t0, t1, t2), t3 a3
#define RD_PARAMS_5(t0, t1, t2, t3, t4) RD_PARAMS_4(t0, t1, t2, t3), t4 a4
#define RD_PARAMS_6(t0, t1, t2, t3, t4, t5) RD_PARAMS_5(t0, t1, t2, t3, t4), t5 a5
#define RD_PARAMS_7(t0, t1, t2, t3, t4, t5, t6) RD_PARAMS_6(t0, t1, t2, t3, t4, t5), t6 a6
#define RD_ARGS(n) RD_CAT(RD_ARGS_, n)
#define RD_ARGS_0
#define RD_ARGS_1 , a0
#define RD_ARGS_2 RD_ARGS_1, a1
#define RD_ARGS_3 RD_ARGS_2, a2
#define RD_ARGS_4 RD_ARGS_3, a3
#define RD_ARGS_5 RD_ARGS_4, a4
#define RD_ARGS_6 RD_ARGS_5, a5
#define RD_ARGS_7 RD_ARGS_6, a6

namespace messaging_test {

using namespace messaging;

struct Event {
  std::string name;  // the callback without "messengerService", e.g. "DidSendMessage"
  fnd::Array args;   // the arguments after the client, as values (objects as objects)
  bool onMainThread = false;
  size_t queuePending = 0;  // the client's queued and running operations during the call

  // The argument at i; a missing one fails the test (and no more) and reads as null.
  const fnd::Value& arg(size_t i) const {
    static const fnd::Value kNone;
    if (i < args.size()) return args[i];
    ADD_FAILURE() << (name.empty() ? "a missing event" : name) << " has no argument " << i;
    return kNone;
  }

  // An argument that is an object of a class, or null (check before use).
  template <class T>
  std::shared_ptr<T> object(size_t i) const {
    return i < args.size() ? args[i].asObjectOf<T>() : nullptr;
  }
};

class RecordingDelegate : public KMServiceDelegate {
 public:
  // Callbacks it does not answer; answerNothing() makes it answer none.
  void ignore(KMServiceCallback callback) { unanswered_.insert(callback); }
  void answerNothing() { answersNothing_ = true; }
  bool respondsToCallback(KMServiceCallback callback) const override {
    return !answersNothing_ && !unanswered_.count(callback);
  }

  // Runs after each recorded event, inside the callback (main thread).
  std::function<void(KMService&, const Event&)> onEvent;

  std::vector<Event> events() const;
  std::vector<std::string> names() const;
  size_t count() const;
  // The events of one name.
  std::vector<Event> named(const std::string& name) const;
  // The nth event, and the nth event of one name. A missing one fails the
  // test (and no more) and reads as an event without arguments.
  Event event(size_t n) const;
  Event namedEvent(const std::string& name, size_t n = 0) const;
  void clear();

  // One recording override per entry of KM_SERVICE_CALLBACKS, recorded under
  // the method's name without "messengerService".
#define RECORDING_DELEGATE_OVERRIDE(name, method, ...) \
  void method(KMService& s RD_PARAMS(__VA_ARGS__)) override { record(s, #method RD_ARGS(RD_COUNT(__VA_ARGS__))); }
  KM_SERVICE_CALLBACKS(RECORDING_DELEGATE_OVERRIDE)
#undef RECORDING_DELEGATE_OVERRIDE

 private:
  template <class... Args>
  void record(KMService& service, std::string_view method, const Args&... args) {
    constexpr std::string_view kPrefix = "messengerService";
    if (method.starts_with(kPrefix)) method.remove_prefix(kPrefix.size());
    Event event{std::string(method), {}, fnd::RunLoop::isMainThread(), service.queue().pending()};
    (event.args.push_back(toValue(args)), ...);
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    if (onEvent) onEvent(service, event);
  }

  static fnd::Value toValue(const std::string& s) { return s; }
  static fnd::Value toValue(bool b) { return b; }
  static fnd::Value toValue(long n) { return n; }
  static fnd::Value toValue(const fnd::Value& v) { return v; }
  static fnd::Value toValue(const fnd::Dict& d) { return d; }
  static fnd::Value toValue(const fnd::Dict* d) { return d ? fnd::Value(*d) : fnd::Value(); }
  static fnd::Value toValue(const fnd::Array& a) { return a; }
  static fnd::Value toValue(const fnd::Data& d) { return d; }
  template <class T>
  static fnd::Value toValue(const std::shared_ptr<T>& object) {
    return object ? fnd::Value(fnd::ObjectPtr(object)) : fnd::Value();
  }
  template <class T>
  static fnd::Value toValue(const std::vector<std::shared_ptr<T>>& list) {
    fnd::Array out;
    for (const auto& o : list) out.push_back(toValue(o));
    return out;
  }
  // Identity maps as a list of {"identity", "value"} maps, in order.
  template <class T>
  static fnd::Value toValue(const KMIdentityMap<T>& map) {
    fnd::Array out;
    for (const auto& [identity, value] : map) {
      fnd::Dict entry;
      entry.set("identity", toValue(identity));
      entry.set("value", toValue(value));
      out.emplace_back(std::move(entry));
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::set<KMServiceCallback> unanswered_;
  bool answersNothing_ = false;
};

}  // namespace messaging_test
