// The nodes of a rich-text view's drawable tree: text runs, link text, divs
// (boxes that hold other drawables and paint backgrounds and borders),
// speech-bubble divs and images. Each knows its place relative to its div,
// draws itself at an offset, says whether it reacts to taps and writes
// itself into a debug HTML dump. Geometry is whole points, 0 to 65535.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/theme.h"
#include "ui/font.h"
#include "ui/geometry.h"
#include "ui/graphics_context.h"
#include "ui/image.h"
#include "ui/responder.h"

namespace toolkit {

// Drawing flags.
inline constexpr uint8_t kDrawFast = 0x01;         // placeholder look
inline constexpr uint8_t kDrawHighlighted = 0x02;  // inside a pressed div
inline constexpr uint8_t kDrawSkipContent = 0x04;  // no text, no images

// Div style bits.
enum DivStyle : uint16_t {
  kBorderTop = 0x0001, kBorderBottom = 0x0002, kBorderLeft = 0x0004, kBorderRight = 0x0008,
  kBorderEdges = 0x000F,
  kRoundTopLeft = 0x0010, kRoundTopRight = 0x0020, kRoundBottomLeft = 0x0040, kRoundBottomRight = 0x0080,
  kRoundCorners = 0x00F0,
  kDropShadow = 0x0100, kSilverLook = 0x0200, kSilverBackground = 0x0400, kModuleShadow = 0x0800,
  kHeaderLevel1 = 0x1000, kHeaderLevel2 = 0x2000, kHeaderOther = 0x4000,
};

// Something a tap on a link, div or image runs.
class Action {
 public:
  virtual ~Action() = default;
  virtual void perform() = 0;
};
using ActionList = std::shared_ptr<const std::vector<std::shared_ptr<Action>>>;
void doActions(const ActionList& actions);

// Where a drawable was touched, and the rectangle to redraw for it.
struct TriggerInfo {
  uint16_t x = 0;
  uint16_t y = 0;
  ui::Rect rect;
};

// A value stored as whole points: truncated, and held within 0-65535.
uint16_t toPoints(double value);

class DivDrawable;
class Drawable;

// A drawable's box in view coordinates: its place plus every enclosing div's.
ui::Rect rectInView(const Drawable& drawable, const DivDrawable* parent);

class Drawable {
 public:
  virtual ~Drawable() = default;

  uint16_t x() const { return x_; }
  uint16_t y() const { return y_; }
  uint16_t width() const { return width_; }
  void setX(double v) { x_ = toPoints(v); }
  void setY(double v) { y_ = toPoints(v); }
  void setWidth(double v) { width_ = toPoints(v); }

  // R in view coordinates; (ox, oy) the containing div's absolute origin;
  // chunkOffset the top of the strip being drawn.
  virtual void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
                    uint8_t flags);
  virtual bool hasTrigger() const { return false; }
  virtual void triggerAction(const TriggerInfo* info) { (void)info; }
  virtual uint16_t height() const { return 0; }
  virtual void setHeight(double value) { (void)value; }
  virtual uint8_t state() const { return 0; }
  virtual void setState(uint8_t value) { (void)value; }
  virtual ui::Rect rect() const { return {}; }
  virtual uint16_t totalHeight() const { return height(); }
  virtual void touched(const TriggerInfo* info) { setState(info ? 1 : 0); }
  virtual void logInto(std::string& out) const;

  // One responder for all drawables; a tap on a trigger asks it to resign
  // first (closing an open keyboard).
  static void setFirstResponder(std::shared_ptr<ui::Responder> responder);
  static void resignFirstResponder();
  static ui::Image submenuArrow(uint8_t flags);
  static ui::Image checkmark(uint8_t flags);

 private:
  uint16_t x_ = 0, y_ = 0, width_ = 0;
};

