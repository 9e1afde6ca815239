// The call-forwarding and voicemail loaders against the voice account double:
// the two-step changes on the wire, the result codes, unusable replies,
// refused input, the automatic voicemail selection and abandoned exchanges.
#include "calls/kmedia_configuration_loaders.h"

#include <gtest/gtest.h>

#include "support/voice_account_fixture.h"

namespace {

using calls::KMediaCallForwardingConfigurationLoader;
using calls::KMediaVoicemailConfigurationLoader;
using calls_test::VoiceAccountFixture;
using voice_account_double::Misbehaviour;
using Kind = voice_account_double::Misbehaviour::Kind;
namespace vad = voice_account_double;

// Copied into std::string so that the expected lists compared with notificationNames() can be
// built from them directly.
const std::string kForwardingChanged = KMediaCallForwardingConfigurationLoader::kChangedNotification;
const std::string kForwardingError = KMediaCallForwardingConfigurationLoader::kErrorNotification;
const std::string kVoicemailChanged = KMediaVoicemailConfigurationLoader::kChangedNotification;
const std::string kVoicemailError = KMediaVoicemailConfigurationLoader::kErrorNotification;

// Gives a test one loader of both kinds, wired to the credentials of the base fixture. Both
// loaders report into the one notifications_ list, so a test that runs several exchanges has to
// clear it between them.
class VoiceLoadersTest : public VoiceAccountFixture {
 protected:
  void SetUp() override {
    // The base goes first because credentials_, handed to both loaders below, belongs to it.
    VoiceAccountFixture::SetUp();
    forwarding_ = KMediaCallForwardingConfigurationLoader::create();
    forwarding_->setMediaController(credentials_);
    voicemail_ = KMediaVoicemailConfigurationLoader::create();
    voicemail_->setMediaController(credentials_);
  }
  void TearDown() override {
    // Reverse order of SetUp: the fixture lets go of its loaders before the base that supplied
    // their credentials is torn down.
    forwarding_.reset();
    voicemail_.reset();
    VoiceAccountFixture::TearDown();
  }
  // Waits for the first notification and for the loader to be idle.
  bool finish(const calls::KMediaVoiceWebLoader& loader) {
    // Both halves are needed: a loader that has not started is idle too, and a notification alone
    // does not show that the exchange is over. An entry left from an earlier exchange satisfies
    // the first half at once, leaving just isLoading() to wait on.
    return waitFor([&] { return !notifications_.empty() && !loader.isLoading(); });
  }

  std::shared_ptr<KMediaCallForwardingConfigurationLoader> forwarding_;
  std::shared_ptr<KMediaVoicemailConfigurationLoader> voicemail_;
};

TEST_F(VoiceLoadersTest, ForwardingOnFetchesACrumbThenPostsTheNormalisedNumber) {
  // Normalising keeps the leading plus and the digits and drops spaces, brackets and the dash, so
  // "+1 (408) 555-1212" becomes "+14085551212".
  forwarding_->saveCallForwardingFlagWithNumber(true, "+1 (408) 555-1212");
  ASSERT_TRUE(finish(*forwarding_));

  // The order matters: the POST has to carry the crumb that the GET returns, C1 here.
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET /callforward/justcrumb.php", "POST /callforward/api.php?_method=set"}));
  // A named copy of the list, since post is a reference to its second element and needs it to stay
  // alive.
  auto requests = double_->requests();
  const auto& post = requests.at(1);
  // The raw body is checked as well as the decoded field: a bare plus in a form body reads as a
  // space, so it has to travel as %2B.
  EXPECT_EQ(post.body, "crumb=C1&dest=%2B14085551212");
  EXPECT_EQ(post.field("dest"), "+14085551212");
  EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded");
  for (const auto& request : requests) {
    // Both steps send the same header: the K cookie before the T cookie, with their path and
    // domain parts left in.
    EXPECT_EQ(request.header("Cookie"), "K=kv; path=/; domain=.korvi.example; T=tv; path=/; domain=.korvi.example");
  }
  // The new state has to agree in three places: the values in the notification, the loader's own
  // getters and the account held by the double.
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingChanged});
  const fnd::Dict& info = notifications_[0].userInfo;
  EXPECT_EQ(info.get("forwardIncomingCalls"), fnd::Value(true));
  EXPECT_EQ(info.get("callForwardingNumber"), fnd::Value("+14085551212"));
  EXPECT_TRUE(forwarding_->forwardIncomingCalls());
  EXPECT_EQ(forwarding_->callForwardingNumber(), "+14085551212");
  EXPECT_TRUE(double_->account().forwarding);
}

