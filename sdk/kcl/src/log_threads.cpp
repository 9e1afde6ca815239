// The log's thread registry: which thread a thread logs under, and the names
// shown in the thread column. Process-wide, so that threads started before the
// log is opened still log under their creators.
#include "log_threads.h"

#include <map>
#include <mutex>
#include <string>

#include "fnd/thread.h"
#include "log_internal.h"

namespace kcl {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<uint64_t, uint64_t> owners;    // thread -> thread whose name it logs under
  std::map<uint64_t, std::string> names;  // thread -> name
};

Registry& registry() {
  static Registry* r = new Registry;  // used by threads that outlive static destruction
  return *r;
}

}  // namespace

namespace logthreads {

void register_current(uint64_t creator) {
  auto& r = registry();
  uint64_t self = fnd::Thread::currentId();
  std::lock_guard lock(r.mutex);
  auto it = r.owners.find(creator);
  r.owners[self] = it != r.owners.end() ? it->second : creator;
}

void unregister_current() {
  auto& r = registry();
  uint64_t self = fnd::Thread::currentId();
  std::lock_guard lock(r.mutex);
  r.owners.erase(self);
  r.names.erase(self);
}

}  // namespace logthreads

namespace logimpl {

std::string thread_column() {
  auto& r = registry();
  uint64_t self = fnd::Thread::currentId();
  std::lock_guard lock(r.mutex);
  auto it = r.owners.find(self);
  uint64_t owner = it != r.owners.end() ? it->second : self;  // unregistered: its own owner
  auto name = r.names.find(owner);
  if (name != r.names.end()) return name->second;
  std::string id = std::to_string(self);
  r.names.emplace(owner, id);
  return id;
}

void set_thread_name(const char* name) {
  auto& r = registry();
  uint64_t self = fnd::Thread::currentId();
  std::lock_guard lock(r.mutex);
  if (auto it = r.owners.find(self); it != r.owners.end()) it->second = self;
  r.names.emplace(self, name ? name : "");  // the first name stays
}

}  // namespace logimpl
}  // namespace kcl
