// r7sim: boots the controller on its board folder, in real time unless asked
// otherwise, and boots it again after a monitor restart, an application exit
// or a watchdog restart, each boot in a fresh process.  The UARTs' lines
// reach the host through a pseudo-terminal or a TCP port, opened once by the
// first process and handed down to every boot.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <thread>
#include <vector>

#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "display/CPlaylistManager.h"
#include "system/CSystemManager.h"
#include "mon_host.h"
#include "module_grid.h"
#include "nx_host.h"
#include "sim/sign_picture.h"
#include "sim/sim.h"
#include "tx_api.h"
#include "tx_host.h"

namespace {

// Reason of a run ended by sim_stop (SIGINT / SIGTERM).
const int kStopSignal = 200;
// Reason of a run ended because a port the controller serves cannot be had.
const int kStopPortTaken = 201;

// ---- UART lines -------------------------------------------------------------

// One UART's line: a pseudo-terminal or one TCP client at a time (a new one takes
// the line from the one before).  Bytes the UART sends are written without
// waiting (dropped when the host side does not take them); bytes from the host
// side are injected into the UART.
class CSimUartLink {
 public:
  // Opens the host side of the line (no threads yet).
  bool Open(int uart, const SimUartLink& how, const std::string& host, std::string& error) {
    m_uart = uart;
    m_kind = how.kind;
    if (how.kind == SimUartLink::PTY) return OpenPty(error);
    if (how.kind == SimUartLink::TCP) return OpenTcp(host, how.port, error);
    return true;
  }
  // The descriptor a boot process takes over (-1 without a line); it stays
  // open across the exec.
  int HandOver() const {
    int fd = m_kind == SimUartLink::TCP ? m_listen : m_fd.load();
    if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    return fd;
  }
  // A boot process: the line opened by the first process.
  void Adopt(int uart, const SimUartLink& how, int fd) {
    m_uart = uart;
    m_kind = fd < 0 ? SimUartLink::NONE : how.kind;
    if (m_kind == SimUartLink::PTY) {
      m_fd = fd;
      const char* path = ptsname(fd);
      m_description = "UART" + std::to_string(uart) + " on " + (path ? path : "a pseudo-terminal");
    } else if (m_kind == SimUartLink::TCP) {
      m_listen = fd;
      sockaddr_in address = {};
      socklen_t length = sizeof address;
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      m_description = "UART" + std::to_string(uart) + " on tcp " + text + ":" + std::to_string(ntohs(address.sin_port));
    }
  }
  // Starts the host threads that carry bytes into the UART.
  void Start() {
    if (m_kind == SimUartLink::PTY) std::thread([this] { ReadLoop(); }).detach();
    if (m_kind == SimUartLink::TCP) std::thread([this] { AcceptLoop(); }).detach();
  }
  // After every board power-on or restart.  Without a line the bytes the
  // UART sends are dropped (nobody collects them).
  void Attach() { board_uart_set_output(m_uart, &CSimUartLink::Output, this); }
  const std::string& Description() const { return m_description; }
  // A serial client is on the line's TCP port (a pseudo-terminal stays open
  // whether a program uses it or not: it never counts).
  bool ClientOn() const { return m_kind == SimUartLink::TCP && m_fd.load() >= 0; }

 private:
  bool OpenPty(std::string& error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
      error = "cannot open a pseudo-terminal";
      return false;
    }
    std::string path = ptsname(master);
    // The line carries bytes unchanged.  The terminal side is not held open
    // here: the master then sees a program on it close (and drops what it
    // left unread).
    struct termios raw;
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    m_fd = master;
    m_description = "UART" + std::to_string(m_uart) + " on " + path;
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