TEST_F(VoiceLoadersTest, ForwardingOffPostsOnlyTheCrumb) {
  // Forwarding starts switched on, so the final check on the account shows that the request
  // changed something.
  double_->setAccount({"ann", "kv", true, "+14085551212", {}});
  forwarding_->saveCallForwardingFlagWithNumber(false, "+4930123456");
  ASSERT_TRUE(finish(*forwarding_));
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET /callforward/justcrumb.php", "POST /callforward/api.php?_method=off"}));
  // The number passed along with false is dropped: no dest field follows the crumb.
  EXPECT_EQ(double_->requests().at(1).body, "crumb=C1");
  EXPECT_EQ(notifications_.at(0).userInfo.get("forwardIncomingCalls"), fnd::Value(false));
  EXPECT_FALSE(double_->account().forwarding);
}

TEST_F(VoiceLoadersTest, ARefreshReadsTheFlagAndNumberAndAMissingNumberIsEmpty) {
  double_->setAccount({"ann", "kv", true, "+14085551212", {}});
  forwarding_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*forwarding_));
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /callforward/api.php"});
  EXPECT_EQ(notifications_.at(0).userInfo.get("callForwardingNumber"), fnd::Value("+14085551212"));
  EXPECT_EQ(notifications_.at(0).userInfo.get("crumb"), fnd::Value("C1"));

  notifications_.clear();
  // The account still has forwarding on and a number; just the destination is left out of this one
  // reply. The flag must therefore still read true.
  double_->misbehave("GET", vad::kForwardingPath, {Kind::NoDestination, 0});
  forwarding_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*forwarding_));
  // No placeholder text becomes a number.
  EXPECT_EQ(notifications_.at(0).userInfo.get("forwardIncomingCalls"), fnd::Value(true));
  EXPECT_EQ(notifications_.at(0).userInfo.get("callForwardingNumber"), fnd::Value(""));
  // The first refresh stored +14085551212, so an empty string here shows that the missing number
  // replaced the old one instead of leaving it in place.
  EXPECT_EQ(forwarding_->callForwardingNumber(), "");
}

TEST_F(VoiceLoadersTest, RefusedForwardingChangesReportOneErrorAndNoValues) {
  // Pairs the result the service answers with and the error code the loader must report for it.
  struct Case {
    long result;
    long code;
  };
  // Results -1 to -6 become 2000 minus the result, so -4 gives 2004. Results outside that range,
  // here -7 and -99, share the general code 2000.
  const Case cases[] = {{-1, 2001}, {-2, 2002}, {-3, 2003}, {-4, 2004}, {-5, 2005}, {-6, 2006}, {-7, 2000}, {-99, 2000}};
  for (const Case& c : cases) {
    notifications_.clear();
    // Set again in each pass because a misbehaviour given without a count is used up by one
    // request. It hits the POST, so the crumb step before it still succeeds.
    double_->misbehave("POST", vad::kForwardingSetRoute, {Kind::Result, c.result});
    forwarding_->saveCallForwardingFlagWithNumber(true, "+14085551212");
    ASSERT_TRUE(finish(*forwarding_)) << c.result;
    ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingError}) << c.result;
    EXPECT_EQ(notifications_[0].errorCode(), c.code);
    // The change asked for true; a refusal must not let that value into the loader.
    EXPECT_FALSE(forwarding_->forwardIncomingCalls());
  }
  // A reply without any result is refused as -1.
  notifications_.clear();
  // Unlike the cases above this is a refresh, so the refusal rule is shown to cover reads as well
  // as changes.
  double_->misbehave("GET", vad::kForwardingPath, {Kind::NoResult, 0});
  forwarding_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*forwarding_));
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingError});
  EXPECT_EQ(notifications_[0].errorCode(), 2001);
}

