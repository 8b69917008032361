#ifndef SCHEDULE_INPUTNOTIFIER_H
#define SCHEDULE_INPUTNOTIFIER_H

#include <map>
#include <set>
#include <string>

#include "schedule/InputNode.h"

namespace OptimizationStructures {

// The input activations of a schedule state by input name.  Does not own
// the nodes.
class InputNotifier
{
public:
    InputNotifier();
    // A copy starts empty.
    InputNotifier(const InputNotifier& other);
    InputNotifier& operator=(const InputNotifier&) = delete;
    virtual ~InputNotifier();

    void Register(InputNode* node);
    void UnRegister(InputNode* node);

    // Stores the value under the name and passes it to every listener of
    // the name; returns whether any of them reported a change.
    bool UpdateInput(int value, std::string name);

private:
    std::map<std::string, std::set<InputNode*>> m_listeners;
    std::map<std::string, int> m_values;
};

} // namespace OptimizationStructures

#endif
