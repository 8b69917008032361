#include "CTfs.h"
#include "HostFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const uint16_t kHeaderVersion = 1;
// Header size as stored in front of the data; a multiple of 8 so the data
// that follow are aligned.
const uint16_t kHdrSize = static_cast<uint16_t>((sizeof(tfshdr) + 7) & ~static_cast<size_t>(7));
// Largest file the monitor accepts (bytes of one region at most anyway).
const uint32_t kMaxFileSize = 0x7FFFFFF0u;
// Inflate input per hook call, and the scratch area that bounds its output
// (deflate expands at most 1032:1).  The first call of a stream must yield
// output (a hook starts a new stream while its running total is 0), so the
// chunk covers the largest block header a stream can begin with.
const unsigned long kInflateChunk = 512;
const size_t kInflateScratch = kInflateChunk * 1032 + 4096;

uint32_t Span(uint32_t size)
{
    return (static_cast<uint32_t>(kHdrSize) + size + 3u) & ~3u;
}

// In a flash region's store every block follows a tag: a mark and the
// sequence number of its file, so that a walk can go on from a header whose
// file is long gone.  Blocks start 8-byte aligned.
const uint64_t kTagMark = 0x7466734B65707421ull;
const size_t kTagBytes = 16;

bool ReadFile(const std::string& path, std::vector<unsigned char>& out, size_t limit)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t r = read(fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return got == out.size();
}

bool ParseU64(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '-') return false;
    value = v;
    return true;
}

// Host name of a file's data written before its header names them: the
// data file's name followed by the sequence number of the header they belong to.
std::string PendingDataPath(const std::string& base, uint64_t seq)
{
    return base + ".data." + std::to_string(seq);
}

// The encoded name and sequence number of a pending data file's host name.
bool ParsePending(const std::string& host, std::string& encoded, uint64_t& seq)
{
    size_t at = host.rfind(".data.");
    if (at == std::string::npos || at == 0) return false;
    std::string digits = host.substr(at + 6);
    if (!ParseU64(digits, seq) || std::to_string(seq) != digits) return false;
    encoded = host.substr(0, at);
    return true;
}

bool ValidName(const char* name)
{
    if (name == nullptr || name[0] == '\0') return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

struct CTfs::File {
    // The block: header + data, 8-byte aligned.  A block of its own (a RAM
    // file, or a flash file not placed yet) is shared while it is inflated;
    // a placed flash file's block lies in its region's store.
    std::shared_ptr<uint64_t[]> storage;
    unsigned char* block = nullptr;
    int region = REGION_FLASH;
    bool dead = false;
    uint64_t seq = 0;

    tfshdr* Hdr() { return reinterpret_cast<tfshdr*>(block); }
    const tfshdr* Hdr() const { return reinterpret_cast<const tfshdr*>(block); }
    unsigned char* Data() { return block + kHdrSize; }
    const unsigned char* Data() const { return block + kHdrSize; }
    uint32_t SpanBytes() const { return Span(Hdr()->filsize); }

    static std::unique_ptr<File> Make(uint32_t size)
    {
        std::unique_ptr<File> f(new File);
        size_t bytes = static_cast<size_t>(kHdrSize) + size;
        size_t words = (bytes + 7) / 8;
        f->storage.reset(new uint64_t[words]);
        memset(f->storage.get(), 0, words * 8);
        f->block = reinterpret_cast<unsigned char*>(f->storage.get());
        f->Hdr()->hdrsize = kHdrSize;
        f->Hdr()->hdrvrsn = kHeaderVersion;
        f->Hdr()->filsize = size;
        f->Hdr()->rawsize = size;
        return f;
    }
};

CTfs::CTfs()
    : m_open(false), m_sdHeaders(0), m_nextSeq(1), m_changeCount(1), m_timeFn(nullptr),
      m_timeTextFn(nullptr), m_inflate(nullptr), m_deflate(nullptr)
{
    memset(m_used, 0, sizeof m_used);
    memset(m_dead, 0, sizeof m_dead);
    memset(m_headers, 0, sizeof m_headers);
    memset(m_seenChange, 0, sizeof m_seenChange);
    memset(m_seenValid, 0, sizeof m_seenValid);
}

CTfs::~CTfs() { Close(); }

std::string CTfs::EncodeName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // "." and ".." are not usable host names: write their dots encoded.
    if (out == "." || out == "..") {
        std::string dots;
        for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
        out = dots;
    }
    return out;
}

