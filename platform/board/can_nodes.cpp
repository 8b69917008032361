/*
 * Simulates the sensor nodes that answer the controller's polls on the CAN bus.
 * CCanSensorModel::OnFrame filters and decodes a poll, answers identification itself and leaves
 * readings to each subclass's Reading, which packs its values into five bytes for Reply. Replies
 * go back through CCanBus::NodeSend. board_can_nodes_load copies the board configuration into the
 * one static set of models and attaches those marked present.
 */
#include "can_nodes.h"

#include <string>

#include "board_host.h"

// The five payload bytes land in data[3] to data[7]. The light sensor at 0x42002 answers on
// 0x42082, and a type 2 reply starts with 0x42.
void CCanSensorModel::Reply(CCanBus& bus, uint8_t type, const uint8_t data[5])
{
    CanFrame f;
    f.identifier = identifier + 128;
    f.length = 8;
    f.data[0] = static_cast<uint8_t>(0x40 | type);
    f.data[1] = 1;
    f.data[2] = 1;
    for (int i = 0; i < 5; ++i)
        f.data[3 + i] = data[i];
    bus.NodeSend(f);
}

void CCanSensorModel::OnFrame(CCanBus& bus, const CanFrame& frame)
{
    // Silence stops only answers to polls, which then go uncounted too; Spike, ReportInputs and
    // NodeRequest still send.
    if (silent || frame.identifier != identifier || frame.length < 1)
        return;
    // The top two bits are the command and the low six the type: 0x02 is a poll of type 2, while
    // 0x42 is a reply and is ignored.
    const uint8_t command = frame.data[0] & 0xC0, type = frame.data[0] & 0x3F;
    if (command != 0x00)
        return;  // acknowledgements and replies of others
    // Polls of types that get no answer are counted as well.
    ++polls;
    if (type == 2) {
        const uint8_t ident[5] = {static_cast<uint8_t>(identA >> 8), static_cast<uint8_t>(identA),
                                  static_cast<uint8_t>(identB >> 8), static_cast<uint8_t>(identB), 0};
        Reply(bus, 2, ident);
    } else if (type == 0) {
        Reading(bus);
    }
}

void CCanLightModel::Reading(CCanBus& bus)
{
    // The reading goes high byte first: 1000 is 0x03E8, sent as 0x03 and 0xE8.
    const uint8_t d[5] = {0, 0, static_cast<uint8_t>(reading >> 8), static_cast<uint8_t>(reading), 0};
    Reply(bus, 0, d);
}

void CCanLightModel::Spike(CCanBus& bus, uint16_t value)
{
    const uint8_t d[5] = {0, 0, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), 0};
    Reply(bus, 0, d);
}

void CCanTemperatureModel::Reading(CCanBus& bus)
{
    // Negative degrees travel as two's complement, so -5 is sent as 0xFB.
    const uint8_t d[5] = {static_cast<uint8_t>(degrees), 0, 0, 0, 0};
    Reply(bus, 0, d);
}

void CCanHumidityModel::Reading(CCanBus& bus)
{
    const uint8_t d[5] = {0, 0, percent, tenths, 0};
    Reply(bus, 0, d);
}

void CCanGpsModel::Reading(CCanBus& bus)
{
    // Without a clock function gmt is used even when fixed is false.
    const int64_t now = fixed || !clock ? gmt : clock();
    const time_t t = static_cast<time_t>(now);
    struct tm g;
    gmtime_r(&t, &g);
    const uint8_t timeMsg[5] = {0x41, static_cast<uint8_t>(g.tm_hour), static_cast<uint8_t>(g.tm_min),
                                static_cast<uint8_t>(g.tm_sec), 0};
    // Months and weekdays are sent from 1, with Sunday as 1, and the year as two digits: 2024
    // becomes 24.
    const uint8_t dateMsg[5] = {0x42, static_cast<uint8_t>(g.tm_mon + 1), static_cast<uint8_t>(g.tm_mday),
                                static_cast<uint8_t>((g.tm_year + 1900) % 100), static_cast<uint8_t>(g.tm_wday + 1)};
    Reply(bus, 0, timeMsg);
    Reply(bus, 0, dateMsg);
}

void CCanDcioModel::Reading(CCanBus& bus)
{
    const uint8_t d[5] = {inputs, 0, 0, 0, 0};
    Reply(bus, 0, d);
}

void CCanDcioModel::ReportInputs(CCanBus& bus) { Reading(bus); }

void CCanDcioModel::NodeRequest(CCanBus& bus, uint8_t type)
{
    CanFrame f;
    f.identifier = identifier + 128;
    f.length = 8;
    // The command bits stay 0, which marks a request, unlike the 0x40 that Reply sets.
    f.data[0] = static_cast<uint8_t>(type & 0x3F);
    f.data[1] = 1;
    f.data[2] = 1;
    bus.NodeSend(f);
}

CanNodeModels& board_can_nodes()
{
    static CanNodeModels models;
    return models;
}

namespace {
void Configure(CCanSensorModel& model, const char* presentKey, long presentDefault, const char* name)
{
    CCanBus& bus = board_can_bus();
    // Detaching first lets a reload remove a node that is no longer present; for one not attached
    // it does nothing.
    bus.Detach(&model);
    const std::string prefix = std::string("can_") + name;
    model.identA = static_cast<uint16_t>(board_config_int((prefix + "_ident_a").c_str(), 1));
    model.identB = static_cast<uint16_t>(board_config_int((prefix + "_ident_b").c_str(), 1));
    model.silent = false;
    model.polls = 0;
    if (board_config_int(presentKey, presentDefault) != 0)
        bus.Attach(&model);
}
}  // namespace

void board_can_nodes_load()
{
    CanNodeModels& m = board_can_nodes();
    m.light.reading = static_cast<uint16_t>(board_config_int("can_light_reading", 1000));
    m.temperature.degrees = static_cast<int8_t>(board_config_int("can_temperature", 22));
    m.humidity.percent = static_cast<uint8_t>(board_config_int("can_humidity", 40));
    m.humidity.tenths = static_cast<uint8_t>(board_config_int("can_humidity_tenths", 0));
    m.dcio.inputs = static_cast<uint8_t>(board_config_int("can_dcio_inputs", 0));
    m.gps.fixed = false;
    Configure(m.light, "can_light_sensor", 1, "light");
    Configure(m.temperature, "can_temperature_sensor", 1, "temperature");
    Configure(m.gps, "can_gps", 0, "gps");
    Configure(m.humidity, "can_humidity_sensor", 0, "humidity");
    Configure(m.dcio, "can_dcio", 0, "dcio");
}
