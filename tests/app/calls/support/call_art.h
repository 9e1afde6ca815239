// The drawings of the call screens' checked-in pictures and the
// incoming-call notification's ring. The screens load the files under the
// resource folder by name; the images test compares each file with what is
// made here and writes them afresh on request.
// Main thread (the drawings use the shared text and image machinery).
#pragma once

#include <cstdint>
#include <vector>

#include "drawn_resources.h"

namespace calls::testing {

// The phone and tablet call screens' and the swipe menu's pictures: the red,
// green and grey button backgrounds (stretched with a left cap of 12), the
// white control glyphs, the call-kind icons, the menu's pattern and the
// tablet's selected-control frame.
const std::vector<ui::testing::DrawnResource>& callArt();

// The ring's bytes: a RIFF WAV, 8 kHz mono 16-bit, two rings of a 440 + 480 Hz
// pair (0.4 s on, 0.2 s off, twice, then 1.0 s silence).
std::vector<uint8_t> localNotificationRingWav();

}  // namespace calls::testing
