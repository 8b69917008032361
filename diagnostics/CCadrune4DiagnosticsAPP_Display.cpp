// The console print-out of one module-link reply, field by field, by device
// type and request code.
#include <cstddef>
#include <cstdio>

#include "comm/ip_printf.h"
#include "diagnostics/cadrune_console.h"
#include "diagnostics/CCadrune4DiagnosticsAPP.h"

namespace {

// SEQ16 and SERIAL read the field's count; the other kinds ignore it and take a fixed number of
// words. Printer::Print switches over this enum, so a new kind needs a case there or its fields
// print nothing.
enum Kind : uint8_t {
    W16,        // "%04x"
    W32,        // two words, the first the high half: "%08x"
    SEQ16,      // `count` 16-bit fields, the label a format taking the index
    HEX_DEC,    // "0x%04x (%d)"
    HEX_DEC_PC, // "0x%04x (%d)%%"
    HIGH_BYTE,  // the high byte as "%04x"
    LOW_BYTE,   // the low byte as "%04x"
    SERIAL,     // the three serial id words, printed twice
    CARD_ID,    // six bytes: low byte of the first word, two words, high byte of the fourth
};

// One printed entry of a reply. Positions count from the request code, which is payload word 0, so
// position 3 is record word 12. The order of a table is the order on the console, and a position
// left out of a table is a word that is not shown.
struct Field {
    uint8_t pos;  // payload word
    Kind kind;
    uint8_t count;
    // For SEQ16 this is the format string itself and must hold exactly one integer conversion; for
    // the plain kinds it is printed as text. SERIAL and CARD_ID bring their own text and leave it
    // null.
    const char* label;
};

// Header lines: the usual four, "CMD Size" for the fourth, the ISAC form
// with "\n\r" on every line, or "\n\r" behind the id only.
enum HeaderStyle : uint8_t { HEAD_DATA, HEAD_CMD, HEAD_ISAC, HEAD_ID_CR };

// Counts elements only for a true array; given a pointer it would divide the pointer's size
// instead. Layouts without fields write nullptr and 0.
#define N(a) (sizeof(a) / sizeof((a)[0]))

// A W32 entry uses up two positions: "Lifetime" at 11 covers words 11 and 12, so the next entry is
// 13. Words 27 to 30 and 51 to 54 have no entry.
const Field kLogicStatic[] = {
    {3, W16, 1, "Stop Index"},     {4, W16, 1, "HW ID"},          {5, W16, 1, "Micro Type"},
    {6, W16, 1, "Micro Rev"},      {7, W16, 1, "EPLD Type"},      {8, W16, 1, "EPLD Rev"},
    {9, W16, 1, "Cal Type"},       {10, W16, 1, "X4 Addr"},       {11, W32, 1, "Lifetime"},
    {13, W16, 1, "Open2"},         {14, W16, 1, "Open3"},         {15, W16, 1, "Max Panel Temp"},
    {16, W16, 1, "Min Panel Temp"}, {17, W32, 1, "Over Warn"},    {19, W32, 1, "Over Blank"},
    {21, W16, 1, "Open0"},         {22, W16, 1, "Open1"},         {23, W16, 1, "BL Micro Rev"},
    {24, W16, 1, "BL Micro Type"}, {25, W16, 1, "BL EPLD Rev"},   {26, W16, 1, "BL EPLD Type"},
    {31, W16, 1, "Flags"},         {32, W16, 1, "Panel Row"},     {33, W16, 1, "Panel Col"},
    {34, W16, 1, "CC RR"},         {35, W16, 1, "CC RG"},         {36, W16, 1, "CC RB"},
    {37, W16, 1, "CC GR"},         {38, W16, 1, "CC GG"},         {39, W16, 1, "CC GB"},
    {40, W16, 1, "CC BR"},         {41, W16, 1, "CC BG"},         {42, W16, 1, "CC BB"},
    {43, W16, 1, "DC Red"},        {44, W16, 1, "DC Grn"},        {45, W16, 1, "DC Blu"},
    {46, W16, 1, "Pix Row"},       {47, W16, 1, "Pix Col"},       {48, W16, 1, "Mods/Panel"},
    {49, W16, 1, "Size BTWN row"}, {50, W16, 1, "Size BTWN col"}, {55, W16, 1, "Max Temp"},
    {56, W16, 1, "Min Temp"},
};

// The SEQ16 entry at 25 covers words 25 to 34 as "V 0" to "V 9"; "V 10" and "V 11" sit apart at 46
// and 47 and so have entries of their own.
const Field kLogicDynamic[] = {
    {3, W16, 1, "Stop Index"},       {4, W16, 1, "Health Fl"},        {5, W16, 1, "TAHF"},
    {6, W16, 1, "Error Fl"},         {7, W16, 1, "Display Pan Temp"}, {8, W16, 1, "Temp1"},
    {9, W16, 1, "Temp2"},            {10, W16, 1, "Temp3"},           {11, W16, 1, "LC Temp"},
    {12, W16, 1, "Current 0"},       {13, W16, 1, "Current 1"},       {14, W16, 1, "Miss DF Cntr"},
    {15, W32, 1, "TS Reset"},        {17, W32, 1, "Reset Cntr"},      {19, W32, 1, "RP Viol Prim"},
    {21, W32, 1, "RP Viol 2nd"},     {23, W32, 1, "DD Viol 2nd TS"},  {25, SEQ16, 10, "V %d"},
    {35, W32, 1, "DD Viol Prim"},    {37, W32, 1, "DD Viol Prim TS"}, {39, W32, 1, "DD Viol 2nd"},
    {41, W16, 1, "Link Sel"},        {42, W16, 1, "Prim Health"},     {43, W16, 1, "Link 2nd Heath"},
    {44, W16, 1, "LL Prim"},         {45, W16, 1, "LL 2nd"},          {46, W16, 1, "V 10"},
    {47, W16, 1, "V 11"},            {48, W16, 1, "Write CMD cntr"},  {49, W32, 1, "DD Viol Rd"},
    {51, W16, 1, "Error2 Fl"},
};

const Field kLogicVarious[] = {
    {4, W16, 1, "LOD"},      {5, W16, 1, "Tolerance"}, {6, W16, 1, "UserArray"},  {7, W16, 1, "Fact DC"},
    {8, W16, 1, "Field DC"}, {9, W16, 1, "Fact CC"},   {10, W16, 1, "Field CC"},  {11, W16, 1, "LED Aging"},
};

const Field kMlcStatic[] = {
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "Hardware ID"},
    {5, W16, 1, "Mirco Type"},
    {6, W16, 1, "Micro rev"},
    {7, W16, 1, "EPLD Type"},
    {8, W16, 1, "EPLD rev"},
    {9, W16, 1, "GLUE rev"},
    {11, SERIAL, 3, nullptr},
    {14, W16, 1, "BL Mirco Type"},
    {15, W16, 1, "BL Micro rev"},
    {16, W16, 1, "BL EPLD Type"},
    {17, W16, 1, "BL EPLD rev"},
    {18, SEQ16, 8, "Mods Output%X"},
    {26, SEQ16, 16, "Pixels Per Data Line %X"},
    {42, W16, 1, "Absolute Address"},
    {43, W32, 1, "Lifetime Cntr"},
    {45, W16, 1, "Lifetime Max Temp"},
    {46, W16, 1, "Lifetime Min Temp"},
    {47, W16, 1, "Flash Error Flags"},
    {48, W16, 1, "Self Test Flags"},
    {49, W16, 1, "Calibration Flags"},
    {50, W16, 1, "Percent Adjust RR"},
    {51, W16, 1, "Percent Adjust RG"},
    {52, W16, 1, "Total Controlled ISAC Nodes"},
    {53, W16, 1, "Self Test Micro Type"},
    {54, W16, 1, "Self Test Micro Rev"},
    {55, W16, 1, "Self Test EPLD Type"},
    {56, W16, 1, "Self Test EPLD Rev"},
    {57, W16, 1, "Module Start Address"},
    {58, W16, 1, "ISAC Start Address"},
    {59, W16, 1, "Percent Adjust RB"},
    {60, W16, 1, "Percent Adjust GR"},
    {61, W16, 1, "Percent Adjust GG"},
    {62, W16, 1, "Percent Adjust GB"},
    {63, W16, 1, "Percent Adjust BR"},
    {64, W16, 1, "Percent Adjust BG"},
    {65, W16, 1, "Percent Adjust BB"},
};

