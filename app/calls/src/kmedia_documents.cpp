// Reading the account-information document and the voice web replies through
// the toolkit's libxml2 wrapper (whitespace-only text dropped, element
// children only).
#include "calls/kmedia_documents.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "fnd/text.h"
#include "toolkit/xml.h"

namespace calls {

namespace {

using toolkit::XMLElement;

// The first element child of the first element child: the two levels the
// account document nests its values under, whatever their names.
std::optional<XMLElement> kmediaGrandchild(const XMLElement& element) {
  // Only the first child is searched. If it has no element children the result is empty, even when
  // a later child has some.
  std::vector<XMLElement> children = element.childElements();
  if (children.empty()) return std::nullopt;
  std::vector<XMLElement> grandchildren = children.front().childElements();
  if (grandchildren.empty()) return std::nullopt;
  return grandchildren.front();
}

// Steps over sibling nodes that are not elements, and gives nothing once the siblings run out.
std::optional<XMLElement> kmediaNextElementSibling(const XMLElement& element) {
  std::optional<toolkit::XMLNode> next = element.nextSibling();
  while (next) {
    if (auto asElement = next->asElement()) return asElement;
    next = next->nextSibling();
  }
  return std::nullopt;
}

bool kmediaIsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A leading decimal number, as a text's float value reads it: blanks skipped,
// anything after the number ignored, no number 0; infinities and NaN are no
// balance either.
float kmediaFloatValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && kmediaIsBlank(text[start])) ++start;
  // std::from_chars takes a leading minus but neither blanks nor a plus, so both are skipped by
  // hand first.
  if (start < text.size() && text[start] == '+') ++start;
  float value = 0;
  // The fixed format reads no exponent, so "1e3" gives 1 and "12.50 USD" gives 12.5. It still
  // accepts "inf" and "nan", hence the isfinite test below.
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value, std::chars_format::fixed);
  (void)end;
  if (ec == std::errc::result_out_of_range) return 0;
  if (ec != std::errc() || !std::isfinite(value)) return 0;
  return value;
}

// A leading integer, as a text's integer value reads it: blanks skipped, no
// number 0, clamped to the 32-bit range.
long kmediaIntValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && kmediaIsBlank(text[start])) ++start;
  if (start < text.size() && text[start] == '+') ++start;
  // Parsing in 64 bits lets the comparisons at the end clamp: "3000000000" fits here and comes
  // back as 2147483647.
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  (void)end;
  // Text too long even for 64 bits leaves value untouched at 0, so the sign has to be taken from
  // the text itself to pick the end of the range.
  if (ec == std::errc::result_out_of_range) {
    return start < text.size() && text[start] == '-' ? INT_MIN : INT_MAX;
  }
  if (ec != std::errc()) return 0;
  if (value < INT_MIN) return INT_MIN;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<long>(value);
}

// Trims the listed characters from both ends only and keeps those inside: "(555) 123-4567" becomes
// "555) 123-4567". Text made up of nothing else becomes empty.
std::string kmediaTrimmedNumber(const std::string& text) {
  constexpr std::string_view kTrim = " ()-";
  size_t first = text.find_first_not_of(kTrim);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(kTrim);
  return text.substr(first, last - first + 1);
}

// Goes by position, not by element name: the first grandchild holds the symbol and the next
// element beside it the amount. With no grandchild both fields keep their earlier values; with no
// second element only the balance does.
void kmediaReadCallvane(const XMLElement& callvane, KMediaAccountInformation& info) {
  std::optional<XMLElement> symbol = kmediaGrandchild(callvane);
  if (!symbol) return;
  info.currencySymbol = symbol->stringValue().value_or("");
  if (std::optional<XMLElement> amount = kmediaNextElementSibling(*symbol)) {
    info.balance = kmediaFloatValue(amount->stringValue().value_or(""));
  }
}

