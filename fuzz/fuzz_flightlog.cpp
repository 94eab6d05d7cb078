// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a flight log, read in chunks cut by the input itself: the parser never
// fails on them, and every header and event it accepts writes back to text that reads
// back as the same text.

#include "log/FlightLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string encodeAll(std::string_view text, std::size_t chunk)
{
    std::string encoded;
    nolvar::TFlightLogParser parser(
        [&encoded](const nolvar::TFlightLogHeader& header) {
            encoded += nolvar::EncodeHeader(header);
        },
        [&encoded](const nolvar::TFlightEvent& event) { nolvar::AppendEvent(encoded, event); });
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        parser.Add(text.substr(at, chunk));
    }
    parser.Finish();
    return encoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string once = encodeAll(text, chunk);
    if (encodeAll(once, once.size() + 1) != once) {
        std::abort();
    }
    return 0;
}
