/*
 * Provides the storage for the static members that BoardTest declares.
 */
#include "board_fixture.h"

std::vector<std::string> BoardTest::faults;
std::function<void()> BoardTest::body;
bool BoardTest::startDevices_ = true;
