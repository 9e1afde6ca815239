// View geometry, hierarchy, display invalidation and responder links.
#include "ui/view.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "ui/gesture_recognizer.h"
#include "ui/window.h"

namespace ui {

std::shared_ptr<View> View::create(const Rect& frame) { return std::make_shared<View>(frame); }

View::View(const Rect& frame) { setFrame(frame); }

// Subviews and recognizers are shared and may outlive this view, so their plain pointers back to
// it must be cleared.
View::~View() {
  for (auto& v : subviews_) v->superview_ = nullptr;
  for (auto& r : recognizers_) r->attachTo(nullptr);
}

std::string View::className() const {
  int status = 0;
  // The demangled name is allocated with malloc, hence the free() after copying it; if demangling
  // fails, the raw type name is used. "ui::TextView" is cut to "TextView", but template names stay
  // whole, because the last "::" may lie inside their arguments.
  char* name = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(*this).name();
  std::free(name);
  // Class names read without their namespaces.
  if (auto pos = out.rfind("::"); pos != std::string::npos && out.find('<') == std::string::npos) out.erase(0, pos + 2);
  return out;
}

// The frame is not stored. It is worked out from bounds, centre and transform, so a change to one
// of them shows here at once.
Rect View::frame() const {
  Rect local(bounds_.origin, bounds_.size);
  return toSuperview().apply(local);
}

// Stores the rectangle as centre and size: origin (10, 20) with size 100 by 50 gives centre (60,
// 45). The bounds origin is kept, so a scroll offset survives. The transform is not taken into
// account, so frame() returns the same rectangle only while the transform is the identity.
void View::setFrame(const Rect& f) {
  Rect r = f.standardized();
  Size old = bounds_.size;
  center_ = {r.midX(), r.midY()};
  bounds_.size = r.size;
  if (old != r.size) resizeSubviews(old);
}

// The centre stays, so the view grows to both sides: widening from 100 to 120 around centre 60
// moves the left edge from 10 to 0.
void View::setBounds(const Rect& b) {
  Size old = bounds_.size;
  bounds_ = b.standardized();
  if (old != bounds_.size) resizeSubviews(old);
}

void View::setCenter(Point c) { center_ = c; }

void View::setTransform(const Transform& t) { transform_ = t; }

void View::setAlpha(double a) { alpha_ = std::clamp(a, 0.0, 1.0); }

void View::setHidden(bool h) { hidden_ = h; }

// Moves the middle of the bounds to zero, applies the transform, then moves to the centre, so
// rotation and scaling turn about the middle of the view. With bounds origin (0, 30), size 100 by
// 100, centre (50, 50) and no transform, the point (0, 30) lands at (0, 0); this is how scrolling
// shifts content.
Transform View::toSuperview() const {
  Point mid{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
  return Transform::translation(-mid.x, -mid.y).concat(transform_).concat(Transform::translation(center_.x, center_.y));
}

Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  // The flag guards the cast: the root of a detached tree is an ordinary view and gives null.
  return v->isWindow_ ? static_cast<Window*>(const_cast<View*>(v)) : nullptr;
}

// Tells a whole subtree about a change of window. A view hears willMoveToWindow before its
// subviews and didMoveToWindow after them. Building a tree outside a window passes null twice and
// calls nothing.
void View::moveToWindow(Window* from, Window* to) {
  if (from == to) return;
  willMoveToWindow(to);
  for (auto& v : subviews_) v->moveToWindow(from, to);
  // Asked of the window left: this view is no longer in it.
  if (from && from->firstResponder() == this) from->clearFirstResponder(this);
  didMoveToWindow();
}

void View::detach() {
  View* parent = superview_;
  if (!parent) return;
  auto self = shared_from_this();  // keep alive while moving
  // Both "will" callbacks run while the view is still linked to its parent and window.
  parent->willRemoveSubview(*this);
  willMoveToSuperview(nullptr);
  // Must be read before superview_ is cleared, since the window is found by walking up that link.
  Window* from = window();
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  superview_ = nullptr;
  moveToWindow(from, nullptr);
  didMoveToSuperview();
}

void View::insertSubviewAt(std::shared_ptr<View> view, size_t index) {
  // Refuses a null view, this view itself and its ancestors; putting an ancestor below its own
  // descendant would close a loop that the upward walks never leave.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  if (view->superview_ == this) {
    // Reordering inside this view: no move callbacks.
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    subviews_.erase(it);
    // The index counts in the list after the view was taken out, and one past the end is clamped
    // to the end.
    subviews_.insert(subviews_.begin() + static_cast<ptrdiff_t>(std::min(index, subviews_.size())), view);
    return;
  }
  // Detaching first lets the view finish leaving its old window, which is why moveToWindow() below
  // can start from null.
  view->detach();
  Window* to = window();
  view->willMoveToSuperview(this);
  subviews_.insert(subviews_.begin() + static_cast<ptrdiff_t>(std::min(index, subviews_.size())), view);
  // Set before moveToWindow(), so that window() gives the new window inside didMoveToWindow().
  view->superview_ = this;
  view->moveToWindow(nullptr, to);
  view->didMoveToSuperview();
  didAddSubview(*view);
  view->setNeedsLayout();
}

