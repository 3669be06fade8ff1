// The header lines of a message that the scan reads: each begins with its key.
#pragma once

#include <string_view>

namespace nachspur {

// The sender, "ABS: name@address": it begins a message of the buffer.
inline constexpr std::string_view kSenderKey = "ABS:";
// The mail program and its registration code, which describe the sender seen last.
inline constexpr std::string_view kMailerKey = "MAILER:";

}  // namespace nachspur
