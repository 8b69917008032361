// The controller's commands at the boot monitor's command line, registered
// at start-up: "playlist" (show and edit the playlist), "DD" and "quit"
// (the TCP console's tunnel to the display-driver port), "nx_arp" (the ARP
// cache) and "r8", the firmware's engineering menu
// ("r8 -d <group> <command> [X [Y [Z]]]").
#ifndef COMM_R7MONITORCOMMANDS_H
#define COMM_R7MONITORCOMMANDS_H

#include "monlib.h"

extern struct monCommand R7MonitorCommands[];

// No argument: the display and the playlist; "add NAME" appends a message,
// "rm NAME" removes it, "rm all" empties the list (CMD_PARAM_ERROR when
// "add" or "rm" has no single argument).
int Playlist(int argc, char* argv[]);
int Arp(int argc, char* argv[]);
int R8Cmd(int argc, char* argv[]);

#endif