void kmediaReadRingvane(const XMLElement& ringvane, KMediaAccountInformation& info) {
  std::optional<XMLElement> number = kmediaGrandchild(ringvane);
  if (!number) return;
  std::vector<std::string> numbers;
  numbers.reserve(5);
  // Starts at the first grandchild and takes it and each element after it, whatever their names.
  // Elements without text are left out, but text that trims to nothing still adds an empty entry.
  for (std::optional<XMLElement> at = number; at; at = kmediaNextElementSibling(*at)) {
    if (auto text = at->stringValue()) numbers.push_back(kmediaTrimmedNumber(*text));
  }
  // Replaces the whole list, so a later ringvane element with a grandchild overrides an earlier
  // one instead of adding to it.
  info.phoneNumbers = std::move(numbers);
}

void kmediaReadForwarding(const XMLElement& cfwd, KMediaVoiceWebReply& reply) {
  reply.hasForwarding = true;
  std::optional<std::string> status = cfwd.attributeNamed("status");
  // A missing status gives -1, while one that is present but not a number gives 0, so callers can
  // tell the two apart.
  reply.forwardingStatus = status ? kmediaIntValue(*status) : -1;
  for (const XMLElement& child : cfwd.childElements()) {
    if (child.name() == "destination") reply.destination = child.stringValue();
  }
}

void kmediaReadVoicemail(const XMLElement& vmdest, KMediaVoiceWebReply& reply) {
  reply.hasVoicemail = true;
  // Cleared first so that a repeated vmdest element replaces the addresses of the one before it.
  reply.emails.clear();
  for (const XMLElement& child : vmdest.childElements()) {
    if (child.name() != "email") continue;
    std::optional<std::string> text = child.stringValue();
    if (!text) continue;
    // Only the exact text "true" marks an address as selected; a missing attribute, "TRUE" or "1"
    // does not.
    reply.emails.push_back({*text, child.attributeNamed("selected") == std::optional<std::string>("true")});
  }
}

}  // namespace

std::optional<KMediaAccountInformation> readAccountInformation(std::string_view text) {
  // The size is checked before parsing, so an oversized document costs no parser work.
  if (text.size() > kKMediaDocumentLimit) return std::nullopt;
  auto document = toolkit::XMLReader::parseXMLString(text, nullptr);
  if (!document || !document->rootElement()) return std::nullopt;
  KMediaAccountInformation info;
  // Only direct children of the root are looked at, and the root's own name is not checked, unlike
  // in readVoiceWebReply. Sections that are absent leave their fields at the initial values.
  for (const XMLElement& child : document->rootElement()->childElements()) {
    const std::string name = child.name();
    if (name == "account") {
      std::string status = child.stringValue().value_or("");
      // Only the first character counts, and its case matters: "Active" gives 0, while "active" or
      // an empty element gives 1.
      info.accountStatus = (!status.empty() && status[0] == 'A') ? 0 : 1;
    } else if (name == "callvane") {
      kmediaReadCallvane(child, info);
    } else if (name == "ringvane") {
      kmediaReadRingvane(child, info);
    }
  }
  return info;
}

// The checks run from cheapest to most specific, and the first to fail ends the read. The reason
// is written only on failure and may be null; on success it is left as it was.
std::optional<KMediaVoiceWebReply> readVoiceWebReply(std::string_view bytes, std::string* reason) {
  auto fail = [reason](const char* why) -> std::optional<KMediaVoiceWebReply> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (bytes.size() > kKMediaDocumentLimit) return fail("reply too long");
  if (!fnd::isValidUtf8(bytes)) return fail("failed to convert content data to NSString");
  auto document = toolkit::XMLReader::parseXMLString(bytes, nullptr);
  if (!document) return fail("cannot parse XML document");
  const std::optional<XMLElement>& root = document->rootElement();
  if (!root) return fail("connot find XML document root node");
  if (root->name() != "response") return fail("response node not present");

  KMediaVoiceWebReply reply;
  std::optional<std::string> result = root->attributeNamed("result");
  // As with the forwarding status, -1 means the attribute is missing and 0 may mean it held no
  // number.
  reply.result = result ? kmediaIntValue(*result) : -1;
  // Unknown elements are ignored, and when crumb is repeated the last one stands.
  for (const XMLElement& child : root->childElements()) {
    const std::string name = child.name();
    if (name == "crumb") {
      reply.crumb = child.stringValue();
    } else if (name == "cfwd") {
      kmediaReadForwarding(child, reply);
    } else if (name == "vmdest") {
      kmediaReadVoicemail(child, reply);
    }
  }
  return reply;
}

}  // namespace calls
