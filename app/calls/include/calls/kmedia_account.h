// KMediaAccount: the application's model of the user's paid calling account:
// the balance and its currency symbol, the phone numbers, the account status,
// the call-forwarding setting and the voicemail addresses. The media
// controller owns one, fills it from the account-information document the SDK
// reports and invalidates it when it disconnects; screens observe its keys,
// change forwarding and voicemail through it and hear of failures through its
// delegate. The server work is done by the two loaders it makes on first use.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_notifications.h"
#include "calls/kmedia_configuration_loaders.h"
#include "calls/kmedia_controller_slots.h"
#include "calls/kmedia_errors.h"
#include "calls/kmedia_locale.h"
#include "fnd/error.h"
#include "fnd/notification.h"
#include "fnd/value.h"

namespace calls {

class KMediaAccount;
class KMediaCallForwardingConfigurationLoader;
class KMediaVoicemailConfigurationLoader;



class KMediaAccountDelegate {
 public:
  virtual ~KMediaAccountDelegate() = default;
  // A loader's failure, passed on unchanged; the account's values stay.
  virtual void mediaAccountDidFailUpdatingWithError(KMediaAccount& account, const fnd::ErrorPtr& error) = 0;
};

class KMediaAccount : public KMediaAccountSlot, public std::enable_shared_from_this<KMediaAccount> {
 public:
  static constexpr const char* kCallForwardingInfoErrorContext = "callForwardingInfo";
  static constexpr const char* kVoicemailInfoErrorContext = "voicemailInfo";
  // The loaders' keys: their changed notifications' user info is read as is.
  static constexpr const char* kVoicemailInfoEmailKey = KMediaVoicemailConfigurationLoader::kEmailKey;
  static constexpr const char* kVoicemailInfoSelectedKey = KMediaVoicemailConfigurationLoader::kSelectedKey;
  static constexpr const char* kCallForwardingInfoFlagKey = KMediaCallForwardingConfigurationLoader::kFlagKey;
  static constexpr const char* kCallForwardingInfoNumberKey = KMediaCallForwardingConfigurationLoader::kNumberKey;
  // Posted by the media controller when the SDK's login succeeded.
  static constexpr const char* kLoginSuccessfulNotification = kKMediaLoginWasSuccessfulNotification;

  // State 0, balance 0, the locale's currency symbol, no loaders; observes
  // the login and the loaders' notifications (any sender).
  static std::shared_ptr<KMediaAccount> create();
  ~KMediaAccount();
  KMediaAccount(const KMediaAccount&) = delete;
  KMediaAccount& operator=(const KMediaAccount&) = delete;

  std::shared_ptr<KMediaCredentialsSource> mediaController() const { return mediaController_.lock(); }
  void setMediaController(std::weak_ptr<KMediaCredentialsSource> controller);
  std::shared_ptr<KMediaAccountDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<KMediaAccountDelegate> delegate) { delegate_ = std::move(delegate); }

  int accountStatus() const { return status_; }
  void setAccountStatus(int status);
  float balance() const { return balance_; }
  void setBalance(float balance);
  const std::vector<std::string>& phoneNumbers() const { return ringvaneNumbers_; }
  void setPhoneNumbers(std::vector<std::string> numbers);
  int state() const { return state_; }
  void setState(int state);
  bool forwardIncomingCalls() const { return forwardIncomingCalls_; }
  void setForwardIncomingCalls(bool forward);
  // [{"email": text, "selected": bool}]
  const fnd::Array& voicemailInfo() const { return voicemailInfo_; }
  void setVoicemailInfo(fnd::Array info);
  const std::string& currencySymbol() const { return currencySymbol_; }
  void setCurrencySymbol(const std::string& symbol);  // nothing when equal
  const std::string& callForwardingNumber() const { return callForwardingNumber_; }
  void setCallForwardingNumber(const std::string& number);  // nothing when equal

  // "-.--" until account information was read, else the balance formatted
  // with the currency symbol the formatter was made with.
  std::string balanceString();
  // {"forwardIncomingCalls": bool} plus "callForwardingNumber" while on.
  fnd::Dict callForwardingInfo() const;
  // Sets the number, then the flag; observers of "callForwardingInfo" hear every call.
  void setCallForwardingInfo(const fnd::Dict& info);

  // Asks the forwarding loader to save the change, unless flag and number are
  // the current ones; the account's values change only on the server's answer.
  void setForwardIncomingCallsWithNumber(bool forward, const std::string& number);
  // Asks the voicemail loader to select the address (the locale's language).
  void setVoicemailEmail(const std::string& email);
  // Refreshes the voicemail, then the forwarding settings from the server.
  void refreshSettings();
  // Back to state 0 with a fresh locale, formatter, balance, symbol and
  // loaders; forwarding, voicemail and the delegate stay.
  void invalidate() override;

  // Reads the account-information document the SDK reported (the media
  // controller's handling of report code 11). A document that does not parse
  // changes nothing; parts it lacks keep their values.
  void handleAccountInformationUpdateWithData(std::string_view text);
  // The controller's slot: code 11's account information.
  void updateWithAccountInformation(const std::string& xml) override { handleAccountInformationUpdateWithData(xml); }

  // Key-value observation: the handler runs synchronously after every set of
  // the key ("accountStatus", "balance", "currencySymbol", "balanceString",
  // "phoneNumbers", "state", "forwardIncomingCalls", "callForwardingNumber",
  // "callForwardingInfo", "voicemailInfo"). "balanceString" follows
  // "balance", "currencySymbol" and "state".
  using Token = uint64_t;
  Token addObserverForKey(std::string key, std::function<void()> handler);
  void removeObserver(Token token);

  // The loaders, made on first use (and again after invalidate()).
  std::shared_ptr<KMediaVoicemailConfigurationLoader> voicemailLoader();
  std::shared_ptr<KMediaCallForwardingConfigurationLoader> callForwardingLoader();

  // Public for make_shared only; use create().
  KMediaAccount();

 private:
  void startObserving();
  void didChangeValueForKey(const std::string& key);
  void releaseThisClassData();
  const KMediaLocale& cachedUserLocale();

  std::weak_ptr<KMediaCredentialsSource> mediaController_;
  std::optional<KMediaLocale> cachedUserLocale_;
  // The balance formatter: the currency symbol it was made with.
  std::optional<std::string> cachedNumberFormatter_;
  float balance_ = 0;
  std::string currencySymbol_;
  std::vector<std::string> ringvaneNumbers_;
  std::string callForwardingNumber_;
  int status_ = 0;
  fnd::Array voicemailInfo_;
  std::shared_ptr<KMediaVoicemailConfigurationLoader> voicemailLoader_;
  std::shared_ptr<KMediaCallForwardingConfigurationLoader> forwardingLoader_;
  bool forwardIncomingCalls_ = false;
  std::weak_ptr<KMediaAccountDelegate> delegate_;
  int state_ = 0;

  std::vector<fnd::ObserverHandle> notificationHandles_;
  std::map<Token, std::pair<std::string, std::function<void()>>> keyObservers_;
  Token nextToken_ = 0;
};

}  // namespace calls
