// The alert and sheet box: labels, buttons and their layout.
#include "alert_panel.h"

#include <cmath>

#include "ui/application.h"
#include "ui/device.h"
#include "ui/keyboard.h"
#include "ui/keyboard_view.h"
#include "ui/graphics_context.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui::detail {

namespace {
// Builds and lays out the box of labels and buttons that alerts and sheets share, and finds the
// view they are put in. presentationContainer() picks the root controller's view or a layer over
// the whole window, which InterfaceLayer keeps turned with the status bar. ButtonPanel makes its
// labels and buttons once, in the constructor; layoutForWidth() then places them and returns the
// height, which the caller needs to place the box. The panel knows nothing of alerts or sheets
// beyond its Look: a tap only passes the entry's index to the callback.
constexpr double kPad = 12;
constexpr double kButtonHeight = 43;
constexpr double kGap = 8;
}  // namespace

namespace {
// The window's layer for alerts and sheets (popovers have layers of their own).
class AlertLayer final : public InterfaceLayer {};
}  // namespace

InterfaceLayer::InterfaceLayer(std::function<void()> place) : place_(std::move(place)) {
  setOpaque(false);
  auto& center = fnd::NotificationCenter::defaultCenter();
  // The callback holds a bare this, so the observation must not outlive the layer; that is why its
  // handle is a member.
  turned_ = fnd::ObserverHandle(center, center.addObserver(kStatusBarOrientationDidChangeNotification, nullptr,
                                                           [this](const fnd::Notification&) {
                                                             follow();
                                                             setNeedsLayout();
                                                           }));
}

// Covers the superview in the interface's orientation. In landscape the sides are swapped before
// the turn: over a 320 by 480 screen the bounds are 480 by 320, and the quarter turn about the
// shared centre covers the screen again. Without a superview it does nothing, so call it after
// adding the layer.
void InterfaceLayer::follow() {
  const View* screen = superview();
  if (!screen) return;
  const InterfaceOrientation o = Application::shared().statusBarOrientation();
  const Rect area = screen->bounds();
  setTransform(Transform::rotation(interfaceTurn(o)));
  setBounds(Rect(Point{}, isLandscape(o) ? Size{area.height(), area.width()} : area.size));
  setCenter(area.center());
}

void InterfaceLayer::layoutSubviews() {
  // Calling an empty std::function would throw, and a layer may have no placing function.
  if (place_) place_();
}

std::shared_ptr<View> InterfaceLayer::hitTest(Point p, const Event* event) {
  auto hit = View::hitTest(p, event);
  // The layer itself is never the hit, so where none of its subviews takes a touch, the views
  // behind can.
  return hit.get() == this ? nullptr : hit;
}

// Null without a key window. The root controller's view is used only while it is loaded and in a
// window, and the keyboard is not in the key window; otherwise one AlertLayer is found or made and
// serves later calls too.
std::shared_ptr<View> presentationContainer() {
  auto window = Application::shared().keyWindow();
  if (!window) return nullptr;
  const auto keyboard = Keyboard::shared().view();
  const bool overKeyboard = keyboard && keyboard->window() == window.get();
  if (auto root = window->rootViewController(); !overKeyboard && root && root->isViewLoaded() && root->view()->window())
    return root->view();
  std::shared_ptr<View> layer;
  for (const auto& v : window->subviews())
    if (std::dynamic_pointer_cast<AlertLayer>(v)) layer = v;
  // In front of the screens and the keyboard.
  if (layer) {
    window->bringSubviewToFront(*layer);
  } else {
    layer = std::make_shared<AlertLayer>();
    window->addSubview(layer);
  }
  // Needed for a new layer, which had no superview to measure in its constructor, and harmless for
  // one already in place.
  std::static_pointer_cast<AlertLayer>(layer)->follow();
  return layer;
}

