// Reader of one write command ("WCMDS") of a diagnostics poll reply.
#ifndef SERVICES_CUSEDIAGWRCMD_H
#define SERVICES_CUSEDIAGWRCMD_H

class CDiagScheduleEntry;

class CUseDiagWrCmd {
public:
    virtual ~CUseDiagWrCmd() {}
    // Clears the entry, marks it a write command and fills it from the
    // element's attributes ("WCID", "HT", "GT", "CMDID", "RT", "PRMS");
    // returns 1.
    int Use(CDiagScheduleEntry& entry, const char** attributes);
};

#endif
