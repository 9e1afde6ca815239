// The demo's answering person (DEMO_AUTO_ANSWER=1): two seconds after an
// incoming call starts ringing, Accept on the call screen is pressed as a
// person would, if the call still rings then. Main thread.
#pragma once

#include <memory>

#include "fnd/notification.h"
#include "launch.h"

namespace messenger {

class AutoAnswer {
 public:
  static constexpr fnd::Ms kDelay{2000};
  explicit AutoAnswer(const Launch& launch);

 private:
  void answer();

  const Launch& launch_;
  fnd::ObserverHandle started_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace messenger
