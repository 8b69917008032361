// CMonSettings - the monitor's settings ("ETHERADD", "IPADD", ...), kept in a
// text file of the board folder: one "NAME=value" line each.
#ifndef R7_PLATFORM_MONITOR_CMONSETTINGS_H
#define R7_PLATFORM_MONITOR_CMONSETTINGS_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMonSettings {
public:
    static const size_t kMaxName = 63;
    static const size_t kMaxValue = 255;

    // Reads the file; a missing file is created with `factory` (name, value
    // pairs).  Bad lines are reported on stderr and skipped.
    bool Load(const std::string& path, const std::vector<std::pair<std::string, std::string>>& factory);

    // The value text, or null.  The text a pointer shows stays in memory until
    // Clear, even when the setting changes later (callers keep such pointers).
    const char* Get(const char* name) const;
    // A null or empty value removes the setting.  Returns 0, or -1 for a bad
    // name or value or when the file cannot be written (nothing changes then).
    int Set(const char* name, const char* value);
    // "NAME=value" lines, sorted by name.
    std::vector<std::string> List() const;

    static bool ValidName(const char* name);
    static bool ValidValue(const char* value);
    // A locally administered unicast Ethernet address, "02:XX:XX:XX:XX:XX".
    static std::string MakeEthernetAddress();

private:
    bool Save(const std::map<std::string, std::string>& values) const;
    std::map<std::string, std::string> Snapshot() const;
    void Store(const std::string& name, const char* value);

    mutable std::mutex m_lock;
    std::string m_path;
    std::map<std::string, std::unique_ptr<std::string>> m_values;
    std::vector<std::unique_ptr<std::string>> m_retired;   // texts handed out earlier
};

#endif