// buttons_ is filled in step with entries_, so buttons_[i] belongs to entries_[i]; lookup and
// layout rely on that. An empty title or message gets no label and its pointer stays null.
ButtonPanel::ButtonPanel(Look look, std::string title, std::string message, std::vector<Entry> buttons,
                         std::function<void(int)> onTap)
    : look_(look), entries_(std::move(buttons)) {
  setOpaque(false);
  auto label = [this](std::string text, Font font) {
    auto l = Label::create();
    l->setText(std::move(text));
    l->setFont(std::move(font));
    l->setTextColor(look_ == Look::Alert ? Color::whiteColor() : Color::white(0.85));
    l->setTextAlignment(TextAlign::Center);
    l->setNumberOfLines(0);
    l->setLineBreakMode(LineBreak::WordWrap);
    addSubview(l);
    return l;
  };
  if (!title.empty()) title_ = label(std::move(title), look_ == Look::Alert ? Font::boldSystem(18) : Font::system(13));
  if (!message.empty()) message_ = label(std::move(message), Font::system(16));
  auto tap = std::make_shared<std::function<void(int)>>(std::move(onTap));
  for (const Entry& e : entries_) {
    auto b = Button::create();
    b->setTitle(e.title);
    b->setTitleFont(Font::boldSystem(look_ == Look::Alert ? 18 : 19));
    b->setTitleColor(look_ == Look::Alert || e.destructive || e.cancel ? Color::whiteColor() : Color::black());
    b->setTitleColor(Color::white(0.5), kStateDisabled);
    // Destructive wins over cancel, and both over the look's own colour.
    b->setBackgroundColor(e.destructive ? Color::rgb255(200, 40, 40)
                          : e.cancel ? Color::white(0.25)
                          : look_ == Look::Alert ? Color::rgb255(80, 100, 140) : Color::white(0.94));
    b->layer().cornerRadius = 8;
    b->layer().borderWidth = 1;
    b->layer().borderColor = Color::white(0, 0.5);
    b->setEnabled(e.enabled);
    b->setAccessibilityLabel(e.title);
    // The caller's index, not the loop position: a sheet moves its cancel entry last without
    // renumbering it.
    const int index = e.index;
    b->addTarget(b, [tap, index](Control&, const Event*) { (*tap)(index); }, kTouchUpInside);
    addSubview(b);
    buttons_.push_back(b);
  }
}

std::shared_ptr<Button> ButtonPanel::buttonForIndex(int index) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].index == index) return buttons_[i];
  return nullptr;
}

// A sheet without text, with three buttons and a cancel, is 228 high: 12 of padding, four steps of
// 43 + 8, 8 more above the cancel, and 4 to turn the last gap into padding.
double ButtonPanel::layoutForWidth(double width) {
  double y = kPad;
  const double inner = width - 2 * kPad;
  for (auto* l : {title_.get(), message_.get()}) {
    if (!l) continue;
    // The huge height leaves wrapped text free to take as many lines as it needs.
    Size s = l->sizeThatFits({inner, 1e6});
    l->setFrame(Rect(kPad, y, inner, s.height));
    y += s.height + kGap;
  }
  // An alert with two buttons puts them side by side, the first on the left.
  if (look_ == Look::Alert && buttons_.size() == 2) {
    // At width 284 the inner width is 260 and each half 126: the buttons run from 12 to 138 and
    // from 146 to 272, leaving 12 on the right.
    const double half = (inner - kGap) / 2;
    buttons_[0]->setFrame(Rect(kPad, y, half, kButtonHeight));
    buttons_[1]->setFrame(Rect(kPad + half + kGap, y, half, kButtonHeight));
    y += kButtonHeight + kPad;
  } else {
    for (size_t i = 0; i < buttons_.size(); ++i) {
      // The cancel button stands apart at the bottom.
      if (entries_[i].cancel && i + 1 == buttons_.size() && i > 0) y += kGap;
      buttons_[i]->setFrame(Rect(kPad, y, inner, kButtonHeight));
      y += kButtonHeight + kGap;
    }
    y += kPad - kGap;
  }
  // Whole points: a sheet set on the screen's bottom edge covers its last
  // pixel row fully, not with a blend of a fractional height.
  y = std::ceil(y);
  // Only the size changes; the origin stays as the caller set it.
  setFrame(Rect(frame().origin, Size{width, y}));
  return y;
}

void ButtonPanel::draw(GraphicsContext& g, const Rect&) {
  const Rect b = bounds();
  // A sheet's box is solid: the screen below (the footer's lines of text
  // above the buttons) must not read through its title.
  g.setFillColor(look_ == Look::Alert ? Color::rgb255(20, 40, 90, 0.92) : Color::rgb255(40, 45, 55));
  g.beginPath();
  g.addPath(look_ == Look::Alert ? Path::roundedRect(b.insetBy(1, 1), 10) : Path::rect(b));
  g.fillPath();
  if (look_ == Look::Alert) {
    g.setStrokeColor(Color::white(1, 0.85));
    g.setLineWidth(2);
    g.beginPath();
    // A 2-point line reaches 1 point to either side of its path, so the inset of 1 keeps the
    // border inside the bounds.
    g.addPath(Path::roundedRect(b.insetBy(1, 1), 10));
    g.strokePath();
  }
}

}  // namespace ui::detail
