// The audio media component reaches its devices through this manager: the
// forwarder answers the component's device calls with the audio device
// service's C functions.
#pragma once

namespace kmdm {

// Makes the forwarder the audio media component's default device list
// (a list a test installs still goes first). Idempotent.
void install_audio_forwarder();

}  // namespace kmdm
