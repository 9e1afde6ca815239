/*
 * Shows a strip of four buttons, voice, video, SMS and picture, for reaching one contact. The
 * controller builds the strip and acts as its delegate: when the strip enters a superview or is
 * asked to redraw, the controller sets which buttons are enabled from what the identity supports.
 * A press travels from the button to the controller, which passes it to its own delegate on a
 * later turn of the main run loop. Storing a new identity does not refresh the buttons, so the
 * strip has to be shown or redrawn afterwards.
 */
#include "calls/vl_swipe_menu_view_controller.h"

#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "model/vl_contact_controller.h"
#include "ui/font.h"
#include "widgets/device_additions.h"

namespace calls {

namespace {

constexpr const char* kSwipeMenuPattern = "swipe_menu_background.png";

}  // namespace

// ---- the strip ----

std::shared_ptr<VLSwipeMenuView> VLSwipeMenuView::create(const ui::Rect& frame) {
  return std::make_shared<VLSwipeMenuView>(frame);
}

VLSwipeMenuView::VLSwipeMenuView(const ui::Rect& frame) : ui::View(frame) {
  setClipsToBounds(true);
  setAutoresizingMask(ui::kFlexibleWidth);
}

void VLSwipeMenuView::willMoveToSuperview(ui::View* newSuperview) {
  // A null superview means the strip is being removed, so its background no longer matters.
  if (!newSuperview) return;
  // A strip taller than the pattern's limit gets plain white, and any other gets the pattern. Each
  // branch clears the other kind of background, as the same strip may return at a different
  // height.
  if (bounds().height() > kPatternHeightLimit) {
    setBackgroundPattern({});
    setBackgroundColor(ui::Color::whiteColor());
  } else {
    setBackgroundColor(std::nullopt);
    setBackgroundPattern(ui::Image::named(kSwipeMenuPattern));
  }
}

void VLSwipeMenuView::didMoveToSuperview() {
  // Also called on removal, when there is no superview and the buttons need no update.
  if (superview() && delegate_) delegate_->updateSwipeViewForDisplay(*this);
}

void VLSwipeMenuView::setNeedsDisplay() {
  ui::View::setNeedsDisplay();
  // Lets a strip already on screen pick up a new identity without being taken out and added again.
  if (delegate_) delegate_->updateSwipeViewForDisplay(*this);
}

void VLSwipeMenuView::layoutSubviews() {
  // The buttons share the width: voice, video, SMS, picture.
  const auto& buttons = subviews();
  if (buttons.empty()) return;
  const ui::Rect b = bounds();
  const double width = b.width() / static_cast<double>(buttons.size());
  for (size_t i = 0; i < buttons.size(); ++i) {
    // For a width of 320 and four buttons each share is 80, so the buttons are 72 wide and start
    // at 4, 84, 164 and 244, with 8 points between neighbours. The height stops growing at the
    // pattern's limit, and the lower bound of zero keeps a very small strip from producing
    // negative sizes.
    buttons[i]->setFrame({width * static_cast<double>(i) + 4, 4, std::max(0.0, width - 8),
                          std::max(0.0, std::min(b.height(), kPatternHeightLimit) - 8)});
  }
}

// ---- the controller ----

std::shared_ptr<VLSwipeMenuViewController> VLSwipeMenuViewController::create() {
  return std::make_shared<VLSwipeMenuViewController>();
}

VLSwipeMenuViewController::VLSwipeMenuViewController() = default;

VLSwipeMenuViewController::~VLSwipeMenuViewController() {
  // The strip holds its delegate as a plain pointer and may outlive the controller in a view
  // hierarchy, so the pointer must be cleared here.
  if (strip_) strip_->setDelegate(nullptr);
}

void VLSwipeMenuViewController::setIdentity(model::VLIdentityPtr identity) {
  if (identity == identity_) return;
  identity_ = std::move(identity);
}

std::shared_ptr<VLSwipeMenuView> VLSwipeMenuViewController::swipeMenuView() {
  // Asking for the view makes sure loadView has run, so strip_ is set before it is returned.
  view();
  return strip_;
}

void VLSwipeMenuViewController::loadView() {
  strip_ = VLSwipeMenuView::create({0, 0, 320, VLSwipeMenuView::kPatternHeightLimit});
  const std::weak_ptr<VLSwipeMenuViewController> weak =
      std::static_pointer_cast<VLSwipeMenuViewController>(shared_from_this());
  // Ties each button member to its image, label and action. The order of the entries is the order
  // on screen, because layoutSubviews places buttons by their subview index.
  struct Entry {
    std::shared_ptr<ui::Button>* button;
    const char* image;
    const char* label;
    void (VLSwipeMenuViewController::*press)();
  };
  const Entry entries[] = {
      {&voice_, "swipe_menu_mic.png", "Voice", &VLSwipeMenuViewController::pressedVoiceButton},
      {&video_, "swipe_menu_camera.png", "Video", &VLSwipeMenuViewController::pressedVideoButton},
      {&sms_, "swipe_menu_sms.png", "SMS", &VLSwipeMenuViewController::pressedSmsButton},
      {&picture_, "swipe_menu_picture.png", "Picture", &VLSwipeMenuViewController::pressedPictureButton},
  };
  for (const Entry& e : entries) {
    auto button = ui::Button::create();
    button->setImage(ui::Image::named(e.image));
    button->setBackgroundColor(ui::Color::white(1, 0.08));
    button->setAccessibilityLabel(fnd::localized(e.label));
    button->layer().cornerRadius = 5;
    // The action is copied into the handler because the entries exist only while this method runs.
    button->addTarget(weak, [weak, press = e.press](ui::Control&, const ui::Event*) {
      if (auto self = weak.lock()) ((*self).*press)();
    }, ui::kTouchUpInside);
    strip_->addSubview(button);
    *e.button = button;
  }
  setView(strip_);
}

void VLSwipeMenuViewController::viewDidLoad() {
  strip_->setBackgroundPattern(ui::Image::named(kSwipeMenuPattern));
  strip_->setDelegate(this);
  deviceFeatures_ = widgets::deviceFeatures();
}

void VLSwipeMenuViewController::viewDidUnload() {
  // Another owner may still hold the strip after strip_ is reset, so it is detached from the
  // controller first.
  if (strip_) strip_->setDelegate(nullptr);
  voice_.reset();
  video_.reset();
  sms_.reset();
  picture_.reset();
  strip_.reset();
}

void VLSwipeMenuViewController::updateSwipeViewForDisplay(VLSwipeMenuView&) { setupButtons(); }

void VLSwipeMenuViewController::setupButtons() {
  // The four buttons are created and released together, so testing one covers them all.
  if (!isViewLoaded() || !voice_) return;
  auto contacts = model::VLContactController::sharedController();
  video_->setEnabled(contacts->identitySupportsInteraction(identity_, model::kVLInteractionVideo));
  voice_->setEnabled(contacts->identitySupportsInteraction(identity_, model::kVLInteractionVoice));
  // The SMS button is not touched here and keeps its enabled state whatever the identity supports.
  picture_->setEnabled(contacts->identitySupportsInteraction(identity_, model::kVLInteractionFileTransfer));
}

void VLSwipeMenuViewController::sendLater(void (VLSwipeMenuDelegate::*press)()) {
  // The press is delivered after the button has finished handling its touch, so the delegate can
  // remove the strip in response. The delegate is the one set at the time of the press, and if it
  // is gone by then the press is dropped.
  std::weak_ptr<VLSwipeMenuDelegate> weak = delegate_;
  fnd::RunLoop::main().perform([weak, press] {
    if (auto d = weak.lock()) ((*d).*press)();
  });
}

void VLSwipeMenuViewController::pressedVoiceButton() { sendLater(&VLSwipeMenuDelegate::voiceButtonPressed); }
void VLSwipeMenuViewController::pressedVideoButton() { sendLater(&VLSwipeMenuDelegate::videoButtonPressed); }
void VLSwipeMenuViewController::pressedSmsButton() { sendLater(&VLSwipeMenuDelegate::smsButtonPressed); }
void VLSwipeMenuViewController::pressedPictureButton() { sendLater(&VLSwipeMenuDelegate::pictureButtonPressed); }

}  // namespace calls
