#include "calls/call_screen_common.h"

#include <cmath>

#include "calls/vl_media_call_view_controller.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ui/application.h"
#include "ui/system_services.h"

namespace calls {

void presentIncomingCallNotification(const std::string& name, const std::string& what) {
  ui::LocalNotification note;
  note.userInfo = fnd::Dict{{"IncomingCall", name}};
  note.alertAction = fnd::localized("Accept");
  note.alertBody = name + " " + what;
  note.hasAction = true;
  note.soundName = kLocalNotificationRingSound;
  ui::Application::shared().presentLocalNotificationNow(note);
}

CallTimeTicker::~CallTimeTicker() {
  if (timer_) timer_->invalidate();
}

void CallTimeTicker::start(Show show) {
  if (timer_) return;
  show_ = std::move(show);
  start_ = fnd::Clock::secondsSince1970();
  update();
  // The ticker owns the timer and invalidates it when it goes, so the
  // callback never outlives it.
  timer_ = fnd::Timer::schedule(fnd::RunLoop::main(), fnd::Ms(1000), fnd::Ms(1000),
                                [this](fnd::Timer&) { update(); });
}

void CallTimeTicker::stop() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  start_ = 0;
}

void CallTimeTicker::update() {
  // The small margin keeps a whole second that arrives a hair early from
  // showing as the one before; callTimeText shows a negative time as 0:00.
  const double elapsed = fnd::Clock::secondsSince1970() - start_;
  if (show_) show_(callTimeText(static_cast<long long>(std::floor(elapsed + 1e-6))));
}

}  // namespace calls
