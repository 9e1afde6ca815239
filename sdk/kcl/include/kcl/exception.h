// The SDK's one exception type and the routine that raises it, optionally
// after writing a conspicuous banner with the source place into the SDK log.
#pragma once

#include <stdexcept>
#include <string>

namespace kcl {

class exception : public std::runtime_error {
 public:
  explicit exception(const std::string& message) : std::runtime_error(message) {}
};

// Where a raise comes from and whether it is logged.
struct raise_context {
  const char* file = "";
  int line = 0;
  const char* category = "KCL";
  const char* log_name = "";
  bool log = true;
};

// Formats the message (at most 511 characters), writes the exception banner
// at error level under the context's category and log name when ctx.log is
// set, and throws kcl::exception with the message. Never returns.
[[noreturn]] void raise_exception(const raise_context& ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace kcl

// Raises a logged kcl::exception from the current source place.
#define KCL_RAISE(category, log_name, ...) \
  ::kcl::raise_exception(::kcl::raise_context{__FILE__, __LINE__, (category), (log_name), true}, __VA_ARGS__)

// Raises a kcl::exception without the log banner (the library's own checks).
#define KCL_RAISE_QUIET(...) \
  ::kcl::raise_exception(::kcl::raise_context{__FILE__, __LINE__, "KCL", "", false}, __VA_ARGS__)
