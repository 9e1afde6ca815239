// A 2-D drawing context in points with y down, over cairo: paths, fill and
// stroke, clip and mask clip, linear gradients, shadows with blur, images,
// patterns, text and transparency layers; and ImageContext, an offscreen
// context whose result becomes an Image.
//
// Contexts are made by ImageContext and by the renderer; they belong to one
// thread (text needs the main thread's fonts) and live only while their
// owner does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/color.h"
#include "ui/font.h"
#include "ui/geometry.h"
#include "ui/image.h"
#include "ui/path.h"
#include "ui/text.h"

namespace ui {

struct GradientStop {
  double location;  // 0..1 along the gradient line
  Color color;
};

struct Gradient {
  std::vector<GradientStop> stops;
  static Gradient twoStop(Color from, Color to) { return {{{0, from}, {1, to}}}; }
};

// Whether a gradient continues past its ends with the end colours.
enum GradientExtend : int { kExtendNone = 0, kExtendBeforeStart = 1, kExtendAfterEnd = 2 };

class GraphicsContext {
 public:
  struct Impl;
  explicit GraphicsContext(std::unique_ptr<Impl> impl);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // Graphics state: colours, line width, antialias, alpha, shadow, transform
  // and clip (mask clips included) are saved and restored together.
  void save();
  void restore();

  void setFillColor(Color c);
  void setStrokeColor(Color c);
  Color fillColor() const;
  Color strokeColor() const;
  void setLineWidth(double w);
  void setAntialias(bool on);
  // Multiplies everything drawn afterwards.
  void setAlpha(double alpha);

  void translate(double dx, double dy);
  void scale(double sx, double sy);
  void rotate(double radians);
  void concat(const Transform& t);
  Transform currentTransform() const;

  // The current path, consumed by fill, stroke and clip.
  void beginPath();
  void moveTo(Point p);
  void lineTo(Point p);
  void arcTo(Point corner, Point toward, double radius);
  void arc(Point center, double radius, double angle0, double angle1, bool clockwise);
  void closePath();
  void addRect(const Rect& r);
  void addPath(const Path& p);
  void fillPath();
  void strokePath();
  void fillStrokePath();
  // Intersects the clip with the current path (non-zero winding).
  void clip();

  void fillRect(const Rect& r);
  // Makes r transparent (ignores colour, alpha and shadow).
  void clearRect(const Rect& r);
  void strokeRect(const Rect& r);
  void clipToRect(const Rect& r);
  // Until the matching restore(), whatever is drawn is multiplied by the
  // mask image's alpha, stretched over r; outside r nothing shows.
  void clipToMask(const Image& mask, const Rect& r);
  // The clip's bounding box in current user space.
  Rect clipBoundingBox() const;

  // Paints the clip area with the gradient along from->to.
  void drawLinearGradient(const Gradient& g, Point from, Point to, int extend = kExtendNone);

  // Shadows follow every later drawing operation: offset (in points of the
  // context's base space, +y is below, unaffected by the transform), blur
  // (radius in points) and colour (black at 1/3 alpha when not given).
  void setShadow(Size offset, double blur, std::optional<Color> color = std::nullopt);
  void clearShadow();

  // At natural size with the top-left at p.
  void drawImage(const Image& img, Point p);
  // Scaled into r; stretchable images keep their caps and stretch the middle.
  void drawImage(const Image& img, const Rect& r);
  // Tiles the image over r, its phase anchored at the user-space origin.
  void drawPattern(const Image& img, const Rect& r);

  // Text in the fill colour. One line with its top-left at p.
  Size drawText(std::string_view text, Point p, const Font& font);
  // One line limited to width, truncated or clipped by mode.
  Size drawText(std::string_view text, Point p, double width, const Font& font, LineBreak mode,
                TextAlign align = TextAlign::Left);
  // Wrapped in r (whole lines that fit; see TextMeasurer::size), aligned.
  Size drawText(std::string_view text, const Rect& r, const Font& font, LineBreak mode,
                TextAlign align = TextAlign::Left);

  // While set (on this thread), every text drawn cut (ellipsized, clipped at
  // its width, or wrapped with lines left out) is passed to the observer;
  // the test driver uses it to find text that does not fit. Null clears it.
  using CutTextObserver = std::function<void(std::string_view text)>;
  static void setCutTextObserver(CutTextObserver observer);
  // While set (on this thread), every text drawn is passed to the observer
  // with the box it was drawn in (the rectangle or width it was given, the
  // laid-out size otherwise), in points of the context's base space; the
  // test driver uses it to list the texts a screen shows. Null clears it.
  using DrawnTextObserver = std::function<void(std::string_view text, const Rect& box)>;
  static void setDrawnTextObserver(DrawnTextObserver observer);

  // Groups what is drawn until endTransparencyLayer() and composites it as
  // one image with the current alpha and shadow (as set when the layer began).
  void beginTransparencyLayer();
  void endTransparencyLayer();

  // True once anything has been painted (used to skip empty backing stores).
  bool hasPainted() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// An offscreen premultiplied-RGBA bitmap of a size in points at a scale
// (pixels per point), cleared to transparent, with a context drawing into it.
class ImageContext {
 public:
  ImageContext(Size size, double scale = 1);
  // The same, drawing into `recycled`'s bitmap (cleared first) when that
  // image is its only holder and has the pixel size and scale needed, so a
  // bitmap let go of is used again instead of a new one being made.
  ImageContext(Size size, double scale, Image recycled);
  ~ImageContext();
  ImageContext(const ImageContext&) = delete;
  ImageContext& operator=(const ImageContext&) = delete;

  // False when the bitmap could not be made (empty or too large size).
  bool isValid() const;
  GraphicsContext& context() { return *context_; }
  Size size() const { return size_; }
  // The bitmap as an image, once drawing is done: open layers and mask clips
  // are composited first, and the bitmap itself becomes the image (no copy).
  // The context is finished then: later drawing goes nowhere, and a later
  // call returns the same image.
  Image makeImage();

 private:
  Size size_;
  double scale_;
  std::unique_ptr<GraphicsContext> context_;
  Image made_;
};

}  // namespace ui
