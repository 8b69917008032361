#ifndef SCHEDULE_NODEACCESS_H
#define SCHEDULE_NODEACCESS_H

#include <cstdint>
#include <string>

class ActivationState;
class ListState;
class StateInfo;
class SubSlotState;
namespace CommonSchedule { class ScheduleState; }

// What the event and activation nodes ask of the list, sub-slot and
// advertising-block nodes, which they meet as base pointers and tell apart
// by the type numbers of their elements: only list nodes are bound to list
// elements, only advertising-block nodes to advertising-block elements.
int ListAdvance(StateInfo* list);
bool ListAlternateEprBehavior(StateInfo* list);
CommonSchedule::ScheduleState* ListOwner(StateInfo* list);
std::string ListId(ListState* list);
StateInfo* ListNode(ListState* list);
int32_t AdTimeBlockSlotDuration(StateInfo* block);
void SubSlotRegisterExclusive(SubSlotState* scope, ActivationState* activation);
void SubSlotUnRegisterExclusive(SubSlotState* scope, ActivationState* activation);

#endif
