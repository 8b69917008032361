#include "display/SimpleParser.h"

SimpleParser::SimpleParser() : temperatureField(0) {}

SimpleParser::~SimpleParser() {}
