// A shell command's output for the tests of this folder: standard output,
// with standard error after it unless asked not to, and the exit status.
#ifndef TESTS_SERVICES_SHELLCOMMAND_H
#define TESTS_SERVICES_SHELLCOMMAND_H

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string Shell(const std::string& command, int* rc = nullptr, bool withErrors = true)
{
    std::string out;
    FILE* p = popen((withErrors ? command + " 2>&1" : command).c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    if (rc)
        *rc = WEXITSTATUS(status);
    return out;
}

// A scratch file name of this process: test programs of several builds run
// side by side on one machine.
inline std::string ScratchPath(const std::string& name)
{
    return "/tmp/r7-" + std::to_string(getpid()) + "-" + name;
}

#endif