void View::addSubview(std::shared_ptr<View> view) { insertSubviewAt(std::move(view), subviews_.size()); }

// Puts the view just behind the sibling, or in front of everything when the sibling is not a
// subview. In [A, B, C], placing A below C finds C at 2, lowers the target to 1 because A leaves
// from before it, and gives [B, A, C].
void View::insertSubviewBelow(std::shared_ptr<View> view, const View& sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == &sibling) {
      if (view && view->superview_ == this && i > 0 && subviews_[i - 1] == view) return;
      // Removing the view first may shift the sibling down by one.
      size_t at = i;
      if (view && view->superview_ == this) {
        auto cur = std::find(subviews_.begin(), subviews_.end(), view) - subviews_.begin();
        if (static_cast<size_t>(cur) < i) --at;
      }
      insertSubviewAt(std::move(view), at);
      return;
    }
  addSubview(std::move(view));
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const View& sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i)
    if (subviews_[i].get() == &sibling) {
      size_t at = i + 1;
      // The same correction as for inserting below: in [A, B, C], placing A above B starts with
      // target 2, lowers it to 1 and gives [B, A, C].
      if (view && view->superview_ == this) {
        auto cur = std::find(subviews_.begin(), subviews_.end(), view) - subviews_.begin();
        if (static_cast<size_t>(cur) < i) --at;
      }
      insertSubviewAt(std::move(view), at);
      return;
    }
  addSubview(std::move(view));
}

void View::removeFromSuperview() { detach(); }

void View::bringSubviewToFront(const View& view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == &view; });
  // The end of the list is the front. Rotating keeps the order of the others: bringing A forward
  // in [A, B, C] gives [B, C, A].
  if (it != subviews_.end()) std::rotate(it, it + 1, subviews_.end());
}

void View::sendSubviewToBack(const View& view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == &view; });
  if (it != subviews_.end()) std::rotate(subviews_.begin(), it, it + 1);
}

void View::exchangeSubviews(size_t i, size_t j) {
  if (i < subviews_.size() && j < subviews_.size()) std::swap(subviews_[i], subviews_[j]);
}

bool View::isDescendantOf(const View& view) const {
  for (const View* v = this; v; v = v->superview_)
    if (v == &view) return true;
  return false;
}

std::shared_ptr<View> View::viewWithTag(int tag) {
  if (tag_ == tag) return shared_from_this();
  for (auto& v : subviews_)
    if (auto found = v->viewWithTag(tag)) return found;
  return nullptr;
}

// Marks this view and leaves a trail on its ancestors for layoutIfNeeded() to follow down. The
// climb stops at the first ancestor already marked, taking those above it as marked too.
void View::setNeedsLayout() {
  needsLayout_ = true;
  // Ancestors learn that something below them waits, so clean subtrees are skipped.
  for (View* v = superview_; v && !v->subtreeNeedsLayout_; v = v->superview_) v->subtreeNeedsLayout_ = true;
  if (Window* w = window()) w->scheduleLayout();
}

void View::layoutIfNeeded() {
  if (!needsLayout_ && !subtreeNeedsLayout_) return;
  // Both flags are cleared before the work they stand for, so a request made during
  // layoutSubviews() is kept and not wiped out afterwards.
  subtreeNeedsLayout_ = false;
  if (needsLayout_) {
    needsLayout_ = false;
    layoutSubviews();
  }
  // Layout may add or remove subviews; walk a copy.
  auto subs = subviews_;
  for (auto& v : subs) v->layoutIfNeeded();
}

