// The voice account double on its own: accounts by K cookie, crumbs issued per
// reply and checked, strict forms, and the "_method" route names.
#include "voice_account_double/voice_account_double.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

namespace vad = voice_account_double;

// Each test starts its own server with two accounts, ann (K cookie "kv", forwarding off) and bob
// ("kb", forwarding to +15550001), so crumbs, requests and changed numbers do not pass from one
// test to another.
class VoiceAccountDoubleTest : public ::testing::Test {
 protected:
  VoiceAccountDoubleTest()
      : double_({vad::Account{"ann", "kv", false, "", {}}, vad::Account{"bob", "kb", true, "+15550001", {}}}),
        client_("127.0.0.1", double_.port()) {}

  // The "path=/" between the two cookies makes the double find T behind an extra piece; post()
  // sends the pair without it.
  httplib::Result get(const std::string& path, const std::string& k) {
    return client_.Get(path, httplib::Headers{{"Cookie", "K=" + k + "; path=/; T=t"}});
  }
  // The body goes out exactly as given, so callers do the percent-encoding themselves and can also
  // send broken forms.
  httplib::Result post(const std::string& path, const std::string& k, const std::string& body) {
    return client_.Post(path, httplib::Headers{{"Cookie", "K=" + k + "; T=t"}}, body,
                        "application/x-www-form-urlencoded");
  }

  // Declared before client_ because members are built in declaration order and client_ asks
  // double_ for its port.
  vad::VoiceAccountDouble double_;
  httplib::Client client_;
};

TEST_F(VoiceAccountDoubleTest, TheKCookieChoosesTheAccountAndBothCookiesAreNeeded) {
  auto bob = get(vad::kForwardingPath, "kb");
  ASSERT_TRUE(bob);
  EXPECT_NE(bob->body.find("<cfwd status=\"1\"><destination>+15550001</destination></cfwd>"), std::string::npos);
  auto ann = get(vad::kForwardingPath, "kv");
  EXPECT_NE(ann->body.find("<cfwd status=\"0\"/>"), std::string::npos);
  auto stranger = get(vad::kForwardingPath, "unknown");
  EXPECT_NE(stranger->body.find("result=\"-4\""), std::string::npos);
  // Sent without get(), which would add the T cookie; a known K alone gets the same -4 as an
  // unknown one.
  auto withoutT = client_.Get(vad::kForwardingPath, httplib::Headers{{"Cookie", "K=kv"}});
  EXPECT_NE(withoutT->body.find("result=\"-4\""), std::string::npos);
}

TEST_F(VoiceAccountDoubleTest, OnlyTheLastCrumbIssuedIsAccepted) {
  ASSERT_TRUE(get(vad::kCrumbPath, "kv"));
  // A copy taken now, because the next GET replaces ann's last crumb.
  const std::string stale = double_.lastCrumb("ann");
  ASSERT_TRUE(get(vad::kForwardingPath, "kv"));
  auto refused = post(vad::kForwardingSetRoute, "kv", "crumb=" + stale + "&dest=%2B14085551212");
  EXPECT_NE(refused->body.find("result=\"-3\""), std::string::npos);
  // The crumb is read after the refusal, so the post carries the latest one whether or not the
  // refused reply issued another. "%2B" is the plus sign of the stored number.
  auto taken = post(vad::kForwardingSetRoute, "kv", "crumb=" + double_.lastCrumb("ann") + "&dest=%2B14085551212");
  EXPECT_NE(taken->body.find("result=\"0\""), std::string::npos);
  EXPECT_EQ(double_.account("ann").forwardingNumber, "+14085551212");
  EXPECT_FALSE(double_.account("bob").forwardingNumber.empty());
}

TEST_F(VoiceAccountDoubleTest, FormsAreDecodedStrictly) {
  struct Case {
    std::string body;
    bool strict;
  };
  // The refused bodies hold, in turn, a raw "+" and "@", a raw "&" that splits the address into a
  // piece without "=", an escape that is not hexadecimal, and an escape cut short.
  const Case cases[] = {{"crumb=C&em=a%2Bb%40x.com&pl=US", true}, {"crumb=C&em=a+b@x.com&pl=US", false},
                        {"crumb=C&em=a&b@x.com&pl=US", false},    {"crumb=C&em=%zz&pl=US", false},
                        {"crumb=C&em=a%2&pl=US", false}};
  for (const Case& c : cases) {
    // Emptied for each case, so that at(0) is the request just posted.
    double_.clearRequests();
    auto reply = post(vad::kVoicemailPath, "kv", c.body);
    ASSERT_TRUE(reply);
    // The crumb "C" was never issued, yet the strict form gets 200: the HTTP status tells only how
    // the form was written.
    EXPECT_EQ(reply->status, c.strict ? 200 : 400) << c.body;
    EXPECT_EQ(double_.requests().at(0).formIsStrict, c.strict) << c.body;
  }
  // The last case was refused with 400 and is still recorded under its route.
  EXPECT_EQ(double_.requests().at(0).route, vad::kVoicemailPath);
}

TEST_F(VoiceAccountDoubleTest, TheMethodQueryNamesTheRoute) {
  get(vad::kCrumbPath, "kv");
  post(vad::kForwardingOffRoute, "kv", "crumb=" + double_.lastCrumb("ann"));
  post("/callforward/api.php?x=1&_method=set", "kv", "crumb=x");
  auto requests = double_.requests();
  // An assertion that stops the test, since the lines below index the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].route, vad::kForwardingOffRoute);
  // The extra "x=1" before "_method" is not part of the route name, and the request is recorded
  // although its crumb is made up.
  EXPECT_EQ(requests[2].route, vad::kForwardingSetRoute);
}

}  // namespace
