// Place of the controller's on-board temperature in the peripheral hub; the
// reading itself comes from the boot monitor.
#ifndef PERIPHERALS_CONBOARDTEMPERATURE_H
#define PERIPHERALS_CONBOARDTEMPERATURE_H

class COnBoardTemperature {
public:
    virtual ~COnBoardTemperature() {}
};

#endif
