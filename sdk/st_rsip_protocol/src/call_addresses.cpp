/*
 * Reads and rewrites the address and routing headers of SIP messages through the osip parser's own
 * structures. Most address helpers parse a name-addr text into a temporary header, read or change
 * that, and return text, so callers hold strings and never osip memory. The setters work on the
 * message itself: they free what a slot or list held, put the new value in, and mark the message
 * changed so that its text is built again. Without that mark the library could send the text it
 * had cached.
 */
#include "call_addresses.h"

#include <osipparser2/osip_port.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "bodies.h"
#include "kcl/text.h"
#include "sip/uuid.h"

namespace st_protocol::calls {

namespace {

// osip frees the strings it is given with its own allocator, so text handed over to it has to come
// from `osip_strdup`.
char* copy(const std::string& text) { return osip_strdup(text.c_str()); }

std::string header_text(osip_from_t* header) {
  if (!header) return {};
  char* raw = nullptr;
  // The text is allocated by the library; it is copied into a string and freed with `osip_free`. A
  // header that can't be written reads the same as a missing one.
  if (osip_from_to_str(header, &raw) != OSIP_SUCCESS || !raw) return {};
  std::string out(raw);
  osip_free(raw);
  return out;
}

// A parsed name-addr, freed on scope exit; null when the text does not parse.
struct NameAddr {
  osip_from_t* header = nullptr;
  explicit NameAddr(const std::string& text) {
    // An empty text counts as one that doesn't parse, so users of this type need only test
    // `header` for null.
    if (text.empty() || osip_from_init(&header) != OSIP_SUCCESS) return;
    if (osip_from_parse(header, text.c_str()) != OSIP_SUCCESS) {
      osip_from_free(header);
      header = nullptr;
      return;
    }
    sip::keep_written_uri(header->url, text);
  }
  ~NameAddr() {
    if (header) osip_from_free(header);
  }
  NameAddr(const NameAddr&) = delete;
  NameAddr& operator=(const NameAddr&) = delete;
  // Hands the header to the caller and leaves null behind, so the destructor doesn't free what a
  // message now owns.
  osip_from_t* release() { return std::exchange(header, nullptr); }
};

bool replace(osip_from_t*& slot, const std::string& text, osip_message_t* msg) {
  // The new text is parsed before the old header is freed, so a text that doesn't parse leaves the
  // message as it was.
  NameAddr parsed(text);
  if (!parsed.header) return false;
  if (slot) osip_from_free(slot);
  slot = parsed.release();
  osip_message_force_update(msg);
  return true;
}

// Removes every tag, whatever its case. The index stays put after a removal because the next
// parameter moves into that place, and the parameter is freed separately because the list only
// unlinks it.
void drop_tag(osip_from_t* header) {
  for (int i = 0; i < osip_list_size(&header->gen_params);) {
    auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&header->gen_params, i));
    if (p && p->gname && osip_strcasecmp(p->gname, "tag") == 0) {
      osip_list_remove(&header->gen_params, i);
      osip_generic_param_free(p);
    } else {
      ++i;
    }
  }
}

// A display name as shown: a quoted string loses its quotes and has its
// quoted pairs undone ("\\\"" shows \").
std::string unquote(const char* text) {
  std::string_view in = text ? text : "";
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (in.size() < 2 || in.front() != '"' || in.back() != '"') return std::string(in);
  in = in.substr(1, in.size() - 2);
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // The backslash is skipped and the character after it is taken as it is, so `a\"b` gives
    // `a"b`. A backslash at the very end has nothing to escape and is kept.
    if (in[i] == '\\' && i + 1 < in.size()) ++i;
    out.push_back(in[i]);
  }
  return out;
}

// The user part of a name-addr's URI as written, still escaped; empty
// without one.
std::string_view written_user(std::string_view name_addr) {
  std::string_view uri = sip::written_uri(name_addr);
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  uri.remove_prefix(colon + 1);
  const size_t at = uri.find('@');
  if (at == std::string_view::npos) return {};
  // Stops at a password if there is one: of `sip:bob:pw@host`, `bob:pw@host` is left, with the
  // colon at 3 and the @ at 6, which gives `bob`. In `sip:bob@host:5060` the @ comes first and the
  // port's colon doesn't matter.
  return uri.substr(0, std::min(at, uri.find(':')));
}

// Percent-decoded, except that an escaped NUL stays "%00": a NUL would cut
// every C text the result is handed on in.
std::string decoded_keeping_nul(std::string_view text) {
  std::string out;
  for (size_t nul = text.find("%00"); nul != std::string_view::npos; nul = text.find("%00")) {
    // Each stretch between escaped NULs is decoded by itself: `a%00b%20c` becomes `a%00b c`.
    out += kcl::url_decode(text.substr(0, nul)) + "%00";
    text.remove_prefix(nul + 3);
  }
  return out + kcl::url_decode(text);
}

}  // namespace

std::string from_text(const sip::Message& msg) { return msg.get() ? header_text(msg.get()->from) : std::string(); }
std::string to_text(const sip::Message& msg) { return msg.get() ? header_text(msg.get()->to) : std::string(); }

