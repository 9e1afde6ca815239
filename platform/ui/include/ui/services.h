// The system-service stand-ins in one place, and putting them back to their
// defaults between tests.
#pragma once

#include "ui/media_services.h"
#include "ui/system_services.h"
#include "ui/web_view.h"

namespace ui::services {

// Fresh recording fakes, default session volume, proximity off.
void resetForTesting();

}  // namespace ui::services
