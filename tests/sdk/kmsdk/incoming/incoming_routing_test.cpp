// The incoming machine's routing against the design's matrix: what each
// set-up and ending state does with every event id, and the in-call
// family as this machine instantiates it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "incall_matrix.h"
#include "incoming/incoming_states.h"
#include "routing.h"

namespace {

namespace f = kmsdk::in::fsm;

// Cells: a state name is a transition there, "H" a handler, "any" the
// catch-all, "-" neither (the engine's "unexpected event"). Columns: start,
// startup, alerting, wait_allocation_info, accepting, decline, hangup,
// play_disconnect, final.
struct in_row {
  // The numeric event id as the machine's log prints it: 1025 is the hang-up, 1035 the ringer
  // command.
  int id;
  // The index is the column number given to check_column. A row with fewer than nine texts would
  // still compile and leave null pointers at its end, so each row has to fill all nine.
  const char* cells[9];
};

// Repeats one cell for the first six columns, start to decline. A row such as SETUP6("H"), "H",
// "H", "any" thus fills 6 + 3 = 9 cells; rows whose first six states differ are written out in
// full.
#define SETUP6(x) x, x, x, x, x, x
// Built on the first call and kept for the program's life, so the returned reference stays valid
// for the nine checks. Row order has no effect, as check_column walks the whole table; two rows
// with the same id would both be compared, and one would fail if they disagreed.
const std::vector<in_row>& in_rows() {
  static const std::vector<in_row> rows = {
      // final completes a late registration instead of leaving its caller
      // waiting (the design gives "any").
      {0, {SETUP6("H"), "H", "H", "H"}},
      {1, {SETUP6("H"), "H", "H", "H"}},
      {2, {"-", "-", "-", "accepting", "-", "-", "any", "any", "any"}},
      {14, {SETUP6("final"), "final", "final", "any"}},
      {15, {SETUP6("H"), "H", "H", "any"}},
      {16, {SETUP6("H"), "H", "H", "any"}},
      {18, {SETUP6("-"), "any", "any", "any"}},
      {19, {SETUP6("-"), "any", "any", "any"}},
      {20, {SETUP6("-"), "any", "any", "any"}},
      {21, {SETUP6("-"), "any", "any", "any"}},
      {23, {SETUP6("-"), "any", "final", "any"}},
      {25, {SETUP6("H"), "H", "H", "any"}},
      {26, {SETUP6("-"), "any", "any", "any"}},
      {31, {SETUP6("-"), "any", "any", "any"}},
      {1002, {"startup", "-", "-", "-", "-", "-", "any", "any", "any"}},
      {1009, {SETUP6("-"), "any", "any", "any"}},
      {1010, {"-", "alerting", "-", "-", "-", "-", "any", "any", "any"}},
      {1011, {"-", "-", "wait_allocation_info", "-", "-", "-", "any", "any", "any"}},
      {1012, {"decline", "decline", "decline", "decline", "-", "-", "any", "any", "any"}},
      {1013, {SETUP6("H"), "H", "H", "any"}},
      {1015, {SETUP6("H"), "H", "H", "any"}},
      {1017, {"H", "H", "H", "-", "-", "-", "any", "any", "any"}},
      {1018, {SETUP6("H"), "H", "H", "any"}},
      {1019, {SETUP6("H"), "H", "H", "any"}},
      {1020, {SETUP6("-"), "any", "any", "any"}},
      {1021, {SETUP6("-"), "any", "any", "any"}},
      {1023, {SETUP6("-"), "any", "any", "any"}},
      {1024, {SETUP6("-"), "any", "any", "any"}},
      {1025, {"decline", "decline", "decline", "decline", "hangup", "-", "any", "any", "any"}},
      {1026, {SETUP6("-"), "any", "any", "any"}},
      {1027, {SETUP6("-"), "any", "any", "any"}},
      {1028, {SETUP6("-"), "any", "any", "any"}},
      {1029, {SETUP6("-"), "any", "any", "any"}},
      {1033, {SETUP6("final"), "final", "final", "H"}},
      {1034, {SETUP6("-"), "any", "any", "any"}},
      {1035, {"-", "-", "H", "-", "-", "-", "any", "any", "any"}},
      // final answers a statistics query with an empty text (the design
      // gives "any", whose caller would wait forever).
      {1036, {SETUP6("H"), "H", "H", "H"}},
      {1038, {SETUP6("-"), "any", "any", "any"}},
      {1039, {SETUP6("-"), "any", "any", "any"}},
      {1040, {SETUP6("H"), "H", "H", "any"}},
      {1043, {SETUP6("-"), "any", "any", "any"}},
      {1045, {SETUP6("H"), "H", "H", "H"}},
      {1046, {SETUP6("H"), "H", "H", "any"}},
      {2004, {SETUP6("H"), "H", "H", "any"}},
      {2007, {"-", "final", "final", "final", "-", "-", "any", "any", "any"}},
      {3003, {"-", "final", "final", "final", "play_disconnect", "final", "play_disconnect", "any", "any"}},
      {3004, {"-", "-", "-", "accepting", "-", "-", "any", "any", "any"}},
      {3005, {"-", "-", "-", "decline", "-", "-", "any", "any", "any"}},
      {3017, {SETUP6("-"), "any", "any", "any"}},
      {3018, {"-", "-", "-", "-", "connect_ack", "-", "any", "any", "any"}},
      {3019, {SETUP6("-"), "any", "any", "any"}},
      {3020, {SETUP6("-"), "any", "any", "any"}},
      {3021, {SETUP6("-"), "any", "any", "any"}},
      {3022, {SETUP6("-"), "any", "any", "any"}},
      {3023, {SETUP6("-"), "any", "any", "any"}},
      // The caller's message in the early dialog.
      {3024, {"-", "-", "H", "H", "H", "-", "any", "any", "any"}},
      {3025, {SETUP6("-"), "any", "any", "any"}},
      {3026, {SETUP6("-"), "any", "any", "any"}},
      {5003, {"-", "-", "H", "H", "H", "H", "any", "any", "any"}},
      {5004, {SETUP6("H"), "H", "H", "any"}},
      {5005, {SETUP6("H"), "H", "H", "any"}},
      {6002, {SETUP6("H"), "H", "H", "any"}},
      {6003, {SETUP6("H"), "H", "H", "any"}},
      {6004, {SETUP6("H"), "H", "H", "any"}},
      {6006, {SETUP6("H"), "H", "H", "any"}},
      {6008, {SETUP6("H"), "H", "H", "any"}},
      {6009, {"-", "-", "-", "H", "H", "-", "H", "any", "any"}},
      {6012, {SETUP6("-"), "any", "any", "any"}},
      {6013, {SETUP6("-"), "any", "any", "any"}},
  };
  return rows;
}
#undef SETUP6

// Compares one state with its column in both directions. The first loop asks route() about each id
// in the table, those with a "-" cell included, so a lost, added or redirected route fails: 1025
// must give hangup in accepting but decline in alerting. The second loop goes from the state's own
// routes back to the table.
template <class State>
void check_column(int column) {
  std::set<int> in_matrix;
  for (const auto& r : in_rows()) {
    in_matrix.insert(r.id);
    EXPECT_EQ(routing::route<State>(r.id), r.cells[column]) << State::name << " event " << r.id;
  }
  // Catches what the first loop can't: a route for an id that has no row at all. Routing a new
  // event in one of these states therefore means adding its row here too.
  for (int id : routing::routed_ids<State>())
    EXPECT_TRUE(in_matrix.count(id)) << State::name << " routes event " << id << " beyond the design";
}

TEST(IncomingRouting, SetUpAndEndingStatesFollowTheMatrix) {
  // Only the order of the cells ties a type to its number. A state inserted in the middle shifts
  // the numbers behind it and changes the width of the cells array, and of SETUP6 if it falls
  // among the first six.
  check_column<f::start>(0);
  check_column<f::startup>(1);
  check_column<f::alerting>(2);
  check_column<f::wait_allocation_info>(3);
  check_column<f::accepting>(4);
  check_column<f::decline>(5);
  check_column<f::hangup>(6);
  check_column<f::play_disconnect>(7);
  check_column<f::final>(8);
}

// The table stops at nine states; the in-call ones are handed to check_family from
// incall_matrix.h, with this machine's own f::call_states as the types to check.
TEST(IncomingRouting, TheInCallFamilyAsThisMachineHasIt) {
  incallmatrix::check_family<f::call_states>(true, "in");
}

}  // namespace
