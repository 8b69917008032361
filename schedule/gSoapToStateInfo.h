#ifndef SCHEDULE_GSOAPTOSTATEINFO_H
#define SCHEDULE_GSOAPTOSTATEINFO_H

class StateInfo;

// Base of every bound schedule-document class.  Holds the back-link to the
// state node built from the element.  Deleting an element deletes the state
// node still bound to it.
class gSoapToStateInfo
{
public:
    gSoapToStateInfo();
    // A copy starts unbound: a binding is never copied.
    gSoapToStateInfo(const gSoapToStateInfo& other);
    gSoapToStateInfo& operator=(const gSoapToStateInfo& other);
    virtual ~gSoapToStateInfo();

    // Type number of the element class; 0 in this base.
    virtual int soap_cs_type() const;

    // The state node bound to this element, null when none.
    StateInfo* GetStateInfo() const { return m_pStateInfo; }

private:
    friend class StateInfo;
    StateInfo* m_pStateInfo;
};

#endif
