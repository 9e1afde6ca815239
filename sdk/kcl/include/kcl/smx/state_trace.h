// The tracer that every state object holds as its first member (named
// `trace`): it writes the entry line when the state is constructed and the
// exit line after the state's destructor body has run.
#pragma once

#include "kcl/smx/event.h"

namespace kcl::smx {

class state_trace {
 public:
  // Initial state: ">> transition [state::<name>], system=[0x..]".
  state_trace(const char* category, const char* log_name, const char* state_name, const void* system);
  // Entered through `e`: ">> transition [event::<e>] -> [state::<name>], system=[0x..]".
  state_trace(const char* category, const char* log_name, const char* state_name, const void* system,
              const event& e);
  // "exited [state::<name>], system=[0x..]".
  ~state_trace();
  state_trace(const state_trace&) = delete;
  state_trace& operator=(const state_trace&) = delete;

  const char* category() const { return category_; }
  const char* log_name() const { return log_name_; }
  const char* state_name() const { return state_name_; }
  const void* system() const { return system_; }

 private:
  const char* category_;
  const char* log_name_;
  const char* state_name_;
  const void* system_;
  bool exit_trace_ = false;
};

}  // namespace kcl::smx
