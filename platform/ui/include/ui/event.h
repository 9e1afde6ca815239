// Touches and touch events as the window delivers them to views.
#pragma once

#include <memory>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger on the screen for the length of its contact. The window owns it;
// views receive pointers that stay valid during the call.
struct Touch {
  TouchPhase phase = TouchPhase::Began;
  Point locationInWindow;
  Point previousLocationInWindow;
  int tapCount = 1;
  double timestamp = 0;  // seconds of the monotonic clock
  std::weak_ptr<View> view;  // the view hit when the touch began
  std::weak_ptr<Window> window;
  // Recognisers of the hit view and its ancestors, collected at the start.
  std::vector<std::weak_ptr<GestureRecognizer>> recognizers;
  // Set when a recogniser took the touch: the view got touchesCancelled and
  // hears nothing more of it.
  bool cancelledForView = false;

  // The location in a view's coordinates (the window's when view is null).
  Point locationInView(const View* view) const;
  Point previousLocationInView(const View* view) const;
};

struct Event {
  enum class Type { Touches, Motion };
  Type type = Type::Touches;
  double timestamp = 0;
  std::vector<Touch*> touches;  // every touch of the event
  std::weak_ptr<Window> window;
};

}  // namespace ui
