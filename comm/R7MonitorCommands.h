// The controller's commands at the boot monitor's command line, registered
// at start-up: "r8", the firmware's engineering menu
// ("r8 -d <group> <command> [X [Y [Z]]]").
#ifndef COMM_R7MONITORCOMMANDS_H
#define COMM_R7MONITORCOMMANDS_H

#include "monlib.h"

extern struct monCommand R7MonitorCommands[];

int R8Cmd(int argc, char* argv[]);

#endif
