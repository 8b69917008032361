// Groups of the console's "r8 -d" menu (the "sd" group is the SD card
// service's own, "mx4" in R8Mx4).  Each takes its command and the arguments
// X and Y (empty texts when missing); an unknown command prints the group's
// help (in "n4100": nothing).
#ifndef COMM_R8GROUPS_H
#define COMM_R8GROUPS_H

void r8_n4100_group(const char* command, const char* x, const char* y);
void r8_2x14_group(const char* command, const char* x, const char* y);
void r8_orvn_group(const char* command, const char* x);
void r8_display_group(const char* command);
void r8_system_group(const char* command, const char* x);
void r8_autoup_group(const char* command);
void r8_qwd_group(const char* command, const char* x);

#endif
