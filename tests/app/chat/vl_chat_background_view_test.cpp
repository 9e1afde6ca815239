// The conversation's root view stacks the bars and the message area; the
// title shows the first name or the whole name after the availability icon.
#include "chat/vl_chat_background_view.h"

#include <gtest/gtest.h>

#include "model/vl_contact_info.h"
#include "model/vl_identity_contact.h"
#include "ui/font.h"
#include "ui/text_measurer.h"
#include "ui_fixture.h"

namespace chat {
namespace {

// Checks the root view's layout as bars come and go, and the text, width and left edge of the
// title view. The layout test calls layoutSubviews() itself before it reads the area's frame, so
// the results do not depend on when the window would lay out. The title test measures its text
// with the same font, so its expected numbers follow the font in use.
class BackgroundViewTest : public ui::testing::UiFixture {};

TEST_F(BackgroundViewTest, TheAreaFillsWhatTheBarsLeave) {
  auto background = VLChatBackgroundView::create({0, 0, 320, 416});
  window->addSubview(background);
  auto input = VLChatInputBar::create({0, 352, 320, 64});
  background->addSubview(input);
  background->setInputBar(input);
  input->setFrame({0, 352, 320, 64});
  // Starts with a frame unlike any expected one, so the check passes only if layout sets it. The
  // expected height is 416 less the input bar's 64.
  auto area = VLChatView::create({0, 40, 320, 100});
  background->addSubview(area);
  background->setChatView(area);
  background->layoutSubviews();
  EXPECT_EQ(area->frame(), ui::Rect(0, 0, 320, 352));
  // A notification bar takes the top; removing it gives the space back.
  auto bar = VLChatNotificationBar::create({0, 0, 320, 30});
  background->addSubview(bar);
  // Starts just above the top edge, and layout has to bring it down to 0. The area then gets 352 -
  // 30 = 322.
  bar->setFrame({0, -30, 320, 30});
  background->setNotificationBar(bar);
  background->layoutSubviews();
  EXPECT_EQ(bar->frame().y(), 0);
  EXPECT_EQ(area->frame(), ui::Rect(0, 30, 320, 322));
  background->setNotificationBar(nullptr);
  background->layoutSubviews();
  EXPECT_EQ(area->frame(), ui::Rect(0, 0, 320, 352));
  // The landscape bar stands above everything.
  auto navBar = ui::NavigationBar::create({0, 0, 320, 31});
  // Unlike the other bars, this one is not added by the test: the setter puts it into the view,
  // and setting null takes it out again.
  background->setNavigationBar(navBar);
  EXPECT_EQ(navBar->superview(), background.get());
  background->layoutSubviews();
  EXPECT_EQ(area->frame().y(), 31);
  background->setNavigationBar(nullptr);
  EXPECT_EQ(navBar->superview(), nullptr);
}

TEST_F(BackgroundViewTest, TheTitleShowsTheFirstNameOrTheWholeName) {
  auto named = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  named->setDetails(fnd::Dict{{"vlci_displayName", "Bob Jones"}, {model::vlci_firstName, "Bob"}});
  auto unnamed = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  // Has no first name, so the short title must fall back on the display name.
  unnamed->setDetails(fnd::Dict{{"vlci_displayName", "bob_j"}});
  struct Case {
    model::VLContactPtr contact;
    bool full;
    const char* title;
  } cases[] = {{named, false, "Bob"}, {named, true, "Bob Jones"}, {unnamed, false, "bob_j"}, {unnamed, true, "bob_j"}};
  for (const auto& c : cases) {
    auto title = VLChatNavBarTitleView::create({60, 7, 200, 30});
    title->setShowsFullName(c.full);
    title->setContact(c.contact);
    EXPECT_EQ(title->title(), c.title);
  }
  auto title = VLChatNavBarTitleView::create({60, 7, 200, 30});
  title->setContact(named);
  const double w = ui::TextMeasurer::shared().size("Bob", ui::Font::boldSystem(20)).width;
  EXPECT_EQ(title->sizeThatFits({}).width, w);
  title->setIcon(ui::Image::named("availability_indicator_available.png"));
  ASSERT_TRUE(title->icon());
  EXPECT_EQ(title->sizeThatFits({}).width, w + title->icon().size().width + 5);
  // Centred on the 320-point screen, never over the icon.
  EXPECT_EQ(title->titleX(), std::max(std::floor(160 - 60 - w * 0.5 + 0.5), title->icon().size().width + 5));
}

}  // namespace
}  // namespace chat
