// SPDX-License-Identifier: GPL-3.0-or-later
#include "IsoTime.h"

#include <array>
#include <charconv>

namespace nolvar {

using namespace std::chrono;

namespace {

// Converts receive times to UTC text with milliseconds and back. AppendIsoTime splits a time into
// date and clock parts and writes each through appendDigits, which pads with zeros on the left;
// IsoTime returns the same text as a new string. ParseIsoTime takes exactly that layout and
// changes its output only on success.
void appendDigits(std::string& text, long long value, int width)
{
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const auto count = static_cast<int>(end - digits.data());
    if (count < width) {
        text.append(static_cast<std::size_t>(width - count), '0');
    }
    text.append(digits.data(), end);
}

} // namespace

void AppendIsoTime(std::string& text, TReceiveTime time)
{
    // Rounding down, not towards zero, keeps times before 1970 right: one millisecond before the
    // epoch is 1969-12-31T23:59:59.999Z.
    const auto since = floor<milliseconds>(time.time_since_epoch());
    const sys_days day = floor<days>(sys_time<milliseconds>(since));
    const year_month_day date(day);
    // What remains since midnight is never negative, as day was rounded down as well.
    const hh_mm_ss clock(since - day.time_since_epoch());
    appendDigits(text, static_cast<int>(date.year()), 4);
    text += '-';
    appendDigits(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    appendDigits(text, static_cast<unsigned>(date.day()), 2);
    text += 'T';
    appendDigits(text, clock.hours().count(), 2);
    text += ':';
    appendDigits(text, clock.minutes().count(), 2);
    text += ':';
    appendDigits(text, clock.seconds().count(), 2);
    text += '.';
    appendDigits(text, clock.subseconds().count(), 3);
    text += 'Z';
}

std::string IsoTime(TReceiveTime time)
{
    std::string text;
    // The length of the text with a four-digit year.
    text.reserve(24);
    AppendIsoTime(text, time);
    return text;
}

bool ParseIsoTime(std::string_view text, TReceiveTime& time)
{
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != kPattern.size()) {
        return false;
    }
    // The whole layout is checked first, so number below can subtract '0' without looking at the
    // characters again.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) {
            return false;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                              day(static_cast<unsigned>(number(8, 2)))};
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    // ok() turns down dates such as 2026-02-30. A leap second, written as 60, is refused as well.
    // Milliseconds need no check, since three digits cannot exceed 999.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    time = TReceiveTime(sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) +
                        seconds(second) + milliseconds(number(20, 3)));
    return true;
}

} // namespace nolvar
