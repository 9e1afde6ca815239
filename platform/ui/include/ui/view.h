// Views: a tree of rectangles that draw, lay out their children and take
// touches. A view owns its subviews (shared) and knows its superview without
// owning it. Views live on the main thread and are made with std::make_shared
// (View::create or a subclass's factory).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/animation.h"
#include "ui/color.h"
#include "ui/geometry.h"
#include "ui/image.h"
#include "ui/path.h"
#include "ui/responder.h"

namespace ui {

class GraphicsContext;
class GestureRecognizer;
class Window;

// Which parts of a view's frame follow its superview's size changes.
enum Autoresizing : unsigned {
  kAutoresizeNone = 0,
  kFlexibleLeftMargin = 1 << 0,
  kFlexibleWidth = 1 << 1,
  kFlexibleRightMargin = 1 << 2,
  kFlexibleTopMargin = 1 << 3,
  kFlexibleHeight = 1 << 4,
  kFlexibleBottomMargin = 1 << 5,
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right,
                         TopLeft, TopRight, BottomLeft, BottomRight };

// Look applied when the view is composited (its layer): corners, border,
// shadow and a contents image drawn over the background.
// A transition a layer runs between its old and new look (a fade), kept
// under a key until it is removed; the stand-in draws none of it.
struct LayerTransition {
  std::string type = "fade";
  double duration = 0;
  double startProgress = 0;
  AnimationCurve timing = AnimationCurve::EaseInOut;
};

struct LayerStyle {
  double cornerRadius = 0;
  double borderWidth = 0;
  Color borderColor = Color::black();
  double shadowOpacity = 0;
  Color shadowColor = Color::black();
  Size shadowOffset{0, -3};
  double shadowRadius = 3;
  std::optional<Path> shadowPath;
  Image contents;
  std::map<std::string, LayerTransition> animations;
};

// Accessibility traits, combined as bits.
inline constexpr unsigned kAccessibilityTraitNone = 0;
inline constexpr unsigned kAccessibilityTraitButton = 1u << 0;
inline constexpr unsigned kAccessibilityTraitLink = 1u << 1;
inline constexpr unsigned kAccessibilityTraitImage = 1u << 2;
inline constexpr unsigned kAccessibilityTraitSelected = 1u << 3;
inline constexpr unsigned kAccessibilityTraitStaticText = 1u << 6;
inline constexpr unsigned kAccessibilityTraitSummaryElement = 1u << 7;
inline constexpr unsigned kAccessibilityTraitNotEnabled = 1u << 8;

class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  static std::shared_ptr<View> create(const Rect& frame = {});
  explicit View(const Rect& frame = {});
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The class name without namespaces, for dumps ("View", "Window", a subclass's own name).
  virtual std::string className() const;
  // Visible text of the view for dumps and searches (labels and buttons say theirs).
  virtual std::string describeContents() const { return {}; }

  // Geometry. The frame is derived from centre, bounds size and transform;
  // with a non-identity transform it is the bounding box and setting it keeps
  // the transform and sets centre and size.
  Rect frame() const;
  void setFrame(const Rect& frame);
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& bounds);
  Point center() const { return center_; }
  void setCenter(Point c);
  Transform transform() const { return transform_; }
  void setTransform(const Transform& t);

  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool isHidden() const { return hidden_; }
  void setHidden(bool h);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  std::optional<Color> backgroundColor() const { return background_; }
  void setBackgroundColor(std::optional<Color> c) { background_ = c; }
  // A pattern background: the image tiled over the bounds.
  Image backgroundPattern() const { return backgroundPattern_; }
  void setBackgroundPattern(Image pattern) { backgroundPattern_ = std::move(pattern); }
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c) { clips_ = c; }
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e) { interaction_ = e; }
  unsigned autoresizingMask() const { return autoresizing_; }
  void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m) { contentMode_ = m; }
  LayerStyle& layer() { return layer_; }
  const LayerStyle& layer() const { return layer_; }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
  // The current value an element reads out after its label ("SMS" for a selector).
  const std::string& accessibilityValue() const { return accessibilityValue_; }
  void setAccessibilityValue(std::string value) { accessibilityValue_ = std::move(value); }
  // What happens when the element is acted on, read after the value.
  const std::string& accessibilityHint() const { return accessibilityHint_; }
  void setAccessibilityHint(std::string hint) { accessibilityHint_ = std::move(hint); }
  // What kind of element this is: kAccessibilityTrait... bits.
  unsigned accessibilityTraits() const { return accessibilityTraits_; }
  void setAccessibilityTraits(unsigned traits) { accessibilityTraits_ = traits; }

  // Hierarchy. Adding a view that has another superview moves it.
  View* superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // The window at the root of this view's tree, or null.
  Window* window() const;
  void addSubview(std::shared_ptr<View> view);
  // Every insertion goes through here, so a subclass may adjust the index.
  virtual void insertSubviewAt(std::shared_ptr<View> view, size_t index);
  void insertSubviewBelow(std::shared_ptr<View> view, const View& sibling);
  void insertSubviewAbove(std::shared_ptr<View> view, const View& sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const View& view);
  void sendSubviewToBack(const View& view);
  void exchangeSubviews(size_t i, size_t j);
  bool isDescendantOf(const View& view) const;
  // This view or the first descendant (depth first) with the tag.
  std::shared_ptr<View> viewWithTag(int tag);

  // Hooks around hierarchy changes, for subclasses.
  virtual void willMoveToSuperview(View* /*newSuperview*/) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(Window* /*newWindow*/) {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View& /*subview*/) {}
  virtual void willRemoveSubview(View& /*subview*/) {}

  // Layout. A size change of the bounds resizes subviews by their masks and
  // asks for layout; the window lays out what needs it at the end of the
  // run-loop turn (or when rendered, or on layoutIfNeeded).
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size size) const;
  void sizeToFit();

  // Drawing. draw() paints the view's own content in its coordinates; the
  // result is kept and drawn again only for the rectangles marked dirty.
  virtual void draw(GraphicsContext& /*ctx*/, const Rect& /*dirty*/) {}
  // A view whose drawing depends on nothing but a few values and its bounds
  // may name those values in a key: views of one class with equal keys and
  // equal bounds then share one bitmap, drawn once. Empty (the default): the
  // view's drawing is its own.
  virtual std::string drawingKey() const { return {}; }
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const Rect& r);
  bool needsDisplay() const { return needsDisplay_; }
  Rect dirtyRect() const { return dirty_; }

  // Coordinates between this view and another in the same tree; null means
  // the window (the root of the tree).
  Point convertPointTo(Point p, const View* to) const;
  Point convertPointFrom(Point p, const View* from) const;
  Rect convertRectTo(const Rect& r, const View* to) const;
  Rect convertRectFrom(const Rect& r, const View* from) const;

  // The deepest view that takes a touch at p (this view's coordinates):
  // hidden views, views with interaction off or alpha below 0.01 and points
  // outside pointInside() take none; later subviews are in front.
  virtual std::shared_ptr<View> hitTest(Point p, const Event* event);
  virtual bool pointInside(Point p, const Event* event) const;

  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
  void removeGestureRecognizer(const GestureRecognizer& recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  Responder* nextResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool isFirstResponder() const override;

  // The kept result of draw(), for the renderer.
  struct Backing {
    Image image;
    double scale = 0;
  };
  Backing& backing() { return backing_; }
  void markDisplayed();

 protected:
  // Position of this view's coordinates in the superview's.
  Transform toSuperview() const;

 private:
  void resizeSubviews(Size oldSize);
  void autoresize(Size oldSuper, Size newSuper);
  void detach();
  void moveToWindow(Window* from, Window* to);

  Rect bounds_;
  Point center_;
  Transform transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  bool opaque_ = true;
  int tag_ = 0;
  std::optional<Color> background_;
  Image backgroundPattern_;
  bool clips_ = false;
  bool interaction_ = true;
  unsigned autoresizing_ = kAutoresizeNone;
  bool autoresizesSubviews_ = true;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  LayerStyle layer_;
  std::string accessibilityLabel_;
  std::string accessibilityValue_;
  std::string accessibilityHint_;
  unsigned accessibilityTraits_ = 0;

  View* superview_ = nullptr;  // owns this view while set
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
  bool needsLayout_ = true;
  bool subtreeNeedsLayout_ = true;  // some descendant needs layout
  bool needsDisplay_ = true;
  // Set by a window of itself: window() is asked on every layout and
  // display request, and the flag answers it without a type check.
  bool isWindow_ = false;
  Rect dirty_ = Rect::null();
  Backing backing_;

  friend class Window;
};

// The size each flexible part of one axis takes when the superview's length
// goes from oldLength to newLength: the change is shared among the flexible
// parts (leading margin, length, trailing margin) in proportion to their
// current sizes; parts that are all zero share it equally. Returns the new
// (origin, length).
std::pair<double, double> autoresizeAxis(double origin, double length, double oldLength, double newLength,
                                         bool flexLead, bool flexSize, bool flexTrail);

}  // namespace ui
