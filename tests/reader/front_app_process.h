// Starts the reader's GTK test application (front_app.py) and talks to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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
  bool wait_line(const std::string& want, int seconds = 90) {
    std::string line;
    for (int waited = 0; waited < seconds * 10;) {
      pollfd p{from_, POLLIN, 0};
      int r = poll(&p, 1, 100);
      if (r == 0) {
        ++waited;
        continue;
      }
      char c;
      if (read(from_, &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == want) return true;
      line.clear();
    }
    return false;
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
