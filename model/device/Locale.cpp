// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Locale.h"

#include "device/SysUtils.h"

#include <cstdlib>
#include <cstring>
#include <cuchar>
#include <langinfo.h>
#include <locale.h>
#include <optional>

namespace nolvar {

namespace {

const char* numericLocaleName() noexcept
{
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

// The decimal separator of the locale as a Latin-1 byte. The separator is a text in the
// locale's own character set (UTF-8, ISO-8859-1, ...), so it is decoded with the locale's
// character types, switched on for this thread only.
std::optional<char> latin1DecimalSeparator(locale_t locale) noexcept
{
    const char* separator = nl_langinfo_l(RADIXCHAR, locale);
    const std::size_t length = std::strlen(separator);
    if (length == 0) {
        return std::nullopt;
    }
    const locale_t previous = uselocale(locale);
    std::mbstate_t state{};
    char32_t character = 0;
    const std::size_t used = std::mbrtoc32(&character, separator, length, &state);
    uselocale(previous);
    if (used != length || character == 0 || character > 0xff) {
        return std::nullopt;
    }
    return static_cast<char>(static_cast<unsigned char>(character));
}

} // namespace

void TakeDecimalSeparatorFromLocale()
{
    const locale_t locale =
        newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, numericLocaleName(), nullptr);
    if (locale == nullptr) {
        return;
    }
    if (const std::optional<char> separator = latin1DecimalSeparator(locale)) {
        FormatSettings().DecimalSeparator = *separator;
    }
    freelocale(locale);
}

} // namespace nolvar
