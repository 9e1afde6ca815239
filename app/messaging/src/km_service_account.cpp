// KMService account resources: server preferences, spam and problem reports,
// the push channel, state transfer and endpoint activation.
#include "messaging/km_service.h"

#include <cstdio>

#include "fnd/bundle.h"
#include "json_body.h"
#include "messaging/config.h"
#include "messaging/km_record_conversions.h"
#include "messaging/km_service_keys.h"

namespace messaging {

// Only queues the work. The dictionary is moved into the closure, so the operation has its own and
// does not depend on the caller's.
void KMService::setPreferences(fnd::Dict preferences) {
  enqueue([preferences = std::move(preferences)](KMService& client) { client.operationSetPreferences(preferences); });
}

void KMService::operationSetPreferences(const fnd::Dict& preferences) {
  JsonBody prefs = JsonBody::array();
  // Adds one entry to prefs, which it holds by reference, so every call must come before prefs is
  // moved into the body.
  auto add = [&prefs](const char* key, const char* value) {
    JsonBody entry = JsonBody::object();
    entry["key"] = key;
    entry["value"] = value;
    entry["cat"] = "general";
    prefs.push_back(std::move(entry));
  };
  // Only preferences present in the dictionary are sent; a missing one adds no entry, rather than
  // a default value.
  if (const fnd::Value* image = preferences.find(KMServicePreferenceDisplayImageKey)) {
    int64_t choice = image->toInteger();
    // 1 is "avatar", 2 is "custom" and any other number "none".
    // operationRequestPreferencesForCategoryKey maps the words back, so the two must be changed
    // together.
    add("displayImage", choice == 1 ? "avatar" : (choice == 2 ? "custom" : "none"));
  }
  if (const fnd::Value* filter = preferences.find(KMServiceFilterIMNonBuddiesKey)) {
    add("filterIMNonBuddies", filter->toBool() ? "yes" : "no");
  }
  JsonBody body = JsonBody::object();
  body["prefs"] = std::move(prefs);
  executeThenReport<Callback::DidSetPreferences, Callback::DidFailSetPreferences>(
      resourceRequest("/preferences", "PUT", jsonText(body)), preferences);
}

void KMService::requestPreferencesForCategoryKey(std::string category, std::string key) {
  // The default is the same category that operationSetPreferences writes.
  if (category.empty()) category = "general";
  enqueue([category = std::move(category), key = std::move(key)](KMService& client) {
    client.operationRequestPreferencesForCategoryKey(category, key);
  });
}

void KMService::operationRequestPreferencesForCategoryKey(const std::string& category, const std::string& key) {
  // An empty key leaves the parameter out, so the request then names only the category.
  std::string tail = "&cat=" + encodeQuery(category) + (key.empty() ? "" : "&key=" + encodeQuery(key));
  KMServiceReply reply =
      fetchDictionaryForRequest(requestForUrlString(resourceUrl("/preferences", "", tail, Rand::WithL)));
  // A failed fetch reports the error and stops, so the success callback below is not sent as well.
  if (reply.error) {
    report<Callback::DidFailReceivePreferences>(reply.error);
    return;
  }
  fnd::Dict preferences;
  // A reply without a list still reports success, with an empty dictionary.
  if (const fnd::Array* list = reply.object["preferences"].asArray()) {
    for (const fnd::Value& element : *list) {
      // Each element wraps its key and value in a "preference" object. Names other than the two
      // below are ignored.
      const fnd::Value& preference = element["preference"];
      std::string name = KMServiceTextValue(preference["key"]);
      std::string value = KMServiceTextValue(preference["value"]);
      if (name == "displayImage") {
        // Unknown words become 0, the same as "none".
        preferences.set(KMServicePreferenceDisplayImageKey,
                        static_cast<int64_t>(value == "avatar" ? 1 : (value == "custom" ? 2 : 0)));
      } else if (name == "filterIMNonBuddies") {
        // Only the exact text "yes" turns the filter on.
        preferences.set(KMServiceFilterIMNonBuddiesKey, value == "yes");
      }
    }
  }
  report<Callback::DidReceivePreferences>(preferences);
}

void KMService::reportSpamFromSpammedAsInitiatedBySpammerMessages(KMIdentityPtr spammer, KMIdentityPtr own,
                                                                  bool initiatedBySpammer, KMMessageList messages) {
  // A missing spammer ends the call without any callback. The check is needed because the
  // operation dereferences the pointer; own may be null.
  if (!spammer) return;
  enqueue([spammer = std::move(spammer), own = std::move(own), initiatedBySpammer, messages = std::move(messages)](
              KMService& client) { client.operationReportSpam(spammer, own, initiatedBySpammer, messages); });
}

void KMService::operationReportSpam(const KMIdentityPtr& spammer, const KMIdentityPtr& own, bool initiatedBySpammer,
                                    const KMMessageList& messages) {
  JsonBody body = JsonBody::object();
  body["spammerId"] = spammer->uid();
  if (auto network = spammer->cloudIdentifier()) body["network"] = *network;
  // 2 stands for the spammer and 1 for the other side, both here and for the single messages
  // below.
  body["initiatedBy"] = initiatedBySpammer ? 2 : 1;
  if (own && !own->uid().empty()) body["spammedAs"] = own->uid();
  JsonBody spims = JsonBody::array();
  // The list is sent even when empty, and null messages are skipped.
  for (const KMMessagePtr& message : messages) {
    if (!message) continue;
    JsonBody spim = JsonBody::object();
    // Decided for each message by comparing its source with the spammer; a message without a
    // source counts as 1.
    spim["initiatedBy"] = message->source() && message->source()->isEqualToIdentity(*spammer) ? 2 : 1;
    spim["message"] = message->content();
    if (!message->externalHash().empty()) spim["hash"] = message->externalHash();
    spims.push_back(std::move(spim));
  }
  body["spims"] = std::move(spims);
  executeThenReport<Callback::DidReportSpamFrom, Callback::DidFailReportSpamFromError>(
      resourceRequest("/abuse/spim", "POST", jsonText(body)), spammer);
}

void KMService::reportProblemComment(std::string report, std::string comment) {
  enqueue([report = std::move(report), comment = std::move(comment)](KMService& client) {
    client.operationReportProblemComment(report, comment);
  });
}

void KMService::operationReportProblemComment(const std::string& report, const std::string& comment) {
  const std::string& builtIn = config()->problemReportUploadAddress;
  std::string upload = fnd::Bundle::localized(builtIn, "URLs", builtIn);
  std::string build = fnd::Bundle::info("CFBundleShortVersionString").toString() + " (" +
                      fnd::Bundle::info("CFBundleVersion").toString() + ")";
  // Built by hand, because it goes to the upload address and not to baseUrl, and carries no crumb
  // or session id.
  fnd::HttpRequest request;
  request.method = "POST";
  request.url =
      upload + "?intl=us&f=KorviMessenger.log&bn=" + encodeQuery(build) + "&r=" + encodeQuery(comment) + "&vid=507";
  // The Cookie header is set by hand below from the client's own cookies.
  request.handleCookies = false;
  // The timeout is kept in seconds and the request takes milliseconds: 2.5 becomes 2500.
  request.timeout = fnd::Ms(static_cast<int64_t>(timeout() * 1000));
  request.headers.emplace_back("Cookie", cookiesString());
  request.headers.emplace_back("Content-Type", "text/plain");
  request.body = report;
  // Whatever happens to the report is dropped, and the exchange is not
  // logged: the report is the session log itself (copied into it again it
  // would double with every report), and the comment is the user's own text.
  exchange(request, RequestLog::Skip);
}

// Turns the token into lower-case hex for the wire, while the raw bytes are what is passed along
// for the report.
void KMService::registerForNotifications(fnd::Data deviceToken) {
  enqueue([token = std::move(deviceToken)](KMService& client) {
    std::string hex;
    for (uint8_t byte : token) {
      // Two hex digits and the closing zero byte. "%02x" keeps the leading zero, so byte 10 gives
      // "0a"; without it the digits could not be split back into bytes.
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    JsonBody body = JsonBody::object();
    body["deviceToken"] = hex;
    client.executeThenReport<Callback::DidRegisterForNotifications, Callback::DidFailRegisterForNotifications>(
        client.resourceRequest("/alertchannel/apns", "POST", jsonText(body)), token);
  });
}

// Success is silent, as kNoCallback stands in its place; the delegate hears only of a failure.
void KMService::requestStateTransfer() {
  enqueue([](KMService& client) {
    // The request goes out as POST and names the put method in the query. The lead ends in "&"
    // because resourceUrl puts the crumb right after it.
    std::string url = client.resourceUrl("/statetransfer", "_method=put&", "", Rand::Bare);
    client.executeThenReport<kNoCallback, Callback::DidFailRequestStateTransfer>(
        client.requestForUrlStringMethodBody(url, "POST", {}));
  });
}

void KMService::activateMpopEndpoint() {
  enqueue([](KMService& client) {
    // Both the action and the method go in the lead, ahead of the crumb; the body stays empty. As
    // with the state transfer, only a failure is reported.
    std::string url = client.resourceUrl("/session", "action=mpop-activate&_method=put&", "", Rand::Bare);
    client.executeThenReport<kNoCallback, Callback::DidFailMpopActivate>(
        client.requestForUrlStringMethodBody(url, "POST", {}));
  });
}

}  // namespace messaging
