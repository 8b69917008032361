/*
 * Defines the static fault list that LedTest::Collect fills and SetUp clears.
 */
#include "LedTestEnv.h"

std::vector<std::string> LedTest::faults;
