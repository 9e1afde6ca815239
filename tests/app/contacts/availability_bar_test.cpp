// The availability bar on its own: the layout of each mode on phone and
// tablet, titles, background styles, the cut status text, taps with one and
// two fingers, the picture and its notifications, odd statuses, and its
// background images.
#include "widgets/vl_availability_bar.h"

#include <gtest/gtest.h>

#include <climits>

#include "camera_jpeg.h"

#include "drawn_resources.h"
#include "messaging/vl_backend_display_images.h"
#include "model/vl_contact.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_self.h"
#include "model/vl_identity_contact.h"
#include "support/availability_art.h"
#include "support/own_status_fakes.h"
#include "ui/renderer.h"
#include "ui_fixture.h"
#include "widgets/availability_icons.h"

namespace contacts {
namespace {

using testing::OwnStatus;
using testing::RecordingBarDelegate;
using ui::Rect;

// Compares the printed forms, so a failure shows both rectangles in full.
#define EXPECT_RECT(actual, expected) EXPECT_EQ(ui::toString(actual), ui::toString(expected))

// Gives each test bars fed by a fake own status and watched by a delegate that counts taps. The
// fake is read live: changing own.stored, own.availability or own.picture alters nothing on screen
// until the bar is configured, updated or notified. The sources are static, so the destructor puts
// the defaults back.
class AvailabilityBarTest : public ui::testing::UiFixture {
 protected:
  AvailabilityBarTest() { widgets::VLAvailabilityBar::setSources(own.barSources()); }
  ~AvailabilityBarTest() override { widgets::VLAvailabilityBar::setSources(widgets::VLAvailabilityBarSources::defaults()); }

  // Each bar is added to the window at the same place and stays there. A test that makes several
  // in a loop removes each one, or the later bars would lie on top of the earlier ones.
  std::shared_ptr<widgets::VLAvailabilityBar> makeBar(double width = 320) {
    auto bar = widgets::VLAvailabilityBar::create(Rect(0, 0, width, widgets::VLAvailabilityBar::normalHeight()));
    bar->setDelegate(delegate);
    window->addSubview(bar);
    return bar;
  }
  // The picture button's colour at its centre in the normal state.
  static ui::Color pictureCentre(const widgets::VLAvailabilityBar& bar) {
    ui::Image image = bar.userIconView()->backgroundImageForState(ui::kStateNormal);
    return image.pixel(image.pixelWidth() / 2, image.pixelHeight() / 2);
  }

