// SPDX-License-Identifier: GPL-3.0-or-later
// The decimal separator from the user's locale: which variable names the locale, what a
// locale that is not installed or a separator beyond Latin-1 does, and that neither the
// process nor the thread is left in the user's locale.

#include "device/Locale.h"

#include "device/SysUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale.h>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>

namespace nolvar {
namespace {

// The separator is preset to this, so a case that must leave it alone shows whether it did.
constexpr char kUntouched = '#';

// Sets (or, for nullptr, removes) an environment variable and puts the old value back.
class TScopedVariable
{
public:
    TScopedVariable(const char* name, const char* value) : FName(name)
    {
        if (const char* old = std::getenv(name)) {
            FOld = old;
        }
        set(value);
    }
    ~TScopedVariable() { set(FOld ? FOld->c_str() : nullptr); }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

private:
    void set(const char* value) const
    {
        if (value == nullptr) {
            unsetenv(FName);
        } else {
            setenv(FName, value, 1);
        }
    }

    const char* FName;
    std::optional<std::string> FOld;
};

// Runs TakeDecimalSeparatorFromLocale under the given variables and returns the separator it
// left. Afterwards the process and the thread must still read and write numbers with a point.
char separatorUnder(const char* lcAll, const char* lcNumeric, const char* lang)
{
    const TScopedVariable all("LC_ALL", lcAll);
    const TScopedVariable numeric("LC_NUMERIC", lcNumeric);
    const TScopedVariable language("LANG", lang);
    TFormatSettings& settings = FormatSettings();
    const char saved = settings.DecimalSeparator;
    settings.DecimalSeparator = kUntouched;
    const std::string processLocale = std::setlocale(LC_ALL, nullptr);

    TakeDecimalSeparatorFromLocale();

    const char taken = settings.DecimalSeparator;
    settings.DecimalSeparator = saved;
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), processLocale);
    EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);
    char printed[8];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1.5");
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
    return taken;
}

bool installed(const char* localeName)
{
    const locale_t locale = newlocale(LC_ALL_MASK, localeName, nullptr);
    if (locale == nullptr) {
        return false;
    }
    freelocale(locale);
    return true;
}

// nullptr: the variable is not set.
struct TVariablesCase
{
    const char* name;
    const char* lcAll;
    const char* lcNumeric;
    const char* lang;
    char separator;
};

void PrintTo(const TVariablesCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstalledLocale : public testing::TestWithParam<TVariablesCase>
{};

constexpr const char* kComma = "de_DE.UTF-8";

TEST_P(InstalledLocale, TakesTheSeparatorOfTheLocaleTheVariablesName)
{
    const TVariablesCase& c = GetParam();
    if (!installed(kComma)) {
        GTEST_SKIP() << kComma << " is not installed (scripts/install-deps generates it)";
    }
    EXPECT_EQ(separatorUnder(c.lcAll, c.lcNumeric, c.lang), c.separator);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, InstalledLocale,
    testing::Values(TVariablesCase{"LC_ALL", kComma, nullptr, nullptr, ','},
                    TVariablesCase{"C", "C", nullptr, nullptr, '.'},
                    TVariablesCase{"LC_ALL before LC_NUMERIC", "C", kComma, kComma, '.'},
                    TVariablesCase{"LC_NUMERIC before LANG", nullptr, kComma, "C", ','},
                    TVariablesCase{"C numbers in a German LANG", nullptr, "C", kComma, '.'},
                    TVariablesCase{"empty LC_ALL is unset", "", kComma, nullptr, ','},
                    TVariablesCase{"LANG alone", nullptr, nullptr, kComma, ','},
                    TVariablesCase{"none set", nullptr, nullptr, nullptr, '.'},
                    TVariablesCase{"not installed", "xx_NOWHERE.UTF-8", nullptr, kComma,
                                   kUntouched}));

// A locale built for the test with localedef: its decimal point as a character symbol, and
// the character set its texts are written in.
struct TBuiltCase
{
    const char* name;
    const char* decimalPoint;
    const char* charmap;
    char separator;
};

void PrintTo(const TBuiltCase& c, std::ostream* os)
{
    *os << c.name;
}

// Separators that no installed locale has: the locales are built into a temporary folder
// that LOCPATH names.
class BuiltLocale : public testing::TestWithParam<TBuiltCase>
{
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nolvar-locale-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    // Builds the locale and returns its name; empty when localedef is not there.
    std::string build(const TBuiltCase& c) const
    {
        const std::filesystem::path source = FFolder / "source";
        std::ofstream(source) << "LC_CTYPE\ncopy \"i18n\"\nEND LC_CTYPE\n"
                              << "LC_NUMERIC\ndecimal_point \"" << c.decimalPoint
                              << "\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
        const std::string name = std::string("test.") + c.charmap;
        // -c: the categories the test does not need are left out on purpose.
        const std::string command = "localedef -c -i '" + source.string() + "' -f " + c.charmap +
                                    " '" + (FFolder / name).string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1) {
            return {};
        }
        return std::filesystem::exists(FFolder / name / "LC_NUMERIC") ? name : std::string();
    }

    std::filesystem::path FFolder;
};

TEST_P(BuiltLocale, TakesOnlyALatin1Separator)
{
    const TBuiltCase& c = GetParam();
    const std::string name = build(c);
    if (name.empty()) {
        GTEST_SKIP() << "localedef could not build a locale (package locales)";
    }
    const TScopedVariable path("LOCPATH", FFolder.c_str());
    EXPECT_EQ(separatorUnder(name.c_str(), nullptr, nullptr), c.separator);
}

INSTANTIATE_TEST_SUITE_P(
    Separators, BuiltLocale,
    testing::Values(TBuiltCase{"middle dot in UTF-8", "<U00B7>", "UTF-8", '\xb7'},
                    TBuiltCase{"middle dot in Latin-1", "<U00B7>", "ISO-8859-1", '\xb7'},
                    TBuiltCase{"Arabic separator", "<U066B>", "UTF-8", kUntouched}));

} // namespace
} // namespace nolvar