bool CTfs::DecodeName(const std::string& encoded, std::string& name)
{
    name.clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c != '%') {
            name += c;
            continue;
        }
        if (i + 2 >= encoded.size()) return false;
        int v = 0;
        for (int k = 1; k <= 2; ++k) {
            char h = encoded[i + k];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= h - '0';
            else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
            else return false;
        }
        name += static_cast<char>(v);
        i += 2;
    }
    return !name.empty();
}

bool CTfs::ParseFlags(const char* letters, uint32_t& bits)
{
    bits = 0;
    if (letters == nullptr) return true;
    for (const char* p = letters; *p; ++p) {
        switch (*p) {
        case 'b': bits |= TFS_BRUN; break;
        case 'e': bits |= TFS_SCRIPT; break;
        case 'E': bits |= TFS_EXEC; break;
        case 'c': bits |= TFS_CPRS; break;
        case 'i': bits |= TFS_IPMOD; break;
        case 'v': bits |= TFS_VOLATILE; break;
        case 'p': bits |= TFS_PROTECTED; break;
        default: return false;
        }
    }
    return true;
}

uint32_t CTfs::RegionBase(int region) const
{
    switch (region) {
    case REGION_PROTECTED: return TFS_PROT_BASE;
    case REGION_RAM: return TFS_RAM_BASE;
    default: return TFS_STD_BASE;
    }
}

uint32_t CTfs::RegionCapacity(int region) const
{
    switch (region) {
    case REGION_PROTECTED: return m_limits.protectedFlash;
    case REGION_RAM: return m_limits.ram;
    default: return m_limits.flash;
    }
}

uint32_t CTfs::UsedBytes(int region) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return (region >= 0 && region < REGION_COUNT) ? m_used[region] - m_dead[region] : 0;
}

uint32_t CTfs::DeadBytes(int region) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return (region >= 0 && region < REGION_COUNT) ? m_dead[region] : 0;
}

uint32_t CTfs::FreeBytes(int region) const
{
    std::lock_guard<std::mutex> g(m_lock);
    if (region < 0 || region >= REGION_COUNT) return 0;
    uint32_t cap = RegionCapacity(region);
    return m_used[region] >= cap ? 0 : cap - m_used[region];
}

void CTfs::Changed() { ++m_changeCount; }

bool CTfs::WriteHead(const File& f)
{
    const tfshdr* h = f.Hdr();
    char text[512];
    int n = snprintf(text, sizeof text,
                     "name=%s\ninfo=%s\nsize=%u\nrawsize=%u\nflags=0x%08X\ntime=%u\naddr=0x%08X\nseq=%llu\n",
                     h->name, h->info, h->filsize, h->rawsize, h->flags, h->modtime, h->addr,
                     static_cast<unsigned long long>(f.seq));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;
    std::string path = m_folder + "/" + EncodeName(h->name) + ".head";
    return WriteFileAtomic(path, reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(n));
}

