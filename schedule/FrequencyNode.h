#ifndef SCHEDULE_FREQUENCYNODE_H
#define SCHEDULE_FREQUENCYNODE_H

#include <cstdint>

namespace OptimizationStructures {

// What the time notifier needs of a node with an elapsed-time counter: the
// frequency and communication time-out activations, and the input
// activations while they hold for a time-to-live.  Classes that reach this
// interface along several lines derive it virtually.
class FrequencyNode
{
public:
    virtual ~FrequencyNode() = default;

    // Advances the counter by the elapsed time (hundredths of a second,
    // negative when the clock went back); returns whether the active flag
    // changed.
    virtual bool UpdateFrequencyCounter(int32_t elapsed) = 0;

    virtual bool IsActive() = 0;

    // Remaining length of the running hold in hundredths of a second: the
    // negated counter.
    virtual int32_t GetRemainingHold() = 0;
};

} // namespace OptimizationStructures

#endif
