/*
 * Draws a tree of rich-text elements: strings, links, and boxes with backgrounds, borders and
 * children. Each box hands its absolute position to its children as their origin, while the chunk
 * offset is subtracted only where something is painted. Flags travel down the same way, and a
 * pressed box adds the highlight for everything below it. When triggered, links and boxes give up
 * the shared first responder and then run their action list.
 */
#include "toolkit/drawables.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace toolkit {

namespace {

// One slot shared by all drawables. It owns the responder until another is set or it is resigned.
std::shared_ptr<ui::Responder>& firstResponder() {
  static std::shared_ptr<ui::Responder> responder;
  return responder;
}

// Draws a strip image along the top of a box, repeated rightwards.
void drawTopStrip(ui::GraphicsContext& context, const ui::Image& image, const ui::Rect& box, double width) {
  // An image without width would never advance the loop below. Otherwise a width of 25 and a
  // 10-wide image give tiles at 0, 10 and 20.
  if (!image || image.size().width <= 0) return;
  for (double step = 0; step < width; step += image.size().width)
    context.drawImage(image, ui::Point{box.x() + step, box.y()});
}

}  // namespace

// Drops the fraction and clamps to the 16-bit range, so 12.9 gives 12 and 70000 gives 65535. The
// checks come before the cast because converting an out-of-range double is undefined.
uint16_t toPoints(double value) {
  if (!(value > 0)) return 0;  // negative and NaN
  if (value >= 65535) return 65535;
  return static_cast<uint16_t>(value);
}

void doActions(const ActionList& actions) {
  if (!actions) return;
  auto keep = actions;  // an action may replace the list it came from
  for (const auto& action : *keep)
    if (action) action->perform();
}

ui::Image toolkitImage(const char* name) { return ui::Image::named(name); }

