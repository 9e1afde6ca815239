// The voice account double's wire helpers.
#include "voice_web_forms.h"

namespace voice_account_double {

namespace {

// Converts between httplib requests and the plain records and XML text the double works with.
// recordOf() runs first for a request and uses the strict form decoder for both the query and a
// POST body; the cookies are read later from the recorded header. Replies are built by
// responseXml(), and withoutResult() and renamedRoot() then edit that text by searching for its
// exact spelling, so the three must change together. The functions keep no state.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One strictly encoded component; none when it holds anything else.
std::optional<std::string> decodeComponent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both hex digits must lie inside the text: "%41" passes, "%4" at the end is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%2B" this is 2 * 16 + 11 = 43, the plus sign.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (isUnreserved(c)) {
      out += c;
    } else {
      // Reserved characters must be escaped, so an address has to come as "a%40b"; a raw "@" makes
      // the field invalid.
      return std::nullopt;
    }
  }
  return out;
}

std::string trimmedBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

LoginCookies voiceWebCookies(const std::string& header) {
  LoginCookies cookies;
  size_t start = 0;
  // The last part sets start to size + 1, which ends the loop.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string part = trimmedBlanks(header.substr(start, end - start));
    // The first K wins, and attributes such as path are passed over because they start with
    // neither name. "K=" counts as present with an empty value.
    if (part.rfind("K=", 0) == 0 && !cookies.k) cookies.k = part.substr(2);
    if (part.rfind("T=", 0) == 0 && !cookies.t) cookies.t = part.substr(2);
    start = end + 1;
  }
  return cookies;
}

bool decodeFormStrictly(const std::string& body, std::vector<std::pair<std::string, std::string>>* fields) {
  // Without this an empty body would be read as one piece lacking "=" and be refused.
  if (body.empty()) return true;
  bool strict = true;
  size_t start = 0;
  // The "<=" also visits the empty piece after a trailing "&", so "a=b&" is not strict although
  // its field is kept.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string piece = body.substr(start, end - start);
    size_t equals = piece.find('=');
    // A second "=" is refused too; inside a value it must be sent as %3D.
    if (equals == std::string::npos || piece.find('=', equals + 1) != std::string::npos) {
      strict = false;
    } else {
      auto name = decodeComponent(piece.substr(0, equals));
      auto value = decodeComponent(piece.substr(equals + 1));
      if (name && value && !name->empty()) {
        fields->emplace_back(*name, *value);
      } else {
        strict = false;
      }
    }
    start = end + 1;
  }
  return strict;
}

// Builds a new string one character at a time, so the "&" of an inserted entity is not escaped
// again.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string responseXml(long result, const std::optional<std::string>& crumb, const std::string& inner) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response result=\"" + std::to_string(result) + "\">";
  if (crumb) xml += "<crumb>" + xmlEscaped(*crumb) + "</crumb>";
  // `inner` goes in as it is, so callers must have escaped the texts within it.
  return xml + inner + "</response>\n";
}

std::string withoutResult(const std::string& xml) {
  std::string out = xml;
  size_t at = out.find(" result=\"");
  if (at == std::string::npos) return out;
  // The 9 skips ` result="`, and the closing quote is erased too: <response result="0"> becomes
  // <response>.
  size_t end = out.find('"', at + 9);
  if (end != std::string::npos) out.erase(at, end + 1 - at);
  return out;
}

std::string renamedRoot(const std::string& xml, const std::string& root) {
  std::string out = xml;
  size_t open = out.find("<response");
  if (open != std::string::npos) out.replace(open + 1, 8, root);
  // Searched only after the first replacement, which may have shifted the text. The offsets 1 and
  // 2 skip "<" and "</"; 8 is the length of "response".
  size_t close = out.rfind("</response>");
  if (close != std::string::npos) out.replace(close + 2, 8, root);
  return out;
}

RecordedRequest recordOf(const httplib::Request& request, int port) {
  RecordedRequest seen;
  seen.method = request.method;
  seen.path = request.path;
  seen.target = request.target;
  seen.body = request.body;
  seen.port = port;
  for (const auto& header : request.headers) seen.headers.push_back(header);
  seen.route = request.path;
  // Only the query names the forwarding change; a body field does not.
  size_t query = request.target.find('?');
  if (query != std::string::npos) {
    std::vector<std::pair<std::string, std::string>> params;
    // The verdict is ignored: a malformed query still gives the fields that could be read.
    decodeFormStrictly(request.target.substr(query + 1), &params);
    for (const auto& [name, value] : params) {
      if (name == "_method") {
        seen.route += "?_method=" + value;
        break;
      }
    }
  }
  // Other methods keep formIsStrict at true and an empty form.
  if (request.method == "POST") seen.formIsStrict = decodeFormStrictly(request.body, &seen.form);
  return seen;
}

}  // namespace voice_account_double
