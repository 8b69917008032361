// File helpers the media services use while they hold the media's mutex.
#ifndef PLATFORM_FS_FX_FILE_INTERNAL_H
#define PLATFORM_FS_FX_FILE_INTERNAL_H

#include "fx_api.h"

// Closes an open file (directory entry updated when it was written).
UINT fx_file_close_locked(FX_FILE *file_ptr);

// Brings a written file's directory entry up to date (size, first cluster,
// time of the last write).
UINT fx_file_update_entry(FX_FILE *file_ptr);

#endif
