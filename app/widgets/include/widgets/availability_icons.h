// Availability icons by availability number (1 available, 2 idle, 3 busy,
// 4 SMS, 5 offline, 6 invisible, 7 as 4), for others and for the user.
#pragma once

#include <string>

#include "ui/image.h"

namespace widgets {

// The resource name of the icon shown for another person.
std::string iconNameForAvailability(int availability);
// The resource name of the icon shown for the user's own availability.
std::string iconNameForAvailabilityForSelf(int availability);
// The named images (null when the resource is missing). Main thread or any.
ui::Image iconForAvailability(int availability);
ui::Image iconForAvailabilityForSelf(int availability);

}  // namespace widgets