// The default answer is the present size, so sizeToFit() changes the size only for classes that
// override this.
Size View::sizeThatFits(Size) const { return bounds_.size; }

void View::sizeToFit() {
  Size s = sizeThatFits(bounds_.size);
  Rect f = frame();
  setFrame(Rect(f.origin, s));
}

void View::setNeedsDisplay() { setNeedsDisplayInRect(bounds_); }

void View::setNeedsDisplayInRect(const Rect& r) {
  needsDisplay_ = true;
  dirty_ = dirty_.united(r);
}

void View::markDisplayed() {
  needsDisplay_ = false;
  // Starts from the null rectangle, so the next invalidation is not joined to an area already
  // drawn.
  dirty_ = Rect::null();
}

// Goes through the coordinates of the topmost view, which is also where the point stays when the
// target is null. The root's own transform is never applied, having no superview to convert to.
// Both views must share a root for the result to mean anything.
Point View::convertPointTo(Point p, const View* to) const {
  // Up to the root, then down into the target.
  for (const View* v = this; v && v->superview_; v = v->superview_) p = v->toSuperview().apply(p);
  if (!to) return p;
  return to->convertPointFrom(p, nullptr);
}

Point View::convertPointFrom(Point p, const View* from) const {
  if (from) p = from->convertPointTo(p, nullptr);
  std::vector<const View*> chain;
  for (const View* v = this; v && v->superview_; v = v->superview_) chain.push_back(v);
  // The chain was gathered from this view upwards, but the way down starts at the root, so the
  // inverses are applied in reverse order.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->toSuperview().inverted().apply(p);
  return p;
}

namespace {

// The box around a rectangle's four corners after each is converted.
template <class Convert>
Rect convertCorners(const Rect& r, Convert convert) {
  // All four corners are needed because a transform may rotate: a 10 by 20 rectangle turned by 90
  // degrees gives a 20 by 10 box.
  Rect out = Rect::null();
  for (Point p : {Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()}, Point{r.minX(), r.maxY()},
                  Point{r.maxX(), r.maxY()}}) {
    out = out.united(Rect(convert(p), Size{}));
  }
  return out;
}

}  // namespace

Rect View::convertRectTo(const Rect& r, const View* to) const {
  return convertCorners(r, [&](Point p) { return convertPointTo(p, to); });
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
  return convertCorners(r, [&](Point p) { return convertPointFrom(p, from); });
}

bool View::pointInside(Point p, const Event*) const { return bounds_.contains(p); }

std::shared_ptr<View> View::hitTest(Point p, const Event* event) {
  // A hidden, nearly transparent or non-interactive view takes its whole subtree out of hit
  // testing.
  if (hidden_ || !interaction_ || alpha_ < 0.01) return nullptr;
  // Checked before the subviews, so parts of them lying outside this view cannot be hit unless
  // pointInside() is overridden.
  if (!pointInside(p, event)) return nullptr;
  // Walks from the end of the list, so of overlapping subviews the front one wins.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    auto sub = *it;  // the test may change the list
    Point q = sub->toSuperview().inverted().apply(p);
    if (auto hit = sub->hitTest(q, event)) return hit;
  }
  return shared_from_this();
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> r) {
  if (!r) return;
  // A recognizer belongs to one view at a time. Adding it again to the same view removes the
  // earlier entry first, so it is not listed twice.
  if (View* old = r->view()) old->removeGestureRecognizer(*r);
  r->attachTo(this);
  recognizers_.push_back(std::move(r));
}

void View::removeGestureRecognizer(const GestureRecognizer& r) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](auto& p) { return p.get() == &r; });
  if (it == recognizers_.end()) return;
  (*it)->attachTo(nullptr);
  recognizers_.erase(it);
}

Responder* View::nextResponder() const { return superview_; }

bool View::becomeFirstResponder() {
  Window* w = window();
  if (!w || !canBecomeFirstResponder()) return false;
  return w->makeFirstResponder(this);
}

// This version always agrees; subclasses such as TextView override it to refuse.
bool View::resignFirstResponder() {
  Window* w = window();
  if (w && isFirstResponder()) w->clearFirstResponder(this);
  return true;
}

// The window holds the only record of the first responder, so there is no flag here to keep in
// step.
bool View::isFirstResponder() const {
  Window* w = window();
  return w && w->firstResponder() == this;
}

}  // namespace ui
