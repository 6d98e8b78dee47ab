// The score file checker for the system tests: runs `slotsdat check` on a file and returns
// its verdict and findings, so that every sweep and process test judges a score file the way
// an operator would.
#pragma once

#include <string>
#include <vector>

namespace slothost::systest {

struct ScoreCheck {
  bool sound = false;  // exit status 0
  std::string report;  // what the checker printed, findings first
};

enum class TornTail {
  kRefused,   // a piece after the last whole record is a finding
  kAccepted,  // a piece shorter than a record after the last one is allowed
};

// Checks the score file at `path`. Duplicate player ids are always findings: no test here
// stores a negative balance, the one way the module adds a second record for an id.
ScoreCheck CheckScoreFile(const std::string& path, TornTail tail = TornTail::kRefused);

struct SlotsdatRun {
  int status = -1;     // the exit status; -1 when it did not exit
  std::string output;  // standard output and error
};
// Runs slotsdat with `args`.
SlotsdatRun RunSlotsdat(std::vector<std::string> args);

}  // namespace slothost::systest
