// The module-link diagnostics task object held by the display: the display
// asks it to start when the module link answers at configuration.  The
// "Cadrune4 Diagnostics Thread" that polls the link's nodes is built with the
// module-link diagnostics; until then Init only records the request.
#ifndef DIAGNOSTICS_CCADRUNE4DIAGTASK_H
#define DIAGNOSTICS_CCADRUNE4DIAGTASK_H

#include <stdint.h>

class CCadrune4DiagTask {
 public:
  CCadrune4DiagTask() : m_bStartRequested(0) {}
  virtual ~CCadrune4DiagTask() {}
  void Init() { m_bStartRequested = 1; }
  uint8_t m_bStartRequested;
};

#endif
