#ifndef SCHEDULE_OUTPUTSTATE_H
#define SCHEDULE_OUTPUTSTATE_H

#include "schedule/EventState.h"

class ns2__OutputType;

// The node of an output element.
class OutputState : public EventState
{
public:
    explicit OutputState(ns2__OutputType* element);
    ~OutputState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    std::string GetId() override;

    // "" when absent.
    std::string GetPort();
    // The switching times are not interpreted: every field is zero.
    tm GetOn();
    tm GetOff();

    ns2__OutputType* Element() const;
};

#endif
