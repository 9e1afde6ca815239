// Availability icon names and images.
#include "widgets/availability_icons.h"

namespace widgets {

// Values 4 and 7 share the SMS icon. Anything outside 1 to 7 falls to the unknown icon, so the
// returned name is never empty.
std::string iconNameForAvailability(int availability) {
  switch (availability) {
    case 1: return "availability_indicator_available.png";
    case 2: return "availability_indicator_idle.png";
    case 3: return "availability_indicator_busy.png";
    case 4:
    case 7: return "availability_indicator_sms.png";
    case 5: return "availability_indicator_offline.png";
    case 6: return "availability_indicator_invisible.png";
    default: return "availability_indicator_unknown.png";
  }
}

// This table merges more states than the one above: 1 and 2 both give the available icon, and 4, 5
// and 7 all give offline. The fallbacks differ as well, so the two are not interchangeable: 0
// gives the unknown icon there and the SMS icon here.
std::string iconNameForAvailabilityForSelf(int availability) {
  switch (availability) {
    case 1:
    case 2: return "availability_indicator_available_me.png";
    case 3: return "availability_indicator_busy_me.png";
    case 4:
    case 7:
    case 5: return "availability_indicator_offline_me.png";
    case 6: return "availability_indicator_invisible_me.png";
    default: return "availability_indicator_sms.png";
  }
}

ui::Image iconForAvailability(int availability) { return ui::Image::named(iconNameForAvailability(availability)); }

ui::Image iconForAvailabilityForSelf(int availability) {
  return ui::Image::named(iconNameForAvailabilityForSelf(availability));
}

}  // namespace widgets
