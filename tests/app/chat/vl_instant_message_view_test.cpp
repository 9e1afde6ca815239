// Message views and envelopes: cutting a message into parts, measuring,
// stacking in an envelope, copy of a whole envelope, links, the transfer
// accessory, and the failure and add-request envelopes' buttons.
#include "chat/vl_instant_message_view.h"

#include <gtest/gtest.h>

#include "chat/vl_instant_message_envelope_view.h"
#include "fnd/notification.h"
#include "fnd/paths.h"
#include "image_decoder.h"
#include "model/vl_instant_message_authorization.h"
#include "model/vl_instant_message_document.h"
#include "support/message_fixture.h"
#include "ui/activity_indicator.h"
#include "ui/application.h"
#include "ui/font.h"
#include "ui/image_view.h"
#include "ui/renderer.h"
#include "ui/text_measurer.h"

namespace chat {
namespace {

using model::VLInstantMessage;

// Offsets and lengths count UTF-16 units of the message text, not bytes. A range on its own names
// no kind, so the helpers below add the key that makes it a link, a highlight or an emoticon, and
// tests add a title for the rest.
fnd::Dict range(int64_t location, int64_t length) {
  fnd::Dict d;
  d.set(model::VLIMAttributeSourceLocation, location);
  d.set(model::VLIMAttributeSourceLength, length);
  return d;
}
fnd::Dict link(int64_t location, int64_t length, const std::string& url) {
  fnd::Dict d = range(location, length);
  d.set(model::VLIMAttributeURL, url);
  return d;
}
fnd::Dict highlight(int64_t location, int64_t length) {
  fnd::Dict d = range(location, length);
  d.set(model::VLIMAttributeHighlight, true);
  return d;
}
// The picture path points nowhere, which is enough for splitting: the 19 by 19 size travels in the
// entry itself, and the splitter is only asked which text the entry covers.
fnd::Dict emoticon(int64_t location, int64_t length) {
  fnd::Dict d = range(location, length);
  d.set(model::VLIMAttributeImageURL, "file:///nowhere/smile.png");
  d.set(model::VLIMAttributeImageSize, fnd::Array{19.0, 19.0});
  d.set(model::VLIMAttributeReplacementTitle, ":)");
  return d;
}

// Parts as "text" for plain runs and "[kind:covered]" for entries.
std::string describe(const std::vector<VLMessagePart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // A part without attributes is a plain run. The trailing bar after each part makes empty parts
    // and stray spaces visible in the expected strings.
    if (!p.attributes) {
      out += p.text + "|";
      continue;
    }
    const fnd::Dict& e = *p.attributes;
    // The order of the tests decides the name when an entry carries several keys: picture first,
    // then URL, then highlight. Whatever has none of the three is reported as "ding", so a wrongly
    // kept title entry would show up under that name too.
    const char* kind = e.contains(model::VLIMAttributeImageURL) ? "img"
                       : e.contains(model::VLIMAttributeURL)    ? "url"
                       : e.contains(model::VLIMAttributeHighlight) ? "hl"
                                                                   : "ding";
    // The exclamation mark stands for runsPastEnd, so a cut range reads differently from one that
    // ends exactly with the text.
    out += std::string("[") + kind + ":" + p.text + (p.runsPastEnd ? "!" : "") + "]|";
  }
  return out;
}

class MessageViewTest : public testing::MessageFixture {};

TEST_F(MessageViewTest, SplittingCutsTextAroundTheEntriesThatDrawSomething) {
  // Six units cover the whole of "<ding>". It is the title, and not the range, that sets this
  // entry apart from the next one, which has a title too but draws nothing.
  fnd::Dict ding = range(0, 6);
  ding.set(model::VLIMAttributeTitle, "<ding>");
  // Units 4 to 6 of "abc def ghi" are "def". The entry yields no part and its text goes as well,
  // while the spaces on both sides stay with the plain runs: "abc " and " ghi".
  fnd::Dict other = range(4, 3);
  other.set(model::VLIMAttributeTitle, "something else");
  struct Case {
    const char* name;
    std::string text;
    std::vector<fnd::Dict> attributes;
    std::string expected;
  } cases[] = {
      {"no attributes", "plain words", {}, "plain words|"},
      {"link in the middle", "see www.a.com now", {link(4, 9, "http://www.a.com/")},
       "see |[url:www.a.com]| now|"},
      {"emoticon at the start", ":) hi", {emoticon(0, 2)}, "[img::)]| hi|"},
      {"buzz", "<ding>", {ding}, "[ding:<ding>]|"},
      {"other kinds drop with their text", "abc def ghi", {other}, "abc | ghi|"},
      {"a highlight past the end is cut and marked", "Sending a.pdf", {highlight(8, 40)}, "Sending |[hl:a.pdf!]|"},
      {"ranges count UTF-16 units", "é😀 x www.b.com", {link(6, 9, "http://www.b.com/")},
       "é😀 x |[url:www.b.com]|"},
      {"overlapping ranges never repeat text", "0123456789abc", {highlight(0, 10), highlight(2, 1), emoticon(10, 1)},
       "[hl:0123456789]|[hl:]|[img:a]|bc|"},
      {"ranges past the end", "short", {link(50, 3, "http://x/")}, "short|[url:!]|"},
  };
  for (const auto& c : cases) {
    auto m = message(c.text);
    m->setAttributes(c.attributes);
    std::string got = describe(VLInstantMessageView::splitIntoDrawablePartsFromIM(*m));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(MessageViewTest, AHighlightPastTheEndIsCutAndAsksForAFreshParse) {
  std::vector<model::VLInstantMessagePtr> asked;
  // The reparse hook is shared by all message views, so the handler it replaces is kept and put
  // back at the end. The lambda refers to the local vector and must not stay installed after this
  // test returns.
  auto previous = VLInstantMessageView::setReparse([&](const model::VLInstantMessagePtr& m) { asked.push_back(m); });
  auto stale = message("Sent a.pdf");
  stale->setAttributes({highlight(0, 30)});
  // "Sent a.pdf" has 10 units, so a range of 30 runs past its end. Measuring alone triggers the
  // request, with no view created, and still gives a height beyond the 20 points of margin.
  EXPECT_GT(VLInstantMessageView::drawingHeightForInstantMessageInRect(stale, {0, 0, 247, 35}), 20);
  EXPECT_EQ(asked, std::vector<model::VLInstantMessagePtr>{stale});
  auto fine = message("Sent a.pdf");
  // This range ends exactly where the text does, the boundary that must not count as past the end.
  // The number of requests therefore stays at one.
  fine->setAttributes({highlight(0, 10)});
  VLInstantMessageView::drawingHeightForInstantMessageInRect(fine, {0, 0, 247, 35});
  EXPECT_EQ(asked.size(), 1u);
  VLInstantMessageView::setReparse(std::move(previous));
}

TEST_F(MessageViewTest, PlainMessagesAreMeasuredWithoutAHeightCap) {
  // The rect's height of 35 is no limit on the result; the essay below measures far taller in the
  // same rect. Its width is what the text has to wrap in.
  const ui::Rect rect{0, 0, 250, 35};
  auto shortOne = message("hi");
  const double line = ui::TextMeasurer::shared().size("hi", ui::Font::system(14)).height;
  // Plain text is the measured line plus 20 points of margin, taken from the same font the test
  // measures with, so the check holds whatever line height the machine's font gives.
  EXPECT_DOUBLE_EQ(VLInstantMessageView::drawingHeightForInstantMessageInRect(shortOne, rect), line + 20);
  std::string essay;
  for (int i = 0; i < 150; ++i) essay += "line " + std::to_string(i) + "\n";
  const double tall = VLInstantMessageView::drawingHeightForInstantMessageInRect(message(essay), rect);
  EXPECT_GT(tall, 150 * line);  // far past 999 points: nothing is cut off
  // With attributes the rich text measures, 10 above and below the text.
  auto linked = message("go www.a.com");
  linked->setAttributes({link(3, 9, "http://www.a.com/")});
  EXPECT_GT(VLInstantMessageView::drawingHeightForInstantMessageInRect(linked, rect), 20);
}

TEST_F(MessageViewTest, AnEnvelopeStacksMessagesAndGrowsByWhatTheyNeed) {
  // The envelope starts with no height and takes its size from the messages added to it. Only its
  // position and width are given here.
  auto envelope = VLInstantMessageEnvelopeView::create({5, 0, 310, 0});
  envelope->setIdentity(bob);
  envelope->setIconCache(&cache);
  window->addSubview(envelope);
  EXPECT_EQ(envelope->bubbleWidth(), 310 - 56);
  envelope->addInstantMessage(message("hi"));
  // One short message: a 35-point view in a 41-point envelope.
  EXPECT_EQ(envelope->frame().height(), 41);
  auto views = envelope->messageViews();
  ASSERT_EQ(views.size(), 1u);
  // The width is the bubble's 254 less 7, which makes 247, the width the other tests measure with.
  // The 42 on the left is for messages from others; own messages start further left, as checked at
  // the end.
  EXPECT_EQ(views[0]->frame(), ui::Rect(42, 2, 310 - 56 - 7, 35));
  EXPECT_FALSE(views[0]->drawsSeparator());
  EXPECT_EQ(views[0]->delegate(), envelope.get());

  // A second, long message grows the envelope by exactly what it needs beyond 35.
  std::string longText;
  for (int i = 0; i < 12; ++i) longText += "several words in a row ";
  auto second = message(longText);
  // Measured in the rect the second view is expected to get. The width has to match the real one,
  // or the text would wrap into a different number of lines and the heights below would disagree.
  const double needed =
      VLInstantMessageView::drawingHeightForInstantMessageInRect(second, {42, 35, 310 - 56 - 7, 35});
  envelope->addInstantMessage(second);
  // The list fetched earlier is a copy from before the second message, so it has to be fetched
  // again.
  views = envelope->messageViews();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[1]->drawsSeparator());
  // A new view starts 6 points above the old bottom, at 35. The first view reaches from 2 to 37,
  // so the two frames overlap by 2 points.
  EXPECT_EQ(views[1]->frame().y(), 41 - 6);
  EXPECT_DOUBLE_EQ(views[1]->frame().height(), needed);
  // Each further message adds 35 points plus whatever it needs beyond that. If it needed 90, the
  // envelope would become 41 + 35 + 55 = 131.
  EXPECT_DOUBLE_EQ(envelope->frame().height(), 41 + 35 + (needed - 35));

  // Own messages sit at 13.
  auto own = VLInstantMessageEnvelopeView::create({5, 0, 310, 0});
  own->setIsSelf(true);
  own->setIconCache(&cache);
  own->setIdentity(me);
  own->addInstantMessage(message("mine", true));
  EXPECT_EQ(own->messageViews()[0]->frame().x(), 13);
}

TEST_F(MessageViewTest, ASingleMessageNeedingMoreThanFourPointsGrowsTheEnvelope) {
  auto envelope = VLInstantMessageEnvelopeView::create({5, 0, 310, 0});
  envelope->setIconCache(&cache);
  std::string text;
  for (int i = 0; i < 8; ++i) text += "words words words ";
  auto m = message(text);
  const double needed = VLInstantMessageView::drawingHeightForInstantMessageInRect(m, {42, 2, 247, 35});
  // Guards the test's own premise: the text must be long enough to exceed the 35-point view by
  // more than four points. Otherwise the equality below would say nothing about growth.
  ASSERT_GT(needed - 35, 4);
  envelope->addInstantMessage(m);
  // The first message adds only its excess to the 41-point envelope, so a need of 80 would give
  // 86. The short "hi" in the previous test leaves the 41 as it is.
  EXPECT_DOUBLE_EQ(envelope->frame().height(), 41 + needed - 35);
}

TEST_F(MessageViewTest, LongPressHighlightsAndCopyJoinsTheEnvelopeWithFiveSpaces) {
  auto envelope = VLInstantMessageEnvelopeView::create({5, 40, 310, 0});
  envelope->setIdentity(bob);
  envelope->setIconCache(&cache);
  window->addSubview(envelope);
  envelope->addInstantMessage(message("first"));
  envelope->addInstantMessage(message("second"));
  envelope->addInstantMessage(message("third"));
  auto views = envelope->messageViews();
  // The press lands on the middle message on purpose: the highlight belongs to the whole envelope,
  // and the copied text must hold all three messages, not just the one pressed.
  ASSERT_TRUE(driver->longPress(*views[1]));
  EXPECT_TRUE(envelope->isHighlighted());
  auto& menu = ui::MenuController::shared();
  EXPECT_TRUE(menu.isMenuVisible());
  EXPECT_EQ(menu.items(), std::vector<std::string>{"Copy"});
  EXPECT_TRUE(menu.performItem("Copy"));
  EXPECT_EQ(ui::Pasteboard::general().string(), "first     second     third");
  // Choosing the menu item also ends the highlight, so the envelope does not stay marked after the
  // copy.
  EXPECT_FALSE(envelope->isHighlighted());
  // The long press took the touch: no link opened, nothing more posted.
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
}

TEST_F(MessageViewTest, ATapOpensEveryLinkAndHidesTheKeyboardOnceInThreeQuarters) {
  auto envelope = VLInstantMessageEnvelopeView::create({5, 40, 310, 0});
  envelope->setIconCache(&cache);
  window->addSubview(envelope);
  auto m = message("www.a.com and www.b.com");
  m->setAttributes({link(0, 9, "http://www.a.com/"), link(14, 9, "http://www.b.com/")});
  envelope->addInstantMessage(m);
  auto view = envelope->messageViews()[0];
  int hides = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Counts the posts made for this view. The handler writes to a local counter, so the
  // registration is tied to a handle that lives in the same scope.
  fnd::ObserverHandle observer(center, center.addObserver(kChatViewShouldDisplayFully, view.get(),
                                                          [&](const fnd::Notification&) { ++hides; }));
  driver->tap(*view);
  EXPECT_EQ(ui::Application::shared().openedURLs(),
            (std::vector<std::string>{"http://www.a.com/", "http://www.b.com/"}));
  // The links open at once, but the request to hide the keyboard is posted later. It has not come
  // right after the tap and has come 0.3 seconds on.
  EXPECT_EQ(hides, 0);
  driver->advance(0.3);
  EXPECT_EQ(hides, 1);
  driver->tap(*view);  // within 0.75 s of the first tap
  driver->advance(0.3);
  EXPECT_EQ(hides, 1);
  // The clock now stands 1.1 seconds after the first tap and 0.8 after the second. Both are beyond
  // 0.75, so the third tap counts whichever of the two the interval is measured from.
  driver->advance(0.5);
  driver->tap(*view);
  driver->advance(0.3);
  EXPECT_EQ(hides, 2);
}

TEST_F(MessageViewTest, TheTransferAccessoryFollowsTheItemsStatus) {
  using Doc = model::VLInstantMessageDocument;
  // Builds a document in a given state. The flag for a sent one swaps the two identities and marks
  // it local, which is what separates the user's own offer from one made to the user.
  auto make = [&](int32_t status, bool echo, bool sent = false) {
    auto doc = sent ? Doc::initWithNameAndSizeFromIdentityToIdentityIsLocal("a.pdf", 100, me, bob, true)
                    : Doc::initWithNameAndSizeFromIdentityToIdentityIsLocal("a.pdf", 100, bob, me, false);
    doc->setStatus(status);
    doc->setEcho(echo);
    auto view = VLInstantMessageView::create({0, 0, 247, 35});
    view->setInstantMessage(doc);
    return std::make_pair(doc, view);
  };
  // Each row gives a status and what a view shows when it first meets the document in that status.
  // An echo shows nothing during a transfer, where an ordinary document shows the progress pie.
  struct Case {
    int32_t status;
    bool echo;
    const char* accessory;  // class of the kept accessory, or "" for none
    bool arrow;
    bool sent = false;  // the user's own offer, not one made to the user
  } cases[] = {
      {Doc::kStatusNone, false, "ActivityIndicator", false},
      // An offer to the user waits for the user's answer: no spinner (it
      // would turn behind the Accept/Decline alert); the user's own offer
      // waits for the other side.
      {Doc::kStatusOffered, false, "", false},
      {Doc::kStatusOffered, false, "ActivityIndicator", false, true},
      {Doc::kStatusAccepted, false, "VLInstantMessagePhotoProgressView", false},
      {Doc::kStatusInTransfer, false, "VLInstantMessagePhotoProgressView", false},
      {Doc::kStatusInTransfer, true, "", false},
      {Doc::kStatusComplete, false, "", true},
      {Doc::kStatusFailed, false, "", false},
  };
  for (const auto& c : cases) {
    auto [doc, unused] = make(c.status, c.echo, c.sent);
    // The status is already set when this view is made, so the loop checks the starting look.
    // Changes under a living view are checked after it.
    auto view = VLInstantMessageView::initWithInstantMessage(doc);
    view->setFrame({0, 0, 247, 35});
    const std::string kept = view->accessoryView() ? view->accessoryView()->className() : "";
    EXPECT_EQ(kept, c.accessory) << c.status << (c.echo ? " echo" : "");
    bool arrow = false;
    // The arrow of a finished transfer is a plain image among the subviews and not the kept
    // accessory, which is why it has to be looked for separately.
    for (const auto& sub : view->subviews()) arrow = arrow || sub->className() == "ImageView";
    EXPECT_EQ(arrow, c.arrow) << c.status;
  }
  // Progress reaches the pie; a failure shrinks the accessory away.
  auto doc = Doc::initWithNameAndSizeFromIdentityToIdentityIsLocal("a.pdf", 100, me, bob, true);
  doc->setStatus(Doc::kStatusOffered);
  auto view = VLInstantMessageView::initWithInstantMessage(doc);
  EXPECT_EQ(view->accessoryView()->className(), "ActivityIndicator");
  // From here on only the document is touched. The view made above has to follow each change by
  // itself, swapping its spinner for the pie and passing the progress on.
  doc->setStatus(Doc::kStatusInTransfer);
  doc->setProgress(0.5f);
  EXPECT_EQ(view->accessoryView()->superview(), view.get());
  EXPECT_EQ(view->subviews().size(), 1u);  // the spinner gave way
  auto pie = std::dynamic_pointer_cast<VLInstantMessagePhotoProgressView>(view->accessoryView());
  ASSERT_TRUE(pie);
  EXPECT_DOUBLE_EQ(pie->progress(), 0.5);
  for (int32_t status : {Doc::kStatusCancelled, Doc::kStatusDeclined, Doc::kStatusTimedOut, Doc::kStatusFailed}) {
    auto d = Doc::initWithNameAndSizeFromIdentityToIdentityIsLocal("b.pdf", 1, bob, me, false);
    // Starting from accepted gives the view a pie to lose. A view made for a document that has
    // already failed has no accessory at all, as in the table, while here the accessory is kept
    // and shrunk to an empty size.
    d->setStatus(Doc::kStatusAccepted);
    auto v = VLInstantMessageView::initWithInstantMessage(d);
    ASSERT_TRUE(v->accessoryView());
    d->setStatus(status);
    EXPECT_EQ(v->accessoryView()->bounds().size, (ui::Size{0, 0})) << status;
  }
  // Done: the arrow grows where the accessory was.
  doc->setStatus(Doc::kStatusComplete);
  bool arrow = false;
  for (const auto& sub : view->subviews()) arrow = arrow || sub->className() == "ImageView";
  EXPECT_TRUE(arrow);
}

TEST_F(MessageViewTest, TheFailureEnvelopeKeepsItsButtonsAboveItsBottomAndReportsItsMessages) {
  struct Recorder : VLInstantMessageFailureUIDelegate {
    void addFailedMessage(const model::VLInstantMessagePtr&) override {}
    void resendMessages(const std::vector<model::VLInstantMessagePtr>& m) override { resent = m; }
    void deleteMessages(const std::vector<model::VLInstantMessagePtr>& m) override { deleted = m; }
    std::vector<model::VLInstantMessagePtr> resent, deleted;
  } recorder;
  auto failure = VLInstantMessageFailureEnvelopeView::create({5, 40, 310, 0});
  failure->setIconCache(&cache);
  failure->setIsSelf(true);
  failure->setDelegate(&recorder);
  window->addSubview(failure);
  auto a = message("one", true), b = message("two", true);
  failure->addInstantMessage(a);
  // Its buttons are subviews too, so even a short message is measured in.
  const double first = VLInstantMessageView::drawingHeightForInstantMessageInRect(a, {13, 14, 247, 35});
  // This envelope starts from 75 points instead of 41, leaving room for the buttons below the
  // text. Again only the excess over 35 is added: a first message needing 40 gives 80.
  EXPECT_DOUBLE_EQ(failure->frame().height(), 75 + first - 35);
  EXPECT_EQ(failure->messageViews()[0]->frame().y(), 14);
  // In the ordinary envelope the envelope itself is the delegate of its message views; here they
  // have none.
  EXPECT_EQ(failure->messageViews()[0]->delegate(), nullptr);
  failure->addInstantMessage(b);
  // Read after the second message, so the checks below show that the buttons moved down with the
  // growing envelope.
  const double h = failure->frame().height();
  EXPECT_GE(h, 75 + 35);
  // The new view starts 26 points above the old bottom. That comes to 14 + first, exactly where
  // the first message ends, so here the frames meet without overlapping.
  EXPECT_DOUBLE_EQ(failure->messageViews()[1]->frame().y(), 75 + first - 35 - 26);
  for (const auto& button : {failure->resendMessagesButton(), failure->deleteMessagesButton()}) {
    // The buttons are 24 high and start 30 above the bottom, which leaves 6 points under them. In
    // an envelope of 120 they would reach from 90 to 114.
    EXPECT_DOUBLE_EQ(button->frame().maxY(), h - 30 + 24 - 0) << button->currentTitle();
    EXPECT_DOUBLE_EQ(button->frame().y(), h - 30);
  }
  EXPECT_EQ(failure->resendMessagesButton()->currentTitle(), "Resend Messages");
  EXPECT_EQ(failure->deleteMessagesButton()->frame().x(), 23);
  driver->tap(*failure->resendMessagesButton());
  // Both messages are reported together, in the order they were added, though the button was
  // tapped once.
  EXPECT_EQ(recorder.resent, (std::vector<model::VLInstantMessagePtr>{a, b}));
  driver->tap(*failure->deleteMessagesButton());
  EXPECT_EQ(recorder.deleted.size(), 2u);
}

TEST_F(MessageViewTest, TheAddRequestBubbleNamesTheRequesterAndAnswersThroughItsButtons) {
  struct Recorder : KPInstantMessageAddRequestEnvelopeViewDelegate {
    void userWasAccepted() override { answers += "A"; }
    void userWasDeclined() override { answers += "D"; }
    void userWasBlocked() override { answers += "B"; }
    std::string answers;
  } recorder;
  // With no name the identifier stands alone; with one, the name leads and the identifier follows
  // in parentheses, and a missing last name leaves no extra space. An empty text ends the sentence
  // with a full stop, otherwise a colon, a line break and the quoted text follow.
  struct Case {
    std::string first, last, text, expected;
  } cases[] = {
      {"", "", "", "carol wants to add you to his or her Zevavorad List."},
      {"Carol", "King", "hi there", "Carol King (carol) wants to add you to his or her Zevavorad List:\n\"hi there\""},
      {"Carol", "", "x", "Carol (carol) wants to add you to his or her Zevavorad List:\n\"x\""},
  };
  auto carol = model::VLIdentityKIM::identityWithIdentifier("carol");
  for (const auto& c : cases) {
    auto request =
        model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(c.text, carol, me,
                                                                                                c.first, c.last);
    auto envelope = KPInstantMessageAddRequestEnvelopeView::create({5, 40, 310, 0});
    envelope->setIconCache(&cache);
    envelope->setDelegate(&recorder);
    window->addSubview(envelope);
    envelope->addInstantMessage(request);
    auto views = envelope->messageViews();
    ASSERT_EQ(views.size(), 1u);
    // The bubble shows a message other than the request that was added: its text is the composed
    // sentence, while the request keeps the sender's own words.
    EXPECT_EQ(views[0]->instantMessage()->text(), c.expected);
    EXPECT_EQ(request->text(), c.text);  // the request itself is untouched
    EXPECT_GE(envelope->frame().height(), 75);
    EXPECT_EQ(views[0]->frame().y(), 14);
    const double h = envelope->frame().height();
    const double x = KPInstantMessageAddRequestEnvelopeView::textStartXCoordinate();
    // The three buttons share one row, each 67 wide and 77 from the start of the one before, which
    // leaves gaps of 10. They hang from the bottom edge as in the failure envelope, so their place
    // depends on how tall the sentence made the bubble.
    EXPECT_EQ(envelope->acceptButton()->frame(), ui::Rect(x, h - 30, 67, 24));
    EXPECT_EQ(envelope->declineButton()->frame(), ui::Rect(x + 77, h - 30, 67, 24));
    EXPECT_EQ(envelope->blockButton()->frame(), ui::Rect(x + 154, h - 30, 67, 24));
    // All envelopes in this test use the same frame, so each is taken out of the window before the
    // next one goes in and before the taps further down.
    envelope->removeFromSuperview();
  }
  auto envelope = KPInstantMessageAddRequestEnvelopeView::create({5, 40, 310, 0});
  envelope->setIconCache(&cache);
  envelope->setDelegate(&recorder);
  window->addSubview(envelope);
  envelope->addInstantMessage(
      model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName("", carol, me, "", ""));
  driver->tap(*envelope->acceptButton());
  driver->tap(*envelope->declineButton());
  driver->tap(*envelope->blockButton());
  // The recorder is shared with the loop above, but nothing was tapped there, so the string holds
  // just these three taps in their order.
  EXPECT_EQ(recorder.answers, "ADB");
}

TEST_F(MessageViewTest, ABuzzShowsRedBoldTextInsteadOfItsDing) {
  auto envelope = VLInstantMessageEnvelopeView::create({0, 0, 310, 0});
  envelope->setIconCache(&cache);
  auto buzz = message("<ding>");
  fnd::Dict ding = range(0, 6);
  ding.set(model::VLIMAttributeTitle, "<ding>");
  buzz->setAttributes({ding});
  envelope->addInstantMessage(buzz);
  ui::Image image = ui::Renderer::render(*envelope);
  // Counts clearly red, mostly opaque pixels in the rendered envelope. The loose limits and the
  // low minimum leave room for smoothed letter edges and for differences between fonts; the exact
  // shape of the text is not compared.
  int red = 0;
  for (int y = 0; y < image.pixelHeight(); ++y)
    for (int x = 0; x < image.pixelWidth(); ++x) {
      ui::Color c = image.pixel(x, y);
      if (c.a > 0.5 && c.r > 0.8 && c.g < 0.3 && c.b < 0.3) ++red;
    }
  EXPECT_GT(red, 20);
}

// A row's pictures are laid out and drawn on the window's thread, again at
// every draw. The program's own (a photo's icon, an emoticon) never go to
// the picture decoder, which received photos may keep busy; a picture
// from anywhere else still does, once for each layout.
TEST_F(MessageViewTest, TheProgramsOwnPicturesInARowAreDrawnWithoutTheDecoder) {
  // Written to the temporary folder so that it lies outside the program's resources. Where the
  // file comes from is what the three cases differ in, since size and range are the same for all.
  const std::filesystem::path outside = fnd::Paths::tmp() / "row-picture.png";
  ASSERT_TRUE(ui::Image::fromPixels(19, 19, std::vector<uint32_t>(19 * 19, 0xff3366ccu)).writePNG(outside));
  struct Case {
    const char* name;
    std::filesystem::path file;
    bool decoder;  // handed to the decoder
  };
  const Case cases[] = {
      {"a photo's icon", fnd::Paths::resources() / "images" / "chats_photo_icon.png", false},
      {"an emoticon", fnd::Paths::resources() / "Emoticons" / "0grin.gif", false},
      {"a picture from elsewhere", outside, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto envelope = VLInstantMessageEnvelopeView::create({0, 0, 310, 0});
    envelope->setIconCache(&cache);
    auto row = message("  a photo");
    // The icon covers the two leading spaces of the text, which serve as its placeholder.
    fnd::Dict icon = range(0, 2);
    icon.set(model::VLIMAttributeImageURL, "file://" + c.file.string());
    icon.set(model::VLIMAttributeImageSize, fnd::Array{19.0, 19.0});
    row->setAttributes({icon});
    // The count keeps running from case to case, so only its change matters. It is read before the
    // message is added because laying out the row may already ask for the picture, ahead of the
    // first draw.
    const uint64_t before = ui::detail::picturesHandedToDecoder();
    envelope->addInstantMessage(row);
    // Several draws of the same row make sure that a repeated draw does not send one of the
    // program's own pictures to the decoder either.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ui::Renderer::render(*envelope));
    EXPECT_EQ(ui::detail::picturesHandedToDecoder() > before, c.decoder);
  }
  std::filesystem::remove(outside);
}

}  // namespace
}  // namespace chat
