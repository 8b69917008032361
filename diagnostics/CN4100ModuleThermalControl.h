// Heat state of the display faces (0: the display line's own module grid,
// 1-3: the module-link faces): thermal relief and dimming flags and the
// fans the module diagnostics want, with fan overrides that other parts of
// the system force on or off.  Override bits: 0x01 thermal dimming, 0x02 the
// console, 0x04 the test-pattern display; the highest enabled bit decides.
#ifndef DIAGNOSTICS_CN4100MODULETHERMALCONTROL_H
#define DIAGNOSTICS_CN4100MODULETHERMALCONTROL_H

#include <cstdint>

enum { THERMAL_FACES = 4 };

class CN4100ModuleThermalControl {
public:
    CN4100ModuleThermalControl();
    virtual ~CN4100ModuleThermalControl() {}

    // Drives the fans of the next face (0, 1, 2, 3, 0, ...): the highest
    // enabled override bit decides, else the face's automatic fans.  Face 0
    // is bit 3 of the link logic's module-grid status register, faces 1-3
    // the fan command of the module-link headers.
    void UpdateFanState();
    // Sets mask in the face's enable mask, and sets (on) or clears it in its
    // state mask.
    void EnableFanOverride(unsigned char face, unsigned char mask, bool on);
    // Clears mask in the face's enable mask.
    void DisableFanOverride(unsigned char face, unsigned char mask);
    // 1 when the module diagnostics want the fans of any face.
    int GetFansEnable() const;
    // 0x10, 0x20, 0x40, 0x80 for faces 0-3 in thermal dimming.
    uint32_t GetModuleThermalDimming() const;
    // 0x01, 0x02, 0x04, 0x08 for faces 0-3 in thermal relief.
    uint32_t GetModuleThermalRelief() const;

    uint8_t m_nDebugLevel;
    uint8_t m_bFansApplied[THERMAL_FACES];
    uint8_t m_bThermalDimming[THERMAL_FACES];
    uint8_t m_bThermalRelief[THERMAL_FACES];
    uint8_t m_bAutoFans[THERMAL_FACES];
    uint8_t m_nOverrideEnable[THERMAL_FACES];
    uint8_t m_nOverrideState[THERMAL_FACES];
};

#endif
