// A small component built the way every SDK component is: a C interface over
// a service, its system and its state machine. The tests drive the framework
// through it.
#pragma once

#include <cstdint>
#include <thread>

#include "kcl/callback_list.h"
#include "kcl/sf/service.h"
#include "kcl/sys/sync.h"

struct toy_create_info {
  int thread_flag = 0;
  int major = 1;
  int minor = 0;
  bool pumped = false;          // run by pump_services instead of started
  bool post_exceptions = false;  // post_exception_proc instead of propagate_exception_proc
};

// Callback codes.
enum toy_code : int { TOY_PONG = 1, TOY_FAILED = 2, TOY_OTHER = 3, TOY_TICK = 4, TOY_ARMED = 5 };

// The data of every callback.
struct toy_report {
  int value = 0;
  std::thread::id thread;
  const char* text = "";
};

using toy_registration = kcl::cbitem<kcl::sf::callback_fn>;

// Holds the machine's thread inside a handler: `entered` is set once the
// handler runs, which then waits for `release`. Whatever is queued
// meanwhile, front-posted requests included, is handled only afterwards.
struct toy_hold_gate {
  kcl::sys::event entered{true, "toy entered"};
  kcl::sys::event release{true, "toy release"};
};

bool toy_get_version(tag_service_version* version);
tag_service_handle* toy_create(const toy_create_info* info);
bool toy_release(tag_service_handle* handle);
toy_registration* toy_register_callback(tag_service_handle* handle, kcl::sf::callback_fn fn, void* context);
bool toy_unregister_callback(tag_service_handle* handle, const toy_registration* registration);
// idle -> running.
bool toy_start(tag_service_handle* handle);
// Reports TOY_PONG with the value (handled in every state).
bool toy_ping(tag_service_handle* handle, int value);
// Its handler throws a kcl::exception with the text.
bool toy_fail(tag_service_handle* handle, const char* text);
// An event no state of the toy knows: idle logs it as unexpected, running's
// any_event handler reports TOY_OTHER.
bool toy_unknown(tag_service_handle* handle);
// Synchronous: -> idle, whose entry completes the system.
bool toy_stop(tag_service_handle* handle);
// Starts (or with 0 ms stops) an event timer posting ticks (TOY_TICK);
// reports TOY_ARMED once the timer exists.
bool toy_tick_every(tag_service_handle* handle, int ms, bool repeat);
// Posts a handler that holds the machine on `gate` (which must outlive it).
bool toy_hold(tag_service_handle* handle, toy_hold_gate* gate);
// A synchronous registration made from inside the toy's own handler; reports
// TOY_OTHER with value 1 when it returned a registration, 0 when refused.
bool toy_register_from_handler(tag_service_handle* handle);
// A release asked for from inside the toy's own handler; reports TOY_OTHER
// with value 1 when it was accepted, 0 when refused.
bool toy_release_from_handler(tag_service_handle* handle);
