// Starts the reader's GTK test application (front_app.py) and talks to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace orv::reader::test {

// One running instance of the test application.
class FrontApp {
 public:
  FrontApp(const std::string& script, const std::string& scenario) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl("/usr/bin/python3", "python3", script.c_str(), scenario.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~FrontApp() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }
  int pid() const { return pid_; }

  // Waits (bounded) for a line from the application.
  bool wait_line(const std::string& want, int seconds = 90) { return line_starting(want, seconds, true).has_value(); }

  // Waits (bounded) for a line that begins with `prefix` (or is `prefix`, when
  // `whole`) and gives it; nullopt when none came.
  std::optional<std::string> line_starting(const std::string& prefix, int seconds = 90, bool whole = false) {
    std::string line;
    for (int waited = 0; waited < seconds * 10;) {
      pollfd p{from_, POLLIN, 0};
      int r = poll(&p, 1, 100);
      if (r == 0) {
        ++waited;
        continue;
      }
      char c;
      if (read(from_, &c, 1) != 1) return std::nullopt;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (whole ? line == prefix : line.rfind(prefix, 0) == 0) return line;
      line.clear();
    }
    return std::nullopt;
  }

  // The longest stall of the application's main loop since the last call, in ms:
  // {wall time, the main thread's processor time}; {-1, -1} when it did not answer.
  std::pair<double, double> stall() {
    if (!send("stall")) return {-1, -1};
    const auto line = line_starting("stall ", 30);
    double wall = -1, cpu = -1;
    if (!line || std::sscanf(line->c_str(), "stall %lf %lf", &wall, &cpu) != 2) return {-1, -1};
    return {wall, cpu};
  }
  bool send(const std::string& line) {
    std::string l = line + "\n";
    return write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

}  // namespace orv::reader::test
