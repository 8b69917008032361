#ifndef TESTS_SCHEDULE_PYTHONLINES_H
#define TESTS_SCHEDULE_PYTHONLINES_H

#include <algorithm>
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

// Empty when the engine's lines are the model's; else where they first part,
// with the lines around it.
inline std::string FirstDifference(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    const size_t common = std::min(lines.size(), expected.size());
    size_t k = 0;
    while (k < common && lines[k] == expected[k])
        ++k;
    if (k == common && lines.size() == expected.size())
        return "";
    std::string text = "first difference at line " + std::to_string(k) + " of " + std::to_string(lines.size()) +
                       " / " + std::to_string(expected.size()) + "\n";
    for (size_t j = k >= 3 ? k - 3 : 0; j < std::min(common, k + 3); ++j)
        text += "  engine: " + lines[j] + "   model: " + expected[j] + "\n";
    return text;
}

#endif
