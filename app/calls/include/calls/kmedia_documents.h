// Readers of the voice account's two XML documents: the account-information
// document the SDK reports, and the reply of the voice web application's
// forwarding and voicemail services. Pure functions over the text; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calls {

// Longer texts are not read at all.
inline constexpr size_t kKMediaDocumentLimit = size_t{1} << 20;

// What an account-information document says; a part the document lacks (or
// lacks the inner elements of) stays unset.
struct KMediaAccountInformation {
  std::optional<int> accountStatus;  // 0 when the "account" text begins with "A", else 1
  std::optional<std::string> currencySymbol;
  std::optional<float> balance;
  std::optional<std::vector<std::string>> phoneNumbers;
};

// Reads root / "account", root / "callvane" / any / (symbol, balance) and
// root / "ringvane" / any / numbers (trimmed of blanks, "(", ")" and "-" at
// both ends). None when the text does not parse, has no root element or is
// longer than the limit.
std::optional<KMediaAccountInformation> readAccountInformation(std::string_view text);

struct KMediaVoicemailAddress {
  std::string email;
  bool selected = false;
  bool operator==(const KMediaVoicemailAddress&) const = default;
};

// One reply of the forwarding or voicemail service:
// <response result="N"><crumb/><cfwd status="S"><destination/></cfwd><vmdest><email selected="true"/></vmdest></response>
struct KMediaVoiceWebReply {
  long result = -1;  // the "result" attribute; -1 when missing
  std::optional<std::string> crumb;
  bool hasForwarding = false;       // a "cfwd" element was present
  long forwardingStatus = -1;       // its "status"; -1 when missing
  std::optional<std::string> destination;
  bool hasVoicemail = false;        // a "vmdest" element was present
  std::vector<KMediaVoicemailAddress> emails;
};

// The reply bytes read: none with a reason ("not UTF-8", "cannot parse XML
// document", "connot find XML document root node", "response node not
// present", "reply too long") when they are unusable.
std::optional<KMediaVoiceWebReply> readVoiceWebReply(std::string_view bytes, std::string* reason = nullptr);

}  // namespace calls