bool CTfs::LoadOne(const std::string& encoded, std::vector<std::unique_ptr<File>>& out)
{
    std::string name;
    if (!DecodeName(encoded, name) || name.size() > TFSNAMESIZE || !ValidName(name.c_str())) {
        fprintf(stderr, "tfs: ignoring host file with a bad name: %s\n", encoded.c_str());
        return false;
    }
    std::vector<unsigned char> head;
    if (!ReadFile(m_folder + "/" + encoded + ".head", head, 4096)) {
        fprintf(stderr, "tfs: %s: header unreadable, file left out\n", name.c_str());
        return false;
    }
    std::string text(head.begin(), head.end());
    std::string info, hname;
    uint64_t size = 0, rawsize = 0, flags = 0, time = TFS_TIME_UNKNOWN, addr = 0, seq = 0;
    bool haveSize = false, haveFlags = false, haveSeq = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), val = line.substr(eq + 1);
        uint64_t v = 0;
        if (key == "name") hname = val;
        else if (key == "info") info = val;
        else if (key == "size" && ParseU64(val, v)) { size = v; haveSize = true; }
        else if (key == "rawsize" && ParseU64(val, v)) rawsize = v;
        else if (key == "flags" && ParseU64(val, v)) { flags = v; haveFlags = true; }
        else if (key == "time" && ParseU64(val, v)) time = v;
        else if (key == "addr" && ParseU64(val, v)) addr = v;
        else if (key == "seq" && ParseU64(val, v)) { seq = v; haveSeq = true; }
    }
    if (hname != name || !haveSize || !haveFlags || !haveSeq || size > kMaxFileSize ||
        flags > 0xFFFFFFFFull || time > 0xFFFFFFFFull || rawsize > 0xFFFFFFFFull ||
        info.size() > TFSINFOSIZE || (flags & TFS_VOLATILE)) {
        fprintf(stderr, "tfs: %s: header damaged, file left out\n", name.c_str());
        return false;
    }
    int region = (flags & TFS_PROTECTED) ? REGION_PROTECTED : REGION_FLASH;
    if (size > RegionCapacity(region)) {
        fprintf(stderr, "tfs: %s: larger than its flash region, file left out\n", name.c_str());
        return false;
    }
    std::string dataPath = m_folder + "/" + encoded + ".data";
    std::string pending = PendingDataPath(m_folder + "/" + encoded, seq);
    struct stat st;
    if (lstat(pending.c_str(), &st) == 0 && rename(pending.c_str(), dataPath.c_str()) != 0) {
        // The header was written, its data's last rename was not done.
        fprintf(stderr, "tfs: %s: data not moved into place, file left out\n", name.c_str());
        return false;
    }
    std::vector<unsigned char> data;
    if (!ReadFile(dataPath, data, static_cast<size_t>(size)) || data.size() != size) {
        fprintf(stderr, "tfs: %s: data missing or not %llu bytes, file left out\n", name.c_str(),
                static_cast<unsigned long long>(size));
        return false;
    }
    std::unique_ptr<File> f = File::Make(static_cast<uint32_t>(size));
    tfshdr* h = f->Hdr();
    h->flags = static_cast<uint32_t>(flags);
    h->modtime = static_cast<uint32_t>(time);
    h->addr = static_cast<uint32_t>(addr);
    h->rawsize = (flags & TFS_CPRS) ? static_cast<uint32_t>(rawsize) : static_cast<uint32_t>(size);
    snprintf(h->name, sizeof h->name, "%s", name.c_str());
    snprintf(h->info, sizeof h->info, "%s", info.c_str());
    if (size) memcpy(f->Data(), data.data(), size);
    f->region = region;
    f->seq = seq;
    out.push_back(std::move(f));
    return true;
}

