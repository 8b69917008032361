// The sign configuration image of the module-link translation table: 32-bit
// words, each holding one 24-bit value of the table file (counts are stored
// as count less one; a low half of 0xFFFF means none).
#ifndef DISPLAYDRIVER_SIGNHEADERCONFIG_H
#define DISPLAYDRIVER_SIGNHEADERCONFIG_H

#include <cstdint>

// One output of an MLC.
struct MLC_PORT {
    uint32_t highPixels;  // DAT0 pixels
    uint32_t lowPixels;   // DAT1 pixels
    uint32_t modules;     // modules on the output, less one
};

// One MLC record of a port's node block.
struct MLC_CONFIG {
    uint32_t length;
    uint32_t deviceType;
    uint32_t address;
    uint32_t isacCount;
    MLC_PORT outputs[8];
};

// One link port.
struct CONFIG_PORT {
    uint32_t numBytes;
    uint32_t port;
    uint32_t startAddress;
    uint32_t endAddress;
    uint32_t logicCards;
    uint32_t repeaterCards;
    uint32_t pixelDrivers;
    uint32_t panelControllers;
    uint32_t fanControllers;
    uint32_t outputEnable;   // 1: forward output enabled
    uint32_t reverseEnable;  // 1: reverse (secondary) path
    uint32_t mlcs;
    uint32_t modules;
    uint32_t isacs;
};

struct SIGN_TEXT_FIELD {
    uint32_t word;
    char text[100];
};

struct SIGN_NODE_BLOCK {
    uint32_t numBytes;
    uint32_t port;
    MLC_CONFIG mlcs[24];
};

struct SIGN_HEADER_CONFIG {
    uint32_t numBytes;
    uint32_t revision;
    uint32_t displayDriver;
    uint32_t face;
    uint32_t sign;
    uint32_t rows;
    uint32_t columns;
    uint32_t startPortConfig;
    uint32_t startNodeConfig;
    uint32_t startExternalSensors;
    uint32_t headerChecksum;
    uint32_t dataChecksum;
    uint32_t outputs;  // link ports, less one
    SIGN_TEXT_FIELD title;
    SIGN_TEXT_FIELD creation;
    SIGN_TEXT_FIELD contract;
    uint32_t sensorBytes;
    uint32_t sensorCount;
    uint32_t solarGainEnable;
    CONFIG_PORT ports[4];
    SIGN_NODE_BLOCK nodes[4];
};

#endif
