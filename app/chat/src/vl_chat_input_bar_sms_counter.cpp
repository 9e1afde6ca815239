/*
 * Draws the number of bytes left for an SMS, centred on a small background whose picture depends
 * on how few are left. The pictures are loaded once in the constructor, and each new count only
 * asks for a redraw.
 */
#include <cmath>
#include <string>

#include "chat/vl_chat_input_bar.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace chat {

VLChatInputBarSMSCounter::VLChatInputBarSMSCounter(const ui::Rect& frame)
    : ui::View(frame),
      critical_(ui::Image::named("sms_char_count-red.png")),
      warning_(ui::Image::named("sms_char_count-yellow.png")),
      safe_(ui::Image::named("sms-char-count.png")) {
  setOpaque(false);
}

std::shared_ptr<VLChatInputBarSMSCounter> VLChatInputBarSMSCounter::create(const ui::Rect& frame) {
  return std::make_shared<VLChatInputBarSMSCounter>(frame);
}

void VLChatInputBarSMSCounter::setCount(int32_t count) {
  count_ = count;
  setNeedsDisplay();
}

const ui::Image& VLChatInputBarSMSCounter::currentBackground() const {
  // So 21 and more get the first picture, 20 down to 1 the warning, and 0 or a negative count the
  // critical one.
  if (count_ > 20) return safe_;
  if (count_ > 0) return warning_;
  return critical_;
}

void VLChatInputBarSMSCounter::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const std::string text = std::to_string(count_);
  const ui::Font font = ui::Font::boldSystem(10);
  const ui::Size size = ui::TextMeasurer::shared().size(text, font);
  // A frame 36 wide and a text 16 wide give x 10; the background then runs from 7 to 29.
  const double x = std::round((frame().width() - size.width) * 0.5);
  const ui::Rect textRect{x, 1, size.width, size.height};
  if (const ui::Image& background = currentBackground()) {
    ctx.drawImage(background.stretchable(7, 0),
                  ui::Rect{textRect.x() - 3, textRect.y(), textRect.width() + 6, textRect.height()});
  }
  ctx.setFillColor(ui::Color::whiteColor());
  ctx.drawText(text, textRect.origin, font);
}

}  // namespace chat
