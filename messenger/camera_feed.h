// The picker's camera in the program: the video engine's camera, the
// device's front one, as the camera screen's moving picture.
#pragma once

namespace messenger {

// Installs the feed the picker's camera screen starts while it shows: a
// video engine of its own, capturing from the device profile's front camera
// (the engine's first camera without one) and drawing into a picture handed
// to the main loop, at most one waiting there at a time.
void installPickerCamera();

}  // namespace messenger
