// A Python server on loopback for one test: started with its arguments, it
// prints "port N" once it listens; stopped when the object goes.
#ifndef TESTS_COMM_PYTHONSERVER_H
#define TESTS_COMM_PYTHONSERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

class CPythonServer {
public:
    CPythonServer(const std::string& script, const std::vector<std::string>& args);
    ~CPythonServer();
    CPythonServer(const CPythonServer&) = delete;
    CPythonServer& operator=(const CPythonServer&) = delete;
    // The port it listens on (0: it did not start).
    unsigned Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    unsigned m_port = 0;
};

// A whole text file ("" when missing).
std::string ReadTextFile(const std::string& path);

#endif