// Words 49 and 50 are record words 58 and 59, the same pair that UpdateMLCDatabase joins and
// passes to the MLC's node check, so moving this counter means changing both places.
const Field kMlcDynamic[] = {
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "Time Accum Health Flags"},
    {5, W16, 1, "Health Flags"},
    {6, W16, 1, "Temp"},
    {7, W16, 1, "EPLD Temp"},
    {8, W16, 1, "Reserved 1"},
    {9, W16, 1, "Reserved 2"},
    {10, W16, 1, "Status"},
    {11, W16, 1, "Frame Type"},
    {12, W16, 1, "Dimming"},
    {13, W32, 1, "Lifetime Reset Cntr"},
    {15, W16, 1, "Reconfig Since Reset"},
    {16, W16, 1, "Reserved 3"},
    {17, W16, 1, "Reserved 4"},
    {18, SEQ16, 4, "Voltage %d"},
    {22, W16, 1, "Primary Secondary Select"},
    {23, W32, 1, "CRC Prim"},
    {25, W32, 1, "CRC Sec"},
    {27, W32, 1, "CRC Time Stamp Prim"},
    {29, W32, 1, "CRC Time Stamp Sec"},
    {31, W32, 1, "Prim Out of sync cntr"},
    {33, W32, 1, "Sec Out of sync cntr"},
    {35, W32, 1, "Loss Sync Prim Time"},
    {37, W32, 1, "Loss Sync Sec Time"},
    {39, W16, 1, "Out Of Sync Missed Frames"},
    {40, W16, 1, "Reserved 5"},
    {41, W16, 1, "Reserved 6"},
    {42, W16, 1, "ErrorFlags0"},
    {43, W16, 1, "Mod_Diag_Seq_Time"},
    {44, W16, 1, "Cadrune 4 Calibration Frames Rxcd Cntr"},
    {45, W32, 1, "Time Since Reset"},
    {47, W32, 1, "Lifetime Reconfig"},
    {49, W32, 1, "Module Diag Seq Complete Counter"},
    {51, W16, 1, "StatusFlags0"},
    {52, W16, 1, "Isac Read Fifo Full Cntr"},
    {53, W16, 1, "Isac Checksum Count"},
    {54, W16, 1, "Isac Init Cntr"},
    {55, W16, 1, "Isac Node Watchdog Expired Cntr"},
    {56, W16, 1, "Isac Configured and Active Nodes"},
};

