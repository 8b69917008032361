/*
 * Runs python3 as a child process whose standard output goes into a pipe, and takes the port
 * number from the first text that arrives there. The constructor waits up to 30 seconds for it and
 * leaves the port at 0 when the pipe, the start or the read fails; the destructor closes the pipe,
 * sends SIGTERM and waits for the child, so that no zombie stays behind.
 */
#include "tests/comm/PythonServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

CPythonServer::CPythonServer(const std::string& script, const std::vector<std::string>& args)
{
    int out[2];
    if (pipe(out) != 0)
        return;
    std::vector<std::string> all = {"python3", script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawnp(&m_pid, "python3", &fa, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the write end open, a child that dies early would give no end of
    // file, and the poll would wait its full 30 seconds.
    close(out[1]);
    m_out = out[0];  // open while it runs: its output never meets a closed pipe
    pollfd p = {m_out, POLLIN, 0};
    char line[64] = {0};
    if (m_pid > 0 && poll(&p, 1, 30000) == 1 && read(m_out, line, sizeof line - 1) > 0)
        sscanf(line, "port %u", &m_port);
}

CPythonServer::~CPythonServer()
{
    if (m_out >= 0)
        close(m_out);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string ReadTextFile(const std::string& path)
{
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    return text;
}