TEST_F(VoiceLoadersTest, RefusedVoicemailChangesReportOneErrorAndNoValues) {
  struct Case {
    long result;
    long code;
  };
  // Same scheme as for forwarding with base 1000 and a shorter range: -1 to -4 give 1001 to 1004,
  // while -5 already falls back to 1000.
  const Case cases[] = {{-1, 1001}, {-2, 1002}, {-3, 1003}, {-4, 1004}, {-5, 1000}, {-1000, 1000}};
  for (const Case& c : cases) {
    notifications_.clear();
    double_->misbehave("POST", vad::kVoicemailPath, {Kind::Result, c.result});
    voicemail_->setSelectedEmailAddressForLanguage("ann.work@example.com", "US");
    ASSERT_TRUE(finish(*voicemail_)) << c.result;
    ASSERT_EQ(notificationNames(), std::vector<std::string>{kVoicemailError}) << c.result;
    EXPECT_EQ(notifications_[0].errorCode(), c.code);
    // No refresh has run in this test, so the list can be filled by nothing but a refused change,
    // and it has to stay empty.
    EXPECT_TRUE(voicemail_->emailAddresses().empty());
  }
}

TEST_F(VoiceLoadersTest, ACrumbReplyWithoutACrumbSendsNoChangeAndReportsIt) {
  // The reply to the first step is readable but lacks the one value the second step needs.
  double_->misbehave("GET", vad::kCrumbPath, {Kind::NoCrumb, 0});
  forwarding_->saveCallForwardingFlagWithNumber(true, "+14085551212");
  ASSERT_TRUE(finish(*forwarding_));
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingError});
  // Zero is the code for a reply that cannot be used, as opposed to 2000 and up, which stand for a
  // refusal by the service.
  EXPECT_EQ(notifications_[0].errorCode(), 0);
  // Idle after the crumb reply: the change never went out.
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /callforward/justcrumb.php"});
  EXPECT_FALSE(double_->account().forwarding);
}

TEST_F(VoiceLoadersTest, ARefusedCrumbReplyEndsTheChangeWithOneError) {
  // The result of the crumb reply goes through the same mapping as that of the change itself, so
  // -4 gives 2004 here too, and the POST is not sent.
  double_->misbehave("GET", vad::kCrumbPath, {Kind::Result, -4});
  forwarding_->saveCallForwardingFlagWithNumber(true, "+14085551212");
  ASSERT_TRUE(finish(*forwarding_));
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingError});
  EXPECT_EQ(notifications_[0].errorCode(), 2004);
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /callforward/justcrumb.php"});
}

TEST_F(VoiceLoadersTest, AddressesWithPlusAndAmpersandArriveIntact) {
  // These characters have a meaning in a form body: an unescaped plus would arrive as a space, and
  // an unescaped ampersand or equals sign would start a new field or value.
  for (const std::string address : {"a+b@x.com", "a&b=c@x.com"}) {
    notifications_.clear();
    double_->clearRequests();
    voicemail_->setSelectedEmailAddressForLanguage(address, "US");
    ASSERT_TRUE(finish(*voicemail_)) << address;
    // Index 1 is the POST, after the GET that opens the change. This relies on clearRequests() at
    // the top of the pass.
    auto post = double_->requests().at(1);
    EXPECT_TRUE(post.formIsStrict) << post.body;
    EXPECT_EQ(post.field("em"), address);
    EXPECT_EQ(post.field("pl"), "US");
    EXPECT_EQ(post.form.size(), 3u) << post.body;
    ASSERT_EQ(notificationNames(), std::vector<std::string>{kVoicemailChanged});
  }
  auto selected = double_->account().voicemail.back();
  EXPECT_EQ(selected.email, "a&b=c@x.com");
  EXPECT_TRUE(selected.selected);
}

