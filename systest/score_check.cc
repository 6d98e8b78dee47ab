/*
 * Runs slotsdat as a child process and gathers its exit status and all it prints through one pipe.
 * The score file check only builds arguments for that run and turns status 0 into a sound verdict,
 * so a run that could not start is unsound, with the reason as its report.
 */
#include "systest/score_check.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace slothost::systest {

ScoreCheck CheckScoreFile(const std::string& path, TornTail tail) {
  std::vector<std::string> args = {"check", path};
  if (tail == TornTail::kAccepted) args.emplace_back("--allow-torn-tail");
  const SlotsdatRun run = RunSlotsdat(args);
  return ScoreCheck{run.status == 0, run.output};
}

SlotsdatRun RunSlotsdat(std::vector<std::string> args) {
  args.insert(args.begin(), SLOTSDAT_PATH);
  std::vector<char*> argv;
  // The pointers lead into `args`, which must not change until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SlotsdatRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.output = "cannot make a pipe for slotsdat";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end is open, the read below never sees the end.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    run.output = std::string("cannot run ") + argv[0];
    return run;
  }
  char buffer[4096];
  // Drained before the wait, since a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace slothost::systest
