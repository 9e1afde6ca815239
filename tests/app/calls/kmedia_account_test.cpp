// The voice account: a new account, the account-information document, key
// observation, forwarding and voicemail through the loaders, the loaders'
// reports, the login refresh and invalidation.
#include "calls/kmedia_account.h"

#include <gtest/gtest.h>

#include "calls/kmedia_configuration_loaders.h"
#include "support/voice_account_fixture.h"

namespace {

using calls::KMediaAccount;
using calls_test::VoiceAccountFixture;
namespace vad = voice_account_double;

// A full document: status, currency symbol with amount, and two phone numbers; tests load it first
// when they need values a later document could disturb.
constexpr const char* kAccountFixture =
    "<billing><account>Active</account><callvane><bal><currency>$</currency><amount>12.50</amount></bal>"
    "</callvane><ringvane><nums><n>+1 (408) 555-1212</n><n>(650) 555-0000</n></nums></ringvane></billing>";

class RecordingAccountDelegate : public calls::KMediaAccountDelegate {
 public:
  void mediaAccountDidFailUpdatingWithError(KMediaAccount&, const fnd::ErrorPtr& error) override {
    errors.push_back(error);
  }
  std::vector<fnd::ErrorPtr> errors;
};

class KMediaAccountTest : public VoiceAccountFixture {
 protected:
  void SetUp() override {
    VoiceAccountFixture::SetUp();
    account_ = KMediaAccount::create();
    account_->setMediaController(credentials_);
    delegate_ = std::make_shared<RecordingAccountDelegate>();
    account_->setDelegate(delegate_);
  }
  void TearDown() override {
    // The account goes first, while what the base fixture set up for it still exists.
    account_.reset();
    VoiceAccountFixture::TearDown();
  }
  // Counts the sets of a key.
  std::shared_ptr<int> countChanges(const std::string& key) {
    // Shared between the observer and the test, so the count stays valid whichever of them is
    // dropped first.
    auto count = std::make_shared<int>(0);
    account_->addObserverForKey(key, [count] { ++*count; });
    return count;
  }