TEST_F(VoiceLoadersTest, UnusableRepliesReportCodeZero) {
  // Covers a redirect that leaves the service, bodies that cannot be read as the expected
  // document, and a connection that breaks. All of them end in the same code, so callers need no
  // separate handling.
  const Kind kinds[] = {Kind::RedirectOutside, Kind::NotXml, Kind::NotUtf8, Kind::OtherRoot, Kind::Drop};
  for (Kind kind : kinds) {
    notifications_.clear();
    double_->clearRequests();
    double_->misbehave("GET", vad::kForwardingPath, {kind, 0});
    forwarding_->refreshSettingsFromServer();
    ASSERT_TRUE(finish(*forwarding_)) << static_cast<int>(kind);
    ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingError}) << static_cast<int>(kind);
    // The notification carries the error object itself under "error", which lets the domain be
    // checked along with the code.
    auto error = notifications_[0].userInfo.get("error").asObjectOf<fnd::Error>();
    EXPECT_EQ(error->domain(), calls::kKMediaErrorDomain);
    EXPECT_EQ(error->code(), 0);
    // Here the connection itself failed, so there is a lower-level error to pass on, and it must
    // not be lost.
    if (kind == Kind::Drop) {
      EXPECT_TRUE(error->userInfo().contains(fnd::kUnderlyingErrorKey));
    }
    // The refused redirect is never followed.
    for (const auto& request : double_->requests()) EXPECT_EQ(request.port, double_->port());
  }
}

TEST_F(VoiceLoadersTest, ARedirectLoopEndsAtTheLimit) {
  // A count of 100 keeps the double redirecting for longer than the loader is willing to follow,
  // so it is the loader's limit that ends the loop.
  double_->misbehave("GET", vad::kForwardingPath, {Kind::RedirectInside, 0}, 100);
  forwarding_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*forwarding_));
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingError});
  EXPECT_EQ(notifications_[0].errorCode(), 0);
  // The plus one is the original request: kRedirectLimit redirects are followed, and the next one
  // is answered with the error instead of another request.
  EXPECT_EQ(double_->requestCount(), size_t{KMediaCallForwardingConfigurationLoader::kRedirectLimit} + 1);
}

TEST_F(VoiceLoadersTest, ARedirectInsideTheServiceAndANon200ReplyAreRead) {
  double_->setAccount({"ann", "kv", true, "+14085551212", {}});
  double_->misbehave("GET", vad::kForwardingPath, {Kind::RedirectInside, 0});
  forwarding_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*forwarding_));
  // Followed to the other port with the login cookies (inside the service).
  auto requests = double_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].port, double_->secondPort());
  EXPECT_EQ(requests[1].route, vad::kForwardingPath);
  EXPECT_EQ(requests[1].header("Cookie"), requests[0].header("Cookie"));
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingChanged});

  // A POST redirected with 307 is sent again as it was.
  notifications_.clear();
  double_->clearRequests();
  // Applies to one request, so the POST sent again after the redirect gets a normal reply.
  double_->misbehave("POST", vad::kForwardingOffRoute, {Kind::RedirectInside, 0});
  forwarding_->saveCallForwardingFlag(false);
  ASSERT_TRUE(finish(*forwarding_));
  requests = double_->requests();
  // Three in all: the GET for the crumb, the POST that is redirected, and the same POST again. The
  // crumb is not fetched a second time, which is why the two bodies must match.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].route, vad::kForwardingOffRoute);
  EXPECT_EQ(requests[2].body, requests[1].body);
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingChanged});
  EXPECT_FALSE(double_->account().forwarding);

  notifications_.clear();
  // The switch-off above changed the account, so it is set back to have a number for the next
  // refresh to read.
  double_->setAccount({"ann", "kv", true, "+14085551212", {}});
  // The status is 500 but the body is still a usable answer. The loader goes by the body, so this
  // counts as a success.
  double_->misbehave("GET", vad::kForwardingPath, {Kind::Status, 500});
  forwarding_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*forwarding_));
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingChanged});
  EXPECT_EQ(notifications_[0].userInfo.get("callForwardingNumber"), fnd::Value("+14085551212"));
}

