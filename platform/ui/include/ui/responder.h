// The responder chain: objects that handle touches and may become first
// responder. Main thread.
#pragma once

#include <vector>

#include "ui/event.h"

namespace ui {

// The edit menu's commands, offered when the first responder can perform them.
enum class EditAction { Cut, Copy, Paste, Select, SelectAll };

class Responder {
 public:
  virtual ~Responder() = default;

  // The next object in the chain (a view's superview or, for a window, none).
  virtual Responder* nextResponder() const { return nullptr; }

  // Touch handlers. The defaults pass the touches up the chain.
  virtual void touchesBegan(const std::vector<Touch*>& touches, const Event& event);
  virtual void touchesMoved(const std::vector<Touch*>& touches, const Event& event);
  virtual void touchesEnded(const std::vector<Touch*>& touches, const Event& event);
  virtual void touchesCancelled(const std::vector<Touch*>& touches, const Event& event);

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  // Asks the window to make this the first responder; false when refused.
  virtual bool becomeFirstResponder() { return false; }
  virtual bool resignFirstResponder() { return true; }
  virtual bool isFirstResponder() const { return false; }

  // The edit menu asks before offering a command, then calls it.
  virtual bool canPerformAction(EditAction /*action*/, const void* /*sender*/) const { return false; }
  virtual void cut(const void* /*sender*/) {}
  virtual void copy(const void* /*sender*/) {}
  virtual void paste(const void* /*sender*/) {}
  virtual void select(const void* /*sender*/) {}
  virtual void selectAll(const void* /*sender*/) {}
  // A shake ended (or began): passed up the chain by default.
  virtual void motionBegan(const Event& event);
  virtual void motionEnded(const Event& event);
};

}  // namespace ui
