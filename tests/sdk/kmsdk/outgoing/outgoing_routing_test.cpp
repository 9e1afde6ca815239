// The outgoing machine's routing against the design's tables: its set-up
// and ending states here, its in-call states through the family's matrix.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "incall_matrix.h"
#include "kmsdk/outgoing_states.h"
#include "routing.h"

namespace {

namespace f = kmsdk::out::fsm;

// Cells per state: start, startup, verify_login, wait_for_allocation_info,
// initiate_session, wait_for_challenge_reply, progress, local_ringback,
// hangup, play_disconnect, final. A state name is a transition, "H" a
// handler, "any" the catch-all of the three ending states, "-" neither.
struct row {
  int id;
  std::vector<std::string> cells;
};

using cells = std::vector<std::string>;
const cells kEnding = {"any", "any", "any"};

row setup(int id, cells first8, cells ending = kEnding) {
  first8.insert(first8.end(), ending.begin(), ending.end());
  return {id, first8};
}
cells same8(const std::string& c) { return cells(8, c); }

std::vector<row> outgoing_rows() {
  const cells none = same8("-");
  const std::string pd = "play_disconnect", wfai = "wait_for_allocation_info", is = "initiate_session";
  return {
      setup(0, same8("H"), {"H", "H", "any"}),
      setup(1, same8("H"), {"H", "H", "H"}),
      setup(2, {"-", "-", wfai, "-", "-", "-", "-", "-"}),
      setup(5, {"-", "-", pd, "-", "-", "-", "-", "-"}),
      setup(14, none, {"final", "final", "any"}),
      setup(15, same8("H"), {"H", "H", "any"}),
      setup(16, same8("H"), {"H", "H", "any"}),
      setup(18, none),
      setup(19, none),
      setup(20, none),
      setup(21, none),
      setup(23, none, {"any", "final", "any"}),
      setup(25, same8("H"), {"H", "H", "any"}),
      setup(1002, {"startup", "-", "-", "-", "-", "-", "-", "-"}),
      setup(1005, {"-", "-", "-", "-", "-", is, "-", "-"}),
      setup(1008, {"-", "verify_login", "-", "-", "-", "-", "-", "-"}),
      setup(1009, none),
      setup(1013, same8("H"), {"H", "H", "any"}),
      setup(1018, same8("H"), {"H", "H", "any"}),
      setup(1019, same8("H"), {"H", "H", "any"}),
      setup(1023, none),
      setup(1024, none),
      setup(1025, {pd, pd, pd, pd, "hangup", "hangup", "hangup", "hangup"}),
      setup(1033, same8("final"), {"final", "final", "H"}),
      setup(1034, none),
      setup(1036, same8("H"), {"H", "H", "any"}),
      setup(1038, {"-", "-", "-", "-", "-", "-", "H", "-"}),
      setup(1039, none),
      setup(1040, same8("H"), {"H", "H", "any"}),
      setup(1043, none),
      setup(1045, same8("H"), {"H", "H", "H"}),
      setup(1046, same8("H"), {"H", "H", "any"}),
      setup(2004, {"H", "H", wfai, "H", "H", "H", "H", "H"}, {"H", "H", "any"}),
      setup(2007, {"-", pd, pd, pd, "-", "-", "-", "-"}),
      setup(2008, {"-", pd, pd, pd, "-", "-", "-", "-"}),
      setup(3003, {"-", "-", "-", "-", pd, pd, pd, pd}, {pd, "any", "any"}),
      setup(3004, {"-", "-", "-", is, "-", "-", "-", "-"}),
      setup(3005, {"-", "-", "-", pd, "-", "-", "-", "-"}),
      setup(3006, {"-", "-", "-", "-", "wait_for_challenge_reply", "-", "-", "-"}),
      setup(3007, {"-", "-", "-", "-", "local_ringback", "-", "local_ringback", "H"}),
      setup(3008, {"-", "-", "-", "-", "progress", "-", "H", "progress"}),
      setup(3009, {"-", "-", "-", "-", "H", "-", "-", "-"}),
      setup(3010, {"-", "-", "-", "-", "connect_ack", "-", "connect_ack", "connect_ack"}),
      setup(3017, none),
      setup(3023, none),
      // The callee's message in an early dialog.
      setup(3024, {"-", "-", "-", "-", "-", "-", "H", "H"}),
      setup(5003, {"-", "-", "-", "-", "H", "-", "-", "-"}),
      setup(5004, same8("H"), {"H", "H", "any"}),
      setup(5005, same8("H"), {"H", "H", "any"}),
      setup(6002, same8("H"), {"H", "H", "any"}),
      setup(6003, same8("H"), {"H", "H", "any"}),
      setup(6004, same8("H"), {"H", "H", "any"}),
      setup(6006, same8("H"), {"H", "H", "any"}),
      setup(6008, same8("H"), {"H", "H", "any"}),
      setup(6009, none),
      setup(6012, none),
      setup(6013, none),
  };
}

// Where this machine deliberately differs from the table: a finished call
// still completes a late registration and a statistics request, so that
// their waiting callers return; an entry action that failed leaves the
// machine to its initial state, which ends the call as a failed action.
const std::map<std::pair<int, int>, std::string> kMended = {
    {{0, 10}, "H"}, {{1036, 10}, "H"}, {{14, 0}, "final"}};

template <class State>
void check_column(const std::vector<row>& rows, int column) {
  std::set<int> in_table;
  for (const auto& r : rows) {
    in_table.insert(r.id);
    std::string expected = r.cells[column];
    if (auto it = kMended.find({r.id, column}); it != kMended.end()) expected = it->second;
    EXPECT_EQ(routing::route<State>(r.id), expected) << State::name << " event " << r.id;
  }
  for (int id : routing::routed_ids<State>())
    EXPECT_TRUE(in_table.count(id)) << State::name << " routes event " << id << " beyond the design";
}

TEST(OutgoingRouting, SetUpAndEndingStatesFollowTheDesign) {
  const auto rows = outgoing_rows();
  check_column<f::start>(rows, 0);
  check_column<f::startup>(rows, 1);
  check_column<f::verify_login>(rows, 2);
  check_column<f::wait_for_allocation_info>(rows, 3);
  check_column<f::initiate_session>(rows, 4);
  check_column<f::wait_for_challenge_reply>(rows, 5);
  check_column<f::progress>(rows, 6);
  check_column<f::local_ringback>(rows, 7);
  check_column<f::hangup>(rows, 8);
  check_column<f::play_disconnect>(rows, 9);
  check_column<f::final>(rows, 10);
}

TEST(OutgoingRouting, InCallStatesFollowTheFamilyMatrix) {
  // The outgoing machine adds no handler of its own to the family: a
  // session ringtone request is dropped there.
  incallmatrix::check_family<f::machine_desc>(false, "outgoing");
}

}  // namespace
