// r7sim: boots the controller on its board folder, in real time unless asked
// otherwise, and boots it again after a monitor restart, an application exit
// or a watchdog restart.  The UARTs' lines reach the host through a
// pseudo-terminal or a TCP port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "mon_host.h"
#include "sim/sim.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

// Reason of a run ended by sim_stop (SIGINT / SIGTERM).
const int kStopSignal = 200;

// ---- UART lines -------------------------------------------------------------

// One UART's line: a pseudo-terminal or one TCP client at a time.  Bytes the
// UART sends are written without waiting (dropped when the host side does not
// take them); bytes from the host side are injected into the UART.
class CSimUartLink {
 public:
  bool Open(int uart, const SimUartLink& how, const std::string& host, std::string& error) {
    m_uart = uart;
    m_kind = how.kind;
    if (how.kind == SimUartLink::PTY) return OpenPty(error);
    if (how.kind == SimUartLink::TCP) return OpenTcp(host, how.port, error);
    return true;
  }
  // After every board power-on or restart.  Without a line the bytes the
  // UART sends are dropped (nobody collects them).
  void Attach() { board_uart_set_output(m_uart, &CSimUartLink::Output, this); }
  const std::string& Description() const { return m_description; }

 private:
  bool OpenPty(std::string& error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
      error = "cannot open a pseudo-terminal";
      return false;
    }
    std::string path = ptsname(master);
    // The line carries bytes unchanged.  Holding the terminal side open keeps
    // the line up while no serial program uses it.
    struct termios raw;
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    m_keepOpen = open(path.c_str(), O_RDWR | O_NOCTTY);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    m_fd = master;
    m_description = "UART" + std::to_string(m_uart) + " on " + path;
    std::thread([this] { ReadLoop(); }).detach();
    return true;
  }

  bool OpenTcp(const std::string& host, int port, std::string& error) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
      error = "bad host address " + host;
      return false;
    }
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 1) != 0) {
      error = "cannot listen on " + host + ":" + std::to_string(port) + " for UART" + std::to_string(m_uart) +
              ": " + strerror(errno);
      return false;
    }
    m_description = "UART" + std::to_string(m_uart) + " on tcp " + host + ":" + std::to_string(port);
    std::thread([this] { AcceptLoop(); }).detach();
    return true;
  }

  void AcceptLoop() {
    for (;;) {
      int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
      m_fd = client;
      ReadLoop();
      m_fd = -1;
      close(client);
    }
  }

  // Until the host side closes (a pseudo-terminal never does).
  void ReadLoop() {
    uint8_t buffer[512];
    for (;;) {
      int fd = m_fd.load();
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 500) < 0 && errno != EINTR) return;
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        size_t done = 0;
        while (done < static_cast<size_t>(n)) {
          size_t taken = board_uart_inject(m_uart, buffer + done, static_cast<size_t>(n) - done);
          done += taken;
          if (taken == 0) usleep(10000);  // the line buffer is full
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (m_kind == SimUartLink::TCP) return;
        usleep(100000);
      }
    }
  }

  // Interrupt context: never waits.
  static void Output(void* ctx, const uint8_t* data, size_t length) {
    CSimUartLink* link = static_cast<CSimUartLink*>(ctx);
    int fd = link->m_fd.load();
    if (fd < 0) return;
    if (link->m_kind == SimUartLink::TCP) {
      ssize_t ignored = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)ignored;
    } else {
      ssize_t ignored = write(fd, data, length);
      (void)ignored;
    }
  }

  int m_uart = 0;
  SimUartLink::Kind m_kind = SimUartLink::NONE;
  int m_listen = -1;
  int m_keepOpen = -1;
  std::atomic<int> m_fd{-1};
  std::string m_description;
};

CSimUartLink g_uartLinks[2];
const SimOptions* g_pOptions = nullptr;
SimBoardState g_boardState;
std::atomic<bool> g_bSignalled{false};

// ---- what runs until the start-up is built ----------------------------------

TX_THREAD g_consoleThread;

// The monitor's own command line on the console, as the board offers it while
// no application runs.
void monitor_command_line(ULONG_PTR) {
  const monInterface* mon = MonHostTable();
  char line[256];
  size_t length = 0;
  mon->printf("monitor> ");
  for (;;) {
    if (!mon->gotachar()) {
      tx_thread_sleep(5);
      continue;
    }
    int c = mon->getchar();
    if (c == '\r' || c == '\n') {
      line[length] = '\0';
      if (length > 0) mon->docommand(line, 0);
      length = 0;
      mon->printf("monitor> ");
    } else if (c >= 0 && length + 1 < sizeof line) {
      line[length++] = static_cast<char>(c);
    }
  }
}

}  // namespace

