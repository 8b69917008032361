/*
 * Holds name and value pairs in memory and mirrors them in a text file. Load fills the map from
 * the file or, when there is none, writes the factory pairs first. Set builds a full new copy,
 * saves it and only then changes the map, so a failed write changes nothing. Snapshot, Store and
 * Save take no lock and rely on the caller holding m_lock.
 */
#include "CMonSettings.h"
#include "HostFile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

bool CMonSettings::ValidName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strlen(name) > kMaxName) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The first '=' of a line ends the name, so a name cannot hold one.
        if (c <= 0x20 || c == '=' || c >= 0x7F) return false;
    }
    return true;
}

bool CMonSettings::ValidValue(const char* value)
{
    if (value == nullptr || strlen(value) > kMaxValue) return false;
    for (const char* p = value; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A line break would split the entry in two when the file is read back; bytes from 0x80 up
        // pass.
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string CMonSettings::MakeEthernetAddress()
{
    std::random_device rd;
    unsigned char b[6];
    for (unsigned char& x : b) x = static_cast<unsigned char>(rd() & 0xFF);
    // Bit 0 cleared means unicast, bit 1 set means locally administered: 0xA5 becomes 0xA6.
    b[0] = static_cast<unsigned char>((b[0] & 0xFC) | 0x02);   // local, unicast
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

std::map<std::string, std::string> CMonSettings::Snapshot() const
{
    std::map<std::string, std::string> out;
    for (const auto& kv : m_values) out[kv.first] = *kv.second;
    return out;
}

void CMonSettings::Store(const std::string& name, const char* value)
{
    auto it = m_values.find(name);
    if (it != m_values.end()) {
        // The old text is moved aside, not freed, so a pointer that Get gave out stays good until
        // the next Load. Moving the unique_ptr does not move the string.
        m_retired.push_back(std::move(it->second));
        m_values.erase(it);
    }
    if (value != nullptr && value[0] != '\0') m_values[name].reset(new std::string(value));
}

bool CMonSettings::Load(const std::string& path, const std::vector<std::pair<std::string, std::string>>& factory)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_path = path;
    m_values.clear();
    m_retired.clear();
    std::ifstream in(path);
    if (!in) {
        std::map<std::string, std::string> values;
        for (const auto& kv : factory) {
            if (ValidName(kv.first.c_str()) && ValidValue(kv.second.c_str()) && !kv.second.empty())
                values[kv.first] = kv.second;
        }
        if (!Save(values)) return false;
        for (const auto& kv : values) Store(kv.first, kv.second.c_str());
        return true;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits: A=b=c gives the value b=c.
        size_t eq = line.find('=');
        std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (eq == std::string::npos || !ValidName(name.c_str()) || !ValidValue(value.c_str())) {
            fprintf(stderr, "monitor settings %s:%d: line skipped\n", path.c_str(), number);
            continue;
        }
        // For a repeated name the last line wins, and an empty value removes an earlier one.
        Store(name, value.c_str());
    }
    return true;
}

const char* CMonSettings::Get(const char* name) const
{
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : it->second->c_str();
}

int CMonSettings::Set(const char* name, const char* value)
{
    if (!ValidName(name)) return -1;
    if (value != nullptr && !ValidValue(value)) return -1;
    std::lock_guard<std::mutex> g(m_lock);
    std::map<std::string, std::string> values = Snapshot();
    if (value == nullptr || value[0] == '\0') values.erase(name);
    else values[name] = value;
    // With no path, before any Load, the setting lives in memory only.
    if (!m_path.empty() && !Save(values)) return -1;
    Store(name, value);
    return 0;
}

std::vector<std::string> CMonSettings::List() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    for (const auto& kv : m_values) out.push_back(kv.first + "=" + *kv.second);
    return out;
}

bool CMonSettings::Save(const std::map<std::string, std::string>& values) const
{
    std::ostringstream text;
    for (const auto& kv : values) text << kv.first << '=' << kv.second << '\n';
    return WriteFileAtomic(m_path, text.str());
}