  OwnStatus own;
  std::shared_ptr<RecordingBarDelegate> delegate = std::make_shared<RecordingBarDelegate>();
};

// What one mode should look like, one row per mode. The rows are filled by position, so a new
// field has to go into every row at the same place.
struct ModeRow {
  int mode;
  // The label: frame, alpha and text ("" when the row does not care).
  Rect labelFrame;
  double labelAlpha;
  std::string labelText;
  // The availability icon: frame, alpha, hidden.
  Rect iconFrame;
  double iconAlpha;
  bool iconHidden;
  // The picture's place on the phone and on the tablet, and whether it is enabled.
  Rect picturePhone, pictureTablet;
  bool pictureEnabled;
  // The status field (absent when null), and the background style.
  bool hasInput;
  Rect inputFrame;
  double inputAlpha;
  bool inputEnabled;
  bool statusStyle;
};

// Available with the status "Out for lunch", on a bar 320 wide.
const Rect kPhonePicture(7, 3, 28, 28), kTabletPicture(0, 0, 42, 42);
// The picture rectangles above must stay ahead of this table, since constants in one file are
// initialised in order. Modes 4 and 5 expect the same layout. In mode 6 the picture slides left to
// make room for the field: on the phone it ends at -35 + 28 = -7, outside the bar, and on the
// tablet at -35 + 42 = 7.
const std::vector<ModeRow> kModes = {
    {1, {60, 0, 260, 33}, 1, "Connecting\u2026", {41, 5, 15, 17}, 0, false, kPhonePicture, kTabletPicture, false,
     false, {}, 0, false, false},
    {2, {60, 0, 260, 33}, 1, "Available", {42, 8, 15, 17}, 1, false, kPhonePicture, kTabletPicture, true, false, {}, 0,
     false, false},
    {3, {49, 0, 275, 33}, 0, "", {25, 17, 15, 17}, 1, false, kPhonePicture, kTabletPicture, true, true,
     {40, 2, 275, 31}, 1, false, true},
    {4, {50, 0, 255, 33}, 1, "Out for lunch", {25, 17, 15, 17}, 1, false, kPhonePicture, kTabletPicture, true, false,
     {}, 0, false, true},
    {5, {50, 0, 255, 33}, 1, "Out for lunch", {25, 17, 15, 17}, 1, false, kPhonePicture, kTabletPicture, true, false,
     {}, 0, false, true},
    {6, {45, 0, 275, 33}, 0, "", {41, 5, 15, 17}, 0, true, {-35, 3, 28, 28}, {-35, 0, 42, 42}, true, true,
     {4, 2, 312, 31}, 1, true, false},
};

TEST_F(AvailabilityBarTest, EachModeLaysTheBarOutOnPhoneAndTablet) {
  own.stored = "Out for lunch";
  for (bool tablet : {false, true}) {
    // Chosen before the bar is made, so both its creation and its layout see the device.
    ui::Device::current().setProfile(tablet ? ui::DeviceProfile::tablet() : ui::DeviceProfile::phone());
    for (const ModeRow& row : kModes) {
      SCOPED_TRACE(std::string(tablet ? "tablet" : "phone") + " mode " + std::to_string(row.mode));
      auto bar = makeBar();
      bar->configureForMode(row.mode);
      EXPECT_RECT(bar->label()->frame(), row.labelFrame);
      EXPECT_EQ(bar->label()->alpha(), row.labelAlpha);
      // Modes 3 and 6 hide the label with alpha 0, so whatever text it holds does not matter
      // there.
      if (!row.labelText.empty()) {
        EXPECT_EQ(bar->label()->text(), row.labelText);
      }
      EXPECT_RECT(bar->statusImageView()->frame(), row.iconFrame);
      EXPECT_EQ(bar->statusImageView()->alpha(), row.iconAlpha);
      EXPECT_EQ(bar->statusImageView()->isHidden(), row.iconHidden);
      EXPECT_RECT(bar->userIconView()->frame(), tablet ? row.pictureTablet : row.picturePhone);
      EXPECT_EQ(bar->userIconView()->isEnabled(), row.pictureEnabled);
      EXPECT_EQ(bar->showsStatusStyle(), row.statusStyle);
      EXPECT_EQ(bar->activityIndicator() != nullptr, row.mode == 1);
      if (row.mode == 1) {
        EXPECT_TRUE(bar->activityIndicator()->isAnimating());
      }
      // An assertion, not an expectation, because the lines below dereference the field. Modes 1,
      // 2, 4 and 5 on a new bar must not have created one.
      ASSERT_EQ(bar->input() != nullptr, row.hasInput);
      if (row.hasInput) {
        EXPECT_RECT(bar->input()->frame(), row.inputFrame);
        EXPECT_EQ(bar->input()->alpha(), row.inputAlpha);
        EXPECT_EQ(bar->input()->isEnabled(), row.inputEnabled);
        EXPECT_EQ(bar->input()->isUserInteractionEnabled(), row.inputEnabled);
      }
      if (row.mode == 3) {
        EXPECT_EQ(bar->input()->placeholder(), "What are you doing?");
      }
      if (row.mode == 6) {
        // The editor starts from the stored status itself, not from the label's text, which may be
        // shortened or carry an arrow.
        EXPECT_EQ(bar->input()->text(), "Out for lunch") << "the status as typed";
        EXPECT_TRUE(bar->input()->isFirstResponder());
      }
      bar->removeFromSuperview();
    }
  }
}

// Walks one bar from the editor to connecting to the status, since a bar that has been edited
// keeps its field while a new one has none.
TEST_F(AvailabilityBarTest, TheSpinnerGoesAndTheStatusFieldEmptiesWhenTheStatusShows) {
  own.stored = "Out for lunch";
  auto bar = makeBar();
  bar->configureForMode(6);
  bar->input()->setText("half typed");
  // Connecting only makes the field invisible and disabled; it still exists here. Mode 4 is what
  // empties the half-typed text and the placeholder.
  bar->configureForMode(1);
  EXPECT_EQ(bar->input()->alpha(), 0);
  EXPECT_FALSE(bar->input()->isEnabled());
  bar->configureForMode(4);
  EXPECT_EQ(bar->activityIndicator(), nullptr);
  EXPECT_EQ(bar->input()->text(), "");
  EXPECT_EQ(bar->input()->placeholder(), "");
  EXPECT_EQ(bar->subviews().back(), bar->label()) << "the label is in front";
  EXPECT_EQ(widgets::VLAvailabilityBar::normalHeight(), 38);
  EXPECT_EQ(widgets::VLAvailabilityBar::editingHeight(), 74);
}

// Only 1 to 4 and 6 have titles of their own. 5, 0, 7, negative and huge values all read "Not
// Connected". Each value is checked through the static function and again through the label and
// icon of a connected bar.
TEST_F(AvailabilityBarTest, TitlesPerAvailability) {
  const std::vector<std::pair<int32_t, std::string>> titles = {
      {1, "Available"},     {2, "Idle"},          {3, "Busy"},          {4, "Mobile"},
      {5, "Not Connected"}, {6, "Invisible to Everyone"}, {0, "Not Connected"}, {7, "Not Connected"},
      {-1, "Not Connected"}, {INT_MAX, "Not Connected"}};
  auto bar = makeBar();
  for (const auto& [availability, title] : titles) {
    EXPECT_EQ(widgets::VLAvailabilityBar::titleForAvailability(availability), title) << availability;
    own.availability = availability;
    bar->configureForMode(2);
    EXPECT_EQ(bar->label()->text(), title) << "connected title for " << availability;
    EXPECT_EQ(bar->statusImageView()->image().data(), widgets::iconForAvailabilityForSelf(availability).data());
  }
}

// Calls updateForStatus directly on one bar, without a mode change. Availabilities 1 to 4 take the
// status style, 5 and 6 do not.
TEST_F(AvailabilityBarTest, StylesFollowTheAvailability) {
  struct Row {
    int32_t availability;
    std::optional<std::string> status;
    bool statusStyle;
    std::string label;  // after starting from "before"
  };
  // "before" marks a label that was left alone. A missing or empty status does not overwrite it
  // (rows 2 and 3), and neither does 5. Invisible, 6, replaces it with its title even though a
  // status is stored.
  const std::vector<Row> rows = {
      {1, "Out for lunch", true, "Out for lunch"}, {2, std::nullopt, true, "before"}, {3, "", true, "before"},
      {4, "On the road", true, "On the road"},     {5, std::nullopt, false, "before"},
      {6, "Out for lunch", false, "Invisible to Everyone"},
  };
  auto bar = makeBar();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.availability);
    own.availability = row.availability;
    own.stored = row.status;
    bar->label()->setText("before");
    bar->updateForStatus(row.availability);
    EXPECT_EQ(bar->showsStatusStyle(), row.statusStyle);
    EXPECT_EQ(bar->label()->text(), row.label);
    EXPECT_EQ(bar->image().isNull(), false) << "a background is shown";
    if (row.statusStyle) {
      EXPECT_EQ(ui::toString(bar->label()->textColor()), ui::toString(ui::Color::rgb(0, 46.0 / 255, 110.0 / 255)));
      // The two styles differ in where the label starts, 49 against 45; the width stays 275.
      EXPECT_RECT(bar->label()->frame(), Rect(49, 0, 275, 33));
    } else {
      EXPECT_EQ(ui::toString(bar->label()->textColor()), ui::toString(ui::Color::white(0, 0.8)));
      EXPECT_RECT(bar->label()->frame(), Rect(45, 0, 275, 33));
    }
  }
}

