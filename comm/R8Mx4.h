// Group "mx4" of the console's "r8" command: the module-link logic (the
// translation table, gamma, node boot-loading, link speed and headers).
#ifndef COMM_R8MX4_H
#define COMM_R8MX4_H

// True when the menu lists the group (the link logic identifies itself).
bool r8_mx4_present();
// One command with its arguments X, Y, Z (empty texts when missing).
void r8_mx4_group(const char* command, const char* x, const char* y, const char* z);

#endif