// CARD_ID at 25 reaches into word 28 for its last byte, and the LOW_BYTE entry at 28 prints the
// other half of that word. The final SEQ16 runs over words 51 to 66, with the index in hex from 0
// to F.
const Field kOmbrixStatic[] = {
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "Hardware ID"},
    {5, W16, 1, "Micro Type"},
    {6, W16, 1, "Micro Rev"},
    {7, W16, 1, "EPLD Type"},
    {8, W16, 1, "EPLD Rev"},
    {9, W16, 1, "BL Micro Type"},
    {10, W16, 1, "BL Micro Rev"},
    {11, W16, 1, "BL EPLD Type"},
    {12, W16, 1, "BL EPLD Rev"},
    {13, W16, 1, "Cal Type"},
    {14, W16, 1, "Cdrn4 Addr"},
    {15, W32, 1, "Lifetime Cntr"},
    {19, W16, 1, "Max Lifetime Logic Card Temp"},
    {20, W16, 1, "Min Lifetime Logic Card Temp"},
    {21, W32, 1, "Lifetime Over Warning Temp"},
    {23, W32, 1, "Lifetime Over Blank Temp"},
    {25, CARD_ID, 1, nullptr},
    {28, LOW_BYTE, 1, "Logic Card FC"},
    {33, W16, 1, "Size Btwn Rows"},
    {34, W16, 1, "Size Btwn Columns"},
    {35, W16, 1, "Pixel Row"},
    {36, W16, 1, "Pixel Column"},
    {37, W16, 1, "CC RR"},
    {38, W16, 1, "CC RG"},
    {39, W16, 1, "CC RB"},
    {40, W16, 1, "CC GR"},
    {41, W16, 1, "CC GG"},
    {42, W16, 1, "CC GB"},
    {43, W16, 1, "CC BR"},
    {44, W16, 1, "CC BG"},
    {45, W16, 1, "CC BB"},
    {46, W16, 1, "Dot Cal Red"},
    {47, W16, 1, "Dot Cal Green"},
    {48, W16, 1, "Dot Cal Blue"},
    {49, W16, 1, "Space Holder"},
    {50, W16, 1, "Flags"},
    {51, SEQ16, 16, "Output%X Node Cnt"},
};

