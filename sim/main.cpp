// r7sim's program: the command line, the process's signals, then the boot
// loop (each boot of the firmware in a process of its own: this program
// started again with the boot options).
#include <pthread.h>
#include <signal.h>

#include <string>
#include <thread>

#include "sim/sim.h"

namespace {

void wait_for_signals(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) == 0) sim_stop();
  }
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!sim_parse_options(argc, argv, options, error)) {
    sim_error("%s (r7sim --help lists the options)", error.c_str());
    return 2;
  }
  if (options.help) {
    sim_print_help(stdout);
    return 0;
  }
  // Signals are taken by one thread; every other thread leaves them blocked
  // (also when started where they were ignored, as in a script's background).
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread(wait_for_signals, set).detach();
  if (options.bootStatusFd >= 0) return sim_boot_process(options);
  return sim_run_processes(options, argv);
}
