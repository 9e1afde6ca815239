// Popover controller: placement beside the anchor, the framed box, the
// backdrop that takes outside taps, and the list of visible popovers.
#include "ui/popover_controller.h"

#include <algorithm>
#include <functional>

#include "alert_panel.h"
#include "fnd/notification.h"
#include "ui/application.h"
#include "ui/graphics_context.h"
#include "ui/window.h"

namespace ui {

namespace {

// Weak entries, so the list keeps no popover alive; readers must skip expired ones.
std::vector<std::weak_ptr<PopoverController>>& registry() {
  static std::vector<std::weak_ptr<PopoverController>> popovers;
  return popovers;
}

// Clear, over the whole area: a touch that ends on it is a tap outside the box.
class Backdrop : public View {
 public:
  Backdrop(const Rect& frame, std::weak_ptr<PopoverController> owner) : View(frame), owner_(std::move(owner)) {
    setOpaque(false);
  }
  // False over a passthrough view lets the touch go on to what lies beneath. The point travels
  // through window coordinates (nullptr) into that view's own, so both views must be in a window.
  bool pointInside(Point p, const Event* event) const override {
    if (!View::pointInside(p, event)) return false;
    auto pc = owner_.lock();
    if (!pc) return true;
    for (auto& w : pc->passthroughViews())
      if (auto v = w.lock(); v && v->window() && window() &&
                             v->bounds().contains(v->convertPointFrom(convertPointTo(p, nullptr), nullptr)))
        return false;
    return true;
  }
  void touchesBegan(const std::vector<Touch*>&, const Event&) override {}
  void touchesMoved(const std::vector<Touch*>&, const Event&) override {}
  void touchesEnded(const std::vector<Touch*>&, const Event&) override {
    if (auto pc = owner_.lock()) pc->tapOutside();
  }

 private:
  std::weak_ptr<PopoverController> owner_;
};

// The dark rounded frame and its arrow; the content sits inside the body.
class PopoverBox : public View {
 public:
  PopoverBox() { setOpaque(false); }
  // This and the arrow points are in the box's own coordinates, written by place() before each
  // redraw.
  Rect body;
  Point arrowBase1, arrowBase2, arrowTip;
  bool hasArrow = false;
  void draw(GraphicsContext& g, const Rect&) override {
    g.setFillColor(Color::rgb255(18, 26, 40, 0.96));
    g.beginPath();
    g.addPath(Path::roundedRect(body, 10));
    g.fillPath();
    if (!hasArrow) return;
    g.beginPath();
    g.moveTo(arrowBase1);
    g.lineTo(arrowTip);
    g.lineTo(arrowBase2);
    g.closePath();
    g.fillPath();
  }
};

}  // namespace

std::shared_ptr<PopoverController> PopoverController::create(std::shared_ptr<ViewController> content) {
  return std::make_shared<PopoverController>(std::move(content));
}

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

// Removes the views only. dismiss() would call shared_from_this, which throws once the last owner
// is gone.
PopoverController::~PopoverController() { removeViews(); }

void PopoverController::setContentSize(Size s) {
  contentSize_ = s;
  if (visible_) place();
}

void PopoverController::setContentViewController(std::shared_ptr<ViewController> vc, bool) {
  if (vc == content_) return;
  // The old view leaves the box before content_ is replaced, while it can still be reached.
  if (visible_ && content_ && content_->isViewLoaded()) content_->view()->removeFromSuperview();
  content_ = std::move(vc);
  if (visible_ && box_ && content_) box_->addSubview(content_->view());
  if (visible_) place();
}

void PopoverController::presentFromRect(const Rect& r, const std::shared_ptr<View>& view, unsigned arrows,
                                        bool animated) {
  anchorRect_ = r;
  anchorView_ = view;
  // Only one kind of anchor is kept at a time, because place() looks at the view first and would
  // prefer a stale one to the item.
  anchorItem_.reset();
  arrows_ = arrows;
  present(animated);
}

void PopoverController::presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows,
                                                 bool animated) {
  anchorRect_ = {};
  anchorView_.reset();
  anchorItem_ = item;
  arrows_ = arrows;
  present(animated);
}