bool CTfs::Open(const std::string& folder, const Limits& limits)
{
    Close();
    std::lock_guard<std::mutex> g(m_lock);
    m_folder = folder;
    m_limits = limits;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (!MapStores()) return false;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> pending;  // host name, encoded name
    std::vector<std::string> data;                              // encoded names of "NAME.data"
    while (struct dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        std::string encoded;
        uint64_t seq = 0;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".head") == 0) names.push_back(n.substr(0, n.size() - 5));
        else if (n.size() > 5 && n.compare(n.size() - 5, 5, ".data") == 0) data.push_back(n.substr(0, n.size() - 5));
        else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) unlink((folder + "/" + n).c_str());
        else if (ParsePending(n, encoded, seq)) pending.emplace_back(n, encoded);
    }
    closedir(dir);
    // A delete removes the header first, then the data: data without a
    // header belong to a file deleted when the power went.
    const std::set<std::string> headers(names.begin(), names.end());
    for (const std::string& n : data) {
        if (headers.count(n) == 0) unlink((folder + "/" + n + ".data").c_str());
    }

    std::vector<std::unique_ptr<File>> loaded;
    std::set<std::string> leftOut;
    for (const std::string& n : names) {
        if (!LoadOne(n, loaded)) leftOut.insert(n);
    }
    // Data written for a header that never followed (a cut, or a failed
    // write) are stale; those of a file left out stay for a look.  Data that
    // a header names were moved into place as it loaded.
    for (const auto& p : pending) {
        if (leftOut.count(p.second) == 0) unlink((folder + "/" + p.first).c_str());
    }
    std::sort(loaded.begin(), loaded.end(), [](const std::unique_ptr<File>& a, const std::unique_ptr<File>& b) {
        return a->seq != b->seq ? a->seq < b->seq : strcmp(a->Hdr()->name, b->Hdr()->name) < 0;
    });

    // Start of a run: dead bytes are gone; live files move down over the gaps,
    // in their order.  Files beyond the region's capacity (it was made smaller)
    // are left out; their host files stay as they are.
    for (auto& f : loaded) {
        uint32_t span = f->SpanBytes();
        if (static_cast<uint64_t>(m_used[f->region]) + span > RegionCapacity(f->region)) {
            fprintf(stderr, "tfs: %s: no room in its flash region, file left out\n", f->Hdr()->name);
            continue;
        }
        uint32_t addr = RegionBase(f->region) + m_used[f->region];
        m_used[f->region] += span;
        ++m_headers[f->region];
        if (f->Hdr()->flags & TFS_SDFILE) ++m_sdHeaders;
        if (f->Hdr()->addr != addr) {
            f->Hdr()->addr = addr;
            if (!WriteHead(*f)) fprintf(stderr, "tfs: %s: header not rewritten\n", f->Hdr()->name);
        }
        Place(*f);
        m_nextSeq = std::max(m_nextSeq, f->seq + 1);
        m_files.push_back(std::move(f));
    }
    m_open = true;
    Changed();
    return true;
}

void CTfs::Close()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_files.clear();
    UnmapStores();
    memset(m_used, 0, sizeof m_used);
    memset(m_dead, 0, sizeof m_dead);
    memset(m_headers, 0, sizeof m_headers);
    m_sdHeaders = 0;
    m_nextSeq = 1;
    m_timeFn = nullptr;
    m_timeTextFn = nullptr;
    m_inflate = nullptr;
    m_deflate = nullptr;
    memset(m_seenValid, 0, sizeof m_seenValid);
    m_open = false;
}

bool CTfs::MapStores()
{
    for (int region = 0; region < REGION_RAM; ++region) {
        // Every block is at least a header: the most blocks a region holds
        // at once, each with its tag and alignment, bound the store.
        uint64_t capacity = RegionCapacity(region);
        uint64_t bytes = capacity + (capacity / kHdrSize + 1) * (kTagBytes + 8);
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        bytes = (bytes + page - 1) / page * page;
        void* at = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) {
            fprintf(stderr, "tfs: no memory for a flash region of %llu bytes\n",
                    static_cast<unsigned long long>(capacity));
            UnmapStores();
            return false;
        }
        m_stores[region].base = static_cast<unsigned char*>(at);
        m_stores[region].size = static_cast<size_t>(bytes);
        m_stores[region].used = 0;
    }
    return true;
}

void CTfs::UnmapStores()
{
    for (Store& s : m_stores) {
        if (s.base != nullptr) munmap(s.base, s.size);
        s = Store();
    }
}

size_t CTfs::StoreBytes(uint32_t size) const
{
    return kTagBytes + ((static_cast<size_t>(kHdrSize) + size + 7) & ~static_cast<size_t>(7));
}

// Moves a flash file's block into its region's store, after the blocks
// placed before it; it stays there until Close.
void CTfs::Place(File& f)
{
    Store& s = m_stores[f.region];
    unsigned char* at = s.base + s.used;
    memcpy(at, &kTagMark, sizeof kTagMark);
    memcpy(at + 8, &f.seq, sizeof f.seq);
    memcpy(at + kTagBytes, f.block, kHdrSize + static_cast<size_t>(f.Hdr()->filsize));
    s.used += StoreBytes(f.Hdr()->filsize);
    f.block = at + kTagBytes;
    f.storage.reset();
}

