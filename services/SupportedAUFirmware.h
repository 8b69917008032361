// The firmware kinds the auto-update service knows, and this firmware's part
// number (the name of its image file).
#ifndef SERVICES_SUPPORTEDAUFIRMWARE_H
#define SERVICES_SUPPORTEDAUFIRMWARE_H

struct AUFirmwareKind {
    const char* partNumber;
    const char* firmwareName;
};

extern const AUFirmwareKind g_SupportedAUFirmware[4];
extern const char kAutoUpdatePartNumber[];

#endif