void PopoverController::present(bool animated) {
  auto self = shared_from_this();
  animated_ = animated;
  // A popover already on screen just moves to its new anchor, with no second round of appearance
  // calls.
  if (visible_ && box_) return place();
  visible_ = true;
  auto& list = registry();
  std::erase_if(list, [](auto& w) { return w.expired(); });
  list.push_back(self);
  auto window = Application::shared().keyWindow();
  if (!window || !content_) return;
  content_->viewWillAppear(animated);
  // The layer keeps the callback and the popover keeps the layer, so a strong pointer in the
  // callback would form a cycle.
  std::weak_ptr<PopoverController> weak = self;
  // The backdrop and the box live in a layer turned with the interface: a
  // popover stands upright in every orientation and is placed again beside
  // its anchor after a turn.
  auto layer = std::make_shared<detail::InterfaceLayer>([weak] {
    if (auto pc = weak.lock()) pc->place();
  });
  window->addSubview(layer);
  layer->follow();
  layer_ = layer;
  backdrop_ = std::make_shared<Backdrop>(layer->bounds(), weak_from_this());
  box_ = std::make_shared<PopoverBox>();
  layer->addSubview(backdrop_);
  layer->addSubview(box_);
  box_->addSubview(content_->view());
  place();
  content_->viewDidAppear(animated);
}

// Picks a side of the anchor, computes the body and the arrow in the container's coordinates, then
// shifts them into the box's own. It can run again at any time, and does so after a turn or a
// change of size or content.
void PopoverController::place() {
  if (!box_ || !box_->superview()) return;
  View& container = *box_->superview();
  if (backdrop_) backdrop_->setFrame(container.bounds());
  const Rect area = container.bounds().insetBy(kMargin, kMargin);
  // Used when no anchor is in a window: an empty rectangle at the top middle of the area.
  Rect anchor(area.midX(), area.minY(), 0, 0);
  if (auto v = anchorView(); v && v->window()) {
    anchor = container.convertRectFrom(v->convertRectTo(anchorRect_, nullptr), nullptr);
  } else if (auto item = anchorItem()) {
    auto iv = item->view();
    if (iv && iv->window()) anchor = container.convertRectFrom(iv->convertRectTo(iv->bounds(), nullptr), nullptr);
  }
  // The content size with the border on both sides.
  const double w = contentSize_.width + 2 * kBorder, h = contentSize_.height + 2 * kBorder;
  // The order is the order of preference. The direction is that of the arrow, so an up arrow means
  // a box below the anchor.
  struct Side {
    unsigned dir;
    double room;  // along the axis the box extends
    double need;
  } sides[] = {{kPopoverArrowUp, area.maxY() - anchor.maxY() - kArrowLength, h},
               {kPopoverArrowDown, anchor.minY() - area.minY() - kArrowLength, h},
               {kPopoverArrowLeft, area.maxX() - anchor.maxX() - kArrowLength, w},
               {kPopoverArrowRight, anchor.minX() - area.minX() - kArrowLength, w}};
  const Side* pick = nullptr;
  // The first allowed side with enough room wins, even if a later one has more. For a need of 300
  // with 250 below and 320 above, up fails and down is taken.
  for (const Side& s : sides)
    if ((arrows_ & s.dir) && s.room >= s.need) {
      pick = &s;
      break;
    }
  // When no allowed side fits, the roomiest is taken and the body shrinks to it below; on a tie
  // the earlier one stays. pick remains null only if arrows_ names none of the four sides.
  if (!pick)
    for (const Side& s : sides)
      if ((arrows_ & s.dir) && (!pick || s.room > pick->room)) pick = &s;
  arrowDirection_ = pick ? pick->dir : kPopoverArrowUnknown;

  Rect body;
  Point tip, base1, base2;
  const double bw = std::min(w, area.width()), bh = std::min(h, area.height());
  // Slides the body along the anchor's edge to stay in the area: from 10 to 310 with a width of
  // 200, x is held between 10 and 110. The inner max keeps the upper limit from falling below the
  // lower one, which std::clamp does not allow.
  auto clampX = [&](double x) { return std::clamp(x, area.minX(), std::max(area.minX(), area.maxX() - bw)); };
  auto clampY = [&](double y) { return std::clamp(y, area.minY(), std::max(area.minY(), area.maxY() - bh)); };
  switch (arrowDirection_) {
    case kPopoverArrowUp: {
      double room = std::max(0.0, pick->room);
      body = Rect(clampX(anchor.midX() - bw / 2), anchor.maxY() + kArrowLength, bw, std::min(bh, room));
      tip = {anchor.midX(), anchor.maxY()};
      // The base lies 1 inside the body so that the arrow and the body overlap without a gap. The
      // other sides do the same.
      base1 = {tip.x - kArrowLength, body.minY() + 1}, base2 = {tip.x + kArrowLength, body.minY() + 1};
      break;
    }
    case kPopoverArrowDown: {
      double height = std::min(bh, std::max(0.0, pick->room));
      body = Rect(clampX(anchor.midX() - bw / 2), anchor.minY() - kArrowLength - height, bw, height);
      tip = {anchor.midX(), anchor.minY()};
      base1 = {tip.x - kArrowLength, body.maxY() - 1}, base2 = {tip.x + kArrowLength, body.maxY() - 1};
      break;
    }
    case kPopoverArrowLeft: {
      body = Rect(anchor.maxX() + kArrowLength, clampY(anchor.midY() - bh / 2), std::min(bw, std::max(0.0, pick->room)), bh);
      tip = {anchor.maxX(), anchor.midY()};
      base1 = {body.minX() + 1, tip.y - kArrowLength}, base2 = {body.minX() + 1, tip.y + kArrowLength};
      break;
    }
    case kPopoverArrowRight: {
      double width = std::min(bw, std::max(0.0, pick->room));
      body = Rect(anchor.minX() - kArrowLength - width, clampY(anchor.midY() - bh / 2), width, bh);
      tip = {anchor.minX(), anchor.midY()};
      base1 = {body.maxX() - 1, tip.y - kArrowLength}, base2 = {body.maxX() - 1, tip.y + kArrowLength};
      break;
    }
    default: body = Rect(clampX(area.midX() - bw / 2), clampY(area.midY() - bh / 2), bw, bh);
  }
  // The cast holds because present() is the only place that fills box_, with a PopoverBox.
  auto& box = static_cast<PopoverBox&>(*box_);
  const double ax0 = std::min({tip.x, base1.x, base2.x}), ax1 = std::max({tip.x, base1.x, base2.x});
  const double ay0 = std::min({tip.y, base1.y, base2.y}), ay1 = std::max({tip.y, base1.y, base2.y});
  // The frame has to cover the arrow as well as the body. A body at y 60 with height 100 and a tip
  // at y 45 give a frame at y 45 with height 115, and the body then starts at 15 inside the box.
  Rect frame = pick ? body.united(Rect(ax0, ay0, ax1 - ax0, ay1 - ay0)) : body;
  box.setFrame(frame);
  auto local = [&](Point p) { return Point{p.x - frame.x(), p.y - frame.y()}; };
  box.body = body.offsetBy(-frame.x(), -frame.y());
  box.hasArrow = pick != nullptr;
  box.arrowTip = local(tip), box.arrowBase1 = local(base1), box.arrowBase2 = local(base2);
  box.setNeedsDisplay();
  if (content_) content_->view()->setFrame(box.body.insetBy(kBorder, kBorder));
}

