// Two adaptations of the stack for the signalling service:
// - its log lines reach the SDK log, only those of the transaction state
//   machines, as "message=%s" at info level in category "st_protocol";
// - a header that carries the unknown parameter "msgr" (any case) is written
//   with its known parameters first, a blank after the first ";", then its
//   unknown parameters in their order ("<sip:a@b>; tag=1;msgr").
#pragma once

#include <string>
#include <string_view>

namespace sip {

// Parameter names the stack knows; the others are written after them.
bool is_known_param(std::string_view name);

// Re-encodes one header value by the rule above; a value without "msgr" or
// without parameters comes back unchanged.
std::string encode_header_params(std::string_view value);

// Applies encode_header_params to every header line of a serialised message
// whose value carries "msgr"; the body is left alone.
std::string encode_msgr_headers(std::string text);

// Whether a stack log line from this source file is kept (transaction state
// machines only).
bool is_transaction_log_source(std::string_view source_file);

// One stack log line: written to the SDK log when its source is a transaction
// state machine. Returns whether it was kept.
bool stack_log_line(std::string_view source_file, const char* message);

// Routes libosip2's trace output through stack_log_line. The first call in a
// process installs it and returns true; later calls do nothing and return false.
bool install_stack_log();

// Once installed, the stack formats its trace lines only while the SDK log
// takes info lines; called by the transaction layer before it runs the stack,
// so a change of log level is followed there.
void sync_stack_log();

}  // namespace sip
