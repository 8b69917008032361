#ifndef TESTS_SCHEDULE_PYTHONLINES_H
#define TESTS_SCHEDULE_PYTHONLINES_H

#include <cstdio>
#include <string>
#include <vector>

// Runs one of this folder's Python reference scripts and returns its lines.
inline std::vector<std::string> RunPythonScript(const std::string& script, const std::string& args)
{
    std::vector<std::string> lines;
    const std::string command = "python3 " + std::string(R7_SCHEDULE_TEST_DIR) + "/" + script + " " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    std::string line;
    int c;
    while ((c = fgetc(pipe)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    pclose(pipe);
    return lines;
}

#endif
