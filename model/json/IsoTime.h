// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Times as the flight log, its CSV and the MQTT messages write them: ISO 8601 in UTC with
// milliseconds, e.g. "2026-12-15T10:15:02.123Z".

#include "ReceivePipeline.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace nolvar {

// "2026-12-15T10:15:02.123Z": UTC, milliseconds (cut, not rounded).
std::string IsoTime(TReceiveTime time);
void AppendIsoTime(std::string& text, TReceiveTime time);
// The same written at `at`, which must have room for kIsoTimeBytes; returns the end.
inline constexpr std::size_t kIsoTimeBytes = 24;
char* WriteIsoTime(char* at, TReceiveTime time) noexcept;
// Reads exactly that form back; false for anything else.
bool ParseIsoTime(std::string_view text, TReceiveTime& time);

} // namespace nolvar