TEST_F(VoiceLoadersTest, InvalidInputIsRefusedBeforeAnyRequest) {
  // None of these contains a digit, so nothing is left to dial after normalising, even where a
  // plus remains.
  for (const std::string number : {"", "  ", "+", "()-"}) {
    fnd::ErrorPtr error;
    EXPECT_FALSE(forwarding_->saveCallForwardingFlagWithNumberError(true, number, &error)) << number;
    ASSERT_TRUE(error);
    // The code is the same as for a result of -5 from the service, so a number refused locally and
    // one refused remotely look alike to the caller.
    EXPECT_EQ(error->code(), 2005);
    EXPECT_EQ(error->localizedDescription(), "Invalid Number");
  }
  for (const std::string address : {"", "nobody"}) {
    fnd::ErrorPtr error;
    EXPECT_FALSE(voicemail_->setSelectedEmailAddressForLanguageError(address, std::nullopt, &error));
    ASSERT_TRUE(error);
    // Not one of the codes made from a service result: a voicemail result of -5 gives 1000, not
    // 1005.
    EXPECT_EQ(error->code(), 1005);
    EXPECT_EQ(error->localizedDescription(), "Invalid Email");
  }
  // The reporting forms post the error at once.
  forwarding_->saveCallForwardingFlagWithNumber(true, "");
  voicemail_->setSelectedEmailAddressForLanguage("nobody", std::nullopt);
  // There is no wait before this check: both errors must have been posted by the time the calls
  // return. The order is that of the two calls.
  EXPECT_EQ(notificationNames(), (std::vector<std::string>{kForwardingError, kVoicemailError}));
  EXPECT_FALSE(forwarding_->isLoading());
  EXPECT_FALSE(voicemail_->isLoading());
  EXPECT_EQ(double_->requestCount(), 0u);
}

TEST_F(VoiceLoadersTest, ARefreshWithoutASelectedAddressSelectsTheUsersOwnInTheLocalesLanguage) {
  struct Case {
    const char* locale;
    std::vector<vad::VoicemailAddress> addresses;
    const char* chosen;
    const char* language;
  };
  const Case cases[] = {
      {"es_US.UTF-8", {{"bob@x.com"}, {"ann@one.com"}, {"ann@two.com"}, {"anne@x.com"}}, "ann@two.com", "E1"},
      {"fr_CA.UTF-8", {{"bob@x.com"}, {"carol@x.com"}}, "bob@x.com", "CF"},
      {"en_GB.UTF-8", {{"ann@x.com"}}, "ann@x.com", "UK"},
  };
  for (const Case& c : cases) {
    // Set before the refresh, because the language of the automatic selection comes from the
    // locale.
    useLocale(c.locale);
    notifications_.clear();
    double_->clearRequests();
    double_->setAccount({"ann", "kv", false, "", c.addresses});
    voicemail_->refreshSettingsFromServer();
    // finish() is not enough here, as it is content with one notification. The refresh posts the
    // first, and the selection that follows it posts the second.
    ASSERT_TRUE(waitFor([&] { return notifications_.size() >= 2 && !voicemail_->isLoading(); })) << c.locale;
    EXPECT_EQ(notificationNames(), (std::vector<std::string>{kVoicemailChanged, kVoicemailChanged}));
    // The first GET is the refresh; the second GET and the POST are the two steps of the
    // selection, which explains index 2 below.
    EXPECT_EQ(requestLines(), (std::vector<std::string>{"GET /go/voicelogs/api/xml", "GET /go/voicelogs/api/xml",
                                                         "POST /go/voicelogs/api/xml"}));
    auto post = double_->requests().at(2);
    EXPECT_EQ(post.field("em"), c.chosen);
    EXPECT_EQ(post.field("pl"), c.language);
    const fnd::Value& last = notifications_.back().userInfo.get("emailAddresses");
    bool found = false;
    // Searches by address, so the check does not depend on the order of the list. If the chosen
    // address is absent, found stays false and the test fails.
    for (const fnd::Value& entry : *last.asArray()) {
      if (entry["email"] == fnd::Value(c.chosen)) found = entry["selected"] == fnd::Value(true);
    }
    EXPECT_TRUE(found) << c.locale;
  }
}

TEST_F(VoiceLoadersTest, ARefreshWithASelectedAddressSendsNothingMore) {
  // Relies on the account the double starts with: two addresses, the first one selected. That
  // selection is what holds back the automatic change.
  voicemail_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*voicemail_));
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /go/voicelogs/api/xml"});
  ASSERT_EQ(voicemail_->emailAddresses().size(), 2u);
  EXPECT_EQ(voicemail_->emailAddresses()[0]["selected"], fnd::Value(true));
  EXPECT_EQ(voicemail_->emailAddresses()[1]["email"], fnd::Value("ann.work@example.com"));
}

