/*
 * Builds the small views from which the tablet call screens are assembled: a shared label style, a
 * strip that draws a named background, and two rows showing the remote caller. The rows do not
 * measure text themselves: the owner first sizes the name label, then fits the row to it, then
 * lets the layout place the parts after it. Both sizeThatFits() methods therefore depend on the
 * current subview frames, and their constants must agree with the gaps used in layoutSubviews().
 */
#include "calls/kp_call_screen_views.h"

#include <cmath>

#include "ui/graphics_context.h"

namespace calls {

// Labels made with zero width show nothing until their owner sizes them; text wider than the final
// frame is cut at its tail.
std::shared_ptr<ui::Label> kpCallScreenLabel(const ui::Rect& frame, double fontSize) {
  auto label = ui::Label::create(frame);
  label->setFont(ui::Font::boldSystem(fontSize));
  label->setTextColor(ui::Color::whiteColor());
  label->setBackgroundColor(ui::Color::clear());
  label->setOpaque(false);
  label->setLineBreakMode(ui::LineBreak::TailTruncation);
  return label;
}

// ---- KPBackgroundImageView ----

KPBackgroundImageView::KPBackgroundImageView(const ui::Rect& frame) : View(frame) {
  setOpaque(false);
  setBackgroundColor(ui::Color::clear());
}

void KPBackgroundImageView::setBackgroundImage(const std::string& name) {
  // Setting the same name again costs neither an image lookup nor a redraw.
  if (name == backgroundImage_) return;
  backgroundImage_ = name;
  ui::Image image = ui::Image::named(name);
  // An unknown name leaves an empty image, and draw() then paints nothing over the clear
  // background.
  bgImage_ = image ? image.stretchable(0, 0) : ui::Image();
  setNeedsDisplay();
}

void KPBackgroundImageView::draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) {
  (void)dirty;
  if (bgImage_) ctx.drawImage(bgImage_, bounds());
}

// ---- KPRemoteUserInfoView ----

KPRemoteUserInfoView::KPRemoteUserInfoView(const ui::Rect& frame) : View(frame) {
  setOpaque(false);
  displayImageView_ = ui::ImageView::create(ui::Rect(0, 6, 52, 52));
  displayImageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
  displayImageView_->setClipsToBounds(true);
  displayImageView_->layer().cornerRadius = 4;
  displayImageView_->layer().borderWidth = 1;
  displayImageView_->layer().borderColor = ui::Color::white(1, 0.6);
  callTypeImageView_ = ui::ImageView::create(ui::Rect(64, 9, 57, 46));
  callTypeImageView_->setContentMode(ui::ContentMode::Center);
  remoteUserNameLabel_ = kpCallScreenLabel(ui::Rect(128, 14, 0, 36), 26);
  addSubview(displayImageView_);
  addSubview(callTypeImageView_);
  addSubview(remoteUserNameLabel_);
}

void KPRemoteUserInfoView::layoutSubviews() {
  ui::Rect name = remoteUserNameLabel_->frame();
  // The icon ends at 64 + 57 = 121, so the name starts at 128, where the constructor first put it.
  name.origin.x = callTypeImageView_->frame().maxX() + 7;
  remoteUserNameLabel_->setFrame(name);
}

ui::Size KPRemoteUserInfoView::sizeThatFits(ui::Size size) const {
  // The 31 covers the gaps of 12 and 7 plus 12 at the right end. A name 100 wide gives 100 + 52 +
  // 57 + 31 = 240.
  return {remoteUserNameLabel_->frame().size.width + displayImageView_->frame().size.width +
              callTypeImageView_->frame().size.width + 31,
          size.height};
}

// ---- KPInCallInfoView ----

KPInCallInfoView::KPInCallInfoView(const ui::Rect& frame) : View(frame) {
  setOpaque(false);
  opiImageView_ = ui::ImageView::create(ui::Rect(0, 0, 16, frame.size.height));
  opiImageView_->setContentMode(ui::ContentMode::Center);
  remoteUserNameLabel_ = kpCallScreenLabel(ui::Rect(0, 0, 0, frame.size.height), 20);
  callTimerLabel_ = kpCallScreenLabel(ui::Rect(0, 0, 64, frame.size.height), 18);
  callTimerLabel_->setTextColor(ui::Color::white(0.8));
  // The line keeps 8 points clear above and below; the maximum keeps its height from going
  // negative in a row lower than 16.
  pipeImageView_ = ui::ImageView::create(ui::Rect(0, 8, 1, std::max(0.0, frame.size.height - 16)));
  pipeImageView_->setBackgroundColor(ui::Color::white(1, 0.5));
  addSubview(opiImageView_);
  addSubview(remoteUserNameLabel_);
  addSubview(pipeImageView_);
  addSubview(callTimerLabel_);
}

// Places the parts from left to right, each from the right edge of the one before, so the order of
// these steps matters.
void KPInCallInfoView::layoutSubviews() {
  ui::Rect name = remoteUserNameLabel_->frame();
  name.origin.x = opiImageView_->frame().maxX() + 12;
  name.origin.y = std::floor((bounds().height() - name.height()) / 2);
  remoteUserNameLabel_->setFrame(name);
  ui::Rect pipe = pipeImageView_->frame();
  pipe.origin.x = name.maxX() + 12;
  pipeImageView_->setFrame(pipe);
  ui::Rect timer = callTimerLabel_->frame();
  timer.origin.x = pipe.maxX() + 12;
  callTimerLabel_->setFrame(timer);
}

ui::Size KPInCallInfoView::sizeThatFits(ui::Size size) const {
  // With a name 100 wide the row is 16 + 100 + 64 + 38 = 218. The layout puts the name at 28, the
  // line at 140 and the timer from 153 to 217, so one point is left over.
  return {opiImageView_->frame().size.width + remoteUserNameLabel_->frame().size.width +
              callTimerLabel_->frame().size.width + 38,
          size.height};
}

// ---- call-kind icons ----

const char* kpCallTypeIconName(int callType) {
  switch (callType) {
    case 1:
      return "swipe_menu_phone.png";
    case 2:
      return "swipe_menu_camera.png";
    default:
      return "swipe_menu_mic.png";
  }
}

}  // namespace calls