// Application define of the simulator while the controller's start-up
// (tx_application_define of the firmware) is not built: it starts the board's
// timed devices, says what is up, and offers the monitor's command line.

void sim_placeholder_define(void* memory) {
  board_start();
  const SimOptions& o = *g_pOptions;
  const monInterface* mon = MonHostTable();
  mon->printf("\r\nr7sim: the controller's start-up is not built yet: the firmware does not run.\r\n");
  mon->printf("r7sim: up: kernel (%s time)\r\n", o.virtualTime ? "virtual" : "real");
  mon->printf("r7sim: up: board (%s/board.txt: address switch %ld, sign %ld x %ld), interrupt handlers\r\n",
              o.boardFolder.c_str(), board_config_int("address_switch", 0), board_config_int("sign_width", 0),
              board_config_int("sign_height", 0));
  mon->printf("r7sim: up: boot monitor (console here, flash file system %s/tfs, settings %s/monitor.env)\r\n",
              o.boardFolder.c_str(), o.boardFolder.c_str());
  mon->printf("r7sim: %s\r\n", g_boardState.card.c_str());
  for (const CSimUartLink& link : g_uartLinks) {
    if (!link.Description().empty()) mon->printf("r7sim: %s\r\n", link.Description().c_str());
  }
  mon->printf("r7sim: not built yet: network (host address %s, port offset %d kept for it)\r\n",
              o.hostAddress.c_str(), o.portOffset);
  mon->printf("r7sim: the monitor's command line follows (\"help\").\r\n");
  tx_thread_create(&g_consoleThread, const_cast<CHAR*>("r7sim monitor command line"), monitor_command_line, 0,
                   memory, 32 * 1024, 30, 30, TX_NO_TIME_SLICE, TX_AUTO_START);
}

// ---- boot loop --------------------------------------------------------------

void sim_stop() {
  g_bSignalled = true;
  tx_host_request_stop(kStopSignal);
}

namespace {

const char* restart_reason(int result) {
  switch (result) {
    case MON_STOP_RESTART: return "monitor restart";
    case MON_STOP_APPEXIT: return "application exit";
    case MON_STOP_WATCHDOG: return "watchdog restart";
    default: return nullptr;
  }
}

}  // namespace

int sim_run(const SimOptions& options, void (*define)(void* memory)) {
  g_pOptions = &options;
  for (int n = 0; n < 2; ++n) {
    std::string error;
    if (!g_uartLinks[n].Open(n, options.uart[n], options.hostAddress, error)) {
      fprintf(stderr, "r7sim: %s\n", error.c_str());
      return 1;
    }
  }
  double ranSeconds = 0;
  for (bool first = true;; first = false) {
    std::string error;
    if (!sim_board_power_on(options, first, g_boardState, error)) {
      fprintf(stderr, "r7sim: %s\n", error.c_str());
      return 1;
    }
    if (first && g_boardState.newFlash)
      printf("r7sim: board folder %s: factory flash file system with %s, settings, board description\n",
             options.boardFolder.c_str(), kSimFirmwareName);
    for (CSimUartLink& link : g_uartLinks) link.Attach();
    board_set_interrupt_handlers(external, fit_handler);

    TX_HOST_CONFIG config;
    tx_host_config_init(&config);
    config.virtual_time = options.virtualTime ? 1 : 0;
    int result = tx_host_boot(define, &config);
    if (result == 0 && !g_bSignalled) {
      if (options.runForSeconds > 0) {
        double left = options.runForSeconds - ranSeconds;
        result = tx_host_run_for(static_cast<ULONG>(std::ceil(left * 100)));
      } else {
        result = tx_host_run_forever();
      }
    }
    ranSeconds += tx_host_now_ns() / 1e9;
    board_stop();
    sim_board_power_off();
    tx_host_shutdown();

    const char* why = restart_reason(result);
    if (g_bSignalled || result == kStopSignal) return 0;
    if (result == TX_HOST_RUN_OK) return 0;  // the run-for time is over
    if (why == nullptr) {
      fprintf(stderr, "r7sim: the run ended (%d)\n", result);
      return result == BOARD_STOP_HALTED ? 0 : 1;
    }
    if (options.runForSeconds > 0 && ranSeconds >= options.runForSeconds) return 0;
    printf("\r\nr7sim: %s: the firmware boots again on %s\r\n", why, options.boardFolder.c_str());
    fflush(stdout);
  }
}

