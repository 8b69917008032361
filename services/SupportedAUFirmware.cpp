/*
 * Constant table pairing part numbers with firmware names, and this firmware's own part number
 * from R7_FIRMWARE_PART.
 */
#include "services/SupportedAUFirmware.h"

#include "system/main.h"

const AUFirmwareKind g_SupportedAUFirmware[4] = {
    {"KX40731", "Tarvix2700Firmware"},
    {"KX52849", "KavecastFirmware"},
    {"KT4806215", "DravFirmware"},
    {"KT7390142", "Varnholt4100"},
};

const char kAutoUpdatePartNumber[] = R7_FIRMWARE_PART;
