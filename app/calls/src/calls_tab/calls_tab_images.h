// The Calls tab's pictures: the resource image of a name, or, when the
// resources lack it, the same picture drawn here. Main thread.
#pragma once

#include <string_view>

#include "ui/image.h"

namespace calls {

// "toolbar_call.png", "calls-default.png", "logo-k!messenger.png",
// "bgd-dialpad-24x656.png", "button-phonebook-normal.png",
// "button-phonebook-press.png", and the dialpad's button faces
// "button-dialpad-call.png", "button-dialpad-gray.png", and the Recents
// rows' phone call mark "icn_list_phone.png".
ui::Image callsTabImage(std::string_view name);

}  // namespace calls
