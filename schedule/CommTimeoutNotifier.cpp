/*
 * Keeps the set of time-out nodes and enters each one with its schedule's time notifier too, so
 * that time raises the counters and a communication resets them all.
 */
#include "schedule/CommTimeoutNotifier.h"

#include <vector>

#include "schedule/TimeNotifier.h"

namespace OptimizationStructures {

CommTimeoutNotifier::CommTimeoutNotifier()
{
}

CommTimeoutNotifier::~CommTimeoutNotifier()
{
}

void CommTimeoutNotifier::Register(CommTimeoutNode* node)
{
    if (node == nullptr)
        return;
    m_activations.insert(node);
    if (TimeNotifier* time = node->GetScheduleTimeNotifier())
        time->Register(static_cast<FrequencyNode*>(node));
}

void CommTimeoutNotifier::UnRegister(CommTimeoutNode* node)
{
    if (node == nullptr)
        return;
    m_activations.erase(node);
    if (TimeNotifier* time = node->GetScheduleTimeNotifier())
        time->UnRegister(static_cast<FrequencyNode*>(node));
}

bool CommTimeoutNotifier::ResetFrequencyCounters()
{
    // Works on a copy, so a node that registers or unregisters during its reset cannot invalidate
    // the loop.
    const std::vector<CommTimeoutNode*> nodes(m_activations.begin(), m_activations.end());
    bool changed = false;
    for (CommTimeoutNode* node : nodes)
        changed |= node->ResetFrequencyCounter();
    return changed;
}

} // namespace OptimizationStructures
