// The peripheral nodes on the board's CAN bus: light sensor (0x42002),
// temperature sensor (0x42101), GPS receiver (0x42801), humidity sensor
// (0x42901) and DCIO input board (0x4222F).  Each listens on its identifier
// N and answers on N + 128 with 8 data bytes: a type-2 poll with its two
// identification values, a type-0 poll with a reading.  The GPS receiver
// answers a reading poll with a time message and a date message.
//
// board.txt chooses which are present and what they read:
//   can_light_sensor, can_light_reading          (16-bit reading)
//   can_temperature_sensor, can_temperature      (degrees C, signed)
//   can_humidity_sensor, can_humidity, can_humidity_tenths
//   can_gps                                      (time from the board clock)
//   can_dcio, can_dcio_inputs                    (bit 0 input 1, bit 1 input 2)
//   can_<node>_ident_a, can_<node>_ident_b       identification values
//     (<node>: light, temperature, gps, humidity, dcio)
// Tests reach the models to change readings, silence a node or send spikes.
#ifndef R7_PLATFORM_BOARD_CAN_NODES_H
#define R7_PLATFORM_BOARD_CAN_NODES_H

#include <cstdint>
#include <ctime>
#include <functional>

#include "can_bus.h"

class CCanSensorModel : public CCanNodeModel {
public:
    CCanSensorModel(uint32_t identifier, uint16_t identA, uint16_t identB)
        : identifier(identifier), identA(identA), identB(identB)
    {
    }
    void OnFrame(CCanBus& bus, const CanFrame& frame) override;

    uint32_t identifier;
    uint16_t identA, identB;
    bool silent = false;        // answers nothing while set
    unsigned polls = 0;         // polls received
    // One reply on N + 128: command 01 with type and five data bytes.
    void Reply(CCanBus& bus, uint8_t type, const uint8_t data[5]);

protected:
    virtual void Reading(CCanBus& bus) = 0;
};

class CCanLightModel : public CCanSensorModel {
public:
    CCanLightModel() : CCanSensorModel(0x42002, 0, 0) {}
    uint16_t reading = 1000;
    // One reading with another value, then the usual one again.
    void Spike(CCanBus& bus, uint16_t value);

protected:
    void Reading(CCanBus& bus) override;
};

class CCanTemperatureModel : public CCanSensorModel {
public:
    CCanTemperatureModel() : CCanSensorModel(0x42101, 0, 0) {}
    int8_t degrees = 22;

protected:
    void Reading(CCanBus& bus) override;
};

class CCanHumidityModel : public CCanSensorModel {
public:
    CCanHumidityModel() : CCanSensorModel(0x42901, 0, 0) {}
    uint8_t percent = 40, tenths = 0;

protected:
    void Reading(CCanBus& bus) override;
};

class CCanGpsModel : public CCanSensorModel {
public:
    CCanGpsModel() : CCanSensorModel(0x42801, 0, 0) {}
    // GMT seconds to send; when not set, the clock below is read.
    bool fixed = false;
    int64_t gmt = 0;
    std::function<int64_t()> clock;

protected:
    void Reading(CCanBus& bus) override;
};

class CCanDcioModel : public CCanSensorModel {
public:
    CCanDcioModel() : CCanSensorModel(0x4222F, 0, 0) {}
    uint8_t inputs = 0;
    // The board reports its inputs by itself (a reply nobody polled).
    void ReportInputs(CCanBus& bus);
    // A node request of a type, which the controller acknowledges.
    void NodeRequest(CCanBus& bus, uint8_t type);

protected:
    void Reading(CCanBus& bus) override;
};

struct CanNodeModels {
    CCanLightModel light;
    CCanTemperatureModel temperature;
    CCanGpsModel gps;
    CCanHumidityModel humidity;
    CCanDcioModel dcio;
};

// The board's node models, and (re)attaching those that board.txt lists
// present with their readings (the monitor does it at every start).
CanNodeModels& board_can_nodes();
void board_can_nodes_load();

#endif