const Field kOmbrixDynamic[] = {
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "Health Flags"},
    {5, W16, 1, "Time Accum Health Flags"},
    {6, W16, 1, "Error Flags"},
    {8, W16, 1, "Logic Card Temp"},
    {9, W16, 1, "Missed Display Frame Cntr"},
    {10, W16, 1, "Link Select"},
    {11, W32, 1, "Time Since Reset"},
    {13, W32, 1, "Lifetime Reset Cntr"},
    {15, W32, 1, "Last Display Violation Timestamp 2nd"},
    {17, W16, 1, "Voltage VCC"},
    {18, W16, 1, "Voltage 5.0"},
    {19, W16, 1, "Voltage 3.3"},
    {20, W16, 1, "Voltage 2.5"},
    {21, W16, 1, "Voltage 1.5"},
    {22, W16, 1, "Voltage VCC_Aux"},
    {27, W32, 1, "Display Violation Prim Cntr"},
    {29, W32, 1, "Last Display Violation Timestamp Prim"},
    {31, W32, 1, "Display Violation 2nd Cntr"},
    {33, W16, 1, "Prim Link Health Flags"},
    {34, W16, 1, "2nd Link Health Flags"},
    {35, W16, 1, "Loss Sync Prim Cntr"},
    {36, W16, 1, "Loss Sync 2nd Cntr"},
};

// Word 8 has two entries because it packs two values: 0x1203 prints "Prog0 Type: 0012" and then
// "Prog0 Rev: 0003".
const Field kModuleStatic[] = {
    {3, W16, 1, "Stop Index"},      {4, W16, 1, "Serial Family"},      {5, SEQ16, 3, "Serial ID %d"},
    {8, HIGH_BYTE, 1, "Prog0 Type"}, {8, LOW_BYTE, 1, "Prog0 Rev"},    {9, W16, 1, "Cal Type"},
    {10, W32, 1, "Lifetime Cntr"},  {12, W16, 1, "Max Lifetime Temp"}, {13, W16, 1, "Min Lifetime Temp"},
    {14, W32, 1, "Over 70C Cntr"},  {16, W32, 1, "65-70C Cntr"},       {18, W32, 1, "60-65C Cntr"},
    {20, W16, 1, "EPLD Rev"},       {21, W16, 1, "Hardware ID"},
};

const Field kModuleDynamic[] = {
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "Error Flags"},
    {5, W16, 1, "PCB Temp"},
    {6, W16, 1, "Temp"},
    {7, W16, 1, "Current0"},
    {8, W16, 1, "Current1"},
    {9, W32, 1, "Time Since Reset"},
    {11, W32, 1, "Lifetime Reset Cntr"},
    {13, W16, 1, "Bus Voltage"},
    {14, W16, 1, "Red Voltage"},
    {15, W16, 1, "Green Voltage"},
    {16, W16, 1, "Blue Voltage"},
    {17, W16, 1, "Voltage 4"},
    {18, W16, 1, "Writable Flags Register0"},
    {19, W32, 1, "Checksum Violations"},
    {21, W16, 1, "Check Byte Red0"},
    {22, W16, 1, "Check Byte Green0"},
    {23, W16, 1, "Check Byte Blue0"},
    {24, W16, 1, "Check Byte Red1"},
    {25, W16, 1, "Check Byte Green1"},
    {26, W16, 1, "Check Byte Blue1"},
    {27, W16, 1, "Open Led Count"},
};

