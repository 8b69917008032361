#ifndef SCHEDULE_BLANKSTATE_H
#define SCHEDULE_BLANKSTATE_H

#include "schedule/EventState.h"

class ns2__BlankType;

// The node of a blank element.
class BlankState : public EventState
{
public:
    explicit BlankState(ns2__BlankType* element);
    ~BlankState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;

    // 0 when absent.
    uint32_t GetPriority();
    // 0 (immediate) when absent.
    int GetBlankMode();
    // false when absent.
    bool GetClearPlaylist();

    ns2__BlankType* Element() const;
};

#endif
