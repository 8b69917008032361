// Monitor console capture for the test programs that link the library
// mon_console_capture: every mon_printf of the firmware is appended to one
// text instead of going to the console.
#ifndef TESTS_SYSTEM_MONCONSOLECAPTURE_H
#define TESTS_SYSTEM_MONCONSOLECAPTURE_H

#include <string>

// Everything printed on the monitor console since the last clear.
std::string& MonConsoleText();

#endif