// Starts at word 0, so "CMD0" is the request code and "CMD1" and "CMD2" are the two words between
// it and the stop index.
const Field kModuleCreated[] = {
    {0, SEQ16, 3, "CMD%d"},
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "Hardware ID"},
    {5, W32, 1, "Time Accum Health Flags"},
    {7, W32, 1, "Health Flags"},
    {9, W32, 1, "Diag Timeout Cntr"},
    {11, W32, 1, "Diag Timeout Timestamp"},
    {13, W32, 1, "Diag Good Reads Cntr"},
    {15, W32, 1, "Diag Good Reads Timestamp"},
    {17, W32, 1, "Display Data Violation Timestamp"},
    {21, W16, 1, "Serial Protocol Chksum Cntr"},
    {22, W16, 1, "Data Serial Chksum Cntr"},
    {23, W16, 1, "Serial Protocol Chksum Cntr"},
    {24, W16, 1, "CC Cal Chksum Cntr"},
    {25, W16, 1, "Dot Cal Chksum Cntr"},
    {26, W16, 1, "Cal Tube Chksum Cntr"},
    {27, W32, 1, "CC Driver Width"},
    {29, W32, 1, "Micro Good Reads Cntr"},
    {31, W32, 1, "Micro Good Reads Timestamp"},
    {33, W32, 1, "Micro Timeout Cntr"},
    {35, W32, 1, "Micro Last Timeout Timestamp"},
};

const Field kIsacStatic[] = {
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "EEProm Status"},
    {5, W16, 1, "Status"},
    {6, W16, 1, "Address"},
    {7, SEQ16, 3, "ID %d"},
    {10, W16, 1, "Micro Rev"},
    {11, W32, 1, "Lifetime Cntr"},
    {13, W16, 1, "Max Lifetime temp"},
    {14, W16, 1, "Min Lifetime temp"},
    {15, W16, 1, "Hardware ID"},
    {16, W16, 1, "Micro Type"},
    {17, W16, 1, "Max Lifetime RPM Fan1"},
    {18, W16, 1, "Min Lifetime RPM Fan1"},
    {19, W16, 1, "Max Lifetime RPM Fan2"},
    {20, W16, 1, "Main Lifetime RPM Fan2"},
    {21, W16, 1, "Duty Cycle Ceiling Setpoint"},
    {22, W16, 1, "BL Rev"},
    {23, W16, 1, "Max Lifetime RPM Fan3"},
    {24, W16, 1, "Min Lifetime RPM Fan3"},
    {25, W16, 1, "Max Lifetime RPM Fan4"},
    {26, W16, 1, "Min Lifetime RPM Fan4"},
    {27, W16, 1, "Max Lifetime RPM Fan5"},
    {28, W16, 1, "Min Lifetime RPM Fan5"},
    {29, W16, 1, "Max Lifetime RPM Fan6"},
    {30, W16, 1, "Min Lifetime RPM Fan6"},
    {31, W16, 1, "Silicon ID Family"},
};

// The HEX_DEC entries show a reading in both bases, for example 0x001f (31); Fan3 to Fan6 are
// printed in hex only.
const Field kIsacDynamic[] = {
    {3, W16, 1, "Stop Index"},
    {4, W16, 1, "Health Flags"},
    {5, HEX_DEC, 1, "PCB Temp"},
    {6, HEX_DEC, 1, "Remote Temp"},
    {7, W16, 1, "Fuse Flags0"},
    {8, W16, 1, "Fuse Flags1"},
    {9, HEX_DEC_PC, 1, "Fan Speed0(spd in percent)"},
    {10, HEX_DEC, 1, "Fan1 Rpm"},
    {11, HEX_DEC, 1, "Fan2 Rpm"},
    {12, W32, 1, "Time Since Last Reset"},
    {14, W16, 1, "Valid Rx Cntr"},
    {15, W16, 1, "Vcc"},
    {16, W16, 1, "Rx Checksum Error Cntr"},
    {17, W16, 1, "Duty Cycle Ceiling"},
    {18, W16, 1, "Time Accumulated Health Flag"},
    {19, W16, 1, "Fan3 Rpm"},
    {20, W16, 1, "Fan4 Rpm"},
    {21, W16, 1, "Fan5 Rpm"},
    {22, W16, 1, "Fan6 Rpm"},
};