TEST_F(VoiceLoadersTest, WithoutBothCookiesNoCookieHeaderGoesOutAndTheServiceRefuses) {
  // The T cookie is missing. A header with the K cookie alone must not go out; the request is sent
  // without any.
  credentials_->credentials = fnd::Dict{{"username", "ann"}, {"kCookie", "kv"}};
  voicemail_->refreshSettingsFromServer();
  ASSERT_TRUE(finish(*voicemail_));
  EXPECT_FALSE(double_->requests().at(0).hasHeader("Cookie"));
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kVoicemailError});
  // The double's refusal arrives as result -4, so it goes through the normal mapping and is not
  // treated as an unusable reply.
  EXPECT_EQ(notifications_[0].errorCode(), 1004);
}

TEST_F(VoiceLoadersTest, ANewExchangeAbandonsTheOneInFlight) {
  double_->setAccount({"ann", "kv", true, "+14085551212", {}});
  // Holds the reply back for three seconds, which leaves time to start the second exchange while
  // the first is still open.
  double_->delay("GET", vad::kForwardingPath, std::chrono::milliseconds(3000));
  forwarding_->refreshSettingsFromServer();
  // Makes sure that the refresh has reached the service before it is replaced; otherwise the test
  // could pass without anything being in flight.
  ASSERT_TRUE(double_->waitForRequests(1, std::chrono::milliseconds(5000)));
  forwarding_->saveCallForwardingFlag(false);
  ASSERT_TRUE(finish(*forwarding_));
  // Only the switch-off reports; the abandoned refresh never does.
  ASSERT_EQ(notificationNames(), std::vector<std::string>{kForwardingChanged});
  // The account had forwarding on, so a value taken from the abandoned refresh would have been
  // true.
  EXPECT_EQ(notifications_[0].userInfo.get("forwardIncomingCalls"), fnd::Value(false));
}

TEST_F(VoiceLoadersTest, DataOfAnotherConnectionIsIgnored) {
  forwarding_->refreshSettingsFromServer();
  fnd::HttpRequest request;
  request.url = "http://" + double_->host() + "/callforward/api.php";
  // Has an empty delegate, so it reports to nobody by itself. The test plays its callbacks into
  // the loader by hand while the loader's own refresh is still open.
  auto stranger = fnd::HttpConnection::create(request, std::weak_ptr<fnd::HttpConnectionDelegate>());
  // This text is a refusal: if the loader took it in, an error with code 2002 would follow.
  forwarding_->connectionDidReceiveData(*stranger, "<response result=\"-2\"/>");
  forwarding_->connectionDidFinishLoading(*stranger);
  forwarding_->connectionDidFailWithError(*stranger, fnd::Error::make(fnd::kURLErrorDomain, -1005, "lost"));
  EXPECT_TRUE(notifications_.empty());
  // The loader's own exchange must have survived the foreign finish and failure and still end with
  // its own reply.
  ASSERT_TRUE(finish(*forwarding_));
  EXPECT_EQ(notificationNames(), std::vector<std::string>{kForwardingChanged});
}

// The domain itself and names that end in a dot plus the domain are inside. A plain comparison of
// endings would let in "evilkorvi.example", and a search for the text anywhere would let in
// "korvi.example.evil".
TEST(VoiceServiceDomain, OnlyWholeLabelsAreInside) {
  using calls::KMediaVoiceWebLoader;
  EXPECT_TRUE(KMediaVoiceWebLoader::isHostInsideServiceDomain("korvi.example", "korvi.example"));
  EXPECT_TRUE(KMediaVoiceWebLoader::isHostInsideServiceDomain("voice.korvi.example", "korvi.example"));
  EXPECT_FALSE(KMediaVoiceWebLoader::isHostInsideServiceDomain("evilkorvi.example", "korvi.example"));
  EXPECT_FALSE(KMediaVoiceWebLoader::isHostInsideServiceDomain("korvi.example.evil", "korvi.example"));
  EXPECT_FALSE(KMediaVoiceWebLoader::isHostInsideServiceDomain("", "korvi.example"));
}

}  // namespace
