/*
 * Keeps the latest value of each named input and fans a new value out to the nodes registered
 * under that name.
 */
#include "schedule/InputNotifier.h"

#include <vector>

namespace OptimizationStructures {

InputNotifier::InputNotifier()
{
}

InputNotifier::InputNotifier(const InputNotifier&)
{
}

InputNotifier::~InputNotifier()
{
}

void InputNotifier::Register(InputNode* node)
{
    if (node != nullptr)
        m_listeners[node->GetPortName()].insert(node);
}

void InputNotifier::UnRegister(InputNode* node)
{
    if (node != nullptr)
        m_listeners[node->GetPortName()].erase(node);
}

bool InputNotifier::UpdateInput(int value, std::string name)
{
    m_values[name] = value;
    // Every listener receives the value, whatever the others report.
    const std::set<InputNode*>& listeners = m_listeners[name];
    // The loop runs over a copy, so a node that registers or unregisters while it re-evaluates
    // does not invalidate the iteration.
    const std::vector<InputNode*> nodes(listeners.begin(), listeners.end());
    bool changed = false;
    for (InputNode* node : nodes)
        changed |= node->ReEvaluateActivation(value);
    return changed;
}

} // namespace OptimizationStructures
