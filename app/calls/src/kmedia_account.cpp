// KMediaAccount: values, key observation, the loaders it makes, the
// notifications it observes, invalidation and the account-information document.
#include "calls/kmedia_account.h"

#include "calls/kmedia_configuration_loaders.h"
#include "calls/kmedia_documents.h"

namespace calls {

using ForwardingLoader = KMediaCallForwardingConfigurationLoader;
using VoicemailLoader = KMediaVoicemailConfigurationLoader;

KMediaAccount::KMediaAccount() {
  currencySymbol_ = cachedUserLocale().currencySymbol;
}

// Observation starts only once make_shared() has returned: weak_from_this() is still empty while
// the constructor runs, so handlers registered there would find no account.
std::shared_ptr<KMediaAccount> KMediaAccount::create() {
  auto account = std::make_shared<KMediaAccount>();
  account->startObserving();
  return account;
}

KMediaAccount::~KMediaAccount() {
  // Observation ends first, so no notification reaches a half-released account.
  notificationHandles_.clear();
  releaseThisClassData();
}

void KMediaAccount::startObserving() {
  auto& center = fnd::NotificationCenter::defaultCenter();
  // The handlers hold the account weakly. The account owns their handles, so a strong capture
  // would be a cycle that keeps it alive for good; lock() then holds it just while a handler runs.
  std::weak_ptr<KMediaAccount> weak = weak_from_this();
  auto observe = [&](const char* name, std::function<void(KMediaAccount&, const fnd::Notification&)> handler) {
    auto token = center.addObserver(name, nullptr, [weak, handler](const fnd::Notification& note) {
      if (auto self = weak.lock()) handler(*self, note);
    });
    notificationHandles_.emplace_back(center, token);
  };
  // Signing in starts the refresh of both loaders; their results come back through the changed and
  // error notifications observed below, not as return values.
  observe(kLoginSuccessfulNotification, [](KMediaAccount& self, const fnd::Notification&) { self.refreshSettings(); });
  observe(ForwardingLoader::kChangedNotification,
          [](KMediaAccount& self, const fnd::Notification& note) { self.setCallForwardingInfo(note.userInfo); });
  observe(VoicemailLoader::kChangedNotification, [](KMediaAccount& self, const fnd::Notification& note) {
    // A missing or non-array value becomes an empty list, which replaces the addresses held so
    // far.
    const fnd::Value& addresses = note.userInfo.get(VoicemailLoader::kEmailAddressesKey);
    self.setVoicemailInfo(addresses.asArray() ? *addresses.asArray() : fnd::Array{});
  });
  auto forwardError = [](KMediaAccount& self, const fnd::Notification& note) {
    fnd::ErrorPtr error = note.userInfo.get("error").asObjectOf<fnd::Error>();
    if (auto delegate = self.delegate()) delegate->mediaAccountDidFailUpdatingWithError(self, error);
  };
  observe(ForwardingLoader::kErrorNotification, forwardError);
  observe(VoicemailLoader::kErrorNotification, forwardError);
}

// A loader is handed the controller only when it is made, so set this before the first refresh or
// save. A later controller reaches only loaders made after it, for instance after invalidate().
void KMediaAccount::setMediaController(std::weak_ptr<KMediaCredentialsSource> controller) {
  mediaController_ = std::move(controller);
}

// Notifies even when the value is the same, as the other plain setters do; only the currency
// symbol and the forwarding number are compared first.
void KMediaAccount::setAccountStatus(int status) {
  status_ = status;
  didChangeValueForKey("accountStatus");
}

void KMediaAccount::setBalance(float balance) {
  balance_ = balance;
  didChangeValueForKey("balance");
}

void KMediaAccount::setPhoneNumbers(std::vector<std::string> numbers) {
  ringvaneNumbers_ = std::move(numbers);
  didChangeValueForKey("phoneNumbers");
}

void KMediaAccount::setState(int state) {
  state_ = state;
  didChangeValueForKey("state");
}

void KMediaAccount::setForwardIncomingCalls(bool forward) {
  forwardIncomingCalls_ = forward;
  didChangeValueForKey("forwardIncomingCalls");
}

void KMediaAccount::setVoicemailInfo(fnd::Array info) {
  voicemailInfo_ = std::move(info);
  didChangeValueForKey("voicemailInfo");
}

void KMediaAccount::setCurrencySymbol(const std::string& symbol) {
  if (symbol == currencySymbol_) return;
  currencySymbol_ = symbol;
  didChangeValueForKey("currencySymbol");
}

void KMediaAccount::setCallForwardingNumber(const std::string& number) {
  if (number == callForwardingNumber_) return;
  callForwardingNumber_ = number;
  didChangeValueForKey("callForwardingNumber");
}

// Reads the locale once and keeps it until releaseThisClassData(). The reference points into that
// cache, so do not hold it across invalidate().
const KMediaLocale& KMediaAccount::cachedUserLocale() {
  if (!cachedUserLocale_) cachedUserLocale_ = KMediaLocale::current();
  return *cachedUserLocale_;
}

// State 1 is set once an account document has been read, and invalidate() returns it to 0. Outside
// state 1 the placeholder is returned and no formatter is cached.
std::string KMediaAccount::balanceString() {
  if (state_ != 1) return "-.--";
  // The formatter keeps the symbol it was made with until invalidate().
  if (!cachedNumberFormatter_) cachedNumberFormatter_ = currencySymbol_;
  return formatBalance(balance_, *cachedNumberFormatter_, cachedUserLocale());
}

// With forwarding off the number key is left out altogether, even if a number is still stored.
fnd::Dict KMediaAccount::callForwardingInfo() const {
  fnd::Dict info;
  info.set(kCallForwardingInfoFlagKey, forwardIncomingCalls_);
  if (forwardIncomingCalls_) info.set(kCallForwardingInfoNumberKey, callForwardingNumber_);
  return info;
}

// The number is stored before the flag, so a handler for "forwardIncomingCalls" already reads the
// matching number. An unchanged number sends no notification of its own, but the flag and the
// whole "callForwardingInfo" do.
void KMediaAccount::setCallForwardingInfo(const fnd::Dict& info) {
  setCallForwardingNumber(info.get(kCallForwardingInfoNumberKey).toString());
  setForwardIncomingCalls(info.get(kCallForwardingInfoFlagKey).toBool());
  didChangeValueForKey("callForwardingInfo");
}

// Changes none of the account's fields: it only asks the loader, and the fields follow when the
// loader's changed notification reaches setCallForwardingInfo(). The comparison is thus with the
// last settings received, so asking for true and "+14085551212" when both are already stored sends
// nothing.
void KMediaAccount::setForwardIncomingCallsWithNumber(bool forward, const std::string& number) {
  if (forward == forwardIncomingCalls_ && number == callForwardingNumber_) return;
  if (forward) {
    callForwardingLoader()->saveCallForwardingFlagWithNumber(true, number);
  } else {
    callForwardingLoader()->saveCallForwardingFlag(false);
  }
}

// The stored voicemailInfo_ stays as it is here; a changed notification from the voicemail loader
// is what replaces it.
void KMediaAccount::setVoicemailEmail(const std::string& email) {
  voicemailLoader()->setSelectedEmailAddressForLanguage(email, std::nullopt);
}

void KMediaAccount::refreshSettings() {
  voicemailLoader()->refreshSettingsFromServer();
  callForwardingLoader()->refreshSettingsFromServer();
}

// Made on first use and again after releaseThisClassData() has dropped it, so ask for it here each
// time instead of using the field, which may be null.
std::shared_ptr<VoicemailLoader> KMediaAccount::voicemailLoader() {
  if (!voicemailLoader_) {
    voicemailLoader_ = VoicemailLoader::create();
    voicemailLoader_->setMediaController(mediaController_);
  }
  return voicemailLoader_;
}

std::shared_ptr<ForwardingLoader> KMediaAccount::callForwardingLoader() {
  if (!forwardingLoader_) {
    forwardingLoader_ = ForwardingLoader::create();
    forwardingLoader_->setMediaController(mediaController_);
  }
  return forwardingLoader_;
}

// Shared by the destructor and invalidate(), so it must send no key notifications; invalidate()
// announces the cleared phone numbers itself.
void KMediaAccount::releaseThisClassData() {
  cachedUserLocale_.reset();
  cachedNumberFormatter_.reset();
  ringvaneNumbers_.clear();
  // Dropping a loader abandons its exchange: its connection goes with it.
  voicemailLoader_.reset();
  forwardingLoader_.reset();
}

// The caches go first, so the currency symbol below comes from a freshly read locale. State 0
// comes before the symbol and the balance, so handlers those two trigger get "-.--" from
// balanceString() instead of a zero amount.
void KMediaAccount::invalidate() {
  releaseThisClassData();
  didChangeValueForKey("phoneNumbers");
  setState(0);
  setCurrencySymbol(cachedUserLocale().currencySymbol);
  setBalance(0);
}

// Text that cannot be read changes nothing, not even the state. A readable document sets state 1
// whatever it holds, and a field it lacks keeps its earlier value.
void KMediaAccount::handleAccountInformationUpdateWithData(std::string_view text) {
  std::optional<KMediaAccountInformation> info = readAccountInformation(text);
  if (!info) return;
  setState(1);
  if (info->accountStatus) setAccountStatus(*info->accountStatus);
  if (info->currencySymbol) setCurrencySymbol(*info->currencySymbol);
  if (info->balance) setBalance(*info->balance);
  if (info->phoneNumbers) setPhoneNumbers(std::move(*info->phoneNumbers));
}

// Tokens count upwards and are not handed out again after removal; didChangeValueForKey() relies
// on this when it looks a token up to see whether its observer is still registered.
KMediaAccount::Token KMediaAccount::addObserverForKey(std::string key, std::function<void()> handler) {
  Token token = ++nextToken_;
  keyObservers_.emplace(token, std::make_pair(std::move(key), std::move(handler)));
  return token;
}

void KMediaAccount::removeObserver(Token token) { keyObservers_.erase(token); }

void KMediaAccount::didChangeValueForKey(const std::string& key) {
  // balanceString() is computed and has no setter, so its observers are called when one of the
  // three values it is built from is announced.
  const bool affectsBalanceString = key == "balance" || key == "currencySymbol" || key == "state";
  // A handler may drop the last reference to the account, or add and remove
  // observers: the account stays alive for the round, over a copy of the list.
  std::shared_ptr<KMediaAccount> keepAlive = weak_from_this().lock();
  auto observers = keyObservers_;
  for (const auto& [token, entry] : observers) {
    // An observer removed by an earlier handler in this round is skipped, though the copy still
    // lists it. One added during the round is not in the copy and waits for the next change.
    if (!keyObservers_.count(token)) continue;
    if (entry.first == key || (affectsBalanceString && entry.first == "balanceString")) entry.second();
  }
}

}  // namespace calls
