// RTTTL header and note parsing, note timing and the play loop.
#include "kcl/rtttl.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "kcl/exception.h"
#include "kcl/log.h"

namespace kcl::rtttl {
namespace {

// Plays RTTTL melodies of the form name:defaults:notes. The parser reads the name and the defaults
// when it is built and only records where the notes begin. The thread of threaded_player then cuts
// out and parses one note at a time and hands it to a player, which calls the tone sink and waits
// out the note's length. That wait is given the stop event, so a melody need not reach its end.
// Bad defaults therefore fail at construction, while a bad note ends playback with a log line.
#define RTTTL_RAISE(text) KCL_RAISE("KCL", "RTTTL", "%s", text)

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads leading decimal digits from `s` at `pos`; none: false.
bool read_number(std::string_view s, size_t& pos, int& value) {
  size_t start = pos;
  long v = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    // Further digits are consumed but not added once v has six digits, so v cannot overflow:
    // "1234567" gives 123456, which every caller's range check still refuses.
    if (v < 100000) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  value = static_cast<int>(v);
  return pos > start;
}

}  // namespace

// Callers loop while pos is below the text size. A delimiter at the very end moves pos to the
// size, so "c,d," gives two items, but "c,,d" gives an empty middle one, which parse_note refuses.
std::string_view parser::next_item(std::string_view text, size_t& pos, char delimiter) {
  if (pos >= text.size()) {
    pos = text.size();
    return {};
  }
  size_t end = text.find(delimiter, pos);
  std::string_view item = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  return trim(item);
}

parser::parser(std::string_view melody) {
  size_t pos = 0;
  name_ = std::string(next_item(melody, pos, ':'));
  // Defaults exist only if a second colon follows: "x:d=8:c" has them, "x:c" does not. With no
  // colon at all the whole text is the name and there are no notes.
  if (melody.find(':', pos) == std::string_view::npos) {
    notes_begin_ = pos;  // no defaults section
    return;
  }
  std::string_view defaults = next_item(melody, pos, ':');
  notes_begin_ = pos;
  for (size_t at = 0; at < defaults.size();) read_default(next_item(defaults, at, ','));
}

void parser::read_default(std::string_view entry) {
  if (entry.size() <= 2) RTTTL_RAISE("rtttl::parser - invalid default value format");
  size_t eq = entry.find('=');
  // A missing '=' counts as the entry size, at least 3 here, so one test refuses both "abc" and a
  // key longer than one character.
  if ((eq == std::string_view::npos ? entry.size() : eq) != 1) RTTTL_RAISE("rtttl::parser - invalid default value type");
  std::string_view text = entry.substr(eq + 1);
  size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  int value = 0;
  if (!read_number(text, at, value)) RTTTL_RAISE("rtttl::parser - invalid default value");
  switch (entry[0]) {
    case 'd':
      // Zero must not pass, since duration_ms divides by this value. Lengths that are not powers
      // of two are accepted.
      if (value < 1 || value > 32) RTTTL_RAISE("rtttl::parser - duration value is out of range");
      d_ = value;
      break;
    case 'o':
      if (value < 4 || value > 8) RTTTL_RAISE("rtttl::parser - octave value is out of range");
      o_ = value;
      break;
    case 'b':
      if (value < 25 || value > 900) RTTTL_RAISE("rtttl::parser - bpm value is out of range");
      b_ = value;
      break;
    default:
      RTTTL_RAISE("rtttl::parser - unknown default value type");
  }
}

// The order is fixed: length, letter, '#', octave, dot. "8C#6." gives length 8, letter c, sharp,
// octave 6, dotted. Parts left out keep the initial values of note, and the player then falls back
// to the melody's defaults.
note parser::parse_note(std::string_view item) {
  note n;
  size_t pos = 0;
  int value = 0;
  if (read_number(item, pos, value)) {
    if (value < 1 || value > 32) RTTTL_RAISE("rtttl::parser - duration value is out of range");
    n.duration = value;
  }
  if (pos >= item.size()) RTTTL_RAISE("rtttl::parse_note: invalid note format 1");
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(item[pos++])));
  if (!((letter >= 'a' && letter <= 'h') || letter == 'p')) {
    RTTTL_RAISE("rtttl::parse_note: only a-g,h and p are valid notes");
  }
  n.letter = letter;
  if (pos < item.size() && item[pos] == '#') {
    n.sharp = true;
    ++pos;
  }
  if (read_number(item, pos, value)) {
    if (value < 4 || value > 8) RTTTL_RAISE("rtttl::parser - octave value is out of range");
    n.octave = value;
  }
  if (pos < item.size()) {
    if (item[pos] != '.') RTTTL_RAISE("rtttl::parse_note: invalide note format 2");
    n.dotted = true;  // anything after the '.' is ignored
  }
  return n;
}

