// What a question of the console holds while the room thread waits for the operator's answer:
// SIGINT and SIGTERM caught into a pipe the wait polls beside its input, so that a stop
// signal answers the question No instead of waiting for it.
#pragma once

#include <signal.h>

namespace slothost::room {

// For its life, SIGINT and SIGTERM are caught into a pipe that fd() reads; afterwards the
// handlers before it are back, and a signal caught meanwhile is raised again for them.
class StopWatch {
 public:
  StopWatch();
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  // The pipe's read end (-1 when it could not be made: no signal then wakes the wait).
  int fd() const { return readEnd_; }

 private:
  int readEnd_ = -1;
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

}  // namespace slothost::room
