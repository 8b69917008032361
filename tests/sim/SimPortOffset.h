// A port offset of its own for a test's r7sim runs, so that controllers
// started side by side (ctest -j) never ask for the same host ports: r7sim
// refuses to start when a port it serves is taken.  Offsets 20000 to 28990
// in steps of 10 (the controller's ports then stay below the host's
// ephemeral range), each held by an advisory lock on a file of
// /tmp/r7sim-port-offsets for as long as the object lives;
// tests/e2e/r7sim_board.py takes its offsets from the same files.
#ifndef TESTS_SIM_SIMPORTOFFSET_H
#define TESTS_SIM_SIMPORTOFFSET_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class CSimPortOffset {
 public:
  CSimPortOffset() {
    mkdir(kFolder, 0777);
    const int start = static_cast<int>((static_cast<unsigned>(getpid()) * 37u) % kSlots);
    for (int i = 0; i < kSlots; ++i) {
      const int offset = kFirst + ((start + i) % kSlots) * 10;
      const std::string path = std::string(kFolder) + "/" + std::to_string(offset);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        m_offset = offset;
        return;
      }
      close(fd);
    }
    m_offset = kFirst + start * 10;  // every one held: share one
  }
  ~CSimPortOffset() {
    if (m_fd >= 0) close(m_fd);
  }
  CSimPortOffset(const CSimPortOffset&) = delete;
  CSimPortOffset& operator=(const CSimPortOffset&) = delete;

  int Value() const { return m_offset; }
  // "--port-offset N" for an r7sim command line.
  std::string Option() const { return "--port-offset " + std::to_string(m_offset); }

 private:
  static constexpr const char* kFolder = "/tmp/r7sim-port-offsets";
  static constexpr int kFirst = 20000;
  static constexpr int kSlots = 900;
  int m_fd = -1;
  int m_offset = 0;
};

#endif
