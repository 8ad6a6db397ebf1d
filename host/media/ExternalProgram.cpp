/*
 * Spawns a program, waits for it and folds its outcome into one int.
 */
#include "ExternalProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace modhost {

int ExternalProgram::Run(const std::vector<std::string>& argv) {
  if (argv.empty()) return kNotFound;
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call; the cast only satisfies its
  // signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return kNotFound;
  int status = 0;
  // A signal handler can interrupt the wait while the child still runs, so EINTR means wait again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kNotFound;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Signal 9, for example, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotFound;
}

}  // namespace modhost
