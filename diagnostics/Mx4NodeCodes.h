// Command codes the module-link devices (MLCs, pixel drivers, ISACs) expect,
// as the one payload word of a write, before and after configuration writes.
#ifndef DIAGNOSTICS_MX4NODECODES_H
#define DIAGNOSTICS_MX4NODECODES_H

enum {
    MX4_NODE_UNLOCK_CODE = 0x5C,
    MX4_NODE_LOCK_CODE = 0xC5,
};

#endif
