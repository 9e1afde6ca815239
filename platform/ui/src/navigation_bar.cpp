// Navigation bar: the item stack, the top item's views and the bar's look.
#include "ui/navigation_bar.h"

#include <algorithm>

#include "ui/button.h"
#include "ui/control.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace ui {

namespace {

// The smallest a long title shrinks to (from its 20 points).
constexpr double kMinimumTitleFontSize = 14;

// The back button: a bordered button whose left end comes to a point.
class BackButton : public Button {
 public:
  static constexpr double kPoint = 10;
  static constexpr double kHeight = 30;
  BackButton() {
    setTitleFont(Font::boldSystem(12));
    setTitleColor(Color::whiteColor());
    setTitleShadowColor(Color::white(0, 0.5));
    setTitleEdgeInsets({0, kPoint / 2, 0, 0});
    setAccessibilityLabel("Back");
  }
  Size sizeThatFits(Size) const override {
    const Size text = Button::sizeThatFits({});
    return {std::min(110.0, text.width + kPoint + 12), kHeight};
  }
  void draw(GraphicsContext& g, const Rect& dirty) override {
    const Rect b = bounds().insetBy(0.5, 0.5);
    const double r = 5;
    g.beginPath();
    g.moveTo({b.x(), b.midY()});
    g.lineTo({b.x() + kPoint, b.y()});
    g.lineTo({b.maxX() - r, b.y()});
    g.arcTo({b.maxX(), b.y()}, {b.maxX(), b.y() + r}, r);
    g.lineTo({b.maxX(), b.maxY() - r});
    g.arcTo({b.maxX(), b.maxY()}, {b.maxX() - r, b.maxY()}, r);
    g.lineTo({b.x() + kPoint, b.maxY()});
    g.closePath();
    g.setFillColor(Color::white(0, isHighlighted() ? 0.45 : 0.25));
    g.setStrokeColor(Color::white(0, 0.45));
    g.setLineWidth(1);
    g.fillStrokePath();
    Button::draw(g, dirty);
  }
};

}  // namespace

std::shared_ptr<NavigationBar> NavigationBar::create(const Rect& frame) {
  return std::make_shared<NavigationBar>(frame);
}

NavigationBar::NavigationBar(const Rect& frame) : View(frame), titleLabel_(Label::create()) {
  titleLabel_->setFont(Font::boldSystem(20));
  titleLabel_->setTextColor(Color::whiteColor());
  titleLabel_->setTextAlignment(TextAlign::Center);
  titleLabel_->setShadowColor(Color::white(0, 0.5));
  // A long title shrinks before it is cut.
  titleLabel_->setAdjustsFontSizeToFitWidth(true);
  titleLabel_->setMinimumFontSize(kMinimumTitleFontSize);
}

NavigationBar::~NavigationBar() {
  for (auto& item : items_) item->leaveBar(this);
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool) {
  for (auto& item : items_) item->leaveBar(this);
  items_ = std::move(items);
  std::erase(items_, nullptr);
  auto self = std::static_pointer_cast<NavigationBar>(shared_from_this());
  for (auto& item : items_) item->setBar(self);
  showTopItem();
}

void NavigationBar::pushItem(std::shared_ptr<NavigationItem> item, bool) {
  if (!item) return;
  item->setBar(std::static_pointer_cast<NavigationBar>(shared_from_this()));
  items_.push_back(std::move(item));
  showTopItem();
}

std::shared_ptr<NavigationItem> NavigationBar::popItem(bool) {
  if (items_.empty()) return nullptr;
  auto item = items_.back();
  items_.pop_back();
  item->leaveBar(this);
  showTopItem();
  return item;
}

std::shared_ptr<NavigationItem> NavigationBar::topItem() const { return items_.empty() ? nullptr : items_.back(); }

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
  return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

void NavigationBar::setBackgroundImage(Image image) {
  backgroundImage_ = std::move(image);
  setNeedsDisplay();
}

void NavigationBar::setTintColor(std::optional<Color> c) {
  tint_ = c;
  setNeedsDisplay();
}

void NavigationBar::itemChanged() { showTopItem(); }

void NavigationBar::goBack() {
  auto top = topItem();
  if (!top || items_.size() < 2) return;
  auto self = shared_from_this();
  if (auto d = delegate(); d && !d->shouldPopItem(*this, *top)) return;
  // The delegate may have popped it already.
  if (topItem() == top) popItem(true);
}