  std::shared_ptr<KMediaAccount> account_;
  std::shared_ptr<RecordingAccountDelegate> delegate_;
};

TEST_F(KMediaAccountTest, ANewAccountHasNoBalanceYetAndTheLocalesSymbol) {
  EXPECT_EQ(account_->state(), 0);
  EXPECT_EQ(account_->balance(), 0.0f);
  EXPECT_EQ(account_->currencySymbol(), "$");
  EXPECT_EQ(account_->balanceString(), "-.--");
  // The symbol is read from the locale when an account is made, so the new locale needs a new
  // account to show.
  useLocale("en_GB.UTF-8");
  EXPECT_EQ(KMediaAccount::create()->currencySymbol(), "£");
}

TEST_F(KMediaAccountTest, TheAccountDocumentGivesStatusSymbolBalanceAndNumbers) {
  account_->handleAccountInformationUpdateWithData(kAccountFixture);
  EXPECT_EQ(account_->state(), 1);
  EXPECT_EQ(account_->accountStatus(), 0);
  EXPECT_EQ(account_->currencySymbol(), "$");
  // 12.5 has an exact float value, so plain equality holds.
  EXPECT_EQ(account_->balance(), 12.5f);
  EXPECT_EQ(account_->phoneNumbers(), (std::vector<std::string>{"+1 (408) 555-1212", "650) 555-0000"}));
  EXPECT_EQ(account_->balanceString(), "$12.50");
}

TEST_F(KMediaAccountTest, OnlyACapitalAMeansAnActiveAccount) {
  struct Case {
    const char* document;
    int status;
  };
  // The first letter decides, and case counts: "Active" and "A" give 0, "active" and an empty
  // element give 1. With two account elements the later one wins.
  const Case cases[] = {{"<b><account>Active</account></b>", 0},
                        {"<b><account>A</account></b>", 0},
                        {"<b><account>active</account></b>", 1},
                        {"<b><account/></b>", 1},
                        {"<b><account>Blocked</account><account>Active</account></b>", 0}};
  for (const Case& c : cases) {
    // 7 is neither result, so each document has to set the status itself.
    account_->setAccountStatus(7);
    account_->handleAccountInformationUpdateWithData(c.document);
    EXPECT_EQ(account_->accountStatus(), c.status) << c.document;
  }
}

TEST_F(KMediaAccountTest, ADocumentWithOnlyCallvaneLeavesStatusAndNumbers) {
  account_->handleAccountInformationUpdateWithData(kAccountFixture);
  // Symbol and amount are found by position, not by name: the first child of callvane holds them
  // as its first and second child, here c and v instead of currency and amount.
  account_->handleAccountInformationUpdateWithData(
      "<billing><callvane><x><c>€</c><v>3.25</v></x></callvane></billing>");
  EXPECT_EQ(account_->currencySymbol(), "€");
  EXPECT_EQ(account_->balance(), 3.25f);
  EXPECT_EQ(account_->accountStatus(), 0);
  EXPECT_EQ(account_->phoneNumbers().size(), 2u);
}

TEST_F(KMediaAccountTest, UnreadableDocumentsAndMissingChildrenChangeNothing) {
  // No text, no markup, an unclosed root and bytes that are not UTF-8: each leaves the account in
  // state 0, where the balance shows as dashes.
  const char* unreadable[] = {"", "not xml", "<billing><account>Active</account>", "\xff\xfe<b/>"};
  for (const char* document : unreadable) {
    account_->handleAccountInformationUpdateWithData(document);
    EXPECT_EQ(account_->state(), 0) << document;
    EXPECT_EQ(account_->balanceString(), "-.--");
  }
  // Loads real values first, so that a partial document that cleared them would show.
  account_->handleAccountInformationUpdateWithData(kAccountFixture);
  const char* partial[] = {"<b><callvane/><ringvane/></b>", "<b><callvane><bal/></callvane><ringvane><n/></ringvane></b>",
                           "<b><callvane><bal>text</bal></callvane></b>"};
  for (const char* document : partial) {
    account_->handleAccountInformationUpdateWithData(document);
    EXPECT_EQ(account_->currencySymbol(), "$") << document;
    EXPECT_EQ(account_->balance(), 12.5f) << document;
    EXPECT_EQ(account_->phoneNumbers().size(), 2u) << document;
  }
  // A symbol without an amount keeps the balance; odd amounts read as none.
  account_->handleAccountInformationUpdateWithData("<b><callvane><bal><c>£</c></bal></callvane></b>");
  EXPECT_EQ(account_->currencySymbol(), "£");
  EXPECT_EQ(account_->balance(), 12.5f);
  // Here the old 12.5 is replaced: "inf" is present but not a usable amount, so it is stored as 0.
  account_->handleAccountInformationUpdateWithData("<b><callvane><bal><c>£</c><v>inf</v></bal></callvane></b>");
  EXPECT_EQ(account_->balance(), 0.0f);
}

TEST_F(KMediaAccountTest, BalanceStringObserversHearTheSymbolAndTheBalance) {
  // balanceString is not set directly here; its observers are told because symbol and balance feed
  // into it.
  auto balanceString = countChanges("balanceString");
  auto balance = countChanges("balance");
  account_->setCurrencySymbol("€");
  EXPECT_EQ(*balanceString, 1);
  account_->setCurrencySymbol("€");  // unchanged: no set
  EXPECT_EQ(*balanceString, 1);
  account_->setBalance(2.0f);
  // One set of the balance counts for both keys, while the symbol change above counted for
  // balanceString alone.
  EXPECT_EQ(*balanceString, 2);
  EXPECT_EQ(*balance, 1);
}

TEST_F(KMediaAccountTest, TheFormatterKeepsTheSymbolItWasMadeWith) {
  account_->handleAccountInformationUpdateWithData(kAccountFixture);
  // The first balanceString() makes the formatter with the dollar sign, which is why the later
  // change to the euro does not show until invalidate() drops it.
  EXPECT_EQ(account_->balanceString(), "$12.50");
  account_->setCurrencySymbol("€");
  EXPECT_EQ(account_->balanceString(), "$12.50");
  account_->invalidate();
  account_->handleAccountInformationUpdateWithData("<b><callvane><x><c>€</c><v>1</v></x></callvane></b>");
  EXPECT_EQ(account_->balanceString(), "€1.00");
}

TEST_F(KMediaAccountTest, ForwardingInfoHoldsANumberOnlyWhileOn) {
  auto infoSets = countChanges("callForwardingInfo");
  account_->setCallForwardingInfo(fnd::Dict{{"forwardIncomingCalls", false}, {"callForwardingNumber", "+1408"}});
  // The number given along with false is dropped, so a stored number implies that forwarding is
  // on.
  EXPECT_EQ(account_->callForwardingInfo(), (fnd::Dict{{"forwardIncomingCalls", false}}));
  account_->setCallForwardingInfo(fnd::Dict{{"forwardIncomingCalls", true}, {"callForwardingNumber", "+1408"}});
  EXPECT_EQ(account_->callForwardingInfo(),
            (fnd::Dict{{"forwardIncomingCalls", true}, {"callForwardingNumber", "+1408"}}));
  account_->setCallForwardingInfo(account_->callForwardingInfo());
  // Storing the same dictionary again still counts as a set, unlike an unchanged currency symbol.
  EXPECT_EQ(*infoSets, 3);
}

TEST_F(KMediaAccountTest, UnchangedForwardingSendsNothing) {
  account_->setCallForwardingInfo(fnd::Dict{{"forwardIncomingCalls", true}, {"callForwardingNumber", "+14085551212"}});
  account_->setForwardIncomingCallsWithNumber(true, "+14085551212");
  // Checked at once, without waiting: a request would have the loader busy by now.
  EXPECT_FALSE(account_->callForwardingLoader()->isLoading());
}

TEST_F(KMediaAccountTest, ForwardingChangesTakeEffectOnlyWithTheServersAnswer) {
  auto infoSets = countChanges("callForwardingInfo");
  account_->setForwardIncomingCallsWithNumber(true, "+1 408 555 1212");
  // Still off right after the call: the new value is stored when the answer arrives, which the
  // observer count makes visible.
  EXPECT_FALSE(account_->forwardIncomingCalls());
  ASSERT_TRUE(waitFor([&] { return *infoSets > 0; }));
  EXPECT_TRUE(account_->forwardIncomingCalls());
  // The number comes back without the spaces it was given with.
  EXPECT_EQ(account_->callForwardingNumber(), "+14085551212");

  // Off whatever the number.
  account_->setForwardIncomingCallsWithNumber(false, "+4930");
  // The count runs on from the first change, so the second answer is the one that takes it past 1.
  ASSERT_TRUE(waitFor([&] { return *infoSets > 1; }));
  EXPECT_FALSE(account_->forwardIncomingCalls());
  EXPECT_EQ(requestLines().back(), "POST /callforward/api.php?_method=off");
}

TEST_F(KMediaAccountTest, TheLoginRefreshesVoicemailThenForwarding) {
  double_->setAccount({"ann", "kv", true, "+14085551212", {{"ann@example.com", true}}});
  auto voicemailSets = countChanges("voicemailInfo");
  auto infoSets = countChanges("callForwardingInfo");
  fnd::NotificationCenter::defaultCenter().post(KMediaAccount::kLoginSuccessfulNotification);
  // Two requests are under way; going on after only one would compare half the result.
  ASSERT_TRUE(waitFor([&] { return *voicemailSets > 0 && *infoSets > 0; }));
  auto lines = requestLines();
  // Sorted, so that the comparison does not depend on which request arrived first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /callforward/api.php", "GET /go/voicelogs/api/xml"}));
  ASSERT_EQ(account_->voicemailInfo().size(), 1u);
  EXPECT_EQ(account_->voicemailInfo()[0], fnd::Value(fnd::Dict{{"email", "ann@example.com"}, {"selected", true}}));
  EXPECT_TRUE(account_->forwardIncomingCalls());
  EXPECT_EQ(account_->callForwardingNumber(), "+14085551212");
}

TEST_F(KMediaAccountTest, LoaderErrorsReachTheDelegateAndChangeNothing) {
  account_->setCallForwardingInfo(fnd::Dict{{"forwardIncomingCalls", true}, {"callForwardingNumber", "+1408"}});
  // The server double answers with result -6, which the delegate sees as code 2006.
  double_->misbehave("POST", vad::kForwardingOffRoute, {vad::Misbehaviour::Kind::Result, -6});
  account_->setForwardIncomingCallsWithNumber(false, "");
  ASSERT_TRUE(waitFor([&] { return !delegate_->errors.empty(); }));
  EXPECT_EQ(delegate_->errors[0]->code(), 2006);
  // The refused change leaves the earlier state, forwarding on.
  EXPECT_TRUE(account_->forwardIncomingCalls());

  account_->setVoicemailEmail("no address");
  // A malformed address is refused at once: the error is there without a wait.
  ASSERT_EQ(delegate_->errors.size(), 2u);
  EXPECT_EQ(delegate_->errors[1]->code(), 1005);
}

TEST_F(KMediaAccountTest, InvalidateStartsOverButKeepsForwardingAndVoicemail) {
  account_->handleAccountInformationUpdateWithData(kAccountFixture);
  account_->setCallForwardingInfo(fnd::Dict{{"forwardIncomingCalls", true}, {"callForwardingNumber", "+1408"}});
  account_->setVoicemailInfo({fnd::Dict{{"email", "ann@example.com"}, {"selected", true}}});
  // Taken before invalidate() to tell the new loaders from the old ones.
  auto voicemail = account_->voicemailLoader();
  auto forwarding = account_->callForwardingLoader();
  // invalidate() takes the symbol from the locale in force then, so the euro replaces the
  // document's dollar sign.
  useLocale("de_DE.UTF-8");
  account_->invalidate();

  EXPECT_EQ(account_->state(), 0);
  EXPECT_EQ(account_->balanceString(), "-.--");
  EXPECT_EQ(account_->balance(), 0.0f);
  EXPECT_EQ(account_->currencySymbol(), "€");
  EXPECT_TRUE(account_->phoneNumbers().empty());
  EXPECT_NE(account_->voicemailLoader(), voicemail);
  EXPECT_NE(account_->callForwardingLoader(), forwarding);
  EXPECT_TRUE(account_->forwardIncomingCalls());
  EXPECT_EQ(account_->callForwardingNumber(), "+1408");
  EXPECT_EQ(account_->voicemailInfo().size(), 1u);
  EXPECT_EQ(account_->delegate(), delegate_);
}

}  // namespace