const Field kIsacCreated[] = {
    {4, W16, 1, "Stop Index"},
    {5, W32, 1, "Diag Timeout Cntr"},
    {7, W32, 1, "Last Timeout Timestamp"},
    {9, W16, 1, "Time Acc Health Flags"},
    {10, W16, 1, "Bootloading progress flags"},
    {11, W32, 1, "Last Successful Read Timestamp"},
    {13, W16, 1, "Port"},
    {14, W16, 1, "Address"},
    {15, W16, 1, "Consecutive Node Error Cntr"},
};

// What a layout does besides its header and fields. MLC_STATIC adds a line ahead of the title,
// while the two VARIOUS values print a body of their own in place of a field table.
enum Special : uint8_t { NONE, MLC_STATIC, MLC_VARIOUS, OMBRIX_VARIOUS };

// One print-out, found by the pair of device type and request code, which are matched against
// record words 5 and 9. A reply kind that needs no new format takes only a field table and a row
// in kLayouts.
struct Layout {
    uint8_t type;
    uint8_t code;
    const char* title;
    HeaderStyle head;
    // Null when the print-out has no fields; count is then 0 and the loop in
    // Display_Diagnostic_Data does not touch it.
    const Field* fields;
    size_t count;
    Special special;
};

// Each pair of type and code appears once. The lookup keeps the last match, so a duplicate row
// further down would silently replace the earlier one. Types 5 and 6 have a layout for code 4
// where the other types have one for code 3.
const Layout kLayouts[] = {
    {0, 1, "\n\rLogic Card Static\n\r", HEAD_CMD, kLogicStatic, N(kLogicStatic), NONE},
    {0, 2, "\n\rLogic Card Dynamic\n\r", HEAD_CMD, kLogicDynamic, N(kLogicDynamic), NONE},
    {0, 3, "\n\rrLogic Card Various\n\r", HEAD_DATA, kLogicVarious, N(kLogicVarious), NONE},
    {4, 1, "\n\rRepeater Card Static\n\r", HEAD_DATA, nullptr, 0, NONE},
    {4, 2, "\n\rRepeater Card Dynamic\n\r", HEAD_DATA, nullptr, 0, NONE},
    {4, 3, "\n\rRepeater Card Various\n\r", HEAD_DATA, nullptr, 0, NONE},
    {2, 1, "\n\rMLC Static\n\r", HEAD_CMD, kMlcStatic, N(kMlcStatic), MLC_STATIC},
    {2, 2, "\n\rMLC Dynamic\n\r", HEAD_DATA, kMlcDynamic, N(kMlcDynamic), NONE},
    {2, 3, "\n\rMLC Various \n\r", HEAD_DATA, nullptr, 0, MLC_VARIOUS},
    {3, 1, "\n\rOmbrix Static\n\r", HEAD_ID_CR, kOmbrixStatic, N(kOmbrixStatic), NONE},
    {3, 2, "\n\rOmbrix Dynamic\n\r", HEAD_DATA, kOmbrixDynamic, N(kOmbrixDynamic), NONE},
    {3, 3, "\n\rOmbrix Various\n\r", HEAD_DATA, nullptr, 0, OMBRIX_VARIOUS},
    {5, 1, "\n\rMLC Module Static\n\r", HEAD_DATA, kModuleStatic, N(kModuleStatic), NONE},
    {5, 2, "\n\rMLC Module Dynamic\n\r", HEAD_DATA, kModuleDynamic, N(kModuleDynamic), NONE},
    {5, 4, "\n\rController Created\n\r", HEAD_DATA, kModuleCreated, N(kModuleCreated), NONE},
    {6, 1, "\n\rISAC Static\n\r", HEAD_ISAC, kIsacStatic, N(kIsacStatic), NONE},
    {6, 2, "\n\rISAC Dynamic\n\r", HEAD_ISAC, kIsacDynamic, N(kIsacDynamic), NONE},
    {6, 4, "\n\rISAC Master Created\n\r", HEAD_ISAC, kIsacCreated, N(kIsacCreated), NONE},
};

