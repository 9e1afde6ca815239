// Small views of the tablet call screens: a bar that draws a stretched image
// (header and footer), the name-and-pictures strip of the calling header, the
// name-availability-timer strip of the connected video header, and the
// names of the call controls' glyphs.
// Main thread; made with std::make_shared.
#pragma once

#include <memory>
#include <string>

#include "ui/image.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/view.h"

namespace calls {

// Draws a named image stretched over its bounds; clear and not opaque.
class KPBackgroundImageView : public ui::View {
 public:
  explicit KPBackgroundImageView(const ui::Rect& frame = {});
  const std::string& backgroundImage() const { return backgroundImage_; }
  // Loads the image by name and makes it stretchable (caps 0, 0) when the
  // name differs from the one held, then redraws.
  void setBackgroundImage(const std::string& name);
  const ui::Image& bgImage() const { return bgImage_; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
  std::string className() const override { return "KPBackgroundImageView"; }

 private:
  std::string backgroundImage_;
  ui::Image bgImage_;
};

// The calling header's strip: picture, call-type icon, then the name.
class KPRemoteUserInfoView : public ui::View {
 public:
  explicit KPRemoteUserInfoView(const ui::Rect& frame = {});
  const std::shared_ptr<ui::Label>& remoteUserNameLabel() const { return remoteUserNameLabel_; }
  const std::shared_ptr<ui::ImageView>& displayImageView() const { return displayImageView_; }
  const std::shared_ptr<ui::ImageView>& callTypeImageView() const { return callTypeImageView_; }
  // The name starts 7 points right of the call-type icon.
  void layoutSubviews() override;
  // The three widths plus 31; the given height.
  ui::Size sizeThatFits(ui::Size size) const override;
  std::string className() const override { return "KPRemoteUserInfoView"; }

 private:
  std::shared_ptr<ui::Label> remoteUserNameLabel_;
  std::shared_ptr<ui::ImageView> displayImageView_;
  std::shared_ptr<ui::ImageView> callTypeImageView_;
};

// The connected header's strip: availability, name, a divider, the timer.
class KPInCallInfoView : public ui::View {
 public:
  explicit KPInCallInfoView(const ui::Rect& frame = {});
  const std::shared_ptr<ui::Label>& remoteUserNameLabel() const { return remoteUserNameLabel_; }
  const std::shared_ptr<ui::Label>& callTimerLabel() const { return callTimerLabel_; }
  const std::shared_ptr<ui::ImageView>& opiImageView() const { return opiImageView_; }
  const std::shared_ptr<ui::ImageView>& pipeImageView() const { return pipeImageView_; }
  // The name starts 12 points right of the availability icon; the divider
  // and the timer follow it.
  void layoutSubviews() override;
  // The icon's, the name's and the timer's widths plus 38; the given height.
  ui::Size sizeThatFits(ui::Size size) const override;
  std::string className() const override { return "KPInCallInfoView"; }

 private:
  std::shared_ptr<ui::Label> remoteUserNameLabel_;
  std::shared_ptr<ui::Label> callTimerLabel_;
  std::shared_ptr<ui::ImageView> opiImageView_;
  std::shared_ptr<ui::ImageView> pipeImageView_;
};

// A bold white label on a clear ground whose text ends in an ellipsis when cut.
std::shared_ptr<ui::Label> kpCallScreenLabel(const ui::Rect& frame, double fontSize);

// The control glyphs' image names (white on clear, 30 x 30).
inline constexpr const char* kKPGlyphMute = "icn_dialog_glyph_mic_off.png";
inline constexpr const char* kKPGlyphHold = "icn_dialog_glyph_pause.png";
inline constexpr const char* kKPGlyphSpeaker = "icn_dialog_glyph_speaker.png";
inline constexpr const char* kKPGlyphSpeakerOff = "icn_dialog_glyph_speaker_off.png";
inline constexpr const char* kKPGlyphDialpad = "icn_dialog_glyph_grid.png";
inline constexpr const char* kKPGlyphFlipCamera = "icn_dialog_glyph_flip_camera.png";
inline constexpr const char* kKPGlyphShrinkVideo = "icn_dialog_glyph_shrink.png";
inline constexpr const char* kKPGlyphFullScreen = "icn_dialog_glyph_full_screen.png";
// The call-kind icon for a call type (0 voice, 1 phone number, 2 video).
const char* kpCallTypeIconName(int callType);

}  // namespace calls
