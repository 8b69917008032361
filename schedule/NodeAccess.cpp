// The casts here rely on the element's type number, not on the run-time
// type information of the node classes, which the sanitizer's dynamic-type
// check would need.
#include "schedule/NodeAccess.h"

#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/ListState.h"
#include "schedule/SubSlotState.h"

#define R7_BY_TYPE_NUMBER __attribute__((no_sanitize("vptr")))

R7_BY_TYPE_NUMBER int ListAdvance(StateInfo* list)
{
    return static_cast<ListState*>(list)->Advance();
}

R7_BY_TYPE_NUMBER bool ListAlternateEprBehavior(StateInfo* list)
{
    ns2__ListType* element = static_cast<ns2__ListType*>(list->soapObject);
    return element != nullptr && element->aeb;
}

R7_BY_TYPE_NUMBER CommonSchedule::ScheduleState* ListOwner(StateInfo* list)
{
    return static_cast<ListState*>(list)->owner;
}

R7_BY_TYPE_NUMBER StateInfo* ListNode(ListState* list)
{
    return list;
}

R7_BY_TYPE_NUMBER std::string ListId(ListState* list)
{
    ns2__ListType* element = static_cast<ns2__ListType*>(ListNode(list)->soapObject);
    return element != nullptr ? element->lid : std::string();
}


R7_BY_TYPE_NUMBER int32_t AdTimeBlockSlotDuration(StateInfo* block)
{
    return static_cast<AdTimeBlockActivationState*>(block)->slotDuration;
}

namespace {

R7_BY_TYPE_NUMBER StateInfo* SubSlotNode(SubSlotState* scope)
{
    return scope;
}

} // namespace

R7_BY_TYPE_NUMBER void SubSlotRegisterExclusive(SubSlotState* scope, ActivationState* activation)
{
    // The sub-slot's own registration, without a call into its class.
    if (activation != nullptr && static_cast<StateInfo*>(activation) != SubSlotNode(scope))
        scope->exclusives.insert(activation);
}

R7_BY_TYPE_NUMBER void SubSlotUnRegisterExclusive(SubSlotState* scope, ActivationState* activation)
{
    if (activation != nullptr)
        scope->exclusives.erase(activation);
}
