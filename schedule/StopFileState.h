#ifndef SCHEDULE_STOPFILESTATE_H
#define SCHEDULE_STOPFILESTATE_H

#include "schedule/EventState.h"

class ns2__StopFileType;

// The node of a stop-file element; its identity is its file id.
class StopFileState : public EventState
{
public:
    explicit StopFileState(ns2__StopFileType* element);
    ~StopFileState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;

    uint32_t GetFileId();
    std::string GetUniqueFilename();
    // "" when absent.
    std::string GetPlaylistId();

    ns2__StopFileType* Element() const;
};

#endif