class StringDrawable : public Drawable {
 public:
  std::string string;
  std::optional<ui::Font> font;
  ColorRef color;      // none: drawn in the default text colour
  uint8_t shadow = 0;  // 1 white below, 2 white above, 3 grey below
  bool truncate = false;

  uint16_t height() const override { return font ? toPoints(font->lineHeight()) : 0; }
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override;
};

class LinkStringDrawable : public StringDrawable {
 public:
  ActionList actions;
  bool hasTrigger() const override { return true; }
  void triggerAction(const TriggerInfo* info) override;
};

class DivDrawable : public Drawable {
 public:
  std::vector<std::shared_ptr<Drawable>> drawables;
  DivDrawable* parentDiv = nullptr;  // not owned
  std::vector<ColorRef> gradientColors;
  uint16_t style = 0;
  bool submenu = false;
  ActionList actions;
  std::string tag;

  uint16_t height() const override { return height_; }
  void setHeight(double value) override { height_ = toPoints(value); }
  uint8_t state() const override { return state_; }
  void setState(uint8_t value) override { state_ = value; }
  ColorRef color() const { return gradientColors.empty() ? nullptr : gradientColors.front(); }
  void setColor(ColorRef c);
  ui::Rect rect() const override;
  bool hasTrigger() const override { return actions != nullptr; }
  void triggerAction(const TriggerInfo* info) override;
  static double submenuArrowWidth();

  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override;

 protected:
  // Fill the box (leaving the context clipped to a rounded outline) and stroke its border.
  virtual void fillStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius,
                              const ui::Gradient* gradient);
  virtual void strokeStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius);
  void addRoundedOutline(ui::GraphicsContext& context, double left, double top, double right, double bottom,
                         double radius) const;
  void strokeEdges(ui::GraphicsContext& context, const ui::Rect& box) const;

 private:
  uint16_t height_ = 0;
  uint8_t state_ = 0;
};

// A div drawn as a speech bubble whose tail takes the bottom 15 points.
class DivBubbleDrawable : public DivDrawable {
 public:
  int bubbleTickStyle = 0;  // bit 0: tail at the right
  // The outline of the bubble for a box (also used by tests to check the tail).
  void addBubbleOutline(ui::GraphicsContext& context, const ui::Rect& box, double radius) const;

 protected:
  void fillStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius,
                      const ui::Gradient* gradient) override;
  void strokeStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius) override;
};

class ImageDrawable : public Drawable {
 public:
  ui::Image storedImage;
  // The address drawn from the shared URL cache when there is no image.
  std::optional<std::string> requestURL;
  std::shared_ptr<DivDrawable> caption;
  ActionList actions;
  DivDrawable* parentDiv = nullptr;  // not owned
  uint8_t effect = 0;                // 0 none, 1 bevel, 2 white frame with a shadow
  uint8_t fillStyle = 0;             // 0 origin, 1 centred, 2 origin with the frame around the area

  uint16_t height() const override { return height_; }
  void setHeight(double value) override { height_ = toPoints(value); }
  uint8_t state() const override { return state_; }
  void setState(uint8_t value) override { state_ = value; }
  uint16_t totalHeight() const override;
  ui::Rect rect() const override;
  bool hasTrigger() const override { return actions != nullptr; }
  void triggerAction(const TriggerInfo* info) override;
  void draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
            uint8_t flags) override;
  void logInto(std::string& out) const override;

 private:
  void drawPlaceholder(ui::GraphicsContext& context, const ui::Rect& area) const;
  static ui::Image imageFromCache(const std::string& url);
  uint16_t height_ = 0;
  uint8_t state_ = 0;
};

// The toolkit's named images, loaded once per process.
ui::Image toolkitImage(const char* name);

// The toolkit's lines for the system log (standard error), or for a sink a
// test installs (an empty function restores standard error). Main thread.
void toolkitLog(std::string_view line);
void setToolkitLogSink(std::function<void(std::string_view)> sink);

}  // namespace toolkit
