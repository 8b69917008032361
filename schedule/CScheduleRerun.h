// The running schedule's document received anew while it runs: asked for by
// the thread that stored it, run again by the "Schedule Task" on its first
// pass that finds buffer 1 free.  The load reads the document through buffer
// 1, which a transfer or an upload may hold for as long as its peer takes,
// and then waits for the schedule engine, which a content service load
// holds while it talks to the service: so the asking thread never waits for
// it.
#ifndef SCHEDULE_CSCHEDULERERUN_H
#define SCHEDULE_CSCHEDULERERUN_H

#include <cstddef>

class CScheduleRerun {
public:
    CScheduleRerun();
    // Any thread: `name` to be run again.  A later request replaces an
    // earlier one not yet taken; a request made twice runs once.
    void Request(const char* name);
    // Takes the name asked for out (the request is gone): false when none
    // is pending.  `out` holds kNameSize bytes.
    bool Take(char* out);
    bool Pending() const;

    enum { kNameSize = 111 };

private:
    char m_szName[kNameSize];
};

#endif
