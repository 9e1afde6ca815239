// RTTTL ring tones: header and note parsing, their errors, and note timing
// counted through the player's wait instead of spent.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "fnd/run_loop.h"
#include "kcl/exception.h"
#include "kcl/rtttl.h"
#include "support/log_capture.h"

namespace {

using kcl::rtttl::note;
using kcl::rtttl::parser;
using kcl::rtttl::threaded_player;

// Gives the message of what f throws, or an empty string when it returns normally, so a row that
// wrongly succeeds shows up as a mismatch with its expected text.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Records the time each note asks for; answers "stopped" from the n-th wait on.
struct Pacer {
  // The default limit is out of reach, so a pacer made without one lets the melody run to its own
  // end.
  explicit Pacer(size_t limit = SIZE_MAX) : stop_after(limit) {}
  kcl::rtttl::wait_fn fn() {
    // Captures this, so the pacer must outlive the player that holds the function.
    return [this](kcl::sys::event&, int ms) {
      std::lock_guard lock(mutex);
      waits.push_back(ms);
      // The wait is recorded before the comparison, so the stopping wait counts too: with a limit
      // of 9, the ninth call is stored and answers true.
      return waits.size() >= stop_after;
    };
  }
  std::vector<int> recorded() {
    std::lock_guard lock(mutex);
    return waits;
  }
  size_t stop_after;
  std::mutex mutex;
  std::vector<int> waits;
};

TEST(Rtttl, HeaderDefaultsAndOverrides) {
  parser plain("x:p");
  EXPECT_EQ(plain.name(), "x");
  EXPECT_EQ(plain.d(), 4);
  EXPECT_EQ(plain.o(), 6);
  EXPECT_EQ(plain.b(), 63);
  // Spaces and line breaks around the name and the entries are dropped.
  parser full(" tune \r\n: d=8, o=5 ,b=120,d=16: p,p");
  EXPECT_EQ(full.name(), "tune");
  EXPECT_EQ(full.d(), 16);  // a later entry overrides
  EXPECT_EQ(full.o(), 5);
  EXPECT_EQ(full.b(), 120);
  // The offset counts in the text as passed in, before trimming, and the blank after the second
  // colon still belongs to the notes.
  EXPECT_EQ(std::string_view(" tune \r\n: d=8, o=5 ,b=120,d=16: p,p").substr(full.notes_begin()), " p,p");
}

TEST(Rtttl, HeaderErrors) {
  kcltest::LogCapture log;
  struct Row {
    const char* melody;
    const char* error;
  };
  const Row rows[] = {
      {"x:b=20:p", "rtttl::parser - bpm value is out of range"},
      {"x:b=901:p", "rtttl::parser - bpm value is out of range"},
      {"x:q=4:p", "rtttl::parser - unknown default value type"},
      {"x:d=:p", "rtttl::parser - invalid default value format"},
      {"x:dd=4:p", "rtttl::parser - invalid default value type"},
      {"x:d=a:p", "rtttl::parser - invalid default value"},
      {"x:d=33:p", "rtttl::parser - duration value is out of range"},
      {"x:o=3:p", "rtttl::parser - octave value is out of range"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.melody);
    // Header errors come out of the constructor, before anything is played.
    EXPECT_EQ(error_of([&] { threaded_player p(r.melody, false); }), r.error);
  }
  // One banner for each row above; adding a row changes this number.
  EXPECT_EQ(log.count("~~~~~~~**####**####**####****####~~~~~~ exception: "), 8);
  EXPECT_TRUE(log.contains("[E] [KCL -  - RTTTL] "));
}

TEST(Rtttl, Notes) {
  struct Row {
    const char* item;
    char letter;
    int duration, octave;
    bool sharp, dotted;
  };
  // A duration or octave of -1 means the item gave none. Letters come out in lower case, h stays h
  // at this stage, and text after the dot is ignored, as in 2g#8.x.
  const Row rows[] = {{"4C", 'c', 4, -1, false, false},  {"32p.", 'p', 32, -1, false, true},
                      {"8f#5", 'f', 8, 5, true, false},  {"h", 'h', -1, -1, false, false},
                      {"2g#8.x", 'g', 2, 8, true, true}, {"e#", 'e', -1, -1, true, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.item);
    note n = parser::parse_note(r.item);
    EXPECT_EQ(n.letter, r.letter);
    EXPECT_EQ(n.duration, r.duration);
    EXPECT_EQ(n.octave, r.octave);
    EXPECT_EQ(n.sharp, r.sharp);
    EXPECT_EQ(n.dotted, r.dotted);
  }
  kcltest::LogCapture log;
  // Format 1 means no letter was found, as in a bare 8; format 2 means text was left over after
  // the octave, as in c5x.
  const std::pair<const char*, const char*> errors[] = {
      {"", "rtttl::parse_note: invalid note format 1"},
      {"8", "rtttl::parse_note: invalid note format 1"},
      {"8x", "rtttl::parse_note: only a-g,h and p are valid notes"},
      {"0c", "rtttl::parser - duration value is out of range"},
      {"c9", "rtttl::parser - octave value is out of range"},
      {"c5x", "rtttl::parse_note: invalide note format 2"},
  };
  for (const auto& [note, error] : errors) {
    const char* item = note;  // clang 14 does not capture structured bindings
    SCOPED_TRACE(item);
    EXPECT_EQ(error_of([&] { parser::parse_note(item); }), error);
  }
}

TEST(Rtttl, NoteTimes) {
  parser defaults("x:p");
  // A quarter at 63 bpm lasts 60000 / 63 = 952.38 ms, and the fraction is dropped.
  EXPECT_EQ(kcl::rtttl::player::duration_ms(note{}, defaults), 952);
  parser fast("x:d=8,o=5,b=120:p,p");
  EXPECT_EQ(kcl::rtttl::player::duration_ms(note{}, fast), 250);
  // At 120 bpm a quarter is 500 ms and a 32nd 62.5 ms; the dot adds half, 93.75 ms, cut to 93.
  EXPECT_EQ(kcl::rtttl::player::duration_ms(note{.letter = 'p', .duration = 32, .dotted = true}, fast), 93);
}

TEST(Rtttl, PlaysEveryNoteInOrderWithItsTime) {
  Pacer pacer;
  threaded_player p("x:d=8,o=5,b=120:p,p,4c,16e.", false, pacer.fn());
  p.play();
  // The plain pauses take the default eighth, 250 ms; 4c overrides it with 500 ms; 16e. is 125 ms
  // and a half more, 187.5, cut to 187.
  EXPECT_EQ(pacer.recorded(), (std::vector<int>{250, 250, 500, 187}));
}

TEST(Rtttl, RefusedSharpsAndNoteErrorsEndTheMelody) {
  kcltest::LogCapture log;
  const std::pair<const char*, const char*> rows[] = {
      {"x::c,4e#,d", "rtttl::player::play_note- pitch 'E' cannot have '#'"},
      {"x::c,b#,d", "rtttl::player::play_note- pitch 'B' cannot have '#'"},
      {"x::c,h#,d", "rtttl::player::play_note- pitch 'B' cannot have '#'"},
      {"x::c,p#,d", "rtttl::player::play_note- pause 'P' cannot have '#'"},
      {"x::c,q,d", "rtttl::parse_note: only a-g,h and p are valid notes"},
  };
  for (const auto& [melody, error] : rows) {
    SCOPED_TRACE(melody);
    Pacer pacer;
    // Bad notes do not fail the constructor: they are found when their turn comes, after the first
    // c has sounded. Looping is on to show that an error ends the repeats as well.
    threaded_player p(melody, true, pacer.fn());
    p.play();
    EXPECT_EQ(pacer.recorded().size(), 1u);  // only the first note played, no loop
    EXPECT_TRUE(log.contains(std::string("melody ended: ") + error));
  }
}

// A looping melody without pauses takes the time of its notes instead of
// spinning; a melody without notes ends instead of looping.
TEST(Rtttl, LoopingTonesTakeTimeAndEmptyMelodiesEnd) {
  // Three notes times three rounds. Without a limit play() would not return, since the melody
  // loops.
  Pacer pacer(9);
  threaded_player tones("x:d=4,o=5,b=120:c,d,e", true, pacer.fn());
  tones.play();  // stopped by the ninth wait: three rounds
  auto waits = pacer.recorded();
  ASSERT_EQ(waits.size(), 9u);
  for (int ms : waits) EXPECT_EQ(ms, 500);

  // No notes after the header, no colon at all, and only blanks where the notes belong.
  for (const char* melody : {"x:d=4:", "x", "x:b=100:  "}) {
    SCOPED_TRACE(melody);
    Pacer none;
    threaded_player empty(melody, true, none.fn());
    empty.play();
    EXPECT_TRUE(none.recorded().empty());
  }
}

TEST(Rtttl, StopEndsALongPauseOnItsThread) {
  // Atomic because the wait function runs on the player's thread while this one reads them.
  std::atomic<int> waits{0};
  std::atomic<bool> stopped_in_wait{false};
  auto player = std::make_unique<threaded_player>(
      "x:d=1,b=25:p,p,p", true, [&](kcl::sys::event& stop, int ms) {
        ++waits;
        bool stopped = stop.wait(ms);  // 9600 ms unless stopped
        stopped_in_wait = stopped;
        return stopped;
      });
  player->start();
  // Stopping before the first pause has begun would prove nothing about interrupting a wait.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return waits.load() == 1; }, fnd::Ms(10000)));
  player->stop();
  player.reset();  // joins: the pause ended at the stop
  EXPECT_TRUE(stopped_in_wait.load());
  // Two pauses and the loop were still to come, so a count of 1 shows that a stopped wait ends the
  // whole melody.
  EXPECT_EQ(waits.load(), 1);
}

// The note sink hears each note's pitch and time before it is waited: a4 is
// 440 Hz, an octave doubles, a sharp is a semitone, b and h are one pitch,
// a pause is 0 Hz.
TEST(RtttlPlayer, TheNoteSinkHearsPitchAndTime) {
  std::vector<std::pair<double, int>> heard;
  threaded_player player(
      "x:d=4,o=5,b=60:a4,a5,8a#4,b4,h4,p,c", false, [](kcl::sys::event&, int) { return false; },
      [&heard](double hz, int ms) { heard.emplace_back(hz, ms); });
  player.play();
  ASSERT_EQ(heard.size(), 7u);
  // Each semitone multiplies by the twelfth root of 2: a#4 is one above a4, b4 two. The last c has
  // no octave of its own and takes o=5, three semitones above a4, hence 523.25.
  const double expected[] = {440.0, 880.0, 466.16, 493.88, 493.88, 0.0, 523.25};
  for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i].first, expected[i], 0.01) << i;
  // A quarter at 60 bpm is one second, and 8a#4 is half of that.
  EXPECT_EQ(heard[0].second, 1000);
  EXPECT_EQ(heard[2].second, 500);
}

}  // namespace
