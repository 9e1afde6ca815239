// The swipe menu: buttons enabled by what the contact's identity supports
// (voice 1, video 3, picture 2; SMS as the strip makes it), re-evaluated
// each time the strip shows or is redrawn; the white background of a tall
// strip; presses reaching the delegate only at the next turn of the loop.
#include "calls/vl_swipe_menu_view_controller.h"

#include <gtest/gtest.h>

#include <map>

#include "model/vl_contact_controller.h"
#include "model/vl_identity_im_networks.h"
#include "ui_fixture.h"

namespace calls {
namespace {

// Presence the menu asks about: each buddy's capability bits.
class CapabilityCache : public model::VLDataCacheMessenger {
 public:
  bool hasPendingWrites() const override { return false; }
  model::VLStatusMessagePtr statusMessageForIdentity(const model::VLIdentityPtr&) override { return nullptr; }
  int32_t availabilityForIdentity(const model::VLIdentityPtr&) override { return 1; }
  int64_t clientCapabilityForIdentity(const model::VLIdentityPtr& identity) override {
    // An identity not in the map has no capabilities. find is used so that asking does not add an
    // entry; the "nobody" case depends on the 0.
    auto it = bits.find(identity->rawID());
    return it == bits.end() ? 0 : it->second;
  }
  // Keyed by the identity's rawID. Tests change it while the menu is live, to play a capability
  // that arrives late.
  std::map<std::string, int64_t> bits;
};

struct RecordingMenuDelegate : VLSwipeMenuDelegate {
  std::vector<std::string> heard;
  void voiceButtonPressed() override { heard.push_back("voice"); }
  void videoButtonPressed() override { heard.push_back("video"); }
  void smsButtonPressed() override { heard.push_back("sms"); }
  void pictureButtonPressed() override { heard.push_back("picture"); }
};

// Going by the cases below, the file bit is what enables the picture button. All three together
// make 0x418000.
constexpr int64_t kVoiceBit = 0x10000, kFileBit = 0x8000, kVideoBit = 0x400000;

class SwipeMenuTest : public ui::testing::UiFixture {
 protected:
  // menu_ is already built by its member initializer when this body runs, so the menu is created
  // before the test's seams are in place.
  SwipeMenuTest() {
    saved_ = model::VLContactController::seams();
    // A copy of the saved seams with two entries replaced, so the others keep working as before.
    model::VLContactController::Seams seams = saved_;
    seams.deviceFeatures = [] { return 1 | 2; };
    // The lambda shares ownership of the cache object. Changes to cache_->bits are seen at once,
    // but pointing cache_ at a new object would not reach the controller.
    seams.messengerCache = [cache = cache_] { return std::static_pointer_cast<model::VLDataCacheMessenger>(cache); };
    model::VLContactController::setSeams(seams);
    // A controller of this test's own, which keeps this test's presence.
    model::VLContactController::disposeForTesting();
    menu_->setDelegate(delegate_);
  }
  ~SwipeMenuTest() override {
    // The controller is dropped before the seams go back, so one built over this test's cache does
    // not live on into the next test.
    model::VLContactController::disposeForTesting();
    model::VLContactController::setSeams(saved_);
  }

  static model::VLIdentityPtr kim(const std::string& id) { return model::VLIdentityKIM::identityWithIdentifier(id); }
  // Shows the strip on a row-like host of the given height.
  std::shared_ptr<ui::View> show(double height = 48) {
    host_ = ui::View::create({0, 60, 320, height});
    window->addSubview(host_);
    auto strip = menu_->swipeMenuView();
    strip->setFrame({0, 0, 320, height});
    host_->addSubview(strip);
    driver->runUntilIdle();
    return host_;
  }
  // The order is voice, video, picture, SMS; the expected lists in the tests must keep to it.
  std::vector<bool> enabled() {
    return {menu_->voiceButton()->isEnabled(), menu_->videoButton()->isEnabled(), menu_->pictureButton()->isEnabled(),
            menu_->smsButton()->isEnabled()};
  }

