// The messenger URL scheme: parsing, the network guess, the commands, and the
// URLs kept for replay after sign-in.
#include "shell/url_handler.h"

#include <gtest/gtest.h>

#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "model/vl_identity_telephone.h"
#include "toolkit/string_additions.h"

namespace shell {
namespace {

// Each seam is a lambda or pointer onto a member of this fixture. A test sets user, authenticated
// or tab, hands over a URL, then reads opened, chatTexts and statusTexts. The handler is declared
// last, so it is destroyed first, while the members its lambdas capture are still alive.
class URLHandler : public ::testing::Test {
 protected:
  URLHandler() {
    VLKMSGURLHandlerSeams seams;
    seams.userName = [this] { return user; };
    seams.isAuthenticated = [this] { return authenticated; };
    // Only the address matters: it is the sender that loginSucceeds posts with, so the handler can
    // tell this login notice from one sent by someone else.
    seams.loginSender = &loginSender;
    seams.openConversation = [this](const model::VLIdentityPtr& identity) { opened.push_back(identity); };
    seams.setChatText = [this](const std::string& text) { chatTexts.push_back(text); };
    seams.selectedTab = [this] { return tab; };
    seams.selectTab = [this](int index) { tab = index; };
    seams.setStatusMessageText = [this](const std::string& text) { statusTexts.push_back(text); };
    handler = std::make_unique<VLKMSGURLHandler>(std::move(seams));
  }

  std::vector<std::string> openedIDs() const {
    std::vector<std::string> ids;
    for (const auto& identity : opened) ids.push_back(identity->identifier());
    return ids;
  }

  void loginSucceeds() { fnd::NotificationCenter::defaultCenter().post("VLCredentialManagerLoginSuccess", &loginSender); }

  int loginSender = 0;
  std::string user = "alice";
  bool authenticated = true;
  int tab = 0;
  std::vector<model::VLIdentityPtr> opened;
  std::vector<std::string> chatTexts, statusTexts;
  std::unique_ptr<VLKMSGURLHandler> handler;
};

TEST_F(URLHandler, AnswersByTheFormOfTheURL) {
  // The scheme is matched with regard to case and may carry a prefix such as "xx-", while the
  // command is matched without regard to case. A known form with a command that does nothing still
  // answers true. In the last row the 13 characters before the user id push the URL past the
  // length limit.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"kmsgr:sendim?bob", true},
      {"xx-kmsgr:sendim?bob", true},
      {"kmsgr:SENDIM?bob", true},
      {"KMSGR:sendim?bob", false},
      {"http:sendim?bob", false},
      {"kmsgr:", false},
      {"kmsgr", false},
      {"", false},
      {"kmsgr:sendim", false},
      {"kmsgr:sendim?a?b", false},
      {"kmsgr:callpc?bob", true},
      {"kmsgr:sendim?bob&m=%zz", false},   // an escape that does not decode
      {"kmsgr:sendim?%FF%FE", false},      // bytes that are not UTF-8
      {"kmsgr:sendim?" + std::string(VLKMSGURLHandler::kMaxURLLength, 'b'), false},
  };
  // The cut to 40 characters keeps a failure on the overlong URL readable.
  for (const auto& [url, taken] : cases) EXPECT_EQ(handler->handleURL(url), taken) << url.substr(0, 40);
  // Only the three taken sendim URLs opened a conversation; callpc did nothing.
  EXPECT_EQ(openedIDs().size(), 3u);
  // The one URL with an m parameter was refused as a whole, so its undecodable text never reached
  // the input field.
  EXPECT_TRUE(chatTexts.empty());
}

TEST_F(URLHandler, ParametersAreDecodedAndLaterOnesWin) {
  // A piece without "=" is kept twice, raw under defaultRaw and decoded under default. The
  // trailing "&" leaves one more such piece, an empty one, and it replaces "bob%40x" in both. Of
  // the two m values "again!" wins, and k is split at its first "=" only, which leaves "a=b".
  auto parsed = VLKMSGURLHandler::parse("kmsgr:SendIM?bob%40x&m=hello+there&m=again%21&k=a=b&");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, "sendim");
  const VLKMSGURLHandler::Parameters expected = {
      {"defaultRaw", ""}, {"default", ""}, {"m", "again!"}, {"k", "a=b"}};
  EXPECT_EQ(parsed->second, expected);
  // Without the trailing "&" the unnamed piece survives, and both of its forms can be seen.
  parsed = VLKMSGURLHandler::parse("kmsgr:sendim?bob%40x");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->second.at("defaultRaw"), "bob%40x");
  EXPECT_EQ(parsed->second.at("default"), "bob@x");
}

TEST_F(URLHandler, TheNetworkGuessComparesMailDomainsWithoutRegardToCase) {
  // An id that is missing or has no "@" falls to korvi. With an "@" the domain decides, and one
  // that is not recognised gives msn, which includes the empty domain of "bob@".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "korvi"},
      {"bob", "korvi"},
      {"bob@korvi.example", "korvi"},
      {"bob@KORVI.Example", "korvi"},  // domains are not case-sensitive
      {"bob@rocketpost.example", "korvi"},
      {"bob@elsewhere.example", "msn"},
      {"bob@", "msn"},
  };
  for (const auto& [id, network] : cases) EXPECT_EQ(VLKMSGURLHandler::guessNetworkSpecifier(id), network) << id.value_or("(none)");
}