namespace {
std::function<void(std::string_view)>& toolkitLogSink() {
  // Being local to the function, the sink is constructed on first use and is ready even for
  // logging during static initialisation.
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

void toolkitLog(std::string_view line) {
  if (toolkitLogSink()) {
    toolkitLogSink()(line);
    return;
  }
  // The explicit length is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
}

void setToolkitLogSink(std::function<void(std::string_view)> sink) { toolkitLogSink() = std::move(sink); }

// ---- Drawable -----------------------------------------------------------------

void Drawable::draw(const ui::Rect&, ui::GraphicsContext&, int, int, int, uint8_t) {}

void Drawable::logInto(std::string& out) const { out += "<div>ERROR: abstract drawable</div>\n"; }

void Drawable::setFirstResponder(std::shared_ptr<ui::Responder> responder) { firstResponder() = std::move(responder); }

void Drawable::resignFirstResponder() {
  // The slot is emptied before the responder is told, so a nested call finds nothing to resign
  // again. The local pointer keeps the responder alive meanwhile.
  auto responder = std::move(firstResponder());
  firstResponder() = nullptr;
  if (responder) responder->resignFirstResponder();
}

ui::Image Drawable::submenuArrow(uint8_t flags) {
  return toolkitImage(flags & kDrawHighlighted ? "vexaFrame/arrow-white.png" : "vexaFrame/arrow-darkgray.png");
}

ui::Image Drawable::checkmark(uint8_t flags) {
  return toolkitImage(flags & kDrawHighlighted ? "vexaFrame/check-active.png" : "vexaFrame/check.png");
}

// ---- Text -------------------------------------------------------------------------

void StringDrawable::draw(const ui::Rect&, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
                          uint8_t flags) {
  if ((flags & kDrawSkipContent) || !font) return;
  bool shadowSet = false;
  if (flags & kDrawHighlighted) {
    context.setFillColor(ui::Color::whiteColor());
  } else {
    // A run without a colour of its own takes the default text colour, never
    // whatever the previous run (a link, say) left in the context.
    context.setFillColor(color ? *color : ui::Color::black());
    // Shadow 2 is offset by -1 and shadows 1 and 3 by 1; 3 is gray, the others white. Highlighted
    // and fast drawing go without.
    if (!(flags & kDrawFast) && shadow >= 1 && shadow <= 3) {
      ui::Color shade = shadow == 3 ? ui::Color::gray() : ui::Color::whiteColor();
      context.setShadow(ui::Size{0, shadow == 2 ? -1.0 : 1.0}, 0, shade);
      shadowSet = true;
    }
  }
  // With a parent at 1000, y 30 and a chunk offset of 800, the text is painted at 230 in the
  // strip.
  ui::Point at{double(ox + x()), double(oy + y() - chunkOffset)};
  if (truncate)
    context.drawText(string, at, width(), *font, ui::LineBreak::TailTruncation);
  else
    context.drawText(string, at, *font);
  // Otherwise whatever is drawn next in this context would inherit the shadow.
  if (shadowSet) context.clearShadow();
}

void StringDrawable::logInto(std::string& out) const {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "<div class='string'><span class='coord'>(%d, %d, %d)</span> ", x(), y(), width());
  // Only the coordinates pass through the fixed buffer, so a long string is not cut off.
  out += buffer + string + "</div>";
}

void LinkStringDrawable::triggerAction(const TriggerInfo*) {
  // The old responder resigns first, so that one set by an action is not dismissed straight away.
  resignFirstResponder();
  doActions(actions);
}

// ---- Div ----------------------------------------------------------------------------

void DivDrawable::setColor(ColorRef c) {
  // Only the first gradient colour is replaced; later stops keep their values.
  if (gradientColors.empty())
    gradientColors.push_back(std::move(c));
  else
    gradientColors.front() = std::move(c);
}

// Adds up the positions of all enclosing boxes: a drawable at (5, 5) in a box at (10, 20) inside
// one at (0, 100) gives (15, 125). The height is totalHeight(), which need not equal height().
ui::Rect rectInView(const Drawable& drawable, const DivDrawable* parent) {
  double ax = drawable.x(), ay = drawable.y();
  for (const DivDrawable* up = parent; up; up = up->parentDiv) {
    ax += up->x();
    ay += up->y();
  }
  return {ax, ay, double(drawable.width()), double(drawable.totalHeight())};
}

ui::Rect DivDrawable::rect() const { return rectInView(*this, parentDiv); }

void DivDrawable::triggerAction(const TriggerInfo*) {
  resignFirstResponder();
  doActions(actions);
}

// The extra 10 matches the gap that draw leaves to the right of the arrow, so the two must change
// together.
double DivDrawable::submenuArrowWidth() { return submenuArrow(0).size().width + 10; }

void DivDrawable::draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
                       uint8_t flags) {
  const double ax = ox + x(), ay = oy + y();
  // The dirty area is in tree coordinates, so the chunk offset stays out of this test. Returning
  // here skips the children too, even one that reaches outside this box.
  if (!ui::Rect(ax, ay, width(), height()).intersects(dirty)) return;
  const uint8_t childFlags = flags | (state_ == 1 ? kDrawHighlighted : 0);
  const bool fast = flags & kDrawFast;
  const bool saved = style & kRoundCorners;
  // fillStyledRect can leave a rounded clip active, which keeps the children inside the corners.
  // The matching restore comes before the arrow and border, so these are not clipped.
  if (saved) context.save();
  const ui::Rect box(ax, ay - chunkOffset, width(), height());
  const double radius = 5;

  // Only the first matching background is painted: pressed, silver, header, then the box's own
  // colour. A pressed box therefore hides its usual look.
  if (state_ == 1) {
    ui::Gradient pressed = ui::Gradient::twoStop(ui::Color::rgb(0.002, 0.549, 0.961), ui::Color::rgb(0.004, 0.365, 0.902));
    fillStyledRect(context, box, radius, &pressed);
  } else if (style & kSilverBackground) {
    if (fast) {
      context.drawPattern(toolkitImage("vexaFrame/fastbkgd.png"), box);
    } else {
      if (style & kDropShadow) context.setShadow(ui::Size{0, -1}, 5, ui::Color::rgb(0, 0, 0, 0.3));
      context.setFillColor(ui::Color::rgb(0.839, 0.863, 0.89));
      fillStyledRect(context, box, radius, nullptr);
      if (style & kDropShadow) context.clearShadow();
      drawTopStrip(context, toolkitImage("vexaFrame/silver-top.png"), box, width());
    }
  } else if (style & (kHeaderLevel1 | kHeaderLevel2 | kHeaderOther)) {
    const char* name = (style & kHeaderLevel1)   ? "vexaFrame/modhdr1bkgd-list.png"
                       : (style & kHeaderLevel2) ? "vexaFrame/modhdr2bkgd-coll.png"
                                                 : "vexaFrame/modhdr3bkgd-coll.png";
    if (auto image = toolkitImage(name)) context.drawImage(image, box);
  } else if (ColorRef first = color(); first && first->a > 0) {
    if (!fast && (style & kDropShadow)) context.setShadow(ui::Size{0, -1}, 5, ui::Color::rgb(0, 0, 0, 0.2));
    // Fast drawing or a missing second colour gives a plain fill. Exactly five colours with the
    // last three set give the gloss, and other cases use a gradient of the first two.
    if (fast || gradientColors.size() < 2 || !gradientColors[1]) {
      context.setFillColor(*first);
      fillStyledRect(context, box, radius, nullptr);
    } else if (gradientColors.size() == 5 && gradientColors[4] && gradientColors[2] && gradientColors[3]) {
      // The fifth colour is no gradient stop; it is the fill laid under the gloss when a rounded
      // box has a drop shadow.
      context.setFillColor(*gradientColors[4]);
      // The stops at 0.4 and 0.41 lie so close together that the second and third colours meet in
      // an almost sharp edge.
      ui::Gradient gloss{{{0.0, *gradientColors[0]}, {0.4, *gradientColors[1]}, {0.41, *gradientColors[2]},
                          {1.0, *gradientColors[3]}}};
      fillStyledRect(context, box, radius, &gloss);
    } else {
      ui::Gradient two = ui::Gradient::twoStop(*gradientColors[0], *gradientColors[1]);
      fillStyledRect(context, box, radius, &two);
    }
    if (!fast) {
      if (style & kDropShadow) context.clearShadow();
      if (style & kModuleShadow) drawTopStrip(context, toolkitImage("vexaFrame/module-shadow.png"), box, width());
    }
  }

  // In fast mode a box with a grandparent still paints its background but not its children, so
  // detail ends at that depth.
  const bool deep = parentDiv && parentDiv->parentDiv;
  if (!(fast && deep))
    for (const auto& child : drawables) child->draw(dirty, context, int(ax), int(ay), chunkOffset, childFlags);
  if (saved) context.restore();

  if (submenu && !fast) {
    if (auto arrow = submenuArrow(childFlags)) {
      // Centred vertically and rounded down to a whole position: an arrow 14 high in a box 44 high
      // sits 15 below the top.
      ui::Size size = arrow.size();
      context.drawImage(arrow, ui::Point{ax + width() - size.width - 10,
                                         std::floor(ay - chunkOffset + (height() - size.height) * 0.5)});
    }
  }
  if (!fast && (style & kBorderEdges)) {
    bool rounded = style & kRoundCorners;
    if (style & kSilverLook) {
      if (rounded) {
        context.setStrokeColor(ui::Color::rgb(0.592, 0.659, 0.714));
      } else {
        // Square silver boxes get a light line one unit below their top edge, except when placed
        // at y 0 in their parent.
        if ((style & kBorderTop) && y() != 0) {
          context.setAntialias(false);
          context.setStrokeColor(ui::Color::rgb(0.898, 0.914, 0.929));
          context.setLineWidth(1);
          context.beginPath();
          context.moveTo({box.x(), box.y() + 1});
          context.lineTo({box.x() + width(), box.y() + 1});
          context.strokePath();
          context.setAntialias(true);
        }
        context.setStrokeColor(ui::Color::rgb(0.729, 0.775, 0.804));
      }
    } else {
      context.setStrokeColor(ui::Color::white(0.69));
    }
    context.setLineWidth(1);
    strokeStyledRect(context, box, radius);
  }
}

