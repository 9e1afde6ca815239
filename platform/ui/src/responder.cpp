// Default responder behaviour: pass touches to the next responder.
#include "ui/responder.h"

namespace ui {

// The handlers here pass the same arguments to the next responder, so an event climbs the chain
// until an override keeps it. Where nextResponder() is null, the event is dropped.
void Responder::touchesBegan(const std::vector<Touch*>& t, const Event& e) {
  if (Responder* next = nextResponder()) next->touchesBegan(t, e);
}
void Responder::touchesMoved(const std::vector<Touch*>& t, const Event& e) {
  if (Responder* next = nextResponder()) next->touchesMoved(t, e);
}
void Responder::touchesEnded(const std::vector<Touch*>& t, const Event& e) {
  if (Responder* next = nextResponder()) next->touchesEnded(t, e);
}
void Responder::touchesCancelled(const std::vector<Touch*>& t, const Event& e) {
  if (Responder* next = nextResponder()) next->touchesCancelled(t, e);
}

// Motion events climb the same chain; an override that does not call this version ends the climb.
void Responder::motionBegan(const Event& event) {
  if (Responder* next = nextResponder()) next->motionBegan(event);
}

void Responder::motionEnded(const Event& event) {
  if (Responder* next = nextResponder()) next->motionEnded(event);
}

}  // namespace ui
