// Process entry: make the standard streams safe to use, keep a vanished peer from
// killing us with SIGPIPE, then hand over to the application.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "app/shell.h"
#include "core/file_io.h"
#include "desktop/gtk/gtk_backend.h"

namespace {

// A closed 0, 1 or 2 would otherwise be handed to the next file we open.
void reopen_closed_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // Without close-on-exec: the programs we start inherit the standard streams.
    orv::UniqueFd nfd(open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
    if (!nfd) std::abort();
    if (nfd.get() == fd)
      nfd.release();
    else
      dup2(nfd.get(), fd);
  }
}

}  // namespace

int main() {
  reopen_closed_std_streams();
  signal(SIGPIPE, SIG_IGN);
  auto backend = orv::desktop::make_gtk_backend(orv::app::identity());
  if (!backend) {
    std::fprintf(stderr, "error while running Orvella: %s\n", backend.error().message.c_str());
    return 1;
  }
  // A copy already runs in this desktop session and now shows its window.
  if (orv::desktop::handed_over_to_running_copy(*backend.value())) return 0;
  orv::app::app_main(std::move(backend.value()));
}
