// Time markers and status bubbles: drawing (PNGs left for a person to look
// at, checked for their main marks), heights, and the link's pressed state.
#include "chat/vl_chat_markers.h"

#include <gtest/gtest.h>

#include <map>

#include "fnd/notification.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "pixels.h"
#include "ui/renderer.h"
#include "ui/text_measurer.h"
#include "ui/font.h"
#include "ui_fixture.h"

namespace chat {
namespace {

using model::VLStatusMessage;

// Checks the time marker and the status bubbles by sampling a rendered picture, by comparing
// frames with measured text, and by sending control events and reading which URLs were opened.
// show() puts a view on a white page, writes the PNG at scale 2 and returns a second rendering.
// ink() then tells whether a region of that picture holds anything darker than near-white, so each
// test names the region where a mark belongs.
class ChatMarkersTest : public ui::testing::UiFixture {
 protected:
  // Renders the view over a white page and leaves the picture for a person.
  ui::Image show(const std::shared_ptr<ui::View>& view, const std::string& name) {
    // The page ends 4 points below the view and keeps the view's own origin. A marker of {0, 0,
    // 320, 15} gives a page 19 points high, and the regions given to ink() can be read as the
    // marker's own coordinates.
    auto page = ui::View::create({0, 0, view->frame().width(), view->frame().maxY() + 4});
    page->setBackgroundColor(ui::Color::whiteColor());
    page->addSubview(view);
    ui::Renderer::writePNG(*page, ui::testing::outputPath(name), 2);
    return ui::Renderer::render(*page);
  }
  // The area is half open and cut to whole pixels: {0, 7, 40, 1} reads row 7, columns 0 to 39.
  static bool ink(const ui::Image& image, ui::Rect area) {
    for (int y = static_cast<int>(area.y()); y < static_cast<int>(area.maxY()); ++y)
      for (int x = static_cast<int>(area.x()); x < static_cast<int>(area.maxX()); ++x) {
        ui::Color c = image.pixel(x, y);
        // One channel below 0.9 is enough, so a saturated colour counts as ink even if its other
        // two channels are full. A grey of 0.95 does not count.
        if (c.r < 0.9 || c.g < 0.9 || c.b < 0.9) return true;
      }
    return false;
  }
};

TEST_F(ChatMarkersTest, TimeMarkerCentresTheTimeBetweenRulesWithTheContextMark) {
  struct Case {
    const char* name;
    model::VLIdentityPtr identity;
    bool context;
  };
  const Case cases[] = {
      {"marker_plain.png", nullptr, false},
      {"marker_sms.png", model::VLIdentityTelephone::identityWithIdentifier("+15551234"), true},
      {"marker_im.png", model::VLIdentityKIM::identityWithIdentifier("bob"), true},
      {"marker_other_identity.png", nullptr, true},
  };
  // A case whose scan finds no ink gets no entry, and operator[] then yields 0. The comparison
  // after the loop still fails: two missing entries differ by 0, one missing entry by at least
  // 100, and neither is within 1 of 5.
  std::map<std::string, int> textStart;
  for (const Case& c : cases) {
    auto marker = VLChatTimestampMarker::create({0, 0, 320, 15}, fnd::Date{fnd::Clock::secondsSince2001()});
    marker->setContextIdentity(c.identity);
    marker->setDisplaysContext(c.context);
    EXPECT_EQ(marker->autoresizingMask(), ui::kFlexibleWidth);
    ui::Image image = show(marker, c.name);
    // Row 7 is the middle of the 15 rows, and the two 40-column strips lie at opposite ends of the
    // 320-point width.
    EXPECT_TRUE(ink(image, {0, 7, 40, 1})) << c.name << ": the left rule";
    EXPECT_TRUE(ink(image, {280, 7, 40, 1})) << c.name << ": the right rule";
    EXPECT_TRUE(ink(image, {130, 0, 60, 15})) << c.name << ": the time";
    // The first inked column above the rules' row, right of the left rule.
    for (int x = 100; x < 220 && !textStart.contains(c.name); ++x) {
      // Rows 0 to 5 stay clear of the rule on row 7, so a hit comes from the text or the mark.
      // Storing the column also ends the loop, whose condition looks for the entry.
      if (ink(image, {static_cast<double>(x), 0, 1, 6})) textStart[c.name] = x;
    }
  }
  // A context identity that is neither kind shows no mark, and its text
  // starts 5 points right of the centred position.
  EXPECT_NEAR(textStart["marker_other_identity.png"] - textStart["marker_plain.png"], 5, 1);
  EXPECT_EQ(VLChatTimestampMarker::minimumHeight(), 14);
}

TEST_F(ChatMarkersTest, ATapPostsDisplayFully) {
  auto marker = VLChatTimestampMarker::create({0, 100, 320, 15});
  window->addSubview(marker);
  int posted = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Filtering on the marker as sender keeps posts from other views out of the count. The counter
  // is declared before the handle because the callback holds a reference to it and must not
  // outlive it.
  fnd::ObserverHandle observer(center, center.addObserver(kChatViewShouldDisplayFully, marker.get(),
                                                          [&](const fnd::Notification&) { ++posted; }));
  driver->tap(*marker);
  EXPECT_EQ(posted, 1);
}

TEST_F(ChatMarkersTest, StatusBubbleHeightFollowsItsTextUpToALimit) {
  auto shortText = VLInstantMessageStatusView::create({0, 10, 320, 5}, VLStatusMessage::initWithText("at lunch"));
  // Measured with the same font as the bubble, so the expected height follows the font's metrics
  // and is not a fixed number.
  const double line = ui::TextMeasurer::shared().size("at lunch", ui::Font::system(13)).height;
  // The height of 5 passed in is replaced by one line of text plus a fixed 36, while the origin
  // and the width are kept.
  EXPECT_DOUBLE_EQ(shortText->frame().height(), line + 36);
  EXPECT_EQ(shortText->frame().y(), 10);
  EXPECT_EQ(shortText->frame().width(), 320);
  std::string essay;
  // 80 repeats of 22 characters make 1760, far more than fits the limit. The text may take 112
  // points, so the whole bubble stops at 148, and the lower bound of 100 shows that it did grow.
  for (int i = 0; i < 80; ++i) essay += "a long status message ";
  auto longText = VLInstantMessageStatusView::create({0, 0, 320, 5}, VLStatusMessage::initWithText(essay));
  EXPECT_LE(longText->frame().height(), 112 + 36);
  EXPECT_GT(longText->frame().height(), 100);
  // Here the message arrives after creation, and the same limit has to hold for the height that
  // setStatusMessage leaves.
  auto header = VLStatusMessageView::create({0, 0, 300, 10});
  header->setStatusMessage(VLStatusMessage::initWithText(essay));
  EXPECT_LE(header->frame().height(), 112 + 36);
  EXPECT_EQ(VLStatusMessageView::sizeWithStatusMessageConstrainedToWidth(*VLStatusMessage::initWithText("x"), 300).height,
            ui::TextMeasurer::shared().size("x", ui::Font::system(13)).height + 36);
}

TEST_F(ChatMarkersTest, StatusBubblesAsAPersonSeesThem) {
  auto plain = VLInstantMessageStatusView::create({0, 0, 320, 5}, VLStatusMessage::initWithText("Working from home today"));
  plain->setIcon(ui::Image::named("bubble_flat_icon.png"));
  ui::Image image = show(plain, "status_bubble.png");
  EXPECT_TRUE(ink(image, {0, 0, 30, 30}));  // the placard
  EXPECT_TRUE(ink(image, {55, 8, 80, 12}));  // "Status Message:"
  auto linked = VLInstantMessageStatusView::create(
      {0, 0, 320, 5}, VLStatusMessage::initWithTextAndURL("see www.example.com", model::Url::parse("http://www.example.com")));
  show(linked, "status_bubble_link.png");
  // Called directly so that the pressed look can be drawn without a touch. It takes effect because
  // this message has a URL; a bubble without one stays unpressed.
  linked->buttonPressed();
  show(linked, "status_bubble_link_pressed.png");
  auto header = VLStatusMessageView::create({0, 0, 300, 10});
  header->setStatusMessage(VLStatusMessage::initWithText("Header bubble"));
  show(header, "status_header_bubble.png");
}

TEST_F(ChatMarkersTest, OnlyATouchUpInsideWhilePressedOpensTheLink) {
  auto& app = ui::Application::shared();
  auto linked = VLInstantMessageStatusView::create(
      {0, 100, 320, 5}, VLStatusMessage::initWithTextAndURL("site", model::Url::parse("http://www.example.com/")));
  window->addSubview(linked);
  linked->openStatusURL();  // not pressed: nothing
  EXPECT_TRUE(app.openedURLs().empty());
  linked->sendActionsForControlEvents(ui::kTouchDown);
  EXPECT_TRUE(linked->isPressed());
  // Dragging out drops the pressed state, so the touch-up sent next opens nothing even though it
  // is reported as inside.
  linked->sendActionsForControlEvents(ui::kTouchDragOutside);
  EXPECT_FALSE(linked->isPressed());
  linked->sendActionsForControlEvents(ui::kTouchUpInside);
  EXPECT_TRUE(app.openedURLs().empty());
  // Dragging back in presses the link again, and the release then opens it once and clears the
  // pressed state.
  linked->sendActionsForControlEvents(ui::kTouchDragInside);
  linked->sendActionsForControlEvents(ui::kTouchUpInside);
  EXPECT_EQ(app.openedURLs(), std::vector<std::string>{"http://www.example.com/"});
  EXPECT_FALSE(linked->isPressed());
  driver->tap(*linked);
  EXPECT_EQ(app.openedURLs().size(), 2u);

  auto plain = VLInstantMessageStatusView::create({0, 300, 320, 5}, VLStatusMessage::initWithText("no link"));
  window->addSubview(plain);
  // Without a URL the bubble registers for no control events, so the tap has nothing to trigger.
  // The count of 2 at the end is what the linked bubble left behind.
  EXPECT_EQ(plain->allControlEvents(), 0u);
  driver->tap(*plain);
  plain->buttonPressed();
  EXPECT_FALSE(plain->isPressed());
  EXPECT_EQ(app.openedURLs().size(), 2u);
}

}  // namespace
}  // namespace chat
