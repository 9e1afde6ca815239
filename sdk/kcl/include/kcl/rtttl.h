// Ring tones in RTTTL text: "name:d=4,o=6,b=63:8c,p,4e#5." - a name, default
// duration, octave and beats per minute, then comma-separated notes. The
// parser reads the header and the notes; the player times one note; the
// threaded player plays a whole melody, once or in a loop, on a thread of its
// own until it is stopped. This platform has no tone output: notes and pauses
// only take their time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kcl/sys/sync.h"
#include "kcl/sys/thread.h"

namespace kcl::rtttl {

struct note {
  char letter = 'p';  // lower case: a-g, h or p (pause)
  int duration = -1;  // -1: the melody's default
  int octave = -1;    // -1: the melody's default
  bool sharp = false;
  bool dotted = false;
};

// Errors raise kcl::exception (with the log banner, category "KCL", log name
// "RTTTL"), e.g. "rtttl::parser - bpm value is out of range".
class parser {
 public:
  // Parses the header of `melody`; defaults d=4, o=6, b=63 until the
  // melody's own.
  explicit parser(std::string_view melody);

  const std::string& name() const { return name_; }
  int d() const { return d_; }
  int o() const { return o_; }
  int b() const { return b_; }
  // Where the notes begin in the melody text.
  size_t notes_begin() const { return notes_begin_; }

  // One note item (already trimmed), e.g. "8c#5.".
  static note parse_note(std::string_view item);
  // The next item from `pos` up to a delimiter, trimmed of blanks, tabs, CR
  // and LF; `pos` moves past the delimiter (or to the end).
  static std::string_view next_item(std::string_view text, size_t& pos, char delimiter);

 private:
  void read_default(std::string_view entry);

  std::string name_;
  int d_ = 4;
  int o_ = 6;
  int b_ = 63;
  size_t notes_begin_ = 0;
};

// Waits up to `ms` for the stop event; true when it was signalled.
using wait_fn = std::function<bool(sys::event& stop, int ms)>;
// Receives each note about to be played: its pitch in Hz (0 for a pause)
// and its time; the sound output of a melody.
using note_sink = std::function<void(double hz, int ms)>;

class player {
 public:
  player(const parser& melody, sys::event& stop, wait_fn wait = {}, note_sink sink = {});
  // Refuses a sharp e, b/h or pause with a std::runtime_error. Waits the
  // note's time on the stop event; true when playing goes on (no stop came).
  bool play_note(const note& n);
  // 240000 / (b x duration) ms, 1.5 times that when dotted (truncated).
  static int duration_ms(const note& n, const parser& melody);
  // Equal temperament from a4 = 440 Hz; 0 for a pause. The octave is the
  // note's own or the melody's default; b and h are the same pitch.
  static double frequency_hz(const note& n, const parser& melody);

 private:
  const parser& melody_;
  sys::event& stop_;
  wait_fn wait_;
  note_sink sink_;
};

class threaded_player {
 public:
  // Stores the melody and parses its header (errors reach the caller as
  // kcl::exception; no player is made). `wait` replaces the real wait on the
  // stop event (tests count the requested times instead of spending them).
  // `sink` hears every note before its time is waited.
  threaded_player(std::string melody, bool loop, wait_fn wait = {}, note_sink sink = {});
  // Stops the player and joins its thread.
  ~threaded_player();
  threaded_player(const threaded_player&) = delete;
  threaded_player& operator=(const threaded_player&) = delete;

  // Starts the thread that runs play().
  void start();
  // The play loop: every note in order, again from the first while looping
  // and not stopped. A note error, a refused sharp or a stop ends it; so
  // does a melody without notes.
  void play();
  // Any thread: ends the current wait at once and the loop after it.
  void stop();
  bool stopped() const { return stopped_.load(); }
  const parser& header() const { return parser_; }

 private:
  std::string melody_;
  bool loop_;
  parser parser_;
  sys::event stop_event_{false, ""};
  std::atomic<bool> stopped_{false};
  wait_fn wait_;
  note_sink sink_;
  std::unique_ptr<sys::thread_functor> thread_;
};

}  // namespace kcl::rtttl
