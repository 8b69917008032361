#ifndef SCHEDULE_INPUTNODE_H
#define SCHEDULE_INPUTNODE_H

#include <string>

namespace OptimizationStructures {

// What the input notifier needs of an input activation.
class InputNode
{
public:
    virtual ~InputNode() = default;

    // The input name the node listens to (its "port" attribute).
    virtual std::string GetPortName() = 0;

    // Takes a new value of the input; returns whether the status changed.
    virtual bool ReEvaluateActivation(int value) = 0;
};

} // namespace OptimizationStructures

#endif
