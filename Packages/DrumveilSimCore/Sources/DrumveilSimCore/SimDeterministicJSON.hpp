#pragma once
// The one textual form of this package's JSON: equal values give identical bytes on every machine.

#include "Platform/Core/Json.hpp"

#include <string>

// Compact text, keys in ascending byte order at every depth, integers as plain decimals, every other
// number in its shortest text that reads back to the same double (−0 written as 0), texts in NFC.
// Throws plat::JsonError: notFinite on NaN or infinity, badValue on text that is not UTF-8.
std::string simDeterministicJSON(const plat::json& value);