// A request code without a layout, or a device type without any.
void PrintUnknown(uint16_t type, uint16_t code)
{
    // Known types return after naming the code; any other type, such as 1, leaves the switch and
    // reaches the last line, which prints the type instead. The cases have to cover the types of
    // kLayouts, or an unknown code would be reported as an unknown type.
    switch (type) {
    case 0: cadrune_printf("unknown Logic Card type %04x \n\r", code); return;
    case 2: cadrune_printf("unknown MLC type %04x \n\r", code); return;
    case 3: cadrune_printf("unknown Ombrix type %04x \n\r", code); return;
    case 4: cadrune_printf("unknown Repeater type %04x \n\r", code); return;
    case 5: cadrune_printf("\n\runknown MLC Module Cmnd %04x \n\r", code); return;
    case 6: cadrune_printf("unknown cadrune ISAC type %04x \n\r", code); return;
    }
    cadrune_printf("\n\runknown ID type %04x \n\r", type);
}

// Formats one reply. Header reads the record words in front of the payload directly, while Print
// and Special go through Word, which counts from the payload's start and bounds the index.
class Printer {
public:
    // Keeps a pointer into the reply, not a copy, so the printer must not outlive it.
    explicit Printer(const Diagnostic_Packet_Rx& reply) : m_Words(reply.words) {}
    // Payload word k (record word 9 + k); 0 past the record.
    unsigned Word(unsigned k) const
    {
        // The bound lets a field table name words that a record is too short to hold: such a field
        // prints 0000 instead of reading past the array.
        return 9 + k < Diagnostic_Packet_Rx::kWords ? m_Words[9 + k] : 0;
    }
    // The word at k is the high half: 0x0001 followed by 0x86a0 gives 0x000186a0, or 100000. Each
    // half is bounded on its own, so a pair cut by the record's end keeps its high half and gets 0
    // for the low one.
    unsigned Word32(unsigned k) const { return Word(k) << 16 | Word(k + 1); }

    // The caller chooses eol to match the header style; SERIAL and CARD_ID use line ends of their
    // own and ignore it.
    void Print(const Field& f, const char* eol) const
    {
        // Used only by SEQ16. The longest label, "Pixels Per Data Line F", takes 22 characters,
        // and snprintf would cut one of more than 63.
        char label[64];
        switch (f.kind) {
        case W16:
            cadrune_printf("%s: %04x%s", f.label, Word(f.pos), eol);
            return;
        case W32:
            cadrune_printf("%s: %08x%s", f.label, Word32(f.pos), eol);
            return;
        case SEQ16:
            // Label index and word advance together: {5, SEQ16, 3, "Serial ID %d"} prints words 5,
            // 6 and 7 as "Serial ID 0" to "Serial ID 2".
            for (unsigned i = 0; i < f.count; ++i) {
                snprintf(label, sizeof label, f.label, i);
                cadrune_printf("%s: %04x%s", label, Word(f.pos + i), eol);
            }
            return;
        case HEX_DEC:
            // Word yields an unsigned value up to 65535, so the decimal form is not negative:
            // 0xfff6 shows as 65526.
            cadrune_printf("%s: 0x%04x (%d)%s", f.label, Word(f.pos), static_cast<int>(Word(f.pos)), eol);
            return;
        case HEX_DEC_PC:
            // The %%%s is a literal percent sign followed by the line end, so 0x0032 prints as
            // "0x0032 (50)%".
            cadrune_printf("%s: 0x%04x (%d)%%%s", f.label, Word(f.pos), static_cast<int>(Word(f.pos)), eol);
            return;
        case HIGH_BYTE:
            cadrune_printf("%s: %04x%s", f.label, Word(f.pos) >> 8, eol);
            return;
        case LOW_BYTE:
            cadrune_printf("%s: %04x%s", f.label, Word(f.pos) & 0xFFu, eol);
            return;
        case SERIAL:
            for (unsigned i = 0; i < f.count; ++i)
                cadrune_printf("SerialID Data %u: %04x\n", i, Word(f.pos + i));
            for (unsigned i = 0; i < f.count; ++i)
                cadrune_printf("Serial ID %u: %04x\n", i, Word(f.pos + i));
            return;
        case CARD_ID:
            // The id straddles word borders by one byte. Words 0x1234, 0x5678, 0x9abc and 0xde01
            // print as 3456789abcde: the 12 and the 01 are not part of it.
            cadrune_printf("Logic Card ID: %02x%04x%04x%02x\n\r", Word(f.pos) & 0xFFu, Word(f.pos + 1), Word(f.pos + 2),
                       Word(f.pos + 3) >> 8);
            return;
        }
    }