void NavigationBar::showTopItem() {
  for (auto& v : {leftView_, centerView_, rightView_})
    if (v && v->superview() == this) v->removeFromSuperview();
  leftView_ = centerView_ = rightView_ = nullptr;
  backButton_ = nullptr;
  if (auto top = topItem()) {
    if (top->leftBarButtonItem()) {
      leftView_ = top->leftBarButtonItem()->view();
    } else if (auto below = backItem(); below && !top->hidesBackButton()) {
      backButton_ = std::make_shared<BackButton>();
      backButton_->setTitle(below->title().empty() ? "Back" : below->title());
      std::weak_ptr<View> weak = shared_from_this();
      backButton_->addTarget(weak, [weak](Control&, const Event*) {
        if (auto bar = std::static_pointer_cast<NavigationBar>(weak.lock())) bar->goBack();
      }, kTouchUpInside);
      leftView_ = backButton_;
    }
    if (top->rightBarButtonItem()) rightView_ = top->rightBarButtonItem()->view();
    if (top->titleView()) {
      centerView_ = top->titleView();
    } else {
      titleLabel_->setText(top->title());
      centerView_ = titleLabel_;
    }
  }
  for (auto& v : {leftView_, centerView_, rightView_})
    if (v) addSubview(v);
  setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
  const Rect b = bounds();
  auto sized = [&](const std::shared_ptr<View>& v, const std::shared_ptr<BarButtonItem>& item) {
    Size s = v->frame().size;
    if (item && item->width() > 0) s.width = item->width();
    if (s.width <= 0 || s.height <= 0) {
      Size fit = v->sizeThatFits({});
      if (dynamic_cast<Button*>(v.get())) fit = {fit.width + 20, 30};
      if (s.width <= 0) s.width = fit.width;
      if (s.height <= 0) s.height = fit.height;
    }
    s.height = std::min(s.height, b.height());
    return s;
  };
  auto top = topItem();
  double leftEnd = b.x() + kItemMargin, rightStart = b.maxX() - kItemMargin;
  if (leftView_) {
    Size s = sized(leftView_, top ? top->leftBarButtonItem() : nullptr);
    leftView_->setFrame(Rect(b.x() + kItemMargin, b.y() + (b.height() - s.height) / 2, s.width, s.height));
    leftEnd = leftView_->frame().maxX() + kItemMargin;
  }
  if (rightView_) {
    Size s = sized(rightView_, top ? top->rightBarButtonItem() : nullptr);
    rightView_->setFrame(Rect(b.maxX() - kItemMargin - s.width, b.y() + (b.height() - s.height) / 2, s.width,
                              s.height));
    rightStart = rightView_->frame().x() - kItemMargin;
  }
  if (centerView_ == titleLabel_) {
    // The title is centred on the bar, kept clear of the side items; one
    // too wide for the centred room takes all the room between the items.
    double room = std::max(0.0, std::min(b.midX() - leftEnd, rightStart - b.midX()));
    const double wanted = TextMeasurer::shared().width(titleLabel_->text(), titleLabel_->font());
    if (wanted <= 2 * room)
      titleLabel_->setFrame(Rect(b.midX() - room, b.y(), 2 * room, b.height()));
    else
      titleLabel_->setFrame(Rect(leftEnd, b.y(), std::max(0.0, rightStart - leftEnd), b.height()));
  } else if (centerView_) {
    // A title view is centred on the bar as far as the side items let it:
    // moved aside clear of them, and narrowed to the room between them when
    // it is wider.
    // The view's own width is what it had when the bar last left it: a
    // width the bar narrowed it to is not taken for its own, so a view
    // narrowed while the bar was narrow (or not yet sized) widens again.
    Size s = centerView_->frame().size;
    if (centerView_.get() != narrowedView_ || s.width != narrowedTo_) centerWidth_ = s.width;
    const double room = std::max(0.0, rightStart - leftEnd);
    s.width = std::min(centerWidth_, room);
    narrowedView_ = centerView_.get();
    narrowedTo_ = s.width;
    const double x = std::max(leftEnd, std::min(b.midX() - s.width / 2, rightStart - s.width));
    centerView_->setFrame(Rect(x, b.y() + (b.height() - s.height) / 2, s.width, s.height));
  }
}

void NavigationBar::draw(GraphicsContext& g, const Rect&) {
  if (supportsBackgroundImage() && backgroundImage_) {
    g.drawImage(backgroundImage_, bounds());
    return;
  }
  g.setFillColor(tint_.value_or(Color::rgb255(109, 132, 162)));
  g.fillRect(bounds());
}

}  // namespace ui
