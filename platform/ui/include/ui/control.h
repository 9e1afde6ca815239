// Controls: views with state (highlighted, disabled, selected) that track a
// touch and send actions to targets for control events. Targets are held
// weakly: a released target is never called. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/view.h"

namespace ui {

enum ControlState : unsigned { kStateNormal = 0, kStateHighlighted = 1, kStateDisabled = 2, kStateSelected = 4 };

enum ControlEvent : unsigned {
  kTouchDown = 1u << 0,
  kTouchDownRepeat = 1u << 1,
  kTouchDragInside = 1u << 2,
  kTouchDragOutside = 1u << 3,
  kTouchDragEnter = 1u << 4,
  kTouchDragExit = 1u << 5,
  kTouchUpInside = 1u << 6,
  kTouchUpOutside = 1u << 7,
  kTouchCancel = 1u << 8,
  kValueChanged = 1u << 12,
  kEditingDidBegin = 1u << 16,
  kEditingChanged = 1u << 17,
  kEditingDidEnd = 1u << 18,
  kEditingDidEndOnExit = 1u << 19,
  kAllTouchEvents = 0x0FFFu,
  kAllEvents = 0xFFFFFFFFu,
};

class Control : public View {
 public:
  using Action = std::function<void(Control& sender, const Event* event)>;
  static std::shared_ptr<Control> create(const Rect& frame = {});
  explicit Control(const Rect& frame = {});

  // The action runs for any of `events` while target is alive; the target is
  // kept alive for the length of the call.
  void addTarget(std::weak_ptr<void> target, Action action, unsigned events);
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*method)(Control&), unsigned events) {
    std::weak_ptr<T> weak = target;
    addTarget(std::weak_ptr<void>(target), [weak, method](Control& c, const Event*) {
      if (auto t = weak.lock()) ((*t).*method)(c);
    }, events);
  }
  // Removes the events from the target's entries (null: every target).
  void removeTarget(const void* target, unsigned events);
  // Live targets, each once.
  std::vector<std::shared_ptr<void>> allTargets() const;
  unsigned allControlEvents() const;
  // Sends the actions registered for any of the events.
  void sendActionsForControlEvents(unsigned events, const Event* event = nullptr);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h);
  unsigned state() const;
  bool isTracking() const { return tracking_; }
  bool isTouchInside() const { return touchInside_; }

  // Tracking hooks: begin returns whether to track the touch, continue
  // whether to go on tracking it.
  virtual bool beginTracking(const Touch& touch, const Event& event);
  virtual bool continueTracking(const Touch& touch, const Event& event);
  virtual void endTracking(const Touch* touch, const Event& event);
  virtual void cancelTracking(const Event& event);

  // A disabled control takes the touch but does nothing with it.
  void touchesBegan(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesMoved(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesEnded(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesCancelled(const std::vector<Touch*>& touches, const Event& event) override;

 private:
  struct Entry {
    std::weak_ptr<void> target;
    Action action;
    unsigned events;
  };
  std::vector<Entry> entries_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  bool touchInside_ = false;
};

}  // namespace ui