// The sequence number of the file whose header lies at `hdr` in a store.
bool CTfs::TaggedSeq(const tfshdr* hdr, uint64_t& seq) const
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(hdr);
    for (const Store& s : m_stores) {
        if (s.base == nullptr || p < s.base + kTagBytes || p >= s.base + s.used) continue;
        if ((p - s.base) % 8 != 0) return false;
        uint64_t mark;
        memcpy(&mark, p - kTagBytes, sizeof mark);
        if (mark != kTagMark) return false;
        memcpy(&seq, p - 8, sizeof seq);
        return true;
    }
    return false;
}

CTfs::File* CTfs::FindLive(const char* name)
{
    if (name == nullptr) return nullptr;
    for (auto& f : m_files) {
        if (!f->dead && strcmp(f->Hdr()->name, name) == 0) return f.get();
    }
    return nullptr;
}

int CTfs::IndexOf(const tfshdr* hdr) const
{
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i]->Hdr() == hdr) return static_cast<int>(i);
    }
    return -1;
}

tfshdr* CTfs::Stat(const char* name)
{
    std::lock_guard<std::mutex> g(m_lock);
    File* f = FindLive(name);
    return f ? f->Hdr() : nullptr;
}

tfshdr* CTfs::Next(tfshdr* previous)
{
    std::lock_guard<std::mutex> g(m_lock);
    size_t start = 0;
    if (previous != nullptr) {
        int i = IndexOf(previous);
        uint64_t seq = 0;
        if (i >= 0) {
            start = static_cast<size_t>(i) + 1;
        } else if (TaggedSeq(previous, seq)) {
            // A flash file whose record is gone: the walk goes on after it.
            while (start < m_files.size() && m_files[start]->seq <= seq) ++start;
        } else {
            return nullptr;
        }
    }
    for (size_t i = start; i < m_files.size(); ++i) {
        if (!m_files[i]->dead) return m_files[i]->Hdr();
    }
    return nullptr;
}

int CTfs::Expand(const unsigned char* src, uint32_t size, unsigned char* out, uint32_t outLimit, uint32_t* produced)
{
    // Runs without the lock: the hook is the firmware's code and may call the
    // monitor again.  The caller keeps the block alive meanwhile.
    tfs_inflate_fn inflate;
    {
        std::lock_guard<std::mutex> g(m_lock);
        inflate = m_inflate;
    }
    if (inflate == nullptr) return TFSERR_NOHOOK;
    std::unique_ptr<unsigned char[]> scratch(new unsigned char[kInflateScratch]);
    uint32_t left = size;
    uint64_t total = 0;
    bool overflow = false;
    while (left > 0) {
        unsigned long n = std::min<unsigned long>(left, kInflateChunk);
        unsigned long got = inflate(const_cast<unsigned char*>(src), n, scratch.get());
        if (got > kInflateScratch) got = kInflateScratch;   // cannot happen with zlib
        if (out != nullptr) {
            if (total + got > outLimit) {
                overflow = true;
                if (total < outLimit) memcpy(out + total, scratch.get(), outLimit - total);
            } else {
                memcpy(out + total, scratch.get(), got);
            }
        }
        total += got;
        src += n;
        left -= static_cast<uint32_t>(n);
    }
    if (total == 0 || total > 0xFFFFFFFFull) return TFSERR_BADCPRS;
    *produced = static_cast<uint32_t>(total);
    if (overflow || (out != nullptr && total != outLimit)) return TFSERR_BADCPRS;
    return TFS_OKAY;
}

