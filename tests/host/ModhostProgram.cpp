/*
 * Runs the modhost program in two ways and handles the files around it. Commands that should
 * finish by themselves go through the shell, which allows pipes and redirection, and their output
 * is collected until they end. A process that a test wants to signal is spawned directly, writes
 * to a log, and is then waited for with a time limit. Each started process must be waited for
 * until it ends, or it stays behind as a zombie.
 */
#include "ModhostProgram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; the spawned process gets the test's environment
// through it.
extern char** environ;

namespace modhostprogram {

std::string Quote(const std::string& arg) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ModhostCommand(const std::vector<std::string>& args) {
  std::string command = Quote(MODHOST_PROGRAM);
  for (const std::string& a : args) command += " " + Quote(a);
  return command;
}

Result Shell(const std::string& command) {
  Result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  r.started = true;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) r.output.append(buffer, n);
  // Called only after reading to the end, so the command is never cut off while still writing.
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Result Modhost(const std::vector<std::string>& args) { return Shell(ModhostCommand(args) + " 2>&1"); }

// No shell comes between, so the returned id is modhost's own and a signal sent to it reaches
// modhost.
pid_t Start(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> words = {MODHOST_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into words, which must not change until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the opening of the log, so that standard error joins it.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, MODHOST_PROGRAM, &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return error == 0 ? pid : -1;
}

int WaitForExit(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    // A successful wait reaps the process, so its id must not be waited for again.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ReadSound(const std::string& path, Sound& sound) {
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sound.info);
  if (f == nullptr) return false;
  sound.samples.resize(static_cast<size_t>(sound.info.frames * sound.info.channels));
  sf_readf_float(f, sound.samples.data(), sound.info.frames);
  sf_close(f);
  return true;
}

void WriteFloatWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
                   int subformat) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subformat;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
  sf_close(f);
}

std::string WriteText(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace modhostprogram
