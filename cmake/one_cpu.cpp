// Runs a test on one processor of those it may use, at most one such test
// on a processor at once:
//
//     one_cpu LOCK_FOLDER COMMAND [ARGUMENT...]
//
// The emulated kernel runs one firmware thread at a time and hands the CPU
// from host thread to host thread; when the next thread wakes on another
// host processor, the hand-over costs several times as much (on a virtual
// machine above all).  A virtual-time scenario on two processors took half
// as much processor time again as on one (r7sim and the scenario: 14.7 s
// against 8.8 s), and the test programs that run the kernel in their own
// process a third more (the tests that are not real-time scenarios, three
// at once on two processors: 993 processor-seconds against 775, 514 s
// against 394).  So the command, and whatever it starts, keeps to one
// processor: the first of those allowed whose lock (LOCK_FOLDER/cpu<N>.lock)
// no other such test holds.  The lock stays with the command's process until
// it ends; with every processor taken (or only one allowed, or no lock to
// be had) the command runs as it would without this program.  A helper a
// test starts and leaves running (a peer of a test that failed) keeps the
// lock as long: later tests then take another processor, or none.
//
// A program of its own, built without the sanitizers, rather than a script:
// it runs before each of the several hundred tests.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: one_cpu LOCK_FOLDER COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1) {
        mkdir(folder.c_str(), 0755);  // there already, or the open below fails
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            const std::string path = folder + "/cpu" + std::to_string(cpu) + ".lock";
            // Without close-on-exec: held by the command itself, and by
            // what it starts without closing its descriptors, until the
            // last ends.
            const int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
            if (fd < 0)
                break;
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                continue;
            }
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            break;
        }
    }
    execvp(argv[2], argv + 2);
    fprintf(stderr, "one_cpu: cannot run %s: %s\n", argv[2], strerror(errno));
    return 127;
}
