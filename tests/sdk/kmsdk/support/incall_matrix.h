// The routing of the in-call states as the design gives it, one row per
// event and one cell per state, and a check of a machine's family against
// it. Cells: a state name is a transition there; "hangup", "play_disconnect"
// and "final" stand for the machine's own states of those names; "IB" is a
// handler the machine itself adds (incoming machine) or nothing (outgoing);
// every other letter group is a handler of the family; "-" is neither.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kmsdk/incall_states.h"
#include "routing.h"

namespace incallmatrix {

struct row {
  int id;
  const char* cells[9];  // connected, connect_ack, wait_update_allocation, updating, updating_ringing,
                         // updating_progress, presenting_remote_update, wait_remote_update_allocation,
                         // accepting_remote_update
};

#define ALL9(x) {x, x, x, x, x, x, x, x, x}
inline const std::vector<row>& family_rows() {
  static const std::vector<row> rows = {
      {0, ALL9("F")},
      {1, ALL9("F")},
      {2, {"-", "connected", "updating", "-", "-", "-", "-", "accepting_remote_update", "-"}},
      {15, ALL9("B")},
      {16, ALL9("B")},
      {18, ALL9("CS")},
      {19, ALL9("CS")},
      {20, ALL9("CS")},
      {21, ALL9("CS")},
      {25, ALL9("B")},
      {26, {"C", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {31, {"-", "-", "connected", "-", "-", "-", "-", "-", "-"}},
      {33, {"C", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {1009, {"-", "connected", "-", "-", "-", "-", "-", "-", "-"}},
      {1013, ALL9("B")},
      {1015, ALL9("IB")},
      {1018, {"B", "B", "LU", "LU", "LU", "LU", "B", "B", "B"}},
      {1019, {"wait_update_allocation", "CS", "LU", "LU", "LU", "LU", "CS", "CS", "CS"}},
      {1020, {"-", "-", "-", "-", "-", "-", "wait_remote_update_allocation", "-", "-"}},
      {1021, {"-", "-", "-", "-", "-", "-", "connected", "-", "-"}},
      {1023, {"C", "CS", "CS", "CS", "CS", "CS", "CS", "CS", "CS"}},
      {1024, {"C", "CS", "CS", "CS", "CS", "CS", "CS", "CS", "CS"}},
      {1025, ALL9("hangup")},
      {1026, {"C", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {1027, {"C", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {1028, {"C", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {1029, {"C", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {1033, ALL9("final")},
      {1034, ALL9("CS")},
      {1036, ALL9("B")},
      {1038, ALL9("CS")},
      {1039, ALL9("CS")},
      {1040, ALL9("CS")},
      {1043, ALL9("CS")},
      {1045, ALL9("B")},
      {1046, ALL9("B")},
      {2004, ALL9("B")},
      {3003, ALL9("play_disconnect")},
      {3004, {"-", "-", "updating", "-", "-", "-", "-", "accepting_remote_update", "-"}},
      {3005, {"-", "-", "connected", "-", "-", "-", "-", "connected", "-"}},
      {3017, {"presenting_remote_update", "CS", "connected", "CS", "CS", "CS", "CS", "CS", "CS"}},
      {3019, {"-", "-", "-", "connect_ack", "connect_ack", "connect_ack", "-", "-", "-"}},
      {3020, {"-", "-", "connected", "connected", "connected", "connected", "connected", "connected", "connected"}},
      {3021, {"-", "-", "-", "updating_ringing", "UR", "updating_ringing", "-", "-", "-"}},
      {3022, {"-", "-", "-", "updating_progress", "updating_progress", "UG", "-", "-", "-"}},
      {3023, ALL9("CS")},
      {3024, ALL9("CS")},
      {3025, {"-", "-", "-", "-", "-", "-", "-", "-", "connect_ack"}},
      {3026, {"-", "-", "-", "-", "-", "-", "-", "-", "connected"}},
      {5003, {"-", "-", "-", "UP", "-", "-", "-", "-", "AR"}},
      {5004, {"C", "CS", "CS", "CS", "CS", "CS", "CS", "CS", "CS"}},
      {5005, ALL9("CS")},
      {6002, ALL9("B")},
      {6003, {"C", "B0", "B0", "B0", "B0", "B0", "B0", "B0", "B0"}},
      {6004, {"C", "B0", "B0", "B0", "B0", "B0", "B0", "B0", "B0"}},
      {6006, {"C", "CS", "CS", "CS", "CS", "CS", "CS", "CS", "CS"}},
      {6008, ALL9("B")},
      {6009, ALL9("CS")},
      {6012, ALL9("CS")},
      {6013, ALL9("CS")},
  };
  return rows;
}
#undef ALL9

// What the matrix cell means for a machine whose exit states carry the
// given names and which does or does not add the IB handler.
inline std::string expected_cell(const std::string& cell, bool machine_handler) {
  static const std::set<std::string> states = {"connected", "connect_ack", "wait_update_allocation", "updating",
                                               "updating_ringing", "updating_progress", "presenting_remote_update",
                                               "wait_remote_update_allocation", "accepting_remote_update",
                                               "hangup", "play_disconnect", "final"};
  if (cell == "-") return "-";
  if (cell == "IB") return machine_handler ? "H" : "-";
  if (states.count(cell)) return cell;
  return "H";
}

template <class State>
void check_state(int column, bool machine_handler, const char* machine) {
  std::set<int> in_matrix;
  for (const auto& r : family_rows()) {
    in_matrix.insert(r.id);
    EXPECT_EQ(routing::route<State>(r.id), expected_cell(r.cells[column], machine_handler))
        << machine << " " << State::name << " event " << r.id;
  }
  for (int id : routing::routed_ids<State>())
    EXPECT_TRUE(in_matrix.count(id)) << machine << " " << State::name << " routes event " << id << " beyond the design";
}

// Checks the nine family states of machine description M.
template <class M>
void check_family(bool machine_handler, const char* machine) {
  namespace f = kmsdk::incall;
  check_state<f::connected<M>>(0, machine_handler, machine);
  check_state<f::connect_ack<M>>(1, machine_handler, machine);
  check_state<f::wait_update_allocation<M>>(2, machine_handler, machine);
  check_state<f::updating<M>>(3, machine_handler, machine);
  check_state<f::updating_ringing<M>>(4, machine_handler, machine);
  check_state<f::updating_progress<M>>(5, machine_handler, machine);
  check_state<f::presenting_remote_update<M>>(6, machine_handler, machine);
  check_state<f::wait_remote_update_allocation<M>>(7, machine_handler, machine);
  check_state<f::accepting_remote_update<M>>(8, machine_handler, machine);
}

}  // namespace incallmatrix
