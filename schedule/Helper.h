#ifndef SCHEDULE_HELPER_H
#define SCHEDULE_HELPER_H

#include <cstdint>
#include <ctime>
#include <string>

// Enumerations of the schedule document (gsoapgenerated/soapStub.h).
enum ns2__filePriority : int32_t;
enum ns2__blankMode : int32_t;
enum ns2__dimmingModeType : int32_t;

// Shared helpers of the schedule engine: text replacement, the alert
// date-time conversion, day masks, gcd/lcm, comparison of optional document
// attributes (null when absent; two absent attributes match) and
// percentages.

void ReplaceFirst(std::string& text, const std::string& pattern, const std::string& replacement);
// Replaces every occurrence, resuming after the inserted text.
void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement);

// "MM/DD/YYYY hh:mm:ss" (any separators in the date) to
// "YYYY-MM-DDThh:mm:ss"; empty unless the first blank is at position 10.
std::string ConvertDateTimeFormatToXMLFormat(std::string* text);

// Bit of the weekday (bit 0 Sunday), of the day of the month (bit 0 the
// first) and of the month (bit 0 January); 0 for a field out of range.
uint8_t dowMask(tm date);
uint32_t domMask(tm date);
uint32_t moyMask(tm date);

int32_t gcd(int32_t a, int32_t b);
// 0 when both are 0.
int32_t lcm(int32_t a, int32_t b);

bool CompareFilePriorityAttributes(ns2__filePriority* a, ns2__filePriority* b);
bool CompareDimmingModeAttributes(ns2__dimmingModeType* a, ns2__dimmingModeType* b);
bool CompareBlankModeAttributes(ns2__blankMode* a, ns2__blankMode* b);
bool CompareTimeAttributes(int32_t* a, int32_t* b);
bool CompareIntAttributes(int* a, int* b);
bool CompareUnsignedIntAttributes(unsigned int* a, unsigned int* b);
bool CompareUnsignedLongAttributes(uint32_t* a, uint32_t* b);
bool CompareBoolAttributes(bool* a, bool* b);
bool CompareStringAttributes(std::string* a, std::string* b);
bool CompareStringAttributes(const std::string& a, const std::string& b);

// A percentage text in hundredths of a percent (100 percent = 10000); 0 for
// a null or malformed text.
int32_t ParsePercentage(std::string* text);

#endif
