// Reader of one read command ("RCMDS") of a diagnostics poll reply.
#ifndef SERVICES_CUSEDIAGRDCMD_H
#define SERVICES_CUSEDIAGRDCMD_H

class CDiagScheduleEntry;

class CUseDiagRdCmd {
public:
    virtual ~CUseDiagRdCmd() {}
    // Clears the entry, marks it a read command and fills it from the
    // element's attributes ("CLID", "HT", "GT", "CMDID", "RT"); returns 1.
    int Use(CDiagScheduleEntry& entry, const char** attributes);
};

#endif