bool set_from(sip::Message& msg, const std::string& name_addr) {
  return msg.get() && replace(msg.get()->from, name_addr, msg.get());
}
bool set_to(sip::Message& msg, const std::string& name_addr) {
  return msg.get() && replace(msg.get()->to, name_addr, msg.get());
}

std::string uri_of(const std::string& name_addr) {
  NameAddr parsed(name_addr);
  if (!parsed.header || !parsed.header->url) return {};
  char* raw = nullptr;
  if (osip_uri_to_str(parsed.header->url, &raw) != OSIP_SUCCESS || !raw) return {};
  std::string out(raw);
  osip_free(raw);
  return out;
}

std::string tag_of(const std::string& name_addr) {
  NameAddr parsed(name_addr);
  if (!parsed.header) return {};
  osip_generic_param_t* tag = nullptr;
  // osip_from_get_tag passes its name as a literal to a char* parameter.
  osip_generic_param_get_byname(&parsed.header->gen_params, const_cast<char*>("tag"), &tag);
  // A missing tag and a tag without a value both give an empty string.
  return tag && tag->gvalue ? tag->gvalue : "";
}

std::string without_tag(const std::string& name_addr) {
  NameAddr parsed(name_addr);
  // A text that doesn't parse comes back unchanged, here and in `with_tag`, so the result alone
  // doesn't show that the tag was dealt with.
  if (!parsed.header) return name_addr;
  drop_tag(parsed.header);
  return header_text(parsed.header);
}

std::string with_tag(const std::string& name_addr, const std::string& tag) {
  NameAddr parsed(name_addr);
  if (!parsed.header) return name_addr;
  // Setting a tag adds a parameter, so the old one goes first; otherwise the header would carry
  // two.
  drop_tag(parsed.header);
  osip_from_set_tag(parsed.header, copy(tag));
  return header_text(parsed.header);
}

std::string user_of(const std::string& name_addr) {
  NameAddr parsed(name_addr);
  if (!parsed.header || !parsed.header->url || !parsed.header->url->username) return {};
  // The library's copy of a user with an escaped NUL is cut short there,
  // and a NUL would cut every C text the user is handed on in: the written
  // user is decoded instead, its NULs left escaped.
  std::string_view written = written_user(name_addr);
  if (written.find("%00") == std::string_view::npos) return kcl::url_decode(parsed.header->url->username);
  return decoded_keeping_nul(written);
}

std::string display_of(const std::string& name_addr) {
  NameAddr parsed(name_addr);
  if (!parsed.header) return {};
  // Quotes are undone before percent-decoding. The other way round, a decoded `%5C` or `%22` would
  // be taken for quoting and lost.
  return decoded_keeping_nul(unquote(parsed.header->displayname));
}

void set_contact(sip::Message& msg, const std::string& name_addr) {
  osip_message_t* m = msg.get();
  if (!m) return;
  // Setting a Contact appends to the list, so the list is emptied first to leave just one.
  osip_list_special_free(&m->contacts, reinterpret_cast<void (*)(void*)>(&osip_contact_free));
  osip_message_set_contact(m, without_tag(name_addr).c_str());
  osip_message_force_update(m);
}

void set_allow(sip::Message& msg, const std::vector<std::string>& methods) {
  osip_message_t* m = msg.get();
  if (!m) return;
  osip_list_special_free(&m->allows, reinterpret_cast<void (*)(void*)>(&osip_allow_free));
  std::string value;
  // The separator goes before each method but the first: INVITE and ACK give `INVITE, ACK`.
  for (const auto& method : methods) value += (value.empty() ? "" : ", ") + method;
  msg.set_header("Allow", value);
}

void add_supported_timer(sip::Message& msg) {
  for (const auto& token : msg.supported()) {
    if (token == "timer") return;
  }
  msg.add_header("Supported", "timer");
}

void clear_supported(sip::Message& msg) {
  msg.remove_header("Supported");
  // `k` is the compact form of Supported and would otherwise still announce the extensions.
  msg.remove_header("k");
}

void new_branch(sip::Message& msg) {
  osip_message_t* m = msg.get();
  if (!m) return;
  auto* via = static_cast<osip_via_t*>(osip_list_get(&m->vias, 0));
  if (via) {
    for (int i = 0; i < osip_list_size(&via->via_params);) {
      auto* p = static_cast<osip_generic_param_t*>(osip_list_get(&via->via_params, i));
      if (p && p->gname && osip_strcasecmp(p->gname, "rport") == 0) {
        osip_list_remove(&via->via_params, i);
        osip_generic_param_free(p);
      } else {
        ++i;
      }
    }
  }
  // The `z9hG4bK` prefix marks a branch as unique under RFC 3261, and a new branch makes the
  // request a new transaction.
  msg.set_branch("z9hG4bK" + sip::generate_uuid());
}

