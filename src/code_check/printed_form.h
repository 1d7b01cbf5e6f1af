// How the code checks print values taken from a JSON answer: texts as they
// are, true/false/null as True/False/None, numbers in their shortest form,
// and arrays and objects with their elements quoted the way the operators'
// own tools show them (['a', 'b'], {'k': 1}).
#pragma once

#include <string>

#include "platform/json.h"

namespace tavrix {

// The printed form of a value at the top of a line.
std::string printed_form(const Json& value);

// The form of a value inside an array or object: a text is quoted, with
// escapes for the quote, the backslash and non-printable characters.
std::string element_form(const Json& value);

// A double in its shortest round-trip decimal form: 100.0, 0.0001, 1e+16,
// 1e-05, -0.0, inf, nan.
std::string float_form(double value);

}  // namespace tavrix
