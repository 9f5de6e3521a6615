/*
 * Starts the kavrix tool at KAVRIX_TOOL_PATH for the tests. RunTool and RunToolIn pass it through
 * the shell with RunCommand and collect its output. On POSIX, SpawnTool and SpawnToolPiped start
 * it with posix_spawn without waiting, its output going to files or to a pipe; WaitTool then
 * collects the exit code from the pid they return, and kills the tool once the time limit has
 * passed.
 */
#include "support/ToolRunner.h"

#include "support/Platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;
#endif

namespace kavrix::test {

int RunTool(const std::string& args, std::string& out, bool withErrors) {
  return RunCommand(std::string(KAVRIX_TOOL_PATH) + " " + args, out, withErrors);
}

#ifndef _WIN32
int RunToolIn(const std::string& environment, const std::string& args, std::string& out, bool withErrors) {
  // The env program sets the given variables for this one run of the tool only.
  return RunCommand("env " + environment + " " + KAVRIX_TOOL_PATH + " " + args, out, withErrors);
}

int SpawnTool(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
  std::vector<char*> argv;
  // posix_spawn takes char* const arrays, so the pointers here point into `args` and the path
  // constant, which outlive the call.
  argv.push_back(const_cast<char*>(KAVRIX_TOOL_PATH));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are opened in the child only, with the files created or truncated.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, KAVRIX_TOOL_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child's pid, which WaitTool expects, or -1 when the spawn failed.
  return pid;
}

int SpawnToolPiped(const std::vector<std::string>& args, const std::string& errFile, int& readFd,
                   const std::vector<std::string>& environment) {
  readFd = -1;
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(KAVRIX_TOOL_PATH));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  // The extra entries come after every inherited one.
  for (auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe's write end becomes standard output, and both original descriptors are closed in the
  // child. The parent closes its own write end below, so the reader sees end of file once the tool
  // exits.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, KAVRIX_TOOL_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (pid < 0) ::close(fds[0]);
  else readFd = fds[0];
  return pid;
}

int WaitTool(int pid, int limitSeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  // Polls every 10 ms without blocking; past the limit the tool is killed with SIGKILL and reaped,
  // so no zombie is left, and the result is -1.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A tool ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace kavrix::test