player::player(const parser& melody, sys::event& stop, wait_fn wait, note_sink sink)
    : melody_(melody), stop_(stop), wait_(std::move(wait)), sink_(std::move(sink)) {}

// Equal temperament counted from a4 = 440 Hz. For c#4 the semitone is 1, so the exponent is (1 -
// 9) / 12 and the result about 277.2 Hz; octave 5 doubles it. A pause gives 0.
double player::frequency_hz(const note& n, const parser& melody) {
  int semitone = 0;
  switch (n.letter) {
    case 'c': semitone = 0; break;
    case 'd': semitone = 2; break;
    case 'e': semitone = 4; break;
    case 'f': semitone = 5; break;
    case 'g': semitone = 7; break;
    case 'a': semitone = 9; break;
    case 'b':
    case 'h': semitone = 11; break;
    default: return 0.0;
  }
  if (n.sharp) ++semitone;
  const int octave = n.octave >= 0 ? n.octave : melody.o();
  return 440.0 * std::pow(2.0, (semitone - 9) / 12.0 + (octave - 4));
}

// A whole note is four beats, or 240000 / bpm ms. At 120 bpm a quarter lasts 240000 / 480 = 500
// ms, and the dot makes it half as long again, 750 ms.
int player::duration_ms(const note& n, const parser& melody) {
  int duration = n.duration > 0 ? n.duration : melody.d();
  int beats = melody.b() * duration;
  return (n.dotted ? 360000 : 240000) / beats;
}

// Returns false when the stop event ended the wait. The parser lets "e#", "b#" and "p#" through;
// they are refused here, and the exception ends the melody in play().
bool player::play_note(const note& n) {
  switch (n.letter) {
    case 'e':
      if (n.sharp) throw std::runtime_error("rtttl::player::play_note- pitch 'E' cannot have '#'");
      break;
    case 'b':
    case 'h':
      if (n.sharp) throw std::runtime_error("rtttl::player::play_note- pitch 'B' cannot have '#'");
      break;
    case 'p':
      if (n.sharp) throw std::runtime_error("rtttl::player::play_note- pause 'P' cannot have '#'");
      break;
    case 'c':
    case 'd':
    case 'f':
    case 'g':
    case 'a':
      break;
    default:
      throw std::runtime_error("rtttl::player::play_note- unknown note");
  }
  // A tone takes its time like a pause: with no tone output it would
  // otherwise take none, and a looping melody of tones would spin a core.
  int ms = duration_ms(n, melody_);
  // Pauses reach the sink too, with a frequency of 0.
  if (sink_) sink_(frequency_hz(n, melody_), ms);
  // A custom wait must keep the meaning of event::wait: true for stopped, false when the time ran
  // out.
  bool stopped = wait_ ? wait_(stop_, ms) : stop_.wait(ms);
  return !stopped;
}

// parser_ reads the member melody_, as the argument has been moved from, so melody_ must be
// declared before it.
threaded_player::threaded_player(std::string melody, bool loop, wait_fn wait, note_sink sink)
    : melody_(std::move(melody)), loop_(loop), parser_(melody_), wait_(std::move(wait)), sink_(std::move(sink)) {}

threaded_player::~threaded_player() {
  // Without the stop first, the join would wait for the rest of the melody, or forever when it
  // loops.
  stop();
  thread_.reset();  // joins
}

void threaded_player::start() {
  // The thread object stays after the melody ends, so a second call does not play it again.
  if (!thread_) thread_ = std::make_unique<sys::thread_functor>([this] { play(); });
}

void threaded_player::stop() {
  // The event ends the wait in progress; the flag keeps a looping melody from beginning another
  // pass.
  stopped_.store(true);
  stop_event_.set();
}

void threaded_player::play() {
  player p(parser_, stop_event_, wait_, sink_);
  std::string_view text = melody_;
  try {
    do {
      bool any = false;
      for (size_t pos = parser_.notes_begin(); pos < text.size();) {
        note n = parser::parse_note(parser::next_item(text, pos, ','));
        any = true;
        if (!p.play_note(n)) return;
      }
      if (!any) return;  // nothing to play: looping would only spin
    } while (loop_ && !stopped_.load());
  } catch (const std::exception& e) {
    kcl_log_error("KCL", "RTTTL", "melody ended: %s", e.what());
  }
}

}  // namespace kcl::rtttl
