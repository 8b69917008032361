// The kernel side of the fuzz targets that drive firmware layers from a
// kernel thread: the kernel is booted once (monitor on a fresh board folder),
// one worker thread runs the target's set-up once and then each input, and
// the run goes on until everything is idle again.
#ifndef TESTS_SYSTEM_FUZZWORKER_H
#define TESTS_SYSTEM_FUZZWORKER_H

#include <cstddef>
#include <cstdint>

#include "comm/CProtocol.h"

// Runs each(data, size) in the worker thread (setUp first, on the first
// call); aborts when the kernel's run fails.
void FuzzInWorker(const uint8_t* data, size_t size, void (*setUp)(), void (*each)(const uint8_t*, size_t));

// The wire under a protocol's lowest layer: what it sends is dropped.
class FuzzWireSink : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(unsigned char*, unsigned long length) override { return static_cast<int>(length); }
    int ProcessData(unsigned char*, unsigned long) override { return -1; }
};

#endif
