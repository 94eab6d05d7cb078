// SPDX-License-Identifier: GPL-3.0-or-later
#include "json/IsoTime.h"

#include <algorithm>
#include <array>
#include <limits>

namespace nolvar {

using namespace std::chrono;

namespace {

// Turns time points into 24-character UTC text and reads that text back. One function writes into
// a caller's buffer, and the two string forms wrap it. A cache in each thread keeps the text down
// to the second, so that only the milliseconds are worked out while the second stays the same.
// Reading checks the shape first, then the ranges, and last whether the clock can hold the result.
char* writeDigits(char* at, unsigned value, int width) noexcept
{
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

// "2026-12-15T10:15:02", for the second the last time of this thread fell in: events come
// many to a second, and the calendar is worked out once for all of them.
struct TSecondText
{
    static constexpr std::size_t kBytes = 19;
    // No time in milliseconds divided by 1000 gets this low, so the first call in a thread always
    // fills the text.
    long long second = std::numeric_limits<long long>::min();
    std::array<char, kBytes> text{};

    void Set(long long since)
    {
        second = since;
        const sys_seconds at{seconds(since)};
        // Rounds down, not towards zero, so that the time of day stays positive before 1970:
        // second -1 is 23:59:59 on 1969-12-31.
        const sys_days day = floor<days>(at);
        const year_month_day date(day);
        const hh_mm_ss clock(at - day);
        char* out = text.data();
        // The system clock's years (1678 to 2261) all have four digits.
        out = writeDigits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
        *out++ = '-';
        out = writeDigits(out, static_cast<unsigned>(date.month()), 2);
        *out++ = '-';
        out = writeDigits(out, static_cast<unsigned>(date.day()), 2);
        *out++ = 'T';
        out = writeDigits(out, static_cast<unsigned>(clock.hours().count()), 2);
        *out++ = ':';
        out = writeDigits(out, static_cast<unsigned>(clock.minutes().count()), 2);
        *out++ = ':';
        writeDigits(out, static_cast<unsigned>(clock.seconds().count()), 2);
    }
};

} // namespace

char* WriteIsoTime(char* at, TReceiveTime time) noexcept
{
    thread_local TSecondText cache;
    const long long since = floor<milliseconds>(time.time_since_epoch()).count();
    // Division alone would cut towards zero. Taking 999 off first rounds negative times down: -1
    // ms gives second -1, with 999 ms left over, so the remainder below is always 0 to 999.
    const long long second = since >= 0 ? since / 1000 : (since - 999) / 1000;
    if (second != cache.second) {
        cache.Set(second);
    }
    at = std::copy(cache.text.begin(), cache.text.end(), at);
    *at++ = '.';
    at = writeDigits(at, static_cast<unsigned>(since - second * 1000), 3);
    *at++ = 'Z';
    return at;
}

void AppendIsoTime(std::string& text, TReceiveTime time)
{
    std::array<char, kIsoTimeBytes> written{};
    text.append(written.data(), WriteIsoTime(written.data(), time));
}

std::string IsoTime(TReceiveTime time)
{
    std::string text;
    AppendIsoTime(text, time);
    return text;
}

// Leaves time as it was when it returns false.
bool ParseIsoTime(std::string_view text, TReceiveTime& time)
{
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd.dddZ";
    // Equal lengths let the loop below index both texts.
    if (text.size() != kPattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) {
            return false;
        }
    }
    // Needs no checks of its own: the pattern has already shown that these places hold digits.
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
    // Refuses days the month lacks, such as 2026-02-30, and also second 60.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    // In milliseconds first: the system clock's nanoseconds reach only from 1677 to 2262.
    const milliseconds since = sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) +
                               seconds(second) + milliseconds(number(20, 3));
    // The limits are cut towards zero, so they lie within the clock's range and the conversion
    // below cannot overflow.
    if (since < duration_cast<milliseconds>(TReceiveTime::min().time_since_epoch()) ||
        since > duration_cast<milliseconds>(TReceiveTime::max().time_since_epoch())) {
        return false;
    }
    time = TReceiveTime(since);
    return true;
}

} // namespace nolvar