TEST_F(URLHandler, SendIMAndIMOpenTheConversationAndFillTheInputField) {
  // The two commands read different parameters: sendim takes the unnamed piece and m, im takes to
  // and msg.
  EXPECT_TRUE(handler->handleURL("kmsgr:sendim?bob&m=hello+there"));
  EXPECT_TRUE(handler->handleURL("kmsgr:im?to=5551234&msg=call+me"));
  EXPECT_TRUE(handler->handleURL("kmsgr:sendim?carol@elsewhere.example"));
  EXPECT_TRUE(handler->handleURL("kmsgr:sendim?&m=nobody"));  // no user id: nothing
  ASSERT_EQ(opened.size(), 3u);
  // An id made of digits becomes a telephone identity.
  EXPECT_NE(std::dynamic_pointer_cast<model::VLIdentityTelephone>(opened[1]), nullptr);
  EXPECT_EQ(opened[0]->rawID(), "bob");
  // The carol URL had no text and the one without a user id was ignored, so only two texts arrive
  // from four URLs.
  EXPECT_EQ(chatTexts, (std::vector<std::string>{"hello there", "call me"}));
  EXPECT_NE(opened[2]->identifier().find("msn"), std::string::npos);
}

TEST_F(URLHandler, TextsEscapedByTheToolkitComeBackUnchanged) {
  // Decoding turns a bare "+" into a space and splits at "&", so the encoder has to escape both.
  // "+1 555" travels as "%2B1%20555".
  for (const std::string text : {"C++", "+1 555", "50% & more = fun?"}) {
    chatTexts.clear();
    EXPECT_TRUE(handler->handleURL("kmsgr:sendim?bob&m=" + toolkit::stringByFormEncoding(text)));
    EXPECT_EQ(chatTexts, std::vector<std::string>{text});
  }
}

TEST_F(URLHandler, CustomStatusLeavesTheCallsTabAndFillsTheStatusNextTurn) {
  // Tab 2 is left for tab 0, while tab 1 further down stays selected.
  tab = 2;
  EXPECT_TRUE(handler->handleURL("kmsgr:customstatus?At%20work"));
  EXPECT_EQ(tab, 0);
  EXPECT_TRUE(statusTexts.empty());
  // The status text is set from the run loop and not inside handleURL, so nothing shows up until
  // the loop gets a turn.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(statusTexts, std::vector<std::string>{"At work"});

  tab = 1;
  EXPECT_TRUE(handler->handleURL("kmsgr:customstatus?Busy"));
  // An empty status is accepted as a URL but sets nothing, so the list below grows by "Busy"
  // alone.
  EXPECT_TRUE(handler->handleURL("kmsgr:customstatus?"));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(tab, 1);
  EXPECT_EQ(statusTexts, (std::vector<std::string>{"At work", "Busy"}));
}

TEST_F(URLHandler, AURLBeforeSignInRunsAgainAfterTheSameUsersLoginOnly) {
  authenticated = false;
  EXPECT_TRUE(handler->handleURL("kmsgr:sendim?bob&m=hi"));
  // The URL runs at once even before sign-in, and is also kept for replay. That is why one URL
  // ends up opening the conversation twice.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(handler->pendingURLs().at("korvi").size(), 1u);

  authenticated = true;
  loginSucceeds();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(chatTexts, (std::vector<std::string>{"hi", "hi"}));
  EXPECT_TRUE(handler->pendingURLs().empty());

  // Another user signs in: dropped.
  authenticated = false;
  EXPECT_TRUE(handler->handleURL("kmsgr:sendim?bob"));
  user = "mallory";
  authenticated = true;
  loginSucceeds();
  // Two openings from the first part plus the immediate one for this URL make three; a replay for
  // mallory would make four.
  EXPECT_EQ(opened.size(), 3u);
  // The list is emptied but its key stays, unlike after a replay or a disconnection, where the
  // whole map is empty.
  EXPECT_TRUE(handler->pendingURLs().at("korvi").empty());

  // A disconnection drops what is waiting.
  authenticated = false;
  EXPECT_TRUE(handler->handleURL("kmsgr:sendim?bob"));
  fnd::NotificationCenter::defaultCenter().post("connectorIMKorviDisconnected");
  EXPECT_TRUE(handler->pendingURLs().empty());
  // A login notice from another sender is not ours.
  EXPECT_TRUE(handler->handleURL("kmsgr:sendim?bob"));
  // The user is the same one the URL was kept for, so a mismatch of users cannot empty the list
  // here.
  user = "mallory";
  fnd::NotificationCenter::defaultCenter().post("VLCredentialManagerLoginSuccess", nullptr);
  EXPECT_EQ(handler->pendingURLs().at("korvi").size(), 1u);
}

}  // namespace
}  // namespace shell
