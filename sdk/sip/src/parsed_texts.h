// Parsed forms of header values kept per thread by their text.
//
// The requests of one dialog or registration name the same Request-URI,
// From, To and Contact, and their bodies the same content types; a clone of
// the parsed form is what parsing that text again gives, for a fraction of
// the work. A few texts are kept, the oldest replaced first.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>

#include "text_util.h"

namespace sip::detail {

// True for a non-empty RFC 3261 token (what a tag, branch or boundary made
// by this layer is).
bool plain_token(std::string_view s);

// T is a libosip2 header type; Init, Parse, Clone, Free and ToStr its
// functions. copy_with_param needs a header with generic parameters.
template <class T, int (*Init)(T**), int (*Parse)(T*, const char*), int (*Clone)(const T*, T**), void (*Free)(T*),
          int (*ToStr)(const T*, char**)>
class ParsedTexts {
 public:
  // param_name: the parameter copy_with_param adds ("tag", "boundary").
  explicit ParsedTexts(const char* param_name = "") : param_name_(param_name) {}
  ~ParsedTexts() {
    for (auto& e : entries_) {
      if (e.parsed) Free(e.parsed);
    }
  }
  ParsedTexts(const ParsedTexts&) = delete;
  ParsedTexts& operator=(const ParsedTexts&) = delete;

  // A new copy of the parsed text (the caller frees it), or null when the
  // text does not parse.
  T* copy(std::string_view text) {
    const Entry* e = find(text);
    T* out = nullptr;
    if (!e || Clone(e->parsed, &out) != OSIP_SUCCESS) return nullptr;
    return out;
  }

  // What the parser makes of "<text>;<param>=<value>" (just the text for an
  // empty value): the text's copy with the parameter added last where that
  // gives the same header (checked once per text) and the value is a token,
  // else the parser's own reading of the whole. Null when it does not parse.
  T* copy_with_param(std::string_view text, std::string_view value) {
    if (value.empty()) return copy(text);
    const Entry* e = plain_token(value) ? find(text) : nullptr;
    if (e && e->param_appends) {
      T* out = nullptr;
      if (Clone(e->parsed, &out) != OSIP_SUCCESS) return nullptr;
      osip_generic_param_add(&out->gen_params, osip_strdup(param_name_), osip_copy(value));
      return out;
    }
    return parse(std::string(text) + ";" + param_name_ + "=" + std::string(value));
  }

 private:
  struct Entry {
    std::string text;
    T* parsed = nullptr;
    bool param_appends = false;
  };

  static T* parse(const std::string& text) {
    T* out = nullptr;
    if (Init(&out) != OSIP_SUCCESS) return nullptr;
    if (Parse(out, text.c_str()) != OSIP_SUCCESS) {
      Free(out);
      return nullptr;
    }
    return out;
  }

  const Entry* find(std::string_view text) {
    for (const auto& e : entries_) {
      if (e.parsed && e.text == text) return &e;
    }
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    if (e.parsed) Free(e.parsed);
    e.text.assign(text);
    e.parsed = parse(e.text);
    e.param_appends = e.parsed && *param_name_ && check_param_appends(e);
    return e.parsed ? &e : nullptr;
  }

  // The parser's form of the text with "0" as the parameter's value against
  // the text's own form with the parameter added, both written out.
  bool check_param_appends(const Entry& e) const {
    if constexpr (!requires(T* t) { t->gen_params; }) {
      return false;
    } else {
      return check_added_param(e);
    }
  }
  bool check_added_param(const Entry& e) const {
    T* whole = parse(e.text + ";" + param_name_ + "=0");
    T* added = nullptr;
    bool same = false;
    if (whole && Clone(e.parsed, &added) == OSIP_SUCCESS) {
      osip_generic_param_add(&added->gen_params, osip_strdup(param_name_), osip_strdup("0"));
      char* a = nullptr;
      char* b = nullptr;
      same = ToStr(whole, &a) == OSIP_SUCCESS && ToStr(added, &b) == OSIP_SUCCESS && a && b && std::strcmp(a, b) == 0;
      osip_free(a);
      osip_free(b);
    }
    if (whole) Free(whole);
    if (added) Free(added);
    return same;
  }

  const char* param_name_;
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
};

using ParsedUris = ParsedTexts<osip_uri_t, osip_uri_init, osip_uri_parse, osip_uri_clone, osip_uri_free, osip_uri_to_str>;
using ParsedAddresses =
    ParsedTexts<osip_from_t, osip_from_init, osip_from_parse, osip_from_clone, osip_from_free, osip_from_to_str>;
using ParsedContentTypes = ParsedTexts<osip_content_type_t, osip_content_type_init, osip_content_type_parse,
                                       osip_content_type_clone, osip_content_type_free, osip_content_type_to_str>;

}  // namespace sip::detail
