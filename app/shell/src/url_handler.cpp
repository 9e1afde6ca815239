/*
 * Turns kmsgr: and xx-kmsgr: links into actions in the app: opening a conversation, with or
 * without a prepared message, or setting a status text. A URL is parsed into a command and a
 * parameter map, a network is chosen, and the command is dispatched through replaceable function
 * seams that reach the rest of the app. URLs for the two known networks that arrive while signed
 * out are also kept in a pending list along with the user name current at that time. The login
 * notification feeds that list back through the same entry point, provided the user name still
 * matches, and the disconnect notification empties it.
 */
#include "shell/url_handler.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/application_delegate.h"
#include "fnd/run_loop.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_identity_im.h"
#include "model/vl_identity_telephone.h"
#include "toolkit/string_additions.h"

namespace shell {

namespace {

constexpr const char* kKorvi = "korvi";
constexpr const char* kMSN = "msn";
constexpr const char* kDisconnected = "connectorIMKorviDisconnected";

// The mail domains of the messenger's own mail service and its partners.
constexpr std::array<const char*, 19> kKorviMailDomains = {
    "korvi.example",        "korvimail.example",    "korvi.example.co.uk", "korvi.example.de",
    "korvi.example.fr",     "korvi.example.es",     "korvi.example.it",    "korvi.example.ca",
    "korvi.example.com.au", "korvi.example.co.in",  "korvi.example.co.jp", "korvi.example.com.br",
    "korvi.example.com.mx", "korvi.example.com.sg", "rocketpost.example",  "ymail.korvi.example",
    "partnernet.example",   "bluewave.example",     "skyline-isp.example"};

std::string lowered(std::string text) {
  // The cast matters: std::tolower is undefined for negative values other than EOF, and bytes of
  // non-ASCII text can be negative in a plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Keeps empty pieces, so n separators always give n + 1 pieces and an empty text gives one empty
// piece: "a&&b" splits into "a", "" and "b". The parser relies on this count to find out how many
// '?' there are.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

std::optional<std::string> value(const VLKMSGURLHandler::Parameters& parameters, const char* key) {
  auto it = parameters.find(key);
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

bool isPhoneNumber(const std::string& id) {
  const std::string_view valid = model::VLIdentityTelephone::validPhoneNumberCharacters();
  // True for an empty id as well, since all_of holds over nothing; the caller has to reject empty
  // ids itself.
  return std::all_of(id.begin(), id.end(), [&](char c) { return valid.find(c) != std::string_view::npos; });
}

}  // namespace

// The credential, chat and delegate lambdas look up their object when called, not when the seams
// are built, so nothing here holds on to an old instance.
VLKMSGURLHandlerSeams VLKMSGURLHandler::defaultSeams() {
  VLKMSGURLHandlerSeams seams;
  seams.userName = [] { return messaging::VLCredentialManagerKorvi::defaultManager()->userName(); };
  seams.isAuthenticated = [] {
    return messaging::VLCredentialManagerKorvi::defaultManager()->state() ==
           messaging::VLCredentialManager::State::Authenticated;
  };
  // Only the shared credential manager posts the login success; listening to
  // any sender keeps the handler working when that manager is made anew.
  seams.loginSender = nullptr;
  seams.openConversation = [](const model::VLIdentityPtr& identity) {
    messaging::VLChatController::sharedController()->chatAsIdentityWithParticipantsShouldCreateShouldDisplayShowAnimation(
        nullptr, {identity}, true, true, false);
  };
  seams.setChatText = [](const std::string& text) { base::sendTextToCurrentChat(text); };
  seams.selectedTab = [] {
    auto delegate = base::applicationDelegate();
    // With no delegate, -1 stays below the tab test in handleCustomStatus, so no switch is
    // attempted.
    return delegate ? delegate->selectedTabIndex() : -1;
  };
  seams.selectTab = [](int index) {
    if (auto delegate = base::applicationDelegate()) delegate->selectTabIndex(index);
  };
  seams.setStatusMessageText = [](const std::string& text) { base::sendStatusMessageText(text); };
  return seams;
}

VLKMSGURLHandler& VLKMSGURLHandler::sharedHandler() {
  // Built on the first call, which is also when it starts observing; a login posted earlier goes
  // unnoticed.
  static VLKMSGURLHandler handler(defaultSeams());
  return handler;
}

VLKMSGURLHandler::VLKMSGURLHandler(VLKMSGURLHandlerSeams seams) : seams_(std::move(seams)) {
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  // Reads seams_ rather than the parameter, which has already been moved from. Both observers
  // capture this, so the handler must stay at the same address while they are registered.
  loginObserver_ = fnd::ObserverHandle(
      center, center.addObserver(messaging::kVLCredentialManagerLoginSuccess, seams_.loginSender,
                                 [this](const fnd::Notification&) { authenticationSuccessKorvi(); }));
  disconnectObserver_ = fnd::ObserverHandle(
      center, center.addObserver(kDisconnected, nullptr, [this](const fnd::Notification&) { connectorIMKorviDisconnected(); }));
}

// The scheme is matched case-sensitively, but the command is lowercased. For example,
// "kmsgr:SendIM?bob&m=hi" gives the command "sendim" with default and defaultRaw "bob" and m "hi".
// Keys are taken undecoded, a repeated key keeps its last value, and one value that fails to
// decode rejects the whole URL.
std::optional<std::pair<std::string, VLKMSGURLHandler::Parameters>> VLKMSGURLHandler::parse(const std::string& url) {
  if (url.size() > kMaxURLLength) return std::nullopt;
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string scheme = url.substr(0, colon);
  if (scheme != "kmsgr" && scheme != "xx-kmsgr") return std::nullopt;
  const std::string specifier = url.substr(colon + 1);
  if (specifier.empty()) return std::nullopt;
  const std::vector<std::string> halves = split(specifier, '?');
  // Exactly one '?' is required, so a literal one inside a message must arrive percent-encoded.
  if (halves.size() != 2) return std::nullopt;
  Parameters parameters;
  for (const std::string& piece : split(halves[1], '&')) {
    // Only the first '=' separates key from value: "m=a=b" sets m to "a=b".
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      std::optional<std::string> decoded = toolkit::stringByURLDecoding(piece);
      if (!decoded) return std::nullopt;
      parameters["defaultRaw"] = piece;
      parameters["default"] = *decoded;
    } else {
      std::optional<std::string> decoded = toolkit::stringByURLDecoding(std::string_view(piece).substr(equals + 1));
      if (!decoded) return std::nullopt;
      parameters[piece.substr(0, equals)] = *decoded;
    }
  }
  return std::make_pair(lowered(halves[0]), std::move(parameters));
}

std::string VLKMSGURLHandler::guessNetworkSpecifier(const std::optional<std::string>& userID) {
  if (!userID) return kKorvi;
  const size_t at = userID->find('@');
  if (at == std::string::npos) return kKorvi;
  const std::string domain = lowered(userID->substr(at + 1));
  for (const char* known : kKorviMailDomains) {
    if (domain == known) return kKorvi;
  }
  return kMSN;
}

// The result says only that the URL parsed; an unknown command or a missing id still returns true.
bool VLKMSGURLHandler::handleURL(const std::string& url) {
  auto parsed = parse(url);
  if (!parsed) return false;
  const auto& [command, parameters] = *parsed;
  // "register" has no effect of its own.
  std::string network = value(parameters, "n").value_or("");
  // An empty "n=" counts as absent, and the guess looks only at the bare parameter.
  if (network.empty()) network = guessNetworkSpecifier(value(parameters, "defaultRaw"));
  if (network == kKorvi || network == kMSN) {
    pendingURLsOwner_ = seams_.userName ? seams_.userName() : std::string();
    // Both networks share the korvi list because the login handler reads no other key. Queuing
    // does not stop the dispatch below, so the command runs now and again after login. A missing
    // isAuthenticated seam counts as signed out.
    if (!(seams_.isAuthenticated && seams_.isAuthenticated())) pendingURLs_[kKorvi].push_back(url);
  }
  if (command == "sendim") {
    handleSendIM(parameters, network, "default", "m");
  } else if (command == "im") {
    handleSendIM(parameters, network, "to", "msg");
  } else if (command == "customstatus") {
    handleCustomStatus(parameters);
  }
  // "register", "sendfile", "addfriend", "displayimage", "chat", "callpc",
  // "callphone", "callto", "getrt" and "showvm" do nothing.
  return true;
}

void VLKMSGURLHandler::handleSendIM(const Parameters& parameters, const std::string& network, const char* idKey,
                                    const char* messageKey) {
  const std::string id = value(parameters, idKey).value_or("");
  const bool phone = (network == kKorvi || network == kMSN) && isPhoneNumber(id);
  // Must come before phone is used, since an empty id passes the phone test.
  if (id.empty()) return;
  model::VLIdentityPtr identity;
  if (phone) {
    identity = model::VLIdentityTelephone::identityWithIdentifier(id);
  } else {
    identity = model::VLIdentityIM::identityWithIdentifierAndNetworkSpecifier(id, network);
  }
  if (!identity) return;
  // The conversation is opened first because setChatText receives only the text and no recipient.
  if (seams_.openConversation) seams_.openConversation(identity);
  const std::string message = value(parameters, messageKey).value_or("");
  if (!message.empty() && seams_.setChatText) seams_.setChatText(message);
}

void VLKMSGURLHandler::handleCustomStatus(const Parameters& parameters) {
  const std::string text = value(parameters, "default").value_or("");
  if (text.empty()) return;
  // Tabs 0 and 1 are left as they are; a higher one switches to 0.
  if (seams_.selectedTab && seams_.selectTab && seams_.selectedTab() > 1) seams_.selectTab(0);
  // Captures copies of the setter and the text, so the block depends on neither this handler nor
  // the parameter map.
  fnd::RunLoop::current().perform([setter = seams_.setStatusMessageText, text] {
    if (setter) setter(text);
  });
}

void VLKMSGURLHandler::authenticationSuccessKorvi() {
  auto it = pendingURLs_.find(kKorvi);
  if (it == pendingURLs_.end()) return;
  const std::string current = seams_.userName ? seams_.userName() : std::string();
  // Another user's URLs are dropped rather than replayed. The emptied entry stays in the map, and
  // a later login simply finds nothing to run.
  if (pendingURLsOwner_ != current) {
    it->second.clear();
    return;
  }
  // The list is taken out of the map before replaying because handleURL may append to the same
  // key. Iterating over it in place could invalidate the loop and the url reference; this way a
  // URL queued again waits for the next login.
  const std::vector<std::string> urls = std::move(it->second);
  pendingURLs_.erase(it);
  for (const std::string& url : urls) handleURL(url);
}

void VLKMSGURLHandler::connectorIMKorviDisconnected() { pendingURLs_.clear(); }

}  // namespace shell
