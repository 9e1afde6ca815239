// The call screens' pictures and the incoming-call notification's sound,
// made by code. The pictures are checked in under the resource folder's
// images/ (the screens load them by name, as every other picture); the
// tests compare each file with its drawing and write them afresh on request.
// Main thread (the drawings use the shared text and image machinery).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/image.h"

namespace calls {

struct DrawnImage {
  std::string name;  // the file name under images/, "button_red_default.png" ...
  std::function<ui::Image()> draw;
};

// The phone and tablet call screens' and the swipe menu's pictures: the red,
// green and grey button backgrounds (stretched with a left cap of 12), the
// white control glyphs, the call-kind icons, the menu's pattern and the
// tablet's selected-control frame.
const std::vector<DrawnImage>& drawnCallImages();

// The sound an incoming call's local notification plays.
inline constexpr const char* kLocalNotificationRingSound = "local_notif_ring.wav";
// Its bytes: a RIFF WAV, 8 kHz mono 16-bit, two rings of a 440 + 480 Hz pair
// (0.4 s on, 0.2 s off, twice, then 1.0 s silence).
std::vector<uint8_t> localNotificationRingWav();

}  // namespace calls
