// The audio line's mute and volume controls used by a call's audio
// commands.
#include "kmsdk/audio_pins.h"
#include "kmsdk/audio_stream.h"
#include "rmc_audio/rmc_audio.h"

namespace kmsdk {

bool audio_stream::set_render_mute(bool mute) {
  // Without a pin the wish is only stored, and start_render applies it later; a refused change
  // leaves the stored state alone.
  if (render_ && channel_ && !rmc_audio_pin_set_mute(channel_->handle(), render_->pin(), mute)) return false;
  render_muted = mute;
  return true;
}

bool audio_stream::set_capture_mute(bool mute) {
  // Also clears the device's own mute, which the pin's mute does not touch.
  if (!mute) unmute_capture();
  if (capture_ && channel_ && !rmc_audio_pin_set_mute(channel_->handle(), capture_->pin(), mute)) return false;
  capture_muted = mute;
  return true;
}

bool audio_stream::set_render_volume(int volume) {
  // Volume, unlike mute, is not remembered: it needs a live pin.
  if (!render_ || !channel_) return false;
  return rmc_audio_pin_set_volume(channel_->handle(), render_->pin(), volume);
}

bool audio_stream::get_render_volume(int& volume) const {
  // `volume` is left untouched here.
  if (!render_ || !channel_) return false;
  return rmc_audio_pin_get_volume(channel_->handle(), render_->pin(), &volume);
}

}  // namespace kmsdk
