/*
 * Turns a path text into the cluster of the directory that holds its last component, plus that
 * component's name. Resolve does the shared work: it splits the text, folds "." and ".." away on
 * the component list, then looks up each component but the last on the volume. ResolveDirectory
 * and ResolveNew both start from its result and add one lookup of the last name, the first needing
 * a directory there and the second needing nothing there. Cluster 0 stands for the root
 * throughout.
 */
#include "CFxPath.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CFxDirectory.h"

namespace
{
bool is_sep(char c) { return c == '\\' || c == '/'; }

// Keeps empty pieces, so "\A\B" gives "", "A" and "B"; apply skips the empty one, which also makes
// doubled and trailing separators harmless.
void split(const char *text, std::vector<std::string> &parts)
{
    std::string piece;
    for (const char *p = text;; ++p)
    {
        if (*p == 0 || is_sep(*p))
        {
            parts.push_back(piece);
            piece.clear();
            if (*p == 0)
                break;
        }
        else
            piece += *p;
    }
}

// Applies the components to `list`: "" and "." stay, ".." goes up (the root
// stays the root), anything else goes down.  False for an overlong name.
bool apply(const std::vector<std::string> &parts, std::vector<std::string> &list, bool &upward)
{
    for (const std::string &part : parts)
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            // Set even when the list is already empty, since the ".." may then climb above the
            // context directory, which `own` alone cannot express.
            upward = true;
            if (!list.empty())
                list.pop_back();
            continue;
        }
        if (part.size() >= FX_MAX_LONG_NAME_LEN)
            return false;
        list.push_back(part);
    }
    return true;
}
}

UINT CFxPath::Resolve(CFxVolume &volume, const char *path, FxResolved &out)
{
    if (path == nullptr)
        return FX_PTR_ERROR;
    FX_LOCAL_PATH *context = volume.ThreadPath();
    bool absolute = is_sep(path[0]);

    std::vector<std::string> parts;
    split(path, parts);
    std::vector<std::string> own;
    bool upward = false;
    if (!apply(parts, own, upward))
        return FX_INVALID_NAME;

    std::vector<std::string> full;
    if (!absolute)
    {
        std::vector<std::string> base;
        split(context->fx_path_string, base);
        bool ignored = false;
        apply(base, full, ignored);
    }
    upward = false;
    if (!apply(parts, full, upward))
        return FX_INVALID_NAME;

    std::string text;
    for (const std::string &part : full)
        text += "\\" + part;
    if (text.empty())
        text = "\\";
    out.absoluteFits = text.size() < FX_MAXIMUM_PATH;
    std::snprintf(out.absolute, sizeof(out.absolute), "%s", text.c_str());

    // Without "..", a relative name walks down from the context directory.
    bool fromContext = !absolute && !upward;
    // From context "\A\B", "C\D" starts at the context's cluster and looks up only C, while "..\D"
    // becomes A, D and is walked from the root.
    const std::vector<std::string> &walk = fromContext ? own : full;
    uint32_t cluster = fromContext ? context->fx_path_directory_cluster : 0;

    // Written as i + 1 < size so that an empty list runs no step; size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < walk.size(); ++i)
    {
        CFxDirectory dir(volume, cluster);
        FxDirEntry entry;
        UINT status = dir.Find(walk[i].c_str(), entry);
        if (status == FX_NOT_FOUND)
            return FX_INVALID_PATH;
        if (status != FX_SUCCESS)
            return status;
        if (!entry.IsDirectory())
            return FX_INVALID_PATH;
        cluster = entry.FirstCluster();
        if (cluster != 0 && !volume.ValidCluster(cluster))
            return FX_FILE_CORRUPT;
        // A FAT32 root may be named by its real cluster number; it is folded to 0 so that the root
        // has one name for callers.
        if (cluster == volume.RootCluster() && volume.FatBits() == 32)
            cluster = 0;
    }
    out.parent = cluster;
    if (walk.empty())
        out.name[0] = 0;
    else
        std::snprintf(out.name, sizeof(out.name), "%s", walk.back().c_str());
    return FX_SUCCESS;
}

UINT CFxPath::ResolveDirectory(CFxVolume &volume, const char *path, FxResolved &out,
                               uint32_t &cluster)
{
    UINT status = Resolve(volume, path, out);
    if (status != FX_SUCCESS)
        return status;
    if (out.name[0] == 0)
    {
        cluster = out.parent;
        return FX_SUCCESS;
    }
    CFxDirectory dir(volume, out.parent);
    FxDirEntry entry;
    status = dir.Find(out.name, entry);
    if (status != FX_SUCCESS)
        return status;
    if (!entry.IsDirectory())
        return FX_NOT_DIRECTORY;
    cluster = entry.FirstCluster();
    if (cluster != 0 && !volume.ValidCluster(cluster))
        return FX_FILE_CORRUPT;
    if (cluster == volume.RootCluster() && volume.FatBits() == 32)
        cluster = 0;
    return FX_SUCCESS;
}

UINT CFxPath::ResolveNew(CFxVolume &volume, const char *path, FxResolved &out,
                         char (&name)[FX_MAX_LONG_NAME_LEN])
{
    UINT status = Resolve(volume, path, out);
    if (status != FX_SUCCESS)
        return status;
    // The lookup below uses the cleaned name, so "A." is found to clash with an existing "A".
    if (!CFxDirectory::CleanName(out.name, name, sizeof(name)))
        return FX_INVALID_NAME;
    CFxDirectory dir(volume, out.parent);
    FxDirEntry entry;
    status = dir.Find(name, entry);
    if (status == FX_SUCCESS)
        return FX_ALREADY_CREATED;
    return status == FX_NOT_FOUND ? FX_SUCCESS : status;
}