  // Carries the peer's bytes onto the line, no more at a time than the line
  // has room for: what the peer writes faster waits in the host's buffers and
  // slows it.  What a peer that has gone left unread is dropped, so the next
  // peer on the line is heard at once.  A TCP client: until it goes, or until
  // another client comes (one cable on the line: the new one has it; a peer's
  // close waits behind all it wrote, in buffers of its own host).  A
  // pseudo-terminal: for good; a program on it may go and another come (one
  // that opens it before this loop saw nobody there meets what the last one
  // left in the terminal's buffers).
  void ReadLoop() {
    uint8_t buffer[512];
    for (;;) {
      size_t room = board_uart_line_room(m_uart, 200);
      int fd = m_fd.load();
      struct pollfd p[2] = {{fd, POLLIN | POLLRDHUP, 0}, {m_listen, POLLIN, 0}};
      if (poll(p, m_kind == SimUartLink::TCP ? 2 : 1, room > 0 ? 200 : 0) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bool gone = (p[0].revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0 || (p[1].revents & POLLIN);
      if (room > 0 && (p[0].revents & POLLIN)) {  // bytes written before a close still count
        ssize_t n = read(fd, buffer, std::min(room, sizeof buffer));
        if (n > 0) {
          board_uart_inject(m_uart, buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          gone = true;
        }
      }
      if (!gone) continue;
      if (m_kind == SimUartLink::TCP) return;  // the caller closes it, unread bytes and all
      // Nobody holds the pseudo-terminal's other side: what the last program
      // there wrote is dropped; the next one to open it is heard.
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      usleep(100000);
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
  std::atomic<int> m_fd{-1};
  std::string m_description;
};

CSimUartLink g_uartLinks[2];

// Virtual time holds its clock while a peer outside may be about to answer:
// a host socket's peer, or a serial client on a UART's TCP line (its next
// bytes come in its own time, the firmware's time-outs between them run on).
int clock_hold() {
  return nx_host_clock_hold() || g_uartLinks[0].ClientOn() || g_uartLinks[1].ClientOn();
}
const SimOptions* g_pOptions = nullptr;
SimBoardState g_boardState;
std::atomic<bool> g_bSignalled{false};
std::atomic<pid_t> g_bootChild{0};

// The monitor's command line: its stack and its priority (the lowest).
const ULONG kConsoleStack = 32 * 1024;
const UINT kConsolePriority = 31;

// ---- the console --------------------------------------------------------------

// Console device 1: output on stdout; input from the console script (lines
// due at their simulated time) before the terminal's.
std::mutex g_scriptLock;
std::string g_scriptInput;

void console_write(const char* text, size_t length) {
  fwrite(text, 1, length, stdout);
  fflush(stdout);
}

int console_read() {
  {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    if (!g_scriptInput.empty()) {
      int c = static_cast<unsigned char>(g_scriptInput[0]);
      g_scriptInput.erase(0, 1);
      return c;
    }
  }
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return -1;
  unsigned char c;
  return read(0, &c, 1) == 1 ? c : -1;
}

// Host event at a script line's time.
void type_line(void* line) {
  std::lock_guard<std::mutex> lock(g_scriptLock);
  g_scriptInput += *static_cast<const std::string*>(line);
  g_scriptInput += '\r';
}

void schedule_console_script(const SimOptions& options) {
  for (const SimOptions::ConsoleLine& entry : options.consoleScript) {
    double at = entry.at - options.bootElapsed;
    if (at < 0) continue;  // typed during an earlier boot
    tx_host_event_at(static_cast<uint64_t>(at * 1e9), type_line, const_cast<std::string*>(&entry.line));
  }
}

// ---- the firmware on the board ----------------------------------------------

TX_THREAD g_consoleThread;

// The monitor's command line on the console, at the lowest priority.  It
// calls the monitor through the firmware's wrappers, so it takes
// "MicromonitorMutex" like every thread, and reads a character only when
// one waits (a wait inside the monitor would hold the lock).
void monitor_command_line(ULONG_PTR) {
  char line[256];
  size_t length = 0;
  for (;;) {
    if (!mon_gotachar()) {
      tx_thread_sleep(5);
      continue;
    }
    int c = mon_getchar();
    if (c == '\r' || c == '\n') {
      line[length] = '\0';
      if (length > 0) mon_docommand(line, 0);
      length = 0;
      mon_printf("monitor> ");
    } else if (c >= 0 && length + 1 < sizeof line) {
      line[length++] = static_cast<char>(c);
    }
  }
}

TX_THREAD g_playlistThread;

// Appends the --play entries once the start-up has mounted the card (or
// after 20 s without one), as the control protocols will.
void playlist_feeder(ULONG_PTR) {
  for (int i = 0; i < 200 && !g_SystemManager.m_bCardReady; ++i) tx_thread_sleep(10);
  for (const SimOptions::PlayEntry& entry : g_pOptions->playlist) {
    char name[111];
    snprintf(name, sizeof name, "%s", entry.name.c_str());
    if (!g_PlaylistManager.InsertEntry(name, 0, 0, 1, 1, 0, 0, 0, 0, entry.ticks, 0, 0))
      mon_printf("r7sim: playlist full, %s left out\r\n", name);
  }
}

}  // namespace

void sim_firmware_define(void* memory) {
  board_start();
  // As on the board: the monitor's console device 0 is UART 0's line and
  // device 1 the terminal, the monitor starting on device 1 (the modem check
  // and the display's console swap move it to UART 0 for a while).
  MonHostConsoleToUart(0, 0);
  MonHostSetConsole(1, console_write, console_read);
  MonHostSelectConsole(1);
  schedule_console_script(*g_pOptions);
  const SimOptions& o = *g_pOptions;
  const monInterface* mon = MonHostTable();
  if (o.bootNumber == 0) {
    mon->printf("\r\nr7sim: kernel (%s time), board %s (address switch %ld), %s\r\n",
                o.virtualTime ? "virtual" : "real", o.boardFolder.c_str(), board_config_int("address_switch", 0),
                g_boardState.card.c_str());
    if (!g_boardState.cardRefused.empty()) mon->printf("r7sim: %s\r\n", g_boardState.cardRefused.c_str());
    for (const CSimUartLink& link : g_uartLinks) {
      if (!link.Description().empty()) mon->printf("r7sim: %s\r\n", link.Description().c_str());
    }
    mon->printf("r7sim: network on host sockets: host address %s, port offset %d (the controller's port P is "
                "host port P + %d)\r\n",
                o.hostAddress.c_str(), o.portOffset, o.portOffset);
    const char* dhcp = board_config_text("dhcp_server");
    uint32_t dhcpAddress = 0;
    unsigned dhcpPort = 0;
    mon->printf("r7sim: DHCP server %s; names from %s/hosts first\r\n",
                dhcp && board_parse_dhcp_server(dhcp, dhcpAddress, dhcpPort) ? dhcp : "none",
                o.boardFolder.c_str());
    mon->printf("r7sim: the firmware starts; the monitor's command line follows (\"help\", \"r8\").\r\n");
  }
  tx_application_define(memory);
  void* stack = malloc(kConsoleStack);
  if (stack == nullptr) return;
  tx_thread_create(&g_consoleThread, const_cast<CHAR*>("r7sim monitor command line"), monitor_command_line, 0,
                   stack, kConsoleStack, kConsolePriority, kConsolePriority, TX_NO_TIME_SLICE, TX_AUTO_START);
  if (!o.playlist.empty()) {
    void* feederStack = malloc(kConsoleStack);
    if (feederStack)
      tx_thread_create(&g_playlistThread, const_cast<CHAR*>("r7sim playlist"), playlist_feeder, 0, feederStack,
                       kConsoleStack, kConsolePriority - 1, kConsolePriority - 1, TX_NO_TIME_SLICE, TX_AUTO_START);
  }
}

// ---- one boot ---------------------------------------------------------------

// One entry of "net_remote_ports": PORT:HOSTPORT for every remote address,
// ADDRESS:PORT:HOSTPORT for that address only.  False when it is neither.
static bool map_remote_port(const std::string& entry) {
  uint32_t address = 0;
  unsigned port = 0, host = 0;
  if (!board_parse_remote_port(entry, address, port, host)) return false;
  if (address != 0)
    nx_host_map_remote_port_at(address, port, host);
  else
    nx_host_map_remote_port(port, host);
  return true;
}

// The network layer on host sockets, with the remote ports that the board
// description maps ("net_remote_ports = 80:18080, 127.0.0.3:80:18082").
// Ports are bound with address reuse, so a boot in a fresh process has them
// at once.
void sim_network_up(const SimOptions& options) {
  nx_host_use_sockets(options.hostAddress.c_str(), options.portOffset);
  if (const char* map = board_config_text("net_remote_ports")) {
    for (const std::string& entry : board_remote_port_entries(map))
      if (!map_remote_port(entry))
        fprintf(stderr, "r7sim: board description: net_remote_ports entry \"%s\" is not "
                        "[ADDRESS:]PORT:HOSTPORT, left out\n", entry.c_str());
  }
  // Names the board knows before any server: "hosts" in the board folder.
  nx_host_set_hosts_file((options.boardFolder + "/hosts").c_str());
  // The DHCP server the controller's client speaks to ("dhcp_server =
  // 127.0.0.1:6767"); none: nobody answers and the controller falls back.
  uint32_t dhcpAddress = 0;
  unsigned dhcpPort = 67;
  const char* server = board_config_text("dhcp_server");
  if (server == nullptr || !board_parse_dhcp_server(server, dhcpAddress, dhcpPort)) dhcpAddress = 0;
  nx_host_set_dhcp_server(dhcpAddress, dhcpPort);
}

void sim_stop() {
  g_bSignalled = true;
  pid_t child = g_bootChild.load();
  if (child > 0) kill(child, SIGTERM);
  tx_host_request_stop(kStopSignal);
}

bool sim_stopped() { return g_bSignalled; }

namespace {

const char* restart_reason(int result) {
  switch (result) {
    case MON_STOP_RESTART: return "monitor restart";
    case MON_STOP_APPEXIT: return "application exit";
    case MON_STOP_WATCHDOG: return "watchdog restart";
    default: return nullptr;
  }
}

struct BootEnd {
  int result = TX_HOST_RUN_OK;
  double seconds = 0;
};

// The host's first port that a user who is not root may bind; 0 when the
// host does not say.
int first_unprivileged_port() {
  int port = 0;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "r")) {
    if (fscanf(f, "%d", &port) != 1) port = 0;
    fclose(f);
  }
  return port;
}

// A port the controller serves (K27, ERTD, the console, discovery) whose
// host port cannot be had ends the start-up with an error: a controller on a
// port of the host's choice is one that nobody finds.  The UDP ports of the
// DHCP client (68) and the time client (123) move without a word: each only
// sends requests, and its server answers where a request came from.
int refuse_taken_port(UINT port, int udp, UINT hostPort, int error) {
  if (udp && (port == 68 || port == 123)) return NX_HOST_PORT_MOVE_QUIETLY;
  tx_host_request_stop(kStopPortTaken);
  static std::vector<std::pair<UINT, int>> said;  // the firmware may try again before the stop
  if (std::find(said.begin(), said.end(), std::make_pair(port, udp)) != said.end()) return NX_HOST_PORT_REFUSE;
  said.push_back({port, udp});
  const int offset = g_pOptions ? g_pOptions->portOffset : 0;
  const std::string what = std::string(udp ? "UDP" : "TCP") + " port " + std::to_string(port);
  const int first = first_unprivileged_port();
  if (error == 0) {
    sim_error("the controller's %s cannot be had: host port %u lies past the last port 65535; "
              "start r7sim with a smaller --port-offset (now %d: the controller's port P is host port P + %d)",
              what.c_str(), hostPort, offset, offset);
  } else if ((error == EACCES || error == EPERM) && static_cast<int>(hostPort) < first) {
    sim_error("the controller's %s cannot be had: host port %u is a privileged port (%s): on this host only "
              "root may bind a port below %d; start r7sim with a --port-offset of at least %d (now %d: the "
              "controller's port P is host port P + %d)",
              what.c_str(), hostPort, strerror(error), first, first - static_cast<int>(port), offset, offset);
  } else if (error == EACCES || error == EPERM) {
    sim_error("the controller's %s cannot be had: this user may not bind host port %u (%s); start r7sim "
              "with another --port-offset (now %d: the controller's port P is host port P + %d)",
              what.c_str(), hostPort, strerror(error), offset, offset);
  } else {
    sim_error("the controller's %s cannot be had: host port %u is taken (%s), by another program or "
              "another r7sim; start r7sim with another --port-offset (now %d: the controller's port P is host "
              "port P + %d)",
              what.c_str(), hostPort, strerror(error), offset, offset);
  }
  return NX_HOST_PORT_REFUSE;
}

// What the display line's module grid does with its fans.
void show_grid_fans(int on, void*) {
  printf("r7sim: module-grid fans %s\r\n", on ? "on" : "off");
  fflush(stdout);
}

// Powers the board on (first) or restarts it, boots `define`, runs for
// `leftSeconds` (0: until stopped) and shuts everything down.  false with a
// message when the board folder cannot be used.
bool boot_once(const SimOptions& options, bool first, void (*define)(void*), double leftSeconds, BootEnd& end) {
  std::string error;
  if (!sim_board_power_on(options, first, g_boardState, error)) {
    sim_error("%s", error.c_str());
    return false;
  }
  if (first && options.bootNumber == 0 && g_boardState.newFlash)
    printf("r7sim: board folder %s: factory flash file system with %s, settings, board description\n",
           options.boardFolder.c_str(), kSimFirmwareName);
  for (CSimUartLink& link : g_uartLinks) link.Attach();
  board_set_interrupt_handlers(external, fit_handler);
  sim_sign_picture_start(options.boardFolder);
  board_grid_set_fan_listener(show_grid_fans, nullptr);

  TX_HOST_CONFIG config;
  tx_host_config_init(&config);
  config.virtual_time = options.virtualTime ? 1 : 0;
  sim_network_up(options);
  nx_host_set_port_taken_handler(refuse_taken_port);
  // A lock never set up is a fault the tests end on; a user's controller
  // says so on stderr and runs on, the lock doing nothing as it always did.
  tx_host_set_missing_mutex_fatal(0);
  tx_host_set_clock_hold(clock_hold);
  int result = tx_host_boot(define, &config);
  if (result == 0 && !g_bSignalled) {
    if (leftSeconds > 0) result = tx_host_run_for(static_cast<ULONG>(std::ceil(leftSeconds * 100)));
    else result = tx_host_run_forever();
  }
  end.result = result;
  end.seconds = tx_host_now_ns() / 1e9;
  board_stop();
  // What the receive FIFOs lost in this boot: bytes the firmware's interrupt
  // routine came too late for.
  printf("r7sim: uart0: %lu bytes lost to overruns; uart1: %lu bytes lost to overruns\r\n",
         board_uart_overruns(0), board_uart_overruns(1));
  fflush(stdout);
  sim_sign_picture_stop();
  sim_board_power_off();
  tx_host_shutdown();
  nx_host_shutdown();
  return true;
}

// What follows a boot's end: -1 boot again, else the exit code.
int after_boot(const SimOptions& options, int result, double ranSeconds) {
  if (g_bSignalled || result == kStopSignal) return 0;
  if (result == kStopPortTaken) return 1;  // said when it happened
  if (result == TX_HOST_RUN_OK) return 0;  // the run-for time is over
  const char* why = restart_reason(result);
  if (why == nullptr) {
    sim_error("the run ended (%d)", result);
    return result == BOARD_STOP_HALTED ? 0 : 1;
  }
  if (options.runForSeconds > 0 && ranSeconds >= options.runForSeconds) return 0;
  printf("\r\nr7sim: %s: the firmware boots again on %s\r\n", why, options.boardFolder.c_str());
  fflush(stdout);
  return -1;
}

double left_seconds(const SimOptions& options, double ran) {
  return options.runForSeconds > 0 ? options.runForSeconds - ran : 0;
}

}  // namespace

void sim_error(const char* format, ...) {
  fflush(stdout);  // what the console printed so far comes first
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "r7sim: error: %s\n", text);
}

// ---- boot loops -------------------------------------------------------------

int sim_run(const SimOptions& options, void (*define)(void* memory)) {
  g_pOptions = &options;
  std::string lockError;
  if (!sim_board_lock(options.boardFolder, lockError)) {
    sim_error("%s", lockError.c_str());
    return 1;
  }
  for (int n = 0; n < 2; ++n) {
    std::string error;
    if (!g_uartLinks[n].Open(n, options.uart[n], options.hostAddress, error)) {
      sim_error("%s", error.c_str());
      return 1;
    }
    g_uartLinks[n].Start();
  }
  double ranSeconds = 0;
  for (bool first = true;; first = false) {
    BootEnd end;
    if (!boot_once(options, first, define, left_seconds(options, ranSeconds), end)) return 1;
    ranSeconds += end.seconds;
    int code = after_boot(options, end.result, ranSeconds);
    if (code >= 0) return code;
  }
}

int sim_boot_process(const SimOptions& options) {
  g_pOptions = &options;
  for (int n = 0; n < 2; ++n) {
    g_uartLinks[n].Adopt(n, options.uart[n], options.uartFd[n]);
    g_uartLinks[n].Start();
  }
  BootEnd end;
  if (!boot_once(options, true, sim_firmware_define, options.runForSeconds, end)) return 1;
  fflush(stdout);
  char report[64];
  int n = snprintf(report, sizeof report, "%d %.6f\n", end.result, end.seconds);
  ssize_t written = write(options.bootStatusFd, report, static_cast<size_t>(n));
  (void)written;
  return 0;
}

int sim_run_processes(const SimOptions& options, char** argv) {
  g_pOptions = &options;
  // Before anything in the folder is touched; the boot processes inherit it.
  std::string lockError;
  if (!sim_board_lock(options.boardFolder, lockError)) {
    sim_error("%s", lockError.c_str());
    return 1;
  }
  int lineFd[2] = {-1, -1};
  for (int n = 0; n < 2; ++n) {
    std::string error;
    if (!g_uartLinks[n].Open(n, options.uart[n], options.hostAddress, error)) {
      sim_error("%s", error.c_str());
      return 1;
    }
    lineFd[n] = g_uartLinks[n].HandOver();
  }
  std::vector<std::string> base;
  for (char** a = argv; *a; ++a) base.push_back(*a);
  double ranSeconds = 0;
  for (int boot = 0;; ++boot) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
      sim_error("cannot start a boot: %s", strerror(errno));
      return 1;
    }
    fcntl(status[1], F_SETFD, 0);  // the boot process writes its end here
    std::vector<std::string> args = base;
    args.push_back("--boot-status-fd=" + std::to_string(status[1]));
    args.push_back("--boot-number=" + std::to_string(boot));
    char elapsed[40];
    snprintf(elapsed, sizeof elapsed, "%.6f", ranSeconds);
    args.push_back(std::string("--boot-elapsed=") + elapsed);
    args.push_back("--boot-uart-fds=" + std::to_string(lineFd[0]) + "," + std::to_string(lineFd[1]));
    if (options.runForSeconds > 0) {
      char left[40];
      snprintf(left, sizeof left, "%.6f", left_seconds(options, ranSeconds));
      args.push_back(std::string("--run-for=") + left);
    }
    std::vector<char*> childArgv;
    for (std::string& a : args) childArgv.push_back(&a[0]);
    childArgv.push_back(nullptr);
    fflush(stdout);
    const pid_t launcher = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // The boot process ends with this one, however this one ends (a
      // SIGKILL cuts the power of the whole board), so that it never serves
      // the board's ports on its own.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != launcher) _exit(127);
      execv("/proc/self/exe", childArgv.data());
      _exit(127);
    }
    close(status[1]);
    if (pid < 0) {
      close(status[0]);
      sim_error("cannot start a boot: %s", strerror(errno));
      return 1;
    }
    g_bootChild = pid;
    if (g_bSignalled) kill(pid, SIGTERM);
    std::string report;
    char buffer[128];
    ssize_t got;
    while ((got = read(status[0], buffer, sizeof buffer)) != 0) {
      if (got > 0) report.append(buffer, static_cast<size_t>(got));
      else if (errno != EINTR) break;
    }
    close(status[0]);
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    g_bootChild = 0;
    int result = 0;
    double seconds = 0;
    if (sscanf(report.c_str(), "%d %lf", &result, &seconds) != 2) {
      if (g_bSignalled) return 0;
      sim_error("boot %d ended without a report (%s %d)", boot,
                WIFSIGNALED(waitStatus) ? "signal" : "exit status",
                WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus));
      return 1;
    }
    // A boot process that failed after its report (a sanitizer's finding at
    // its exit, for instance) fails the run.
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0) {
      sim_error("boot %d's process ended with %s %d", boot,
                WIFSIGNALED(waitStatus) ? "signal" : "exit status",
                WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus));
      return 1;
    }
    ranSeconds += seconds;
    int code = after_boot(options, result, ranSeconds);
    if (code >= 0) return code;
  }
}
