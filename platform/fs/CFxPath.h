// Path names of the FAT layer: "\" or "/" separators, a leading separator for
// the root, "." and ".." resolved by name.  A relative name starts in the
// calling thread's local path, or in the media's default path when the thread
// has none.
#ifndef PLATFORM_FS_CFXPATH_H
#define PLATFORM_FS_CFXPATH_H

#include <cstdint>

#include "CFxVolume.h"
#include "fx_api.h"

struct FxResolved
{
    uint32_t parent;                       // directory that holds `name`
    char     name[FX_MAX_LONG_NAME_LEN];   // last component; "" names `parent` itself
    char     absolute[FX_MAXIMUM_PATH];    // "\A\B" or "\" (when it fits)
    bool     absoluteFits;
};

class CFxPath
{
public:
    // Walks every directory component but the last.  A missing or non-
    // directory component gives FX_INVALID_PATH.
    static UINT Resolve(CFxVolume &volume, const char *path, FxResolved &out);

    // Resolve for a new entry: `name` receives the cleaned last component,
    // which must not exist yet (FX_ALREADY_CREATED, FX_INVALID_NAME).
    static UINT ResolveNew(CFxVolume &volume, const char *path, FxResolved &out,
                           char (&name)[FX_MAX_LONG_NAME_LEN]);

    // Resolve, then the directory the whole path names (its first cluster,
    // 0 for the root).  FX_NOT_FOUND / FX_NOT_DIRECTORY as fits.
    static UINT ResolveDirectory(CFxVolume &volume, const char *path, FxResolved &out,
                                 uint32_t &cluster);
};

#endif
