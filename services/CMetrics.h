// Counters place of the diagnostics client; it keeps none of its own yet.
#ifndef SERVICES_CMETRICS_H
#define SERVICES_CMETRICS_H

class CMetrics {
public:
    virtual ~CMetrics() {}
};

#endif