  model::VLContactController::Seams saved_;
  std::shared_ptr<CapabilityCache> cache_ = std::make_shared<CapabilityCache>();
  std::shared_ptr<VLSwipeMenuViewController> menu_ = VLSwipeMenuViewController::create();
  std::shared_ptr<RecordingMenuDelegate> delegate_ = std::make_shared<RecordingMenuDelegate>();
  std::shared_ptr<ui::View> host_;
};

TEST_F(SwipeMenuTest, ButtonsFollowTheIdentitysInteractionsEachTimeTheStripShows) {
  // One identity for each single capability and one with all of them, so a button wired to the
  // wrong bit shows up. "nobody" is left out on purpose of the map and must end with SMS alone.
  cache_->bits = {{"voiceonly", kVoiceBit}, {"all", kVoiceBit | kFileBit | kVideoBit}, {"files", kFileBit},
                  {"video", kVideoBit}};
  struct Case {
    const char* id;
    std::vector<bool> enabled;  // voice, video, picture, SMS
  };
  const Case cases[] = {{"voiceonly", {true, false, false, true}},
                        {"all", {true, true, true, true}},
                        {"files", {false, false, true, true}},
                        {"video", {false, true, false, true}},
                        {"nobody", {false, false, false, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    menu_->setIdentity(kim(c.id));
    show();
    EXPECT_EQ(enabled(), c.enabled);
    // Taken off again so that the next show() makes the strip appear anew, which is when the
    // buttons are evaluated.
    menu_->swipeMenuView()->removeFromSuperview();
  }
  // A capability that arrives later shows at the next redraw.
  menu_->setIdentity(kim("files"));
  show();
  // Changing the bits alone must not enable the button. The check after setNeedsDisplay runs
  // without the driver, so the buttons have to be evaluated within that call, not at a later turn.
  cache_->bits["files"] = kFileBit | kVideoBit;
  EXPECT_FALSE(menu_->videoButton()->isEnabled());
  menu_->swipeMenuView()->setNeedsDisplay();
  EXPECT_TRUE(menu_->videoButton()->isEnabled());
}

TEST_F(SwipeMenuTest, TheSameIdentityAgainChangesNothing) {
  auto bob = kim("bob");
  menu_->setIdentity(bob);
  EXPECT_EQ(menu_->identity(), bob);
  menu_->setIdentity(bob);
  EXPECT_EQ(menu_->identity(), bob);
  // Shared pointers compare by object, not by identifier, so the expectation below asks for this
  // very object although its identifier is the same "bob".
  auto other = kim("bob");
  menu_->setIdentity(other);
  EXPECT_EQ(menu_->identity(), other) << "another identity object is taken";
  menu_->setIdentity(nullptr);
  show();
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true})) << "no identity supports nothing";
}

TEST_F(SwipeMenuTest, ATallStripIsWhiteALowOneShowsThePattern) {
  // 48 still shows the pattern and 49 is white, which pins the limit between them. 30 comes after
  // 49 to show that a strip that has turned white gets its pattern back.
  for (const auto& [height, white] : {std::pair{48.0, false}, std::pair{49.0, true}, std::pair{30.0, false}}) {
    SCOPED_TRACE(height);
    show(height);
    auto strip = menu_->swipeMenuView();
    EXPECT_EQ(strip->backgroundColor() == std::optional<ui::Color>(ui::Color::whiteColor()), white);
    // Exactly one of the two backgrounds is in use: the pattern must be null when the strip is
    // white and present when it is not.
    EXPECT_EQ(strip->backgroundPattern().isNull(), white);
    strip->removeFromSuperview();
  }
}

TEST_F(SwipeMenuTest, PressesReachTheDelegateAtTheNextTurn) {
  cache_->bits = {{"bob", kVoiceBit | kFileBit | kVideoBit}};
  menu_->setIdentity(kim("bob"));
  show();
  const std::pair<std::shared_ptr<ui::Button>, const char*> presses[] = {
      {menu_->voiceButton(), "voice"}, {menu_->videoButton(), "video"},
      {menu_->smsButton(), "sms"}, {menu_->pictureButton(), "picture"}};
  for (const auto& [button, name] : presses) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(button->isEnabled());
    // The touch is given in window coordinates, so the button's bounds are converted out of the
    // strip and its host first.
    const ui::Rect frame = button->convertRectTo(button->bounds(), nullptr);
    const int touch = window->beginTouch({frame.midX(), frame.midY()});
    window->endTouch(touch);
    // The four names differ, so the last entry heard equals this name only if this press was
    // delivered too early. After the voice press, for example, the list ends in "voice" while
    // video is being checked.
    EXPECT_TRUE(delegate_->heard.empty() || delegate_->heard.back() != name) << "not during the touch";
    // A zero-length run gives the loop the one turn in which the queued press is delivered.
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    ASSERT_FALSE(delegate_->heard.empty());
    EXPECT_EQ(delegate_->heard.back(), name);
  }
  // A delegate that has gone hears nothing, and nothing breaks.
  delegate_.reset();
  driver->tap(*menu_->voiceButton());
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

}  // namespace
}  // namespace calls