TEST_F(AvailabilityBarTest, ALongStatusWithALinkIsCutAndMarked) {
  const std::string forty = "Working from the garden office today!!!!";
  ASSERT_EQ(forty.size(), 40u);
  own.stored = forty + " http://example.com/plan";
  auto bar = makeBar();
  bar->configureForMode(4);
  EXPECT_EQ(bar->label()->text(), forty.substr(0, 32) + "... \u27B2");
  ASSERT_NE(bar->statusMessage(), nullptr);
  // The full address survives in the message although the label shows only the arrow.
  EXPECT_EQ(bar->statusMessage()->url()->absoluteString(), "http://example.com/plan");
}

// The delegate's count is checked after every gesture, so a stray tap shows up at the gesture that
// caused it.
TEST_F(AvailabilityBarTest, OneFingerTapsAndTwoFingersSendNothing) {
  auto bar = makeBar();
  bar->configureForMode(4);
  ASSERT_TRUE(driver->tap(ui::Point{200, 20}));
  EXPECT_EQ(delegate->taps, 1);

  // Two fingers down on the bar, lifted one after the other.
  int first = window->beginTouch({150, 10});
  int second = window->beginTouch({250, 20});
  // With one finger still down, lifting the other is no tap, and neither is lifting the last one
  // afterwards.
  window->endTouch(first);
  window->endTouch(second);
  EXPECT_EQ(delegate->taps, 1);

  // Both lifted in one event.
  ui::Touch a, b;
  a.view = bar;
  b.view = bar;
  ui::Event both;
  both.touches = {&a, &b};
  bar->touchesEnded({&a, &b}, both);
  EXPECT_EQ(delegate->taps, 1);

  // A cancelled sequence is no tap either; the next single tap is.
  int cancelled = window->beginTouch({150, 10});
  window->cancelTouch(cancelled);
  EXPECT_EQ(delegate->taps, 1);
  ASSERT_TRUE(driver->tap(ui::Point{200, 20}));
  EXPECT_EQ(delegate->taps, 2);
}

