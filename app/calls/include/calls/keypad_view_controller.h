// The twelve-key telephone keypad: reports each key to its delegate, a key
// held for a second as a long press, and, while playTones is on, sounds the
// key's dual tone on the device while the key is down. Under the dialpad's
// number field, on the phone's call screen and on the tablet's call screen.
// Main thread; made with std::make_shared.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "calls/keypad_tones.h"
#include "fnd/run_loop.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/view_controller.h"

namespace calls {

// Key numbers are the button tags less 1000: 1-9, 10 the star, 11 the 0, 12 the pound.
inline constexpr int kKeypadFirstTag = 1001;
inline constexpr int kKeypadKeyCount = 12;

// The character a key number stands for ("1"-"9", "*", "0", "#"); empty for other numbers.
std::string keypadCharacterForKey(int key);

class VLKeypadViewControllerDelegate {
 public:
  virtual ~VLKeypadViewControllerDelegate() = default;
  virtual void keyPressed(int key) = 0;
  // Optional: a key held for a second.
  virtual void keyPressLong(int /*key*/) {}
};

class VLKeypadViewController : public ui::ViewController {
 public:
  // Plain: no delegate and no tones (the phone's call screen).
  VLKeypadViewController();
  // With a delegate (not owned), tones on, 320 x 244 points in a popover.
  explicit VLKeypadViewController(std::weak_ptr<VLKeypadViewControllerDelegate> delegate);
  ~VLKeypadViewController() override;

  std::shared_ptr<VLKeypadViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VLKeypadViewControllerDelegate> d) { delegate_ = std::move(d); }
  bool playTones() const { return playTones_; }
  void setPlayTones(bool on) { playTones_ = on; }
  // Made 0.3 s after the view loads; null before and after the view unloads.
  const std::shared_ptr<VLTonePlayer>& tonePlayer() const { return tonePlayer_; }
  void setTonePlayer(std::shared_ptr<VLTonePlayer> p) { tonePlayer_ = std::move(p); }
  // The button of a key number (1-12), null when not loaded.
  std::shared_ptr<ui::Button> toneButton(int key) const;
  // The letters label of keys 2-9, null otherwise.
  std::shared_ptr<ui::Label> toneButtonLabel(int key) const;

  // Makes the tone player and gives it the twelve pairs.
  void setupTonePlayer();
  // A key's touch: down, up or cancelled, and moved.
  void toneButtonForEvent(ui::Control& sender, const ui::Event* event);
  void handleLongTap(int key);

 protected:
  // The keypad's layout: four rows of three buttons tagged 1001-1012.
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void cancelLongTap(int key);
  std::weak_ptr<VLKeypadViewControllerDelegate> delegate_;
  std::shared_ptr<VLTonePlayer> tonePlayer_;
  std::array<std::shared_ptr<ui::Button>, kKeypadKeyCount> buttons_;
  std::array<std::shared_ptr<ui::Label>, kKeypadKeyCount> letterLabels_;
  bool playTones_ = false;
  std::map<int, std::shared_ptr<fnd::Timer>> pendingLongTaps_;
  std::shared_ptr<fnd::Timer> setupTimer_;
};

}  // namespace calls
