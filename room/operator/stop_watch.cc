#include "room/operator/stop_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace slothost::room {
namespace {

// The stop signal that came while a question waited, and the pipe that wakes the wait.
volatile sig_atomic_t stopSignal = 0;
int stopPipe = -1;

void OnStopSignal(int number) {
  const int saved = errno;
  stopSignal = number;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = write(stopPipe, &byte, 1);
  errno = saved;
}

}  // namespace

StopWatch::StopWatch() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_ = ends[0];
  stopPipe = ends[1];
  stopSignal = 0;
  struct sigaction catchIt {};
  catchIt.sa_handler = OnStopSignal;
  sigemptyset(&catchIt.sa_mask);
  sigaction(SIGINT, &catchIt, &previousInt_);
  sigaction(SIGTERM, &catchIt, &previousTerm_);
}

StopWatch::~StopWatch() {
  if (readEnd_ < 0) return;
  sigaction(SIGINT, &previousInt_, nullptr);
  sigaction(SIGTERM, &previousTerm_, nullptr);
  close(readEnd_);
  close(stopPipe);
  stopPipe = -1;
  if (stopSignal != 0) raise(stopSignal);
}

}  // namespace slothost::room
