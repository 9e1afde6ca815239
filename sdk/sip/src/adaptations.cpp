#include "sip/adaptations.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/time.h>
#include <ctime>
#include <osipparser2/osip_port.h>

#include "kcl/log_config.h"
#include "text_util.h"

namespace sip {

namespace {

constexpr std::array<std::string_view, 24> kKnownParams = {
    "tag",      "branch",  "received", "rport",     "maddr",   "ttl",     "lr",     "expires",
    "q",        "transport", "user",   "method",    "comp",    "duration", "id",    "handling",
    "purpose",  "refresher", "reason", "retry-after", "mobility", "methods", "ob", "gruu"};

// Case-insensitive search for "msgr" (ASCII letters: OR 0x20 lower-cases them).
// Every outgoing message's header block is searched, so the scan jumps from
// one 'm' or 'M' to the next with memchr rather than testing each byte.
bool contains_msgr(std::string_view s) {
  if (s.size() < 4) return false;
  const char* const last = s.data() + s.size() - 3;  // the last place "msgr" can start
  for (const char first : {'m', 'M'}) {
    const char* p = s.data();
    while (p < last) {
      p = static_cast<const char*>(std::memchr(p, first, static_cast<size_t>(last - p)));
      if (!p) break;
      if ((p[1] | 0x20) == 's' && (p[2] | 0x20) == 'g' && (p[3] | 0x20) == 'r') return true;
      ++p;
    }
  }
  return false;
}

// Splits "value;p1;p2=v" at ';' outside quotes and angle brackets.
std::vector<std::string_view> split_params(std::string_view value) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
    if (quoted) continue;
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c == ';' && angle == 0) {
      parts.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(value.substr(start));
  return parts;
}

std::string_view param_name(std::string_view param) {
  param = detail::trim(param);
  size_t eq = param.find('=');
  return detail::trim(param.substr(0, eq));
}

}  // namespace

bool is_known_param(std::string_view name) {
  for (auto known : kKnownParams) {
    if (detail::iequals(known, name)) return true;
  }
  return false;
}

std::string encode_header_params(std::string_view value) {
  auto parts = split_params(value);
  if (parts.size() < 2) return std::string(value);
  bool msgr = false;
  std::vector<std::string_view> known, unknown;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view p = detail::trim(parts[i]);
    std::string_view name = param_name(p);
    if (is_known_param(name)) {
      known.push_back(p);
    } else {
      unknown.push_back(p);
      if (!msgr && detail::iequals(name, "msgr")) msgr = true;
    }
  }
  if (!msgr) return std::string(value);
  std::string out(detail::trim(parts[0]));
  for (size_t i = 0; i < known.size(); ++i) {
    out += ';';
    if (i == 0) out += ' ';
    out += known[i];
  }
  for (auto p : unknown) {
    out += ';';
    out += p;
  }
  return out;
}

std::string encode_msgr_headers(std::string text) {
  size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) head_end = text.size();
  if (!contains_msgr(std::string_view(text).substr(0, head_end))) return text;
  std::string out;
  out.reserve(text.size() + 8);
  size_t start = 0;
  while (start < head_end) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos || end > head_end) end = head_end;
    std::string_view line(text.data() + start, end - start);
    size_t colon = line.find(':');
    if (start > 0 && colon != std::string_view::npos && contains_msgr(line.substr(colon + 1))) {
      out.append(line.substr(0, colon + 1));
      out += ' ';
      out += encode_header_params(detail::trim(line.substr(colon + 1)));
    } else {
      out.append(line);
    }
    out += "\r\n";
    start = end + 2;
  }
  // The blank line and the body as they were.
  if (head_end + 2 <= text.size()) out.append(text, head_end + 2, std::string::npos);
  else out.resize(out.size() - 2);
  return out;
}

bool is_transaction_log_source(std::string_view source_file) {
  size_t slash = source_file.rfind('/');
  std::string_view base = slash == std::string_view::npos ? source_file : source_file.substr(slash + 1);
  static constexpr std::array<std::string_view, 9> kSources = {
      "ict_fsm.c", "ist_fsm.c", "nict_fsm.c", "nist_fsm.c", "ict.c",
      "ist.c",     "nict.c",    "nist.c",     "osip_transaction.c"};
  for (auto s : kSources) {
    if (base == s) return true;
  }
  return false;
}

bool stack_log_line(std::string_view source_file, const char* message) {
  if (!is_transaction_log_source(source_file)) return false;
  kcl_log_info("st_protocol", "RsipLogger::operator()", "message=%s", message ? message : "");
  return true;
}

namespace {

void trace_to_log(const char* file, int, osip_trace_level_t, const char* format, va_list ap) {
  if (!file || !is_transaction_log_source(file)) return;
  if (!kcl::log::enabled(KCL_LOG_INFO)) return;
  char line[1024];
  std::vsnprintf(line, sizeof line, format, ap);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  stack_log_line(file, std::string(text).c_str());
}

}  // namespace

namespace {

std::atomic<bool> g_stack_log_installed{false};
std::atomic<int> g_stack_levels_on{-1};  // -1 until first synchronised

}  // namespace

void sync_stack_log() {
  if (!g_stack_log_installed.load(std::memory_order_relaxed)) return;
  const int want = kcl::log::enabled(KCL_LOG_INFO) ? 1 : 0;
  if (g_stack_levels_on.load(std::memory_order_relaxed) == want) return;
  if (g_stack_levels_on.exchange(want) == want) return;
  if (want) {
    osip_trace_enable_until_level(END_TRACE_LEVEL);
  } else {
    for (int level = 0; level < END_TRACE_LEVEL; ++level) osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
  }
}

bool install_stack_log() {
  bool expected = false;
  if (!g_stack_log_installed.compare_exchange_strong(expected, true)) return false;
  osip_trace_initialize_func(END_TRACE_LEVEL, &trace_to_log);
  g_stack_levels_on.store(-1);
  sync_stack_log();
  return true;
}
}  // namespace sip