    void Header(HeaderStyle style) const
    {
        // Display_Diagnostic_Data makes the same choice for the field lines, so a change here has
        // to be made there too. The id line of HEAD_ID_CR is the one exception to this line end.
        const char* eol = style == HEAD_ISAC ? "\n\r" : "\n";
        cadrune_printf("ID: %04x%s", m_Words[5], style == HEAD_ID_CR ? "\n\r" : eol);
        cadrune_printf("Addr: %04x%s", m_Words[6], eol);
        cadrune_printf("Flags: %04x%s", m_Words[7], eol);
        // Only the wording differs between the two formats. Word 8 is the length that Special uses
        // for MLC_VARIOUS.
        cadrune_printf(style == HEAD_CMD ? "CMD Size: %04x%s" : "Data Size: %04x%s", m_Words[8], eol);
    }

    // The print-outs without fields.
    void Special(uint8_t what) const
    {
        // NONE and MLC_STATIC match no case and print nothing here, so the caller can call this
        // for every layout.
        switch (what) {
        case MLC_VARIOUS: {
            // The payload length counts the words; no more than the record holds.
            unsigned n = m_Words[8];
            // Word answers 0 beyond the record, so without this cap a length larger than the
            // record would print a run of zero lines that were not in the reply.
            if (n > Diagnostic_Packet_Rx::kWords - 9)
                n = Diagnostic_Packet_Rx::kWords - 9;
            for (unsigned i = 0; i < n; ++i)
                cadrune_printf("Data: %04x Cntr: %04x\n\r", Word(i), i);
            return;
        }
        case OMBRIX_VARIOUS:
            cadrune_printf("No Various Information\n\r");
            return;
        }
    }

private:
    const uint16_t* m_Words;
};

}  // namespace

// Prints m_CurrentReply, which has to be filled beforehand. There are three ways out, for a
// timeout, an unknown reply and a full print-out, and each calls cadrune_command_finished once as
// its last step; a further exit has to do the same to keep to that.
void CCadrune4DiagnosticsAPP::Display_Diagnostic_Data(uint8_t debugLevel)
{
    (void)debugLevel;
    const Diagnostic_Packet_Rx& r = m_CurrentReply;
    const uint16_t type = r.words[5];
    const uint16_t code = r.words[9];
    // A 1 in record word 1 marks a request that timed out, the same test the database uses. It
    // comes before the layout lookup, so only port, address, type and code are printed and no
    // field table is used.
    if (r.words[1] == 1) {
        cadrune_printf("Port %d Addr %d ID %02x CMD %02x Timeout..\n\r", r.words[3], r.words[6], type, code);
        cadrune_command_finished();
        return;
    }
    const Layout* layout = nullptr;
    for (const Layout& l : kLayouts)
        if (l.type == type && l.code == code)
            layout = &l;
    if (!layout) {
        PrintUnknown(type, code);
        cadrune_command_finished();
        return;
    }
    Printer p(r);
    // This one line goes out through ip_printf, ahead of the title; the rest of the print-out uses
    // cadrune_printf.
    if (layout->special == MLC_STATIC)
        ip_printf("MLC\n\r");
    cadrune_printf("%s", layout->title);
    p.Header(layout->head);
    // Comes after the header and before the fields. The layouts that print a body here have a
    // field count of 0, so header and body are all they show.
    p.Special(layout->special);
    const char* eol = layout->head == HEAD_ISAC ? "\n\r" : "\n";
    for (size_t i = 0; i < layout->count; ++i)
        p.Print(layout->fields[i], eol);
    cadrune_command_finished();
}
