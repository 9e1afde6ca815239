#include "calls/kp_call_screen_views.h"

#include <cmath>
#include <map>

#include "ui/graphics_context.h"

namespace calls {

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
  if (name == backgroundImage_) return;
  backgroundImage_ = name;
  ui::Image image = ui::Image::named(name);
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
  name.origin.x = callTypeImageView_->frame().maxX() + 7;
  remoteUserNameLabel_->setFrame(name);
}

ui::Size KPRemoteUserInfoView::sizeThatFits(ui::Size size) const {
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
  pipeImageView_ = ui::ImageView::create(ui::Rect(0, 8, 1, std::max(0.0, frame.size.height - 16)));
  pipeImageView_->setBackgroundColor(ui::Color::white(1, 0.5));
  addSubview(opiImageView_);
  addSubview(remoteUserNameLabel_);
  addSubview(pipeImageView_);
  addSubview(callTimerLabel_);
}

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
  return {opiImageView_->frame().size.width + remoteUserNameLabel_->frame().size.width +
              callTimerLabel_->frame().size.width + 38,
          size.height};
}

// ---- glyphs ----

namespace {

void strokeGlyphCircle(ui::GraphicsContext& g, ui::Point c, double r) {
  g.beginPath();
  g.arc(c, r, 0, 2 * M_PI, true);
  g.closePath();
  g.strokePath();
}

void fillGlyphRoundRect(ui::GraphicsContext& g, const ui::Rect& r, double radius) {
  g.beginPath();
  g.moveTo({r.origin.x + radius, r.origin.y});
  g.arcTo({r.maxX(), r.origin.y}, {r.maxX(), r.maxY()}, radius);
  g.arcTo({r.maxX(), r.maxY()}, {r.origin.x, r.maxY()}, radius);
  g.arcTo({r.origin.x, r.maxY()}, {r.origin.x, r.origin.y}, radius);
  g.arcTo({r.origin.x, r.origin.y}, {r.maxX(), r.origin.y}, radius);
  g.closePath();
  g.fillPath();
}

void drawSpeakerGlyph(ui::GraphicsContext& g, bool off) {
  g.beginPath();
  g.moveTo({18, 19});
  g.lineTo({23, 19});
  g.lineTo({30, 12});
  g.lineTo({30, 34});
  g.lineTo({23, 27});
  g.lineTo({18, 27});
  g.closePath();
  g.fillPath();
  if (off) {
    g.beginPath();
    g.moveTo({34, 18});
    g.lineTo({42, 28});
    g.moveTo({42, 18});
    g.lineTo({34, 28});
    g.strokePath();
    return;
  }
  g.beginPath();
  g.arc({30, 23}, 6, -0.8, 0.8, true);
  g.strokePath();
  g.beginPath();
  g.arc({30, 23}, 11, -0.8, 0.8, true);
  g.strokePath();
}

void drawHandsetGlyph(ui::GraphicsContext& g, ui::Point at) {
  g.save();
  g.translate(at.x, at.y);
  g.rotate(-M_PI / 4);
  fillGlyphRoundRect(g, {-11, -3, 22, 6}, 3);
  fillGlyphRoundRect(g, {-13, -3, 7, 10}, 2);
  fillGlyphRoundRect(g, {6, -3, 7, 10}, 2);
  g.restore();
}

void drawCameraGlyph(ui::GraphicsContext& g) {
  fillGlyphRoundRect(g, {14, 15, 21, 16}, 3);
  g.beginPath();
  g.moveTo({36, 21});
  g.lineTo({44, 16});
  g.lineTo({44, 30});
  g.lineTo({36, 25});
  g.closePath();
  g.fillPath();
}

void paintGlyph(ui::GraphicsContext& g, KPCallGlyph glyph) {
  g.setFillColor(ui::Color::whiteColor());
  g.setStrokeColor(ui::Color::whiteColor());
  g.setLineWidth(2.5);
  switch (glyph) {
    case KPCallGlyph::Mute:
      fillGlyphRoundRect(g, {24, 10, 9, 17}, 4.5);
      g.beginPath();
      g.arc({28.5, 22}, 9, 0, M_PI, true);
      g.moveTo({28.5, 31});
      g.lineTo({28.5, 36});
      g.moveTo({18, 10});
      g.lineTo({39, 36});
      g.strokePath();
      break;
    case KPCallGlyph::Hold:
      g.fillRect({21, 12, 6, 22});
      g.fillRect({31, 12, 6, 22});
      break;
    case KPCallGlyph::Speaker:
    case KPCallGlyph::SpeakerOff:
      drawSpeakerGlyph(g, glyph == KPCallGlyph::SpeakerOff);
      break;
    case KPCallGlyph::Dialpad:
      for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col) {
          g.beginPath();
          g.arc({19.5 + col * 9, 10 + row * 8.7}, 3, 0, 2 * M_PI, true);
          g.closePath();
          g.fillPath();
        }
      break;
    case KPCallGlyph::FlipCamera:
      drawCameraGlyph(g);
      g.setStrokeColor(ui::Color::white(0.2));
      g.setLineWidth(2);
      strokeGlyphCircle(g, {24.5, 23}, 4);
      break;
    case KPCallGlyph::ShrinkVideo:
    case KPCallGlyph::FullScreen: {
      const bool in = glyph == KPCallGlyph::ShrinkVideo;
      g.strokeRect({17, 12, 23, 22});
      g.fillRect(in ? ui::Rect(23, 18, 11, 10) : ui::Rect(17, 12, 23, 22));
      break;
    }
    case KPCallGlyph::VoiceCall:
    case KPCallGlyph::PhoneCall:
      drawHandsetGlyph(g, {28.5, 23});
      if (glyph == KPCallGlyph::PhoneCall) strokeGlyphCircle(g, {28.5, 23}, 17);
      break;
    case KPCallGlyph::VideoCall:
      drawCameraGlyph(g);
      break;
  }
}

}  // namespace

ui::Image kpCallGlyph(KPCallGlyph glyph) {
  static std::map<KPCallGlyph, ui::Image> painted;
  auto it = painted.find(glyph);
  if (it != painted.end()) return it->second;
  ui::ImageContext ic({57, 46});
  if (!ic.isValid()) return {};
  paintGlyph(ic.context(), glyph);
  ui::Image image = ic.makeImage();
  painted.emplace(glyph, image);
  return image;
}

}  // namespace calls