void copy_routes(sip::Message& to, const sip::Message& from) {
  if (!to.get() || !from.get()) return;
  // The old list is freed before the clone, so `to` and `from` must be different messages. The
  // clones belong to `to`.
  osip_list_special_free(&to.get()->routes, reinterpret_cast<void (*)(void*)>(&osip_route_free));
  osip_list_clone(&from.get()->routes, &to.get()->routes, reinterpret_cast<int (*)(void*, void**)>(&osip_route_clone));
  osip_message_force_update(to.get());
}

std::vector<std::string> record_routes_of(const sip::Message& msg) {
  std::vector<std::string> out;
  osip_message_t* m = msg.get();
  if (!m) return out;
  for (int i = 0; i < osip_list_size(&m->record_routes); ++i) {
    auto* entry = static_cast<osip_record_route_t*>(osip_list_get(&m->record_routes, i));
    char* raw = nullptr;
    // An entry that can't be written is left out, and the others keep their order.
    if (!entry || osip_record_route_to_str(entry, &raw) != OSIP_SUCCESS || !raw) continue;
    out.emplace_back(raw);
    osip_free(raw);
  }
  return out;
}

std::string contact_uri_of(const sip::Message& msg) {
  osip_message_t* m = msg.get();
  if (!m) return {};
  auto* contact = static_cast<osip_contact_t*>(osip_list_get(&m->contacts, 0));
  char* raw = nullptr;
  // A Contact without a URI, such as `*`, gives an empty string.
  if (!contact || !contact->url || osip_uri_to_str(contact->url, &raw) != OSIP_SUCCESS || !raw) return {};
  std::string out = raw;
  osip_free(raw);
  return out;
}

namespace {

bool loose_router(const std::string& route) {
  NameAddr parsed(route);
  if (!parsed.header || !parsed.header->url) return false;
  osip_uri_param_t* lr = nullptr;
  osip_uri_uparam_get_byname(parsed.header->url, const_cast<char*>("lr"), &lr);
  return lr != nullptr;
}

}  // namespace

void follow_route_set(sip::Message& msg, const std::vector<std::string>& routes, const std::string& remote_target) {
  osip_message_t* m = msg.get();
  // An empty route set changes nothing, not even the Request-URI; the remote target is then the
  // caller's to set.
  if (!m || routes.empty()) return;
  osip_list_special_free(&m->routes, reinterpret_cast<void (*)(void*)>(&osip_route_free));
  size_t first = 0;
  if (loose_router(routes.front())) {
    if (!remote_target.empty()) set_request_uri(msg, remote_target);
  } else {
    // A strict router expects its own URI in the Request-URI. With routes `<sip:p1>`,
    // `<sip:p2;lr>` and target `sip:bob@h`, the request goes to `sip:p1` with Route `<sip:p2;lr>`,
    // `<sip:bob@h>`.
    set_request_uri(msg, uri_of(routes.front()));
    first = 1;
  }
  for (size_t i = first; i < routes.size(); ++i) osip_message_set_route(m, routes[i].c_str());
  // The angle brackets keep the target's parameters part of its URI; bare, they would be read as
  // parameters of the Route header.
  if (first == 1 && !remote_target.empty()) osip_message_set_route(m, ("<" + remote_target + ">").c_str());
  osip_message_force_update(m);
}

std::string own_contact(const std::string& user, int port) {
  return "<sip:" + user + "@127.0.0.1:" + std::to_string(port) + ";transport=tcp>";
}

void set_request_uri(sip::Message& msg, const std::string& uri) {
  osip_message_t* m = msg.get();
  if (!m) return;
  osip_uri_t* parsed = nullptr;
  osip_uri_init(&parsed);
  // Parsed into a new URI first, so a bad text leaves the old Request-URI in place.
  if (osip_uri_parse(parsed, uri.c_str()) != OSIP_SUCCESS) {
    osip_uri_free(parsed);
    return;
  }
  if (m->req_uri) osip_uri_free(m->req_uri);
  m->req_uri = parsed;
  osip_message_force_update(m);
}

void remove_authorization(sip::Message& msg) {
  osip_message_t* m = msg.get();
  if (!m) return;
  osip_list_special_free(&m->authorizations, reinterpret_cast<void (*)(void*)>(&osip_authorization_free));
  // osip uses the same structure for both kinds of credentials, hence the same free function.
  osip_list_special_free(&m->proxy_authorizations, reinterpret_cast<void (*)(void*)>(&osip_authorization_free));
  osip_list_special_free(&m->authentication_infos,
                         reinterpret_cast<void (*)(void*)>(&osip_authentication_info_free));
  msg.remove_header("Authentication-Info");
  osip_message_force_update(m);
}

message_params::message_params(const sip::Message& msg) {
  // The null content is never needed here, because it is read only when there is no message.
  extract_sdp_params(&msg, media, nullptr);
  extract_custom_params(msg, custom);
  extract_sender_name(msg, custom);
}

void message_params::to_report(st_session_report& out) {
  media.to_media_params(out.media);
  custom.to_custom_params(out.custom);
}

}  // namespace st_protocol::calls
