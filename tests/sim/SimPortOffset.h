// A port offset of its own for a test's r7sim runs, so that controllers
// started side by side (ctest -j) never ask for the same host ports: r7sim
// refuses to start when a port it serves is taken.  Offsets 20600 to 28990
// in steps of 10 (above the network tests' ports; the controller's ports then
// stay below the host's ephemeral range).  Two offsets whose difference is
// the distance between two of the controller's ports would share a host
// port, so each host port a run will use (offset + each of kPorts) is held by
// an advisory lock on a file /tmp/r7sim-port-offsets/port-N for as long as
// the object lives; tests/e2e/r7sim_board.py takes its offsets the same way.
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
      int taken = 0;
      for (; taken < kPortCount; ++taken) {
        m_fds[taken] = Hold(offset + kPorts[taken]);
        if (m_fds[taken] < 0) break;
      }
      if (taken == kPortCount) {
        m_offset = offset;
        return;
      }
      Release(taken);
    }
    m_offset = kFirst + start * 10;  // every one held: share one
  }
  ~CSimPortOffset() { Release(kPortCount); }
  CSimPortOffset(const CSimPortOffset&) = delete;
  CSimPortOffset& operator=(const CSimPortOffset&) = delete;

  int Value() const { return m_offset; }
  // "--port-offset N" for an r7sim command line.
  std::string Option() const { return "--port-offset " + std::to_string(m_offset); }

 private:
  static constexpr const char* kFolder = "/tmp/r7sim-port-offsets";
  static constexpr int kFirst = 20600;
  static constexpr int kSlots = 840;
  // The controller's ports that the tests' boards use (console, DHCP client,
  // time client, the tests' DEBUG console, K27, ERTD, discovery).
  static constexpr int kPorts[] = {23, 68, 123, 2323, 3001, 3002, 3702};
  static constexpr int kPortCount = static_cast<int>(sizeof kPorts / sizeof kPorts[0]);

  static int Hold(int port) {
    const std::string path = std::string(kFolder) + "/port-" + std::to_string(port);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
    return -1;
  }
  void Release(int count) {
    for (int i = 0; i < count; ++i)
      if (m_fds[i] >= 0) close(m_fds[i]);
    for (int& fd : m_fds) fd = -1;
  }

  int m_fds[kPortCount] = {-1, -1, -1, -1, -1, -1, -1};
  int m_offset = 0;
};

#endif
