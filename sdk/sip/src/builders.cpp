/*
 * Builds whole SIP messages as libosip2 structures: a fresh request from a RequestSpec, a response
 * to a request, and the CANCEL or ACK that goes with an INVITE. New requests try to fill Via,
 * Call-ID and CSeq directly and hand the same values to the library's text setters when a direct
 * fill returns false. The Message under construction owns the structure from the start, so an
 * early return frees what was built and gives the caller an empty Message. Strings passed to the
 * library are osip_copy allocations that the message then owns.
 */
#include "sip/builders.h"

#include <osipparser2/osip_port.h>

#include <array>

#include "parsed_texts.h"
#include "sip/uuid.h"
#include "text_util.h"

namespace sip {

namespace detail {

namespace {
// Built at compile time and indexed by byte value, so testing a character is one load. Bytes of
// 128 and above stay false.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  // Plain char may be signed; without the cast a byte above 127 would become a negative index.
  for (char c : std::string_view("-.!%*_+`'~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
}  // namespace

// Empty text is not a token, so a caller with an optional part has to test for its presence
// separately, as set_plain_call_id does for the host.
bool plain_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

}  // namespace detail

using detail::osip_copy;
using detail::plain_token;

namespace {

// One cache per thread, so lookups need no lock. The reference must stay on the thread that asked
// for it.
detail::ParsedUris& parsed_uris() {
  thread_local detail::ParsedUris cache;
  return cache;
}

detail::ParsedAddresses& parsed_addresses() {
  thread_local detail::ParsedAddresses cache("tag");
  return cache;
}

// The URI is obtained first, so a failure returns before the message has been touched. On success
// the message owns the URI and both copied strings.
bool set_request_line(osip_message_t* msg, const std::string& method, const std::string& uri_text) {
  osip_uri_t* uri = parsed_uris().copy(uri_text);
  if (!uri) return false;
  osip_message_set_method(msg, osip_copy(method));
  osip_message_set_version(msg, osip_copy("SIP/2.0"));
  osip_message_set_uri(msg, uri);
  return true;
}

// The Via, Call-ID and CSeq of a new request are made of parts this layer
// chose itself; when every part is plain (a token, a host name or IPv4
// address, a port), the header is filled in field by field instead of being
// written out as text and parsed back. The result is what the parser makes of
// that text; anything else still goes through the parser, which judges it.
bool plain_host(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Colons and brackets fail here, so an IPv6 host such as [::1] takes the parser's path.
    if (!alnum && c != '.' && c != '-') return false;
  }
  return true;
}

// Everything is checked before the first allocation, and false means the message was left as it
// was. The caller relies on that: it then adds the Via as text, which would otherwise be a second
// one.
bool add_plain_via(osip_message_t* msg, const RequestSpec& spec, std::string_view branch) {
  bool alnum_transport = !spec.transport.empty();
  for (char c : spec.transport) {
    alnum_transport = alnum_transport && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  }
  if (!alnum_transport || !plain_host(spec.via_host) || spec.via_port < 1 || spec.via_port > 65535 ||
      !plain_token(branch)) {
    return false;
  }
  osip_via_t* via = nullptr;
  if (osip_via_init(&via) != OSIP_SUCCESS) return false;
  via_set_version(via, osip_copy("2.0"));
  via_set_protocol(via, osip_copy(spec.transport));
  via_set_host(via, osip_copy(spec.via_host));
  via_set_port(via, osip_copy(std::to_string(spec.via_port)));
  // A null value makes a parameter without "=". rport goes before branch, the same order as in the
  // text make_request writes when this function declines.
  if (spec.rport) osip_generic_param_add(&via->via_params, osip_copy("rport"), nullptr);
  osip_generic_param_add(&via->via_params, osip_copy("branch"), osip_copy(branch));
  // Position -1 appends at the end of the list.
  osip_list_add(&msg->vias, via, -1);
  // Tells the library that the structure changed, so that text it built earlier is not reused.
  osip_message_force_update(msg);
  return true;
}

// Splits at the first '@': "abc@host" gives number "abc" and host "host", while "abc" has no host.
// "abc@" has an empty host and "a@b@c" has '@' inside its host, so both are left to the parser. A
// Call-ID already present is refused rather than overwritten, which would leak it.
bool set_plain_call_id(osip_message_t* msg, std::string_view call_id) {
  const size_t at = call_id.find('@');
  const std::string_view number = call_id.substr(0, at);
  const std::string_view host = at == std::string_view::npos ? std::string_view() : call_id.substr(at + 1);
  if (!plain_token(number) || (at != std::string_view::npos && !plain_token(host)) || msg->call_id) return false;
  osip_call_id_t* header = nullptr;
  if (osip_call_id_init(&header) != OSIP_SUCCESS) return false;
  osip_call_id_set_number(header, osip_copy(number));
  if (at != std::string_view::npos) osip_call_id_set_host(header, osip_copy(host));
  msg->call_id = header;
  osip_message_force_update(msg);
  return true;
}

// Same agreement as the other two: false means nothing was changed and the text setter may be
// tried.
bool set_plain_cseq(osip_message_t* msg, uint32_t number, std::string_view method) {
  if (!plain_token(method) || msg->cseq) return false;
  osip_cseq_t* header = nullptr;
  if (osip_cseq_init(&header) != OSIP_SUCCESS) return false;
  osip_cseq_set_number(header, osip_copy(std::to_string(number)));
  osip_cseq_set_method(header, osip_copy(method));
  msg->cseq = header;
  osip_message_force_update(msg);
  return true;
}

}  // namespace

// An empty branch, From tag or Call-ID in the spec is replaced by a new UUID, so two calls with
// such a spec give distinct requests. Any part that can't be parsed ends the build with an empty
// Message.
Message make_request(const RequestSpec& spec) {
  Message out = Message::create();
  osip_message_t* msg = out.get();
  if (!set_request_line(msg, spec.method, spec.request_uri)) return Message();
  // New identifiers are written in place and copied on by the setters.
  constexpr std::string_view kBranchStart = "z9hG4bK-";
  // Holds the start "z9hG4bK-", the prefix that marks an RFC 3261 branch, followed by the UUID
  // text. There is no terminator: the view made below carries the length, and the buffer must
  // outlive its use in the Via.
  char new_branch[kBranchStart.size() + sizeof(UuidText::text)];
  std::string_view branch = spec.branch;
  if (branch.empty()) {
    kBranchStart.copy(new_branch, kBranchStart.size());
    new_uuid_text().view().copy(new_branch + kBranchStart.size(), sizeof(UuidText::text));
    branch = std::string_view(new_branch, sizeof new_branch);
  }
  if (!add_plain_via(msg, spec, branch)) {
    // With transport UDP, port 5060 and rport set, this reads "SIP/2.0/UDP
    // host:5060;rport;branch=...". The parser then decides whether the unusual part is acceptable.
    std::string via = "SIP/2.0/" + spec.transport + " " + spec.via_host + ":" + std::to_string(spec.via_port) +
                      (spec.rport ? ";rport" : "") + ";branch=" + std::string(branch);
    if (osip_message_set_via(msg, via.c_str()) != OSIP_SUCCESS) return Message();
  }
  // Declared outside the branch because from_tag may point into it until the From header has been
  // built.
  UuidText new_tag;
  std::string_view from_tag = spec.from_tag;
  if (from_tag.empty()) {
    new_tag = new_uuid_text();
    from_tag = new_tag.view();
  }
  msg->from = parsed_addresses().copy_with_param(spec.from, from_tag);
  if (!msg->from) return Message();
  // An empty To without tag leaves the request without one, as the parser's
  // setter does for an empty value.
  if (!spec.to.empty() || !spec.to_tag.empty()) {
    // An empty to_tag is the normal case for a request outside a dialog; a tag is given once the
    // peer's is known.
    msg->to = parsed_addresses().copy_with_param(spec.to, spec.to_tag);
    if (!msg->to) return Message();
  }
  if (!spec.contact.empty()) {
    osip_contact_t* contact = parsed_addresses().copy(spec.contact);
    if (!contact) return Message();
    // The list takes the contact over, so it is not freed here.
    osip_list_add(&msg->contacts, contact, -1);
  }
  // Kept at function level for the same reason as new_tag: call_id may be a view of its text.
  UuidText new_call_id;
  std::string_view call_id = spec.call_id;
  if (call_id.empty()) {
    new_call_id = new_uuid_text();
    call_id = new_call_id.view();
  }
  // The direct fill needs no terminator, but the library's setter does, hence the temporary string
  // made only on this path.
  if (!set_plain_call_id(msg, call_id) && osip_message_set_call_id(msg, std::string(call_id).c_str()) != OSIP_SUCCESS)
    return Message();
  // For number 7 and method INVITE both paths give "7 INVITE". The method is the one already put
  // in the request line, so the two agree.
  if (!set_plain_cseq(msg, spec.cseq, spec.method)) {
    std::string cseq = std::to_string(spec.cseq) + " " + spec.method;
    if (osip_message_set_cseq(msg, cseq.c_str()) != OSIP_SUCCESS) return Message();
  }
  out.set_max_forwards(spec.max_forwards);
  return out;
}

// Anything but a request gives an empty Message. The Vias and Record-Routes are copied whole and
// in order, because the response finds its way back by the former and the caller learns its route
// from the latter.
Message make_response(const Message& request, int status, std::string_view reason, std::string_view to_tag) {
  osip_message_t* req = request.get();
  if (!req || !MSG_IS_REQUEST(req)) return Message();
  Message out = Message::create();
  osip_message_t* msg = out.get();
  osip_message_set_version(msg, osip_copy("SIP/2.0"));
  osip_message_set_status_code(msg, status);
  // The library's phrase is looked up only when the caller gave none; a status it has no phrase
  // for becomes "Unknown".
  const char* phrase = reason.empty() ? osip_message_get_reason(status) : nullptr;
  osip_message_set_reason_phrase(msg, osip_copy(reason.empty() ? (phrase ? phrase : "Unknown") : reason));
  // The list stores untyped pointers, so the typed clone function is cast to the signature
  // osip_list_clone calls. The clones belong to the response, independent of the request's life.
  osip_list_clone(&req->vias, &msg->vias, reinterpret_cast<int (*)(void*, void**)>(&osip_via_clone));
  osip_list_clone(&req->record_routes, &msg->record_routes,
                  reinterpret_cast<int (*)(void*, void**)>(&osip_record_route_clone));
  osip_from_clone(req->from, &msg->from);
  osip_to_clone(req->to, &msg->to);
  osip_call_id_clone(req->call_id, &msg->call_id);
  osip_cseq_clone(req->cseq, &msg->cseq);
  // A 100 keeps the To as it came. From 101 on, a To without a tag gets the caller's tag or a new
  // UUID, while a tag already present, as in a request inside a dialog, is kept.
  if (status > 100 && out.to_tag().empty()) {
    out.set_to_tag(to_tag.empty() ? generate_uuid() : std::string(to_tag));
  }
  osip_message_force_update(msg);
  return out;
}

// A CANCEL is matched to its INVITE by what they share, so the URI, the Routes, From, To, Call-ID
// and the CSeq number are cloned from the INVITE instead of being made anew.
Message make_cancel(const Message& invite) {
  osip_message_t* inv = invite.get();
  if (!inv || !MSG_IS_REQUEST(inv) || !inv->req_uri) return Message();
  Message out = Message::create();
  osip_message_t* msg = out.get();
  osip_message_set_method(msg, osip_copy("CANCEL"));
  osip_message_set_version(msg, osip_copy("SIP/2.0"));
  osip_uri_t* uri = nullptr;
  osip_uri_clone(inv->req_uri, &uri);
  osip_message_set_uri(msg, uri);
  // Only the topmost Via is taken, with its branch unchanged: a CANCEL is sent hop by hop and must
  // carry the branch of the transaction it cancels.
  auto* via = static_cast<osip_via_t*>(osip_list_get(&inv->vias, 0));
  if (via) {
    osip_via_t* copy = nullptr;
    osip_via_clone(via, &copy);
    osip_list_add(&msg->vias, copy, -1);
  }
  osip_list_clone(&inv->routes, &msg->routes, reinterpret_cast<int (*)(void*, void**)>(&osip_route_clone));
  osip_from_clone(inv->from, &msg->from);
  osip_to_clone(inv->to, &msg->to);
  osip_call_id_clone(inv->call_id, &msg->call_id);
  osip_cseq_clone(inv->cseq, &msg->cseq);
  // The number stays and only the method changes: "1 INVITE" becomes "1 CANCEL". The old text came
  // from the library's allocator and goes back to it.
  osip_free(msg->cseq->method);
  msg->cseq->method = osip_copy("CANCEL");
  // Max-Forwards is set afresh and not copied, since the INVITE's value may have been chosen
  // differently.
  out.set_max_forwards(70);
  return out;
}

// Combines two messages: the INVITE gives From, Call-ID, CSeq number and top Via, the response
// gives the target, the route and the To.
Message make_ack(const Message& invite, const Message& response) {
  osip_message_t* inv = invite.get();
  osip_message_t* resp = response.get();
  if (!inv || !resp || !MSG_IS_REQUEST(inv) || !inv->req_uri) return Message();
  Message out = Message::create();
  osip_message_t* msg = out.get();
  osip_message_set_method(msg, osip_copy("ACK"));
  osip_message_set_version(msg, osip_copy("SIP/2.0"));
  osip_uri_t* uri = nullptr;
  auto* contact = static_cast<osip_contact_t*>(osip_list_get(&resp->contacts, 0));
  // The response's first Contact is where the peer wants further requests. Without a usable one
  // the ACK goes to the URI the INVITE was sent to.
  if (contact && contact->url) osip_uri_clone(contact->url, &uri);
  else osip_uri_clone(inv->req_uri, &uri);
  osip_message_set_uri(msg, uri);
  auto* via = static_cast<osip_via_t*>(osip_list_get(&inv->vias, 0));
  if (via) {
    osip_via_t* copy = nullptr;
    osip_via_clone(via, &copy);
    osip_list_add(&msg->vias, copy, -1);
  }
  // Route set: the 2xx's Record-Route in reverse order.
  for (int i = osip_list_size(&resp->record_routes) - 1; i >= 0; --i) {
    auto* rr = static_cast<osip_record_route_t*>(osip_list_get(&resp->record_routes, i));
    osip_route_t* route = nullptr;
    // libosip2 uses one structure for Route and Record-Route, which is what lets this clone fill a
    // Route. Record-Routes A, B, C are appended as C, B, A.
    osip_record_route_clone(rr, reinterpret_cast<osip_record_route_t**>(&route));
    osip_list_add(&msg->routes, route, -1);
  }
  osip_from_clone(inv->from, &msg->from);
  // The response's To carries the tag the peer added, which the INVITE's own To may lack.
  osip_to_clone(resp->to ? resp->to : inv->to, &msg->to);
  osip_call_id_clone(inv->call_id, &msg->call_id);
  osip_cseq_clone(inv->cseq, &msg->cseq);
  // An ACK repeats the INVITE's number under its own method, so "1 INVITE" gives "1 ACK".
  osip_free(msg->cseq->method);
  msg->cseq->method = osip_copy("ACK");
  out.set_max_forwards(70);
  return out;
}

}  // namespace sip
