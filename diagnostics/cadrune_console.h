// Console output and log entries of the module-link diagnostics, and the one
// lock order between the monitor lock and the module-link application mutex.
//
// The console runs a command under the monitor lock ("MicromonitorMutex")
// and from there takes the application mutex (a polling-state change, a
// request).  So the monitor lock is never waited for while the application
// mutex is held: what a thread prints or logs while it holds the mutex is
// kept here, in order, and written once it has given the mutex back.  The
// application's Lock and Unlock tell this module when a thread takes the
// mutex and when it lets it go.
#ifndef DIAGNOSTICS_CADRUNE_CONSOLE_H
#define DIAGNOSTICS_CADRUNE_CONSOLE_H

// The calling thread took the application mutex (its outermost hold): from
// now on its output is kept.
void cadrune_console_hold(void);
// The calling thread is about to give the mutex back (outermost): its
// output goes to the monitor again.
void cadrune_console_unhold(void);
// Writes everything kept, oldest first (call without the mutex held).
void cadrune_console_flush(void);

// mon_printf, or kept while the caller holds the application mutex.
int cadrune_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An event-log entry (the log may reach the monitor's flash file system).
void cadrune_log(unsigned char type, const char* text);
// The console's module-link request has been answered (CadruneCommandFinished),
// after the text kept before it, so that the console still shows that text.
void cadrune_command_finished(void);

#endif
