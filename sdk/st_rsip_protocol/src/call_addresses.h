// Header surgery the call utility needs beyond the SIP layer's accessors:
// From and To as name-addr texts (how the call records keep the two ends),
// their URIs and tags, the Allow and Supported lists, the top Via's branch
// and the Route list; and what a call report takes from a message.
#pragma once

#include <string>
#include <vector>

#include "st_protocol/records.h"
#include "sip/message.h"

namespace st_protocol::calls {

// "Display" <uri>;tag=x as the stack writes it; empty without the header.
std::string from_text(const sip::Message& msg);
std::string to_text(const sip::Message& msg);
// False (message unchanged) when the text does not parse as a name-addr.
bool set_from(sip::Message& msg, const std::string& name_addr);
bool set_to(sip::Message& msg, const std::string& name_addr);

// The URI of a name-addr text; empty when it does not parse.
std::string uri_of(const std::string& name_addr);
std::string tag_of(const std::string& name_addr);
std::string with_tag(const std::string& name_addr, const std::string& tag);
std::string without_tag(const std::string& name_addr);
// User and display name of a name-addr's URI, percent-decoded; a quoted
// display name without its quotes and quoted pairs. An escaped NUL in either
// stays as written ("%00"), and all that follows it.
std::string user_of(const std::string& name_addr);
std::string display_of(const std::string& name_addr);

// One Contact: the given name-addr (its tag left out).
void set_contact(sip::Message& msg, const std::string& name_addr);
// Allow with exactly these methods (any parsed Allow dropped).
void set_allow(sip::Message& msg, const std::vector<std::string>& methods);
// Adds "timer" to Supported unless it is there.
void add_supported_timer(sip::Message& msg);
void clear_supported(sip::Message& msg);
// "z9hG4bK" + a new UUID on the top Via, whose rport goes.
void new_branch(sip::Message& msg);
// The Route list of `from` replaces that of `to`.
void copy_routes(sip::Message& to, const sip::Message& from);
// The Record-Route entries of a message, in the order they came.
std::vector<std::string> record_routes_of(const sip::Message& msg);
// The URI of the first Contact; empty without one.
std::string contact_uri_of(const sip::Message& msg);
// Addresses an in-dialog request through the dialog's route set (RFC 3261
// 12.2.1.1): with a loose router first, the Request-URI is the remote target
// and Route the whole set; with a strict one, the Request-URI is that
// router and the remote target ends the Route list. Without a remote target
// the Request-URI stays.
void follow_route_set(sip::Message& msg, const std::vector<std::string>& routes, const std::string& remote_target);
// The Contact this end writes in its requests and in its answers that open
// a dialog.
std::string own_contact(const std::string& user, int port);
void set_request_uri(sip::Message& msg, const std::string& uri);
// Removes every Authorization and Authentication-Info header.
void remove_authorization(sip::Message& msg);

// The SDP media and custom parameters of a received message, kept alive
// while a report that points into them is out.
struct message_params {
  media_data media;
  rmp::custom_params custom;
  explicit message_params(const sip::Message& msg);
  // Fills the session report's media and custom parameters.
  void to_report(st_session_report& out);
};

}  // namespace st_protocol::calls