int CTfs::Add(const char* name, const char* info, const char* flags, const unsigned char* data, int size)
{
    if (!ValidName(name) || size < 0) return TFSERR_BADARG;
    if (strlen(name) > TFSNAMESIZE) return TFSERR_NAMETOOBIG;
    if (info != nullptr && strlen(info) > TFSINFOSIZE) return TFSERR_NAMETOOBIG;
    if (info != nullptr && info[0] != '\0' && !ValidName(info)) return TFSERR_BADARG;
    uint32_t bits = 0;
    if (!ParseFlags(flags, bits)) return TFSERR_BADFLAG;
    if ((bits & TFS_VOLATILE) && (bits & TFS_PROTECTED)) return TFSERR_BADFLAG;
    if ((bits & TFS_CPRS) && (bits & TFS_IPMOD)) return TFSERR_BADFLAG;
    if (data == nullptr && size > 0 && !(bits & TFS_IPMOD)) return TFSERR_BADARG;
    if ((bits & TFS_CPRS) && (data == nullptr || size == 0)) return TFSERR_BADARG;
    if (strncmp(name, "//SD/", 5) == 0) bits |= TFS_SDFILE;

    std::unique_ptr<File> f = File::Make(static_cast<uint32_t>(size));
    tfshdr* h = f->Hdr();
    h->flags = bits;
    snprintf(h->name, sizeof h->name, "%s", name);
    snprintf(h->info, sizeof h->info, "%s", info ? info : "");
    if (data != nullptr) {
        if (size) memcpy(f->Data(), data, static_cast<size_t>(size));
    } else if (size) {
        memset(f->Data(), 0xFF, static_cast<size_t>(size));   // erased flash
    }
    f->region = (bits & TFS_VOLATILE) ? REGION_RAM : (bits & TFS_PROTECTED) ? REGION_PROTECTED : REGION_FLASH;

    if (bits & TFS_CPRS) {
        // The data are one zlib stream: measure its expanded length.
        uint32_t raw = 0;
        int rc = Expand(f->Data(), f->Hdr()->filsize, nullptr, 0, &raw);
        if (rc != TFS_OKAY) return rc;
        h->rawsize = raw;
    }

    // The time hook is the firmware's (it may call the monitor): ask it
    // without the lock.
    tfs_time_fn timeFn;
    {
        std::lock_guard<std::mutex> g(m_lock);
        timeFn = m_timeFn;
    }
    h->modtime = timeFn ? static_cast<uint32_t>(timeFn()) : TFS_TIME_UNKNOWN;

    std::lock_guard<std::mutex> g(m_lock);
    if (!m_open) return TFSERR_HOSTIO;
    int region = f->region;
    uint32_t span = f->SpanBytes();
    if (static_cast<uint64_t>(m_used[region]) + span > RegionCapacity(region)) return TFSERR_FLASHFULL;
    if (region != REGION_RAM && m_stores[region].used + StoreBytes(h->filsize) > m_stores[region].size)
        return TFSERR_FLASHFULL;   // cannot happen: the store holds what the region holds
    if (region == REGION_RAM) {
        int live = 0;
        for (auto& x : m_files) live += (!x->dead && x->region == REGION_RAM && strcmp(x->Hdr()->name, name) != 0);
        if (live >= kMaxVolatileFiles) return TFSERR_NOSLOT;
        if (!PlaceInRam(span, h->addr)) return TFSERR_FLASHFULL;
    } else {
        h->addr = RegionBase(region) + m_used[region];
    }
    f->seq = m_nextSeq;

    File* old = FindLive(name);
    std::string base = m_folder + "/" + EncodeName(name);
    if (region != REGION_RAM) {
        // Three steps, each a rename, so that a cut anywhere leaves the old
        // file or the new one whole: the data under a name of their own, the
        // header (from here on the file is the new one), the data under their
        // usual name.  Open takes the last step when a cut came before it.
        std::string pending = PendingDataPath(base, f->seq);
        if (!WriteFileAtomic(pending, f->Data(), static_cast<size_t>(size))) return TFSERR_HOSTIO;
        if (!WriteHead(*f)) {
            unlink(pending.c_str());
            return TFSERR_HOSTIO;
        }
        if (rename(pending.c_str(), (base + ".data").c_str()) != 0) {
            // Back to the old header, under which the pending data are stale.
            bool back = (old != nullptr && old->region != REGION_RAM) ? WriteHead(*old)
                                                                     : unlink((base + ".head").c_str()) == 0;
            if (back) unlink(pending.c_str());
            return TFSERR_HOSTIO;
        }
    } else if (old != nullptr && old->region != REGION_RAM) {
        // The header goes first: without it the data file is never loaded.
        unlink((base + ".head").c_str());
        unlink((base + ".data").c_str());
    }
    if (old != nullptr) Kill(old);
    if (region != REGION_RAM) Place(*f);
    ++m_nextSeq;
    m_used[region] += span;
    ++m_headers[region];
    if (bits & TFS_SDFILE) ++m_sdHeaders;
    m_files.push_back(std::move(f));
    Changed();
    return TFS_OKAY;
}