void DivDrawable::addRoundedOutline(ui::GraphicsContext& context, double left, double top, double right,
                                    double bottom, double radius) const {
  auto corner = [&](uint16_t bit, ui::Point at, ui::Point toward) {
    if (style & bit)
      context.arcTo(at, toward, radius);
    else
      context.lineTo(at);
  };
  context.beginPath();
  // With a rounded top left, the path starts one radius to the right, where the closing arc ends.
  // The corners then follow in order through top right, bottom right and bottom left.
  context.moveTo({(style & kRoundTopLeft) ? left + radius : left, top});
  corner(kRoundTopRight, {right, top}, {right, bottom});
  corner(kRoundBottomRight, {right, bottom}, {left, bottom});
  corner(kRoundBottomLeft, {left, bottom}, {left, top});
  corner(kRoundTopLeft, {left, top}, {right, top});
  context.closePath();
}

void DivDrawable::fillStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius,
                                 const ui::Gradient* gradient) {
  if (style & kRoundCorners) {
    addRoundedOutline(context, box.x(), box.y(), box.maxX(), box.maxY(), radius);
    if (!gradient) {
      context.fillPath();
      // The outline is built again for the clip. That clip stays in force on return, so the caller
      // has to save and restore the context, as draw does.
      addRoundedOutline(context, box.x(), box.y(), box.maxX(), box.maxY(), radius);
      context.clip();
      return;
    }
    // The shape is filled before clipping because the gradient, painted inside the clip, could not
    // show a shadow outside it.
    if (style & kDropShadow) {
      context.fillPath();
      addRoundedOutline(context, box.x(), box.y(), box.maxX(), box.maxY(), radius);
    }
    context.clip();
    context.drawLinearGradient(*gradient, {box.x(), box.y()}, {box.x(), box.maxY()});
    return;
  }
  if (!gradient) {
    context.fillRect(box);
    return;
  }
  // A square box needs the clip for its gradient alone, so it is undone at once and the children
  // stay unclipped.
  context.save();
  context.clipToRect(box);
  context.drawLinearGradient(*gradient, {box.x(), box.y()}, {box.x(), box.maxY()});
  context.restore();
}