// May be called repeatedly. With box_ reset, a late place() returns at once.
void PopoverController::removeViews() {
  if (backdrop_) backdrop_->removeFromSuperview();
  if (box_) box_->removeFromSuperview();
  if (layer_) layer_->removeFromSuperview();
  backdrop_.reset();
  box_.reset();
  layer_.reset();
}

// Does not tell the delegate; tapOutside does that for dismissals by the user.
void PopoverController::dismiss(bool animated) {
  animated_ = animated;
  if (!visible_) return;
  // Keeps the popover alive should the content's callbacks drop the last other owner.
  auto self = shared_from_this();
  // Cleared before the callbacks, so a dismiss() made from within them returns at once.
  visible_ = false;
  std::erase_if(registry(), [this](auto& w) { return w.expired() || w.lock().get() == this; });
  // Taken before removeViews resets box_. It is false when present() found no window or content,
  // and then no disappearance calls are made, matching the missing appearance calls.
  const bool shown = box_ != nullptr;
  if (shown && content_) content_->viewWillDisappear(animated);
  if (content_ && content_->isViewLoaded() && shown) content_->view()->removeFromSuperview();
  removeViews();
  if (shown && content_) content_->viewDidDisappear(animated);
}

// True only if the tap dismissed the popover. The delegate may refuse; with no delegate it is
// dismissed.
bool PopoverController::tapOutside() {
  if (!visible_) return false;
  auto self = shared_from_this();
  if (auto d = delegate_.lock(); d && !d->popoverControllerShouldDismissPopover(*this)) return false;
  dismiss(true);
  // Locked afresh, as the delegate may have gone during dismiss().
  if (auto d = delegate_.lock()) d->popoverControllerDidDismissPopover(*this);
  return true;
}

// The result holds strong pointers in a list of its own, so a caller can dismiss popovers while
// walking it although dismiss() erases from the registry.
std::vector<std::shared_ptr<PopoverController>> PopoverController::visiblePopovers() {
  std::vector<std::shared_ptr<PopoverController>> out;
  for (auto& w : registry())
    if (auto p = w.lock(); p && p->isPopoverVisible()) out.push_back(p);
  return out;
}

// Takes the views down without calling the content controllers or the delegates.
void PopoverController::dismissAllForTesting() {
  for (auto& p : visiblePopovers()) {
    p->visible_ = false;
    p->removeViews();
  }
  registry().clear();
}

}  // namespace ui
