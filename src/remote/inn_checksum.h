// The Russian taxpayer number's own rules: its length and check digits.
#pragma once

#include <QString>
#include <optional>

namespace tavrix {

// Why an INN of ASCII digits looks mistyped, or nullopt when it is 10
// digits (an organisation) or 12 (a person or an entrepreneur) whose check
// digits agree with the rest.
std::optional<QString> inn_number_problem(const QString& ascii_digits);

}  // namespace tavrix
