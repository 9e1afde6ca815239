// Raising the SDK's exception with its log banner.
#include "kcl/exception.h"

#include <cstdarg>
#include <cstdio>

#include "kcl/log.h"

namespace kcl {

// Does not return: the banner is logged first if ctx.log is set, then the exception is thrown.
// Place and message are each cut to 511 characters plus the terminator.
void raise_exception(const raise_context& ctx, const char* format, ...) {
  char place[512];
  std::snprintf(place, sizeof place, "%s(%d)\r\n", ctx.file ? ctx.file : "", ctx.line);
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (ctx.log) {
    kcl_log_error(ctx.category, ctx.log_name,
                  "\r\n\r\n~~~~~~~**####**####**####****####~~~~~~ exception: %s: %s\r\n\r\n", place, message);
  }
  throw exception(message);
}

}  // namespace kcl