// The picture is a button lying on the bar. A touch on it reaches the picture's own delegate call
// or nothing; it never counts as a tap on the bar.
TEST_F(AvailabilityBarTest, ThePictureIsDisabledWhileConnectingAndReportsTapsOtherwise) {
  auto bar = makeBar();
  EXPECT_FALSE(bar->userIconView()->isEnabled()) << "a new bar is connecting";
  driver->tap(*bar->userIconView());
  EXPECT_EQ(delegate->pictureTaps, 0);
  EXPECT_EQ(delegate->taps, 0) << "the disabled button takes the touch";
  // The disabled state shows the default picture, not the user's.
  own.picture = testing::solidPicture(ui::Color::red());
  // The red picture is now the user's own and the bar has been refreshed, so a disabled image that
  // is not red must be the default one.
  bar->updateForStatus(1);
  ui::Image disabled = bar->userIconView()->backgroundImageForState(ui::kStateDisabled);
  EXPECT_NE(ui::toString(disabled.pixel(14, 14)), ui::toString(ui::Color::red()));
  for (int mode : {2, 3, 4, 6}) {
    bar->configureForMode(mode);
    EXPECT_TRUE(bar->userIconView()->isEnabled()) << mode;
  }
  // Back from the editor, which moved the picture out to the left, to a mode where it can be
  // tapped.
  bar->configureForMode(3);
  driver->tap(*bar->userIconView());
  EXPECT_EQ(delegate->pictureTaps, 1);
  EXPECT_EQ(delegate->taps, 0);
}

TEST_F(AvailabilityBarTest, OnlyTheOwnIdentitysPictureChangeRedrawsThePicture) {
  auto bar = makeBar();
  const std::string red = ui::toString(ui::Color::red());
  // Checks the starting point: were the picture red already, the later comparisons would prove
  // nothing.
  ASSERT_NE(ui::toString(pictureCentre(*bar)), red);
  own.picture = testing::solidPicture(ui::Color::red());
  auto& center = fnd::NotificationCenter::defaultCenter();

  // Neither post may redraw: the first names bob, the second names nobody. The new picture is
  // already in the sources, so any redraw would turn the centre red.
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, {},
              model::VLIdentityKIM::identityWithIdentifier("bob"));
  center.post(messaging::kVLDisplayImageDidChangeNotification);
  EXPECT_NE(ui::toString(pictureCentre(*bar)), red) << "another identity, or none, changes nothing";

  // A different notification from the one above, and the identity is upper case while the user is
  // "ann", so the comparison has to ignore case.
  center.post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr, {},
              model::VLIdentityKIM::identityWithIdentifier("ANN"));
  EXPECT_EQ(ui::toString(pictureCentre(*bar)), red) << "the own identity, in any case";

  // A reset draws what the sources hold then: the picture while they keep
  // it (the contacts replaced at a sign-in, after the picture came), the
  // default one once they hold none.
  center.post(model::kVLContactControllerResetNotification);
  EXPECT_EQ(ui::toString(pictureCentre(*bar)), red) << "a reset keeps the held picture";
  own.picture = {};
  center.post(model::kVLContactControllerResetNotification);
  EXPECT_NE(ui::toString(pictureCentre(*bar)), red) << "a reset without a picture draws the default one";
}

