// r7sim's command line.
#include <arpa/inet.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "sim/sim.h"

namespace {

// Reads a decimal number that must fill the whole text and lie within low to high. `value` is
// written only on success, so the caller's earlier setting survives a bad text.
bool parse_int(const char* text, long low, long high, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // A number with something after it, as "80x", leaves `end` on the x and is refused. Text too
  // large for a long comes back from strtol as the largest long, which the callers' upper bounds
  // refuse without a look at errno.
  if (end == nullptr || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

// Keywords must match in lower case exactly. The port is checked before the link is touched, so
// "tcp:0" or "tcp:70000" falls through to false with the link unchanged, while "tcp:5000" sets
// both kind and port.
bool parse_uart(const char* text, SimUartLink& link) {
  long port = 0;
  if (strcmp(text, "none") == 0) {
    link.kind = SimUartLink::NONE;
  } else if (strcmp(text, "pty") == 0) {
    link.kind = SimUartLink::PTY;
  } else if (strncmp(text, "tcp:", 4) == 0 && parse_int(text + 4, 1, 65535, port)) {
    link.kind = SimUartLink::TCP;
    link.port = static_cast<int>(port);
  } else {
    return false;
  }
  return true;
}

// Case does not matter here, so "2g" gives 2048. The 0 of "none" differs from the -1 that cardMb
// holds when the option is not given, which leaves the choice to the board description.
bool parse_card(const char* text, int& mb) {
  if (strcasecmp(text, "none") == 0) mb = 0;
  else if (strcasecmp(text, "512M") == 0) mb = 512;
  else if (strcasecmp(text, "2G") == 0) mb = 2048;
  else return false;
  return true;
}

}  // namespace

void sim_print_help(FILE* out) {
  fprintf(out,
          "usage: r7sim [options] [board-folder]\n"
          "Boots the sign controller on a simulated board.  The board folder keeps the\n"
          "board's state across restarts (flash file system, monitor settings, SD card\n"
          "image, board description \"board.txt\"); a missing folder is created with\n"
          "factory defaults.  The monitor console is this terminal.  One r7sim runs on a\n"
          "board folder at a time (its lock: \"r7sim.lock\" in the folder).\n"
          "\n"
          "  -b, --board DIR        board folder (default: ./board)\n"
          "      --host ADDR        host address the controller's sockets bind to\n"
          "                         (default: 127.0.0.1)\n"
          "      --port-offset N    added to every port the controller opens (default: 0);\n"
          "                         a port it serves that another program holds, or\n"
          "                         that the host keeps for root, stops the start-up\n"
          "      --uart0 LINK       serial line of UART 0: pty, tcp:PORT or none\n"
          "      --uart1 LINK       serial line of UART 1: pty, tcp:PORT or none\n"
          "                         (default: none; a pty's path is printed at start)\n"
          "      --card SIZE        SD card: 512M, 2G or none; a new card image is made at\n"
          "                         that size when the folder has none (default: as the\n"
          "                         board description says, 512M for a new folder);\n"
          "                         none takes the card out for this run (the next run\n"
          "                         without it has the card again), a new folder's for good\n"
          "      --virtual-time     simulated time runs as fast as the host allows; while a\n"
          "                         peer on the host is in mid-exchange with the\n"
          "                         controller (a TCP connection open, a serial client on\n"
          "                         a UART's TCP line, half a second after a datagram\n"
          "                         went out) it follows the wall clock\n"
          "      --real-time        ticks follow the wall clock (default)\n"
          "      --run-for SECONDS  stop after this much simulated time (default: run\n"
          "                         until stopped)\n"
          "      --console-at SECONDS:LINE\n"
          "                         type LINE at the console when SECONDS of simulated\n"
          "                         time have passed since the first boot (repeatable)\n"
          "      --play NAME[:TICKS]\n"
          "                         append the card's \\ORVANTIS\\NAME to the playlist\n"
          "                         once the start-up has mounted the card, shown for\n"
          "                         TICKS hundredths of a second (repeatable, in order)\n"
          "  -h, --help             this text\n"
          "\n"
          "What boots: the controller's firmware from its start-up on (kernel, boot\n"
          "monitor, the System Management Task with the SD card, file mirroring and\n"
          "the system files, then its heartbeat), with the monitor's command line on\n"
          "this terminal (\"help\", \"r8\").  A monitor restart, an application exit or\n"
          "a watchdog restart boots the firmware again on the same board folder, each\n"
          "boot in a fresh process.\n"
          "\n"
          "The board description \"board.txt\" (address switch, peripherals and their\n"
          "readings, module-link devices, Ethernet, DHCP server, remote ports, ...):\n"
          "every key with its default and meaning is in docs/board.md.\n");
}

// Values go into `options` as they are met, so after a false return it may be half filled. A
// repeated option replaces its earlier value, except --console-at and --play, which add to their
// lists. --help only sets a flag: a bad option beside it still fails the parse.
bool sim_parse_options(int argc, char** argv, SimOptions& options, std::string& error) {
  // Codes of the long-only options start above the range of a char, so none can be taken for 'b',
  // 'h' or the ':' and '?' that getopt_long returns for errors.
  enum { HOST = 256, PORT_OFFSET, UART0, UART1, CARD, VIRTUAL, REAL, RUN_FOR, BOOT_STATUS, BOOT_NUMBER, BOOT_UARTS, BOOT_ELAPSED, CONSOLE_AT, PLAY };
  static const option kLong[] = {
      {"board", required_argument, nullptr, 'b'},
      {"host", required_argument, nullptr, HOST},
      {"port-offset", required_argument, nullptr, PORT_OFFSET},
      {"uart0", required_argument, nullptr, UART0},
      {"uart1", required_argument, nullptr, UART1},
      {"card", required_argument, nullptr, CARD},
      {"virtual-time", no_argument, nullptr, VIRTUAL},
      {"real-time", no_argument, nullptr, REAL},
      {"run-for", required_argument, nullptr, RUN_FOR},
      {"help", no_argument, nullptr, 'h'},
      {"console-at", required_argument, nullptr, CONSOLE_AT},
      {"play", required_argument, nullptr, PLAY},
      // given by r7sim to its own boot processes
      {"boot-status-fd", required_argument, nullptr, BOOT_STATUS},
      {"boot-number", required_argument, nullptr, BOOT_NUMBER},
      {"boot-uart-fds", required_argument, nullptr, BOOT_UARTS},
      {"boot-elapsed", required_argument, nullptr, BOOT_ELAPSED},
      {nullptr, 0, nullptr, 0},
  };
  // Scanning restarts at the first argument, since optind keeps its place between calls. With
  // opterr 0 getopt_long prints nothing itself; the caller gets the message through `error`.
  optind = 1;
  opterr = 0;
  bool boardGiven = false;
  int c;
  // The leading ':' makes a missing value come back as ':' instead of '?', which lets the two
  // errors have their own messages.
  while ((c = getopt_long(argc, argv, ":b:h", kLong, nullptr)) != -1) {
    long value = 0;
    switch (c) {
      case 'b':
        options.boardFolder = optarg;
        boardGiven = true;
        break;
      case HOST: {
        // The converted address is dropped; the call just proves the text is a full dotted IPv4
        // address, so a name such as "localhost" is refused.
        in_addr address{};
        if (inet_pton(AF_INET, optarg, &address) != 1) {
          error = std::string("bad host address (dotted IPv4): ") + optarg;
          return false;
        }
        options.hostAddress = optarg;
        break;
      }
      case PORT_OFFSET:
        if (!parse_int(optarg, 0, 60000, value)) {
          error = std::string("bad port offset: ") + optarg;
          return false;
        }
        options.portOffset = static_cast<int>(value);
        break;
      case UART0:
      case UART1:
        if (!parse_uart(optarg, options.uart[c == UART0 ? 0 : 1])) {
          error = std::string("bad UART link (pty, tcp:PORT or none): ") + optarg;
          return false;
        }
        break;
      case CARD:
        if (!parse_card(optarg, options.cardMb)) {
          error = std::string("bad card size (512M, 2G or none): ") + optarg;
          return false;
        }
        break;
      case VIRTUAL:
        options.virtualTime = true;
        break;
      case REAL:
        options.virtualTime = false;
        break;
      case RUN_FOR: {
        char* end = nullptr;
        double seconds = strtod(optarg, &end);
        // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused too; infinity
        // fails the upper bound.
        if (end == optarg || *end != '\0' || !(seconds > 0) || seconds > 1e7) {
          error = std::string("bad run-for time: ") + optarg;
          return false;
        }
        options.runForSeconds = seconds;
        break;
      }
      case 'h':
        options.help = true;
        break;
      case BOOT_STATUS:
        if (!parse_int(optarg, 0, 1 << 20, value)) {
          error = std::string("bad boot status descriptor: ") + optarg;
          return false;
        }
        // main takes a descriptor of 0 or more as the sign that this is a boot process, so the
        // option changes what the whole program does.
        options.bootStatusFd = static_cast<int>(value);
        break;
      case BOOT_NUMBER:
        if (!parse_int(optarg, 0, 1L << 30, value)) {
          error = std::string("bad boot number: ") + optarg;
          return false;
        }
        options.bootNumber = static_cast<int>(value);
        break;
      case CONSOLE_AT: {
        const char* colon = strchr(optarg, ':');
        char* end = nullptr;
        double at = colon ? strtod(optarg, &end) : -1;
        // The first colon ends the time and the rest is the line, which may hold colons itself:
        // "2.5:a:b" gives 2.5 and "a:b". The number has to stop right at that colon, so "2s:a"
        // fails.
        if (colon == nullptr || end != colon || !(at >= 0) || at > 1e7) {
          error = std::string("bad console line (SECONDS:LINE): ") + optarg;
          return false;
        }
        options.consoleScript.push_back({at, colon + 1});
        break;
      }
      case PLAY: {
        std::string name = optarg;
        unsigned long ticks = 0;
        // Here the last colon counts, unlike in --console-at: "a:b:300" is the name "a:b" for 300
        // ticks, while "a:b" fails because "b" is no number. Without a colon ticks stays 0, the
        // display's default.
        const size_t colon = name.rfind(':');
        if (colon != std::string::npos) {
          char* end = nullptr;
          const char* digits = optarg + colon + 1;
          ticks = strtoul(digits, &end, 10);
          if (end == digits || *end != '\0') {
            error = std::string("bad playlist entry (NAME[:TICKS]): ") + optarg;
            return false;
          }
          name.resize(colon);
        }
        // Checked after the ticks are cut off, so the limit covers the name alone and ":300" is
        // refused as having none.
        if (name.empty() || name.size() > 110) {
          error = std::string("bad playlist entry (NAME[:TICKS]): ") + optarg;
          return false;
        }
        options.playlist.push_back({name, ticks});
        break;
      }
      case BOOT_ELAPSED: {
        char* end = nullptr;
        double seconds = strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !(seconds >= 0)) {
          error = std::string("bad boot elapsed time: ") + optarg;
          return false;
        }
        options.bootElapsed = seconds;
        break;
      }
      case BOOT_UARTS: {
        const char* comma = strchr(optarg, ',');
        long second = 0;
        // The first number is copied out because parse_int refuses text that goes on after the
        // number, as it would with the comma. -1 is allowed on either side for a UART with no
        // descriptor: "5,-1" gives uartFd {5, -1}. Both are parsed before either is stored.
        if (comma == nullptr || !parse_int(std::string(optarg, static_cast<size_t>(comma - optarg)).c_str(), -1, 1 << 20, value) ||
            !parse_int(comma + 1, -1, 1 << 20, second)) {
          error = std::string("bad boot UART descriptors: ") + optarg;
          return false;
        }
        options.uartFd[0] = static_cast<int>(value);
        options.uartFd[1] = static_cast<int>(second);
        break;
      }
      case ':':
        error = std::string("option needs a value: ") + argv[optind - 1];
        return false;
      default:
        error = std::string("unknown option: ") + argv[optind - 1];
        return false;
    }
  }
  if (optind < argc) {
    // The folder may come from -b or as one plain argument, not both. "r7sim a b" and "r7sim -b a
    // b" both report "b": without -b the first plain argument is the folder and the second is the
    // extra one.
    if (boardGiven || optind + 1 < argc) {
      error = std::string("unexpected argument: ") + argv[boardGiven ? optind : optind + 1];
      return false;
    }
    options.boardFolder = argv[optind];
  }
  if (options.boardFolder.empty()) {
    error = "empty board folder name";
    return false;
  }
  return true;
}