void DivDrawable::strokeEdges(ui::GraphicsContext& context, const ui::Rect& box) const {
  context.setAntialias(false);
  context.beginPath();
  context.moveTo({box.x(), box.y()});
  // An edge without its bit still moves the pen to the next corner, so the following edge starts
  // in the right place. With only top and bottom set, two separate lines result.
  auto edge = [&](uint16_t bit, ui::Point to) {
    if (style & bit)
      context.lineTo(to);
    else
      context.moveTo(to);
  };
  edge(kBorderTop, {box.maxX(), box.y()});
  edge(kBorderRight, {box.maxX(), box.maxY()});
  edge(kBorderBottom, {box.x(), box.maxY()});
  edge(kBorderLeft, {box.x(), box.y()});
  context.strokePath();
  context.setAntialias(true);
}

void DivDrawable::strokeStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius) {
  if (style & kRoundCorners) {
    // Left, top and right move out by half a unit and the bottom moves in by half, so a box from
    // (0, 0) to (100, 40) is stroked from (-0.5, -0.5) to (100.5, 39.5).
    addRoundedOutline(context, box.x() - 0.5, box.y() - 0.5, box.maxX() + 0.5, box.maxY() - 0.5, radius);
    context.strokePath();
    return;
  }
  strokeEdges(context, box);
}

void DivDrawable::logInto(std::string& out) const {
  char buffer[160];
  const char* name = tag.empty() ? "???" : tag.c_str();
  ColorRef c = color();
  if (c && !(*c == ui::Color::clear())) {
    // Equal channels are logged as one pair of hex digits, so a gray of 0.5 appears as #7F. A
    // missing or clear colour is left out.
    if (c->r == c->g && c->g == c->b)
      std::snprintf(buffer, sizeof buffer, "<div><span class='coord'>%s (%d, %d, %d, %d) #%02X</span>\n", name, x(),
                    y(), width(), height(), int(c->r * 255));
    else
      std::snprintf(buffer, sizeof buffer, "<div><span class='coord'>%s (%d, %d, %d, %d) #%02X%02X%02X</span>\n",
                    name, x(), y(), width(), height(), int(c->r * 255), int(c->g * 255), int(c->b * 255));
  } else {
    std::snprintf(buffer, sizeof buffer, "<div><span class='coord'>%s (%d, %d, %d, %d)</span>\n", name, x(), y(),
                  width(), height());
  }
  out += buffer;
  // Children are written before the closing tag, so the log nests like the tree.
  for (const auto& child : drawables) child->logInto(out);
  out += hasTrigger() ? "(trigger) </div>\n" : "</div>\n";
}

}  // namespace toolkit