// One's own picture as the contacts hold it, a phone's portrait photo with
// any of the eight EXIF orientations, is drawn upright in the bar.
TEST_F(AvailabilityBarTest, OnesCameraPictureIsDrawnUpright) {
  // Supplies a signed-in "ann" and wraps any identity asked for in a fresh contact, enough for the
  // default picture source to find its way to the image lookup.
  struct Self : model::VLContactSelf::Provider {
    std::string currentUserName() override { return "ann"; }
    model::VLContactPtr contactWithIdentity(const model::VLIdentityPtr& identity) override {
      auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
      contact->setIdentities({identity});
      return contact;
    }
  };
  auto self = std::make_shared<Self>();
  // Disposed before the provider is replaced, and again at the end, so that no own contact made
  // under one provider is used under another.
  model::VLContactSelf::dispose();
  model::VLContactSelf::setProvider(self);
  const model::VLContactController::Seams before = model::VLContactController::seams();
  std::vector<uint8_t> jpeg;
  model::VLContactController::Seams stored = before;
  // Captures jpeg by reference, so each pass of the loop serves its new photo without setting the
  // seams again. The original seams have to return before jpeg goes out of scope.
  stored.displayImageForIdentity = [&jpeg](const model::VLIdentityPtr&) -> std::optional<fnd::Data> { return jpeg; };
  model::VLContactController::setSeams(stored);
  auto sources = own.barSources();
  // Only the picture comes from the default source, through the contacts; status and availability
  // stay with the fake.
  sources.ownPicture = widgets::VLAvailabilityBarSources::defaults().ownPicture;
  widgets::VLAvailabilityBar::setSources(sources);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    // Encoded before the bar is made, so that the bar never picks up the previous orientation.
    jpeg = ui::testing::portraitCameraJpeg(orientation);
    auto bar = makeBar();
    bar->configureForMode(3);  // connected: the picture is shown enabled
    driver->runUntilIdle();
    const ui::Image drawn = ui::Renderer::render(*window);
    const auto& picture = bar->userIconView();
    // The rendered image covers the whole window, so the button's bounds are converted to window
    // coordinates before looking for red above blue.
    ui::testing::expectRedAboveBlue(drawn, picture->convertRectTo(picture->bounds(), window.get()), false);
    bar->removeFromSuperview();
  }
  model::VLContactController::setSeams(before);
  model::VLContactSelf::dispose();
  model::VLContactSelf::setProvider({});
}

// Hiding does not detach the bar for good: the same bar follows changes again once shown. "third"
// differs from "second", so the last check needs a new update.
TEST_F(AvailabilityBarTest, AHiddenBarIgnoresStatusChanges) {
  own.stored = "first";
  auto bar = makeBar();
  bar->configureForMode(4);
  bar->setHidden(true);
  own.changeTo(1, "second");
  EXPECT_EQ(bar->label()->text(), "first");
  bar->setHidden(false);
  own.changeTo(1, "third");
  EXPECT_EQ(bar->label()->text(), "third");
}

TEST_F(AvailabilityBarTest, OddStatusesAndAvailabilitiesNeverBreakTheBar) {
  // Missing, blank, bare schemes, line breaks, bytes that are not valid UTF-8, more than 8,000
  // characters with a link inside, and seventeen four-byte emoji, 68 bytes, which a careless cut
  // could split.
  const std::vector<std::optional<std::string>> statuses = {
      std::nullopt, "", " ", "\t\t", ":", "http://", "http://x.example.com", "a\nb\nc", "\xff\xfe\xfd broken",
      std::string(5000, 'w') + " https://example.com/" + std::string(3000, 'p'),
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 end"};
  auto bar = makeBar();
  // One bar goes through all of it, 8 availabilities by 11 statuses by 10 modes, 880 mode changes,
  // so state left by one combination meets the next. Passing mostly means not crashing.
  for (int32_t availability : {-1, 0, 1, 5, 6, 7, INT_MIN, INT_MAX}) {
    for (const auto& status : statuses) {
      own.availability = availability;
      own.stored = status;
      // -3, 0, 7 and 1000 lie outside the modes of the table above and must be survived too.
      for (int mode : {-3, 0, 1, 2, 3, 4, 5, 6, 7, 1000}) bar->configureForMode(mode);
      bar->updateForStatus(availability);
      // Drawing is slow, so only the available state is rendered, once per status. Each snapshot
      // overwrites the last and is compared with nothing; it only has to succeed.
      if (availability == 1) {
        driver->runUntilIdle();
        EXPECT_TRUE(driver->snapshot(ui::testing::outputPath("availability_bar_odd.png")));
      }
    }
  }
}

// Needs no bar, window or sources, hence a plain TEST without the fixture.
TEST(AvailabilityBarImages, EachFileIsItsDrawing) {
  ui::testing::expectFilesAreTheirDrawings(testing::availabilityBarArt());
}

}  // namespace
}  // namespace contacts