int CTfs::IpMod(const char* name, const unsigned char* data, int offset, int size)
{
    if (name == nullptr || data == nullptr || offset < 0 || size < 0) return TFSERR_BADARG;
    std::lock_guard<std::mutex> g(m_lock);
    File* f = FindLive(name);
    if (f == nullptr) return TFSERR_NOFILE;
    tfshdr* h = f->Hdr();
    if (!(h->flags & TFS_IPMOD)) return TFSERR_NOTIPMOD;
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) > h->filsize) return TFSERR_WRITEMAX;
    if (size == 0) return TFS_OKAY;
    if (f->region != REGION_RAM) {
        std::string path = m_folder + "/" + EncodeName(name) + ".data";
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return TFSERR_HOSTIO;
        bool ok = WriteAll(fd, data, static_cast<size_t>(size), offset);
        if (close(fd) != 0) ok = false;
        if (!ok) return TFSERR_HOSTIO;
    }
    memcpy(f->Data() + offset, data, static_cast<size_t>(size));
    Changed();
    return TFS_OKAY;
}

int CTfs::Unlink(const char* name)
{
    if (name == nullptr) return TFSERR_BADARG;
    std::lock_guard<std::mutex> g(m_lock);
    File* f = FindLive(name);
    if (f == nullptr) return TFSERR_NOFILE;
    if (f->region != REGION_RAM) {
        std::string base = m_folder + "/" + EncodeName(name);
        // The header goes first: without it the data file is never loaded.
        if (unlink((base + ".head").c_str()) != 0 && errno != ENOENT) return TFSERR_HOSTIO;
        unlink((base + ".data").c_str());
    }
    Kill(f);
    Changed();
    return TFS_OKAY;
}

void CTfs::Kill(File* f)
{
    f->dead = true;
    // Flash bytes stay dead until the next start; RAM is free again at once.
    if (f->region != REGION_RAM)
        m_dead[f->region] += f->SpanBytes();
    else
        m_used[REGION_RAM] -= f->SpanBytes();
    // A flash file's block stays in its store until Close, wherever its
    // header went.  The records of the latest deleted files stay (a walk
    // that deletes as it goes goes on from the header it just deleted), and
    // with them a RAM file's block; older ones go, so that the program's
    // memory does not grow with every file replaced or deleted.
    size_t kept = 0;
    for (size_t i = m_files.size(); i-- > 0;) {
        if (!m_files[i]->dead) continue;
        if (++kept > kKeptDeadFiles) m_files.erase(m_files.begin() + static_cast<long>(i));
    }
}

bool CTfs::PlaceInRam(uint32_t span, uint32_t& addr) const
{
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    for (const auto& x : m_files) {
        if (!x->dead && x->region == REGION_RAM) taken.emplace_back(x->Hdr()->addr, x->SpanBytes());
    }
    std::sort(taken.begin(), taken.end());
    uint64_t at = TFS_RAM_BASE;
    for (const auto& t : taken) {
        if (at + span <= t.first) break;
        at = std::max<uint64_t>(at, static_cast<uint64_t>(t.first) + t.second);
    }
    if (at + span > static_cast<uint64_t>(TFS_RAM_BASE) + m_limits.ram) return false;
    addr = static_cast<uint32_t>(at);
    return true;
}

