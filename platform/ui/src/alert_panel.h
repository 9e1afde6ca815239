// The box alerts and action sheets draw: a title, a message and a column of
// buttons (or two side by side), each button reporting its index.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/view.h"

namespace ui::detail {

// Over the whole screen in the key window, turned with the interface as the
// window turns a controller's view, so what lives in it stands upright in
// every orientation; after a turn it is laid out again (`place`, once the
// screens have turned). Touches that hit none of its views go through to
// the screens below.
class InterfaceLayer : public View {
 public:
  explicit InterfaceLayer(std::function<void()> place = nullptr);
  // The screen's size in the interface's orientation, its turn, centred.
  void follow();
  void layoutSubviews() override;
  std::shared_ptr<View> hitTest(Point p, const Event* event) override;

 private:
  std::function<void()> place_;
  fnd::ObserverHandle turned_;
};

class ButtonPanel : public View {
 public:
  enum class Look { Alert, Sheet };
  struct Entry {
    std::string title;
    int index;
    bool cancel = false;
    bool destructive = false;
    bool enabled = true;
  };
  ButtonPanel(Look look, std::string title, std::string message, std::vector<Entry> buttons,
              std::function<void(int)> onTap);

  // Lays the panel out for a width; returns the height it needs.
  double layoutForWidth(double width);
  std::shared_ptr<Button> buttonForIndex(int index) const;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;

 private:
  Look look_;
  std::shared_ptr<Label> title_, message_;
  std::vector<Entry> entries_;
  std::vector<std::shared_ptr<Button>> buttons_;
};

// A clear view over the whole area that swallows touches (the dimmed screen
// behind an alert or sheet).
class Shade : public View {
 public:
  explicit Shade(const Rect& frame, double dim) : View(frame) {
    setBackgroundColor(Color::white(0, dim));
    setOpaque(false);
    setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  }
  void touchesBegan(const std::vector<Touch*>&, const Event&) override {}
  void touchesMoved(const std::vector<Touch*>&, const Event&) override {}
  void touchesEnded(const std::vector<Touch*>&, const Event&) override {}
};

// Where alerts and sheets go: the key window's root controller's view, else
// (no root controller, or the keyboard shows in the window) the window's
// alert layer, an interface layer in front of everything in it, so they
// stand upright in the interface's orientation. Null without a key window.
std::shared_ptr<View> presentationContainer();

}  // namespace ui::detail
