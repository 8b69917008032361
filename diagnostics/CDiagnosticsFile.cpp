/*
 * Defines the program-wide diagnostics file object that the header declares extern.
 */
#include "diagnostics/CDiagnosticsFile.h"

CDiagnosticsFile g_DiagnosticsFile;