int CTfs::ReadWhole(const char* name, long mode, unsigned char* buffer)
{
    if (name == nullptr || buffer == nullptr || mode != TFS_WHOLEFILE) return TFSERR_BADARG;
    // A compressed file is inflated without the lock; a block of its own is
    // held meanwhile, should the file be replaced or deleted and let go (a
    // block in a store stays anyway).
    std::shared_ptr<uint64_t[]> held;
    const unsigned char* data;
    uint32_t size, rawsize;
    {
        std::lock_guard<std::mutex> g(m_lock);
        File* f = FindLive(name);
        if (f == nullptr) return TFSERR_NOFILE;
        if (!(f->Hdr()->flags & TFS_CPRS)) {
            memcpy(buffer, f->Data(), f->Hdr()->filsize);
            return static_cast<int>(f->Hdr()->filsize);
        }
        held = f->storage;
        data = f->Data();
        size = f->Hdr()->filsize;
        rawsize = f->Hdr()->rawsize;
    }
    uint32_t produced = 0;
    int rc = Expand(data, size, buffer, rawsize, &produced);
    return rc == TFS_OKAY ? static_cast<int>(produced) : rc;
}

std::string CTfs::TimeText(uint32_t seconds)
{
    tfs_timetext_fn fn;
    {
        std::lock_guard<std::mutex> g(m_lock);
        fn = m_timeTextFn;
    }
    if (fn == nullptr) return std::string();
    char buf[64] = {0};
    const char* text = fn(seconds == TFS_TIME_UNKNOWN ? -1L : static_cast<long>(seconds), buf, sizeof buf);
    if (text == nullptr) return std::string();
    buf[sizeof buf - 1] = '\0';
    return std::string(buf);
}

long CTfs::Ctrl(int request, long arg1, long arg2)
{
    std::lock_guard<std::mutex> g(m_lock);
    switch (request) {
    case TFS_MEMUSE:
        return static_cast<long>(m_used[REGION_FLASH] - m_dead[REGION_FLASH]) +
               static_cast<long>(m_used[REGION_PROTECTED] - m_dead[REGION_PROTECTED]);
    case TFS_MEMDEAD:
        return static_cast<long>(m_dead[REGION_FLASH]) + static_cast<long>(m_dead[REGION_PROTECTED]);
    case TFS_MEMAVAIL:
        return m_used[REGION_FLASH] >= m_limits.flash ? 0 : static_cast<long>(m_limits.flash - m_used[REGION_FLASH]);
    case TFS_RAMAVAIL:
        return m_used[REGION_RAM] >= m_limits.ram ? 0 : static_cast<long>(m_limits.ram - m_used[REGION_RAM]);
    case TFS_TIMEFUNCS:
        m_timeFn = reinterpret_cast<tfs_time_fn>(arg1);
        m_timeTextFn = reinterpret_cast<tfs_timetext_fn>(arg2);
        return TFS_OKAY;
    case TFS_CPRSFUNCS:
        m_inflate = reinterpret_cast<tfs_inflate_fn>(arg1);
        m_deflate = reinterpret_cast<tfs_deflate_fn>(arg2);
        return TFS_OKAY;
    case TFS_DEVFILES: {
        const char* dev = reinterpret_cast<const char*>(arg1);
        if (dev == nullptr) return TFSERR_BADARG;
        if (strcmp(dev, "//SF/") == 0) return m_headers[REGION_FLASH];
        if (strcmp(dev, "//PF/") == 0) return m_headers[REGION_PROTECTED];
        if (strcmp(dev, "//RAM/") == 0) return m_headers[REGION_RAM];
        if (strcmp(dev, "//SD/") == 0) return m_sdHeaders;
        return TFSERR_BADARG;
    }
    default:
        return TFSERR_BADARG;
    }
}

int CTfs::Change(int client)
{
    std::lock_guard<std::mutex> g(m_lock);
    unsigned idx = static_cast<unsigned>(client) & 7u;
    bool changed = !m_seenValid[idx] || m_seenChange[idx] != m_changeCount;
    m_seenValid[idx] = true;
    m_seenChange[idx] = m_changeCount;
    return changed ? 1 : 0;
}
