// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/SysUtils.h"

#include "device/DecimalDigits.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace nolvar {
namespace {

// Drives the text conversions both ways and compares them with fixed expectations: strings to
// integers and long doubles, and values to text through Format. Tables of cases feed the
// parameterised suites, and single tests cover what does not fit a row, such as very long digit
// strings or a changed process state. The last test compares two routes to the same 18 decimal
// digits, the integer one and the one through the C library, over random, telemetry-like and edge
// values. The decimal separator and the C locale belong to the whole process, so a test that
// changes either puts it back before it ends.
struct TIntCase
{
    const char* text;
    bool valid;
    // Compared only where valid is true; the rows to be refused carry 0.
    std::int32_t value;
};

// gtest finds this overload by its argument type; without it a failing row would be shown as the
// raw bytes of the struct. PrintToString quotes and escapes the text, so that rows such as "\t1"
// and "1\r" stay readable.
void PrintTo(const TIntCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.text));
}

class IntegerFormat : public testing::TestWithParam<TIntCase>
{};

// Holds the two variants to the same verdict: where TryStrToInt returns false, StrToInt must throw
// EConvertError, and where it returns true both must give the same number.
TEST_P(IntegerFormat, ReadsOrRefuses)
{
    const TIntCase& c = GetParam();
    // No row expects 12345, so a conversion that reports success without storing a result fails
    // the comparison below.
    std::int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value), c.valid) << '"' << c.text << '"';
    if (c.valid) {
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
        EXPECT_THROW(StrToInt(c.text), EConvertError) << '"' << c.text << '"';
    }
}

// The magnitude of kMin is one more than kMax, so 2147483648 is in range only behind a minus sign.
// The tables below test both sides of each limit, and the Format tests print both limits.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Leading spaces and one sign are accepted, but no tab, no trailing space and no space after the
// sign. Leading zeros neither mean octal ("0950" is 950) nor count towards a length limit: 22
// digits ending in 12 give 12. The range is checked on the value, so 2147483647 passes and
// 2147483648 is refused.
INSTANTIATE_TEST_SUITE_P(
    Decimal, IntegerFormat,
    testing::Values(TIntCase{"0", true, 0}, TIntCase{"1000", true, 1000},
                    TIntCase{"+1000", true, 1000}, TIntCase{"-1000", true, -1000},
                    TIntCase{"-0", true, 0}, TIntCase{"  42", true, 42},
                    TIntCase{" -42", true, -42}, TIntCase{"0950", true, 950},
                    TIntCase{"0000000000000000000012", true, 12},
                    TIntCase{"2147483647", true, kMax}, TIntCase{"-2147483648", true, kMin},
                    TIntCase{"2147483648", false, 0}, TIntCase{"-2147483649", false, 0},
                    TIntCase{"99999999999999999999", false, 0}, TIntCase{"", false, 0},
                    TIntCase{" ", false, 0}, TIntCase{"+", false, 0}, TIntCase{"-", false, 0},
                    TIntCase{"42 ", false, 0}, TIntCase{"4 2", false, 0}, TIntCase{"- 1", false, 0},
                    TIntCase{"--1", false, 0}, TIntCase{"+-1", false, 0}, TIntCase{"1.0", false, 0},
                    TIntCase{"3E8", false, 0}, TIntCase{"\t1", false, 0}, TIntCase{"1\r", false, 0},
                    TIntCase{"1,000", false, 0}));

// Hexadecimal digits fill a 32-bit pattern that is then read as signed, so $FFFFFFFF is -1 and
// $80000000 is kMin. A minus sign negates that result modulo 2^32: -$FFFFFFFF gives 1, and
// -$80000000 stays kMin. More than eight digits are fine while the extra ones are leading zeros;
// $100000000 needs a 33rd bit and is refused. The sign goes before the prefix, so "-$10" is read
// and "0x-1" is not.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, IntegerFormat,
    testing::Values(
        TIntCase{"$3E8", true, 1000}, TIntCase{"x3E8", true, 1000}, TIntCase{"X3E8", true, 1000},
        TIntCase{"0x3E8", true, 1000}, TIntCase{"0X3E8", true, 1000}, TIntCase{"$3e8", true, 1000},
        TIntCase{"+$10", true, 16}, TIntCase{"-$10", true, -16}, TIntCase{" $10", true, 16},
        TIntCase{"$0", true, 0}, TIntCase{"$FFFFFFFF", true, -1}, TIntCase{"-$FFFFFFFF", true, 1},
        TIntCase{"$7FFFFFFF", true, kMax}, TIntCase{"$80000000", true, kMin},
        TIntCase{"-$80000000", true, kMin}, TIntCase{"$000000001", true, 1},
        TIntCase{"0x00000000FFFFFFFF", true, -1}, TIntCase{"$100000000", false, 0},
        TIntCase{"$", false, 0}, TIntCase{"x", false, 0}, TIntCase{"0x", false, 0},
        TIntCase{"-$", false, 0}, TIntCase{"$G", false, 0}, TIntCase{"$ 1", false, 0},
        TIntCase{"0x-1", false, 0}, TIntCase{"0xx1", false, 0}, TIntCase{"$$1", false, 0},
        TIntCase{"$1 ", false, 0}, TIntCase{"h10", false, 0}));

struct TFloatCase
{
    const char* text;
    bool valid;
    long double value;
};

// Serves the same purpose as the overload for TIntCase; the tab and carriage return rows need the
// escaping here too.
void PrintTo(const TFloatCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.text));
}

class FloatFormat : public testing::TestWithParam<TFloatCase>
{};

// Passes the point explicitly, so the rows do not depend on the process-wide separator.
TEST_P(FloatFormat, ReadsOrRefuses)
{
    const TFloatCase& c = GetParam();
    // Again a number that no row expects, so an output left untouched is noticed.
    long double value = 12345.0L;
    EXPECT_EQ(TryStrToFloat(c.text, value, '.'), c.valid) << '"' << c.text << '"';
    if (c.valid) {
        // Exact: a correctly rounded conversion gives the compiler's own literal.
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// Unlike the integers, these may have trailing spaces, and digits on one side of the point are
// enough: "5." and ".5" both count. Many rows have more digits than a 64-bit integer holds or
// large exponents, where an intermediate rounding would miss the literal by a last bit. 1e4932 and
// -1.18e4932 lie just inside the range of the 80-bit long double, whose maximum is about
// 1.19e4932. A zero mantissa stays zero whatever the exponent, as in "0e99999".
INSTANTIATE_TEST_SUITE_P(
    Valid, FloatFormat,
    testing::Values(
        TFloatCase{"0", true, 0.0L}, TFloatCase{"5", true, 5.0L}, TFloatCase{"+5", true, 5.0L},
        TFloatCase{"-5", true, -5.0L}, TFloatCase{"5.", true, 5.0L}, TFloatCase{".5", true, 0.5L},
        TFloatCase{"-.5", true, -0.5L}, TFloatCase{"  1.25  ", true, 1.25L},
        TFloatCase{"0.1", true, 0.1L}, TFloatCase{"2.675", true, 2.675L},
        TFloatCase{"101325", true, 101325.0L}, TFloatCase{"3E8", true, 3e8L},
        TFloatCase{"3e8", true, 3e8L}, TFloatCase{"1e+3", true, 1000.0L},
        TFloatCase{"1E-2", true, 0.01L}, TFloatCase{"00012.50", true, 12.5L},
        TFloatCase{"0.000000000000000000000000000000123", true, 1.23e-31L},
        TFloatCase{"123456789012345678901234567890", true, 123456789012345678901234567890.0L},
        TFloatCase{"1013.250000000000000000000000", true, 1013.25L},
        TFloatCase{"9.87654321e123", true, 9.87654321e123L},
        TFloatCase{"18446744073709551615", true, 18446744073709551615.0L},
        TFloatCase{"1e4932", true, 1e4932L}, TFloatCase{"-1.18e4932", true, -1.18e4932L},
        TFloatCase{"0e99999", true, 0.0L}));

// The mantissa needs at least one digit, and so does an exponent once its "e" is there. Names and
// hexadecimal forms, which the C library's strtold would take, are refused. The last three rows
// are well formed but too large: overflow is a refusal, not an infinity.
INSTANTIATE_TEST_SUITE_P(Invalid, FloatFormat,
                         testing::Values(TFloatCase{"", false, 0}, TFloatCase{" ", false, 0},
                                         TFloatCase{"+", false, 0}, TFloatCase{"-", false, 0},
                                         TFloatCase{".", false, 0}, TFloatCase{"e5", false, 0},
                                         TFloatCase{".e5", false, 0}, TFloatCase{"5e", false, 0},
                                         TFloatCase{"5e+", false, 0}, TFloatCase{"5e 1", false, 0},
                                         TFloatCase{"1,5", false, 0}, TFloatCase{"1.2.3", false, 0},
                                         TFloatCase{"1 000", false, 0}, TFloatCase{"--5", false, 0},
                                         TFloatCase{"5-", false, 0}, TFloatCase{"- 5", false, 0},
                                         TFloatCase{"\t5", false, 0}, TFloatCase{"5\t", false, 0},
                                         TFloatCase{"5\r", false, 0}, TFloatCase{"inf", false, 0},
                                         TFloatCase{"nan", false, 0}, TFloatCase{"INF", false, 0},
                                         TFloatCase{"0x10", false, 0}, TFloatCase{"$10", false, 0},
                                         TFloatCase{"1e5000", false, 0},
                                         TFloatCase{"-1.2e4932", false, 0},
                                         TFloatCase{"1e99999999999", false, 0}));

// Overflow must also be found when the size comes from the number of digits and there is no
// exponent: a 1 with 4940 zeros is above the maximum of about 1.19e4932, while one with 4900 zeros
// still fits.
TEST(FloatFormat, LongDigitStringsOverflowToo)
{
    long double value = 0.0L;
    EXPECT_FALSE(TryStrToFloat("1" + std::string(4940, '0'), value, '.'));
    ASSERT_TRUE(TryStrToFloat("1" + std::string(4900, '0'), value, '.'));
    EXPECT_EQ(value, 1e4900L);
}

// Underflow, unlike overflow, is not an error. 1e-4940 is below the smallest normal value, about
// 3.4e-4932, but can still be held as a denormal; -1e-6000 is too small even for that and becomes
// a zero that keeps its minus sign.
TEST(FloatFormat, TinyValuesBecomeDenormalOrZero)
{
    long double value = 1.0L;
    ASSERT_TRUE(TryStrToFloat("1e-4940", value, '.'));
    EXPECT_GT(value, 0.0L);
    EXPECT_LT(value, std::numeric_limits<long double>::min());
    ASSERT_TRUE(TryStrToFloat("-1e-6000", value, '.'));
    EXPECT_EQ(value, 0.0L);
    // -0.0 == 0.0 is true, so the comparison above cannot see the sign and signbit has to.
    EXPECT_TRUE(std::signbit(value));
}

TEST(FloatFormat, NegativeZeroKeepsItsSign)
{
    long double value = 1.0L;
    ASSERT_TRUE(TryStrToFloat("-0", value, '.'));
    EXPECT_EQ(value, 0.0L);
    EXPECT_TRUE(std::signbit(value));
}

// The given separator is the only one accepted: with a comma set, "1.5" is refused. The 24-digit
// number checks that the comma also works when the digits exceed 64 bits.
TEST(FloatFormat, DecimalCommaReplacesThePoint)
{
    long double value = 0.0L;
    ASSERT_TRUE(TryStrToFloat("1,5", value, ','));
    EXPECT_EQ(value, 1.5L);
    ASSERT_TRUE(TryStrToFloat("-1,25e2", value, ','));
    EXPECT_EQ(value, -125.0L);
    EXPECT_FALSE(TryStrToFloat("1.5", value, ','));
    ASSERT_TRUE(TryStrToFloat("123456789012345678901234,5", value, ','));
    EXPECT_EQ(value, 123456789012345678901234.5L);
}

// The integers are exact in a long double and a division is rounded once, so 2345 / 100 is the
// value nearest to 23.45, which is also what the literal gives. Starting from an already rounded
// fraction would not ensure this.
TEST(FloatFormat, HundredthsDivideExactly)
{
    long double value = 0.0L;
    ASSERT_TRUE(TryStrToFloat("101325", value, '.'));
    EXPECT_EQ(value / 100, 1013.25L);
    ASSERT_TRUE(TryStrToFloat("2345", value, '.'));
    EXPECT_EQ(value / 100, 23.45L);
}

// The overloads without a separator argument read FormatSettings() at the time of the call, so a
// change through the reference takes effect at once.
TEST(FloatFormat, ProcessWideSeparatorAndThrowingVariant)
{
    TFormatSettings& settings = FormatSettings();
    const char saved = settings.DecimalSeparator;
    settings.DecimalSeparator = ',';
    long double value = 0.0L;
    // EXPECT rather than ASSERT between the change and the restoring line: a failed ASSERT would
    // leave the test early and hand the comma on to later tests.
    EXPECT_TRUE(TryStrToFloat("2,5", value));
    EXPECT_EQ(value, 2.5L);
    EXPECT_EQ(StrToFloat("7,25"), 7.25L);
    EXPECT_THROW(StrToFloat("7.25"), EConvertError);
    settings.DecimalSeparator = saved;
    EXPECT_EQ(StrToFloat("7.25"), 7.25L);
}

struct TFixedCase
{
    long double value;
    const char* pattern;
    const char* expected;
    const char* how = nullptr; // how the value is made, where it is computed
};

// Each row by its own name: the value as written in the row, its pattern and its text.
void PrintTo(const TFixedCase& c, std::ostream* os)
{
    // The row 90050 / 100 has the same value, pattern and text as the row 900.5, so only this
    // string tells them apart. Otherwise 19 digits are printed, enough to show the half in
    // 123456789012345678.5.
    if (c.how != nullptr) {
        *os << c.how;
    } else {
        *os << std::setprecision(19) << c.value;
    }
    *os << " with " << c.pattern << " -> \"" << c.expected << '"';
}

class FixedPoint : public testing::TestWithParam<TFixedCase>
{};

// Two roundings follow each other: first to 18 significant digits, then half away from zero at the
// requested decimal. So 2.675L, whatever its binary error, first becomes 2.67500000000000000, and
// the 5 then counts as an exact half and gives 2.68.
TEST_P(FixedPoint, RoundsHalfAwayAfterEighteenDigits)
{
    const TFixedCase& c = GetParam();
    EXPECT_EQ(Format(c.pattern, {c.value}, '.'), c.expected)
        << c.pattern << " with " << static_cast<double>(c.value);
}

// The second rounding looks at the 18 digits once and not digit by digit: 0.00049 with three
// decimals is 0.000, while going through 0.0005 would give 0.001. Digits beyond the eighteenth are
// written as zeros, so 123456789012345678901 ends in 679000. A carry may lengthen the number, as
// 9.9996 to 10.000.
INSTANTIATE_TEST_SUITE_P(
    Rounding, FixedPoint,
    testing::Values(
        // A half goes away from zero, not to even.
        TFixedCase{900.5L, "%4.0f", " 901"}, TFixedCase{0.5L, "%1.0f", "1"},
        TFixedCase{1.5L, "%1.0f", "2"}, TFixedCase{2.5L, "%1.0f", "3"},
        TFixedCase{-2.5L, "%1.0f", "-3"}, TFixedCase{12.5L, "%1.0f", "13"},
        TFixedCase{0.125L, "%1.2f", "0.13"}, TFixedCase{-0.125L, "%1.2f", "-0.13"},
        // Decimal fractions that lie just below the half in binary count as the half.
        TFixedCase{2.675L, "%1.2f", "2.68"}, TFixedCase{0.005L, "%1.2f", "0.01"},
        TFixedCase{-0.005L, "%2.2f", "-0.01"}, TFixedCase{1013.255L, "%2.2f", "1013.26"},
        TFixedCase{900.05L, "%4.1f", "900.1"}, TFixedCase{-123.45L, "%4.1f", "-123.5"},
        TFixedCase{0.45L, "%1.1f", "0.5"},
        TFixedCase{90050.0L / 100, "%4.0f", " 901", "90050 / 100"},
        TFixedCase{0.0095L, "%1.2f", "0.01"}, TFixedCase{0.0005L, "%1.3f", "0.001"},
        TFixedCase{0.00049L, "%1.3f", "0.000"},
        // The reduction to 18 digits rounds to nearest: these ties go to the even digit.
        TFixedCase{123456789012345678.5L, "%1.0f", "123456789012345678"},
        TFixedCase{123456789012345677.5L, "%1.0f", "123456789012345678"},
        TFixedCase{123456789012345678901.0L, "%1.0f", "123456789012345679000"},
        // Carries.
        TFixedCase{9.9996L, "%1.3f", "10.000"}, TFixedCase{99.95L, "%4.1f", "100.0"},
        TFixedCase{-999.9999L, "%1.2f", "-1000.00"}));

// The minus sign is decided after rounding: -0.004 with two decimals has only zeros left and is
// written 0.00, while -0.005 in the table above keeps its sign as -0.01.
INSTANTIATE_TEST_SUITE_P(
    SignsAndZero, FixedPoint,
    testing::Values(TFixedCase{0.0L, "%1.3f", "0.000"}, TFixedCase{-0.0L, "%1.1f", "0.0"},
                    TFixedCase{-0.004L, "%2.2f", "0.00"}, TFixedCase{-0.4L, "%1.0f", "0"},
                    TFixedCase{-1e-30L, "%1.2f", "0.00"}, TFixedCase{1e-30L, "%1.2f", "0.00"},
                    TFixedCase{-12.345L, "%2.2f", "-12.35"}, TFixedCase{-5.0L, "%4.1f", "-5.0"},
                    TFixedCase{1013.25L, "%2.2f", "1013.25"},
                    TFixedCase{123456.789L, "%2.2f", "123456.79"},
                    TFixedCase{1e20L, "%1.2f", "100000000000000000000.00"}));

// The width is a minimum that counts the sign and pads with spaces on the left; a longer text is
// not cut. Without a precision two decimals are written, not the six of C's printf. Decimals past
// the 18 significant digits are zeros, hence the 00 at the end of one third.
INSTANTIATE_TEST_SUITE_P(
    WidthAndPrecision, FixedPoint,
    testing::Values(TFixedCase{5.0L, "%4.1f", " 5.0"}, TFixedCase{900.0L, "%4.1f", "900.0"},
                    TFixedCase{900.0L, "%4.0f", " 900"}, TFixedCase{5.25L, "%8.2f", "    5.25"},
                    TFixedCase{-5.25L, "%8.2f", "   -5.25"},
                    TFixedCase{12345.678L, "%1.1f", "12345.7"}, TFixedCase{12.5L, "%1.0f", "13"},
                    TFixedCase{3.14159L, "%f", "3.14"}, TFixedCase{3.14159L, "%6f", "  3.14"},
                    TFixedCase{0.1L, "%1.25f", "0.1000000000000000000000000"},
                    TFixedCase{1.0L / 3, "%1.20f", "0.33333333333333333300"}));

// No exponent form and no fixed buffer length may limit the result: 1e4000 takes 4001 characters,
// and the largest long double, about 1.19e4932, takes 4933.
TEST(FixedPoint, HugeValuesAreWrittenInFull)
{
    const std::string text = Format("%1.0f", {1e4000L}, '.');
    EXPECT_EQ(text, "1" + std::string(4000, '0'));
    EXPECT_EQ(Format("%1.0f", {std::numeric_limits<long double>::max()}, '.').size(), 4933U);
}

// The names are padded like numbers, so INF gets two spaces at width 5, and the precision has no
// effect on them.
TEST(FixedPoint, NonFiniteValuesHaveNames)
{
    const long double inf = std::numeric_limits<long double>::infinity();
    EXPECT_EQ(Format("%5.2f", {inf}, '.'), "  INF");
    EXPECT_EQ(Format("%1.2f", {-inf}, '.'), "-INF");
    EXPECT_EQ(Format("%1.2f", {std::numeric_limits<long double>::quiet_NaN()}, '.'), "NAN");
}

// The separator appears only where decimals are written, so "%4.0f" gives the same text with a
// comma set. Without the argument the process-wide setting applies, changed and restored here with
// no ASSERT in between.
TEST(FixedPoint, SeparatorIsTheGivenOrTheProcessWideOne)
{
    EXPECT_EQ(Format("%4.1f hPa", {900.0L}, ','), "900,0 hPa");
    EXPECT_EQ(Format("%4.0f", {900.0L}, ','), " 900");
    TFormatSettings& settings = FormatSettings();
    const char saved = settings.DecimalSeparator;
    settings.DecimalSeparator = ',';
    EXPECT_EQ(Format("%1.3f V", {2.5L}), "2,500 V");
    settings.DecimalSeparator = saved;
    EXPECT_EQ(Format("%1.3f V", {2.5L}), "2.500 V");
}

// The process locale (Qt sets it from the environment) must not change any text.
TEST(FixedPoint, IgnoresTheCLocale)
{
    const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"};
    // Copied into a string because a later setlocale call may overwrite the text its result points
    // to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* found = nullptr;
    for (const char* name : names) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            found = name;
            break;
        }
    }
    // Proves that the locale really makes the C library write a comma; if it did not, the checks
    // below would pass without testing anything.
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (found == nullptr || std::string(probe) != "1,5") {
        // Restored first, because GTEST_SKIP returns from the test.
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    // Conversions run under the comma locale, and the results are checked only after it is
    // restored. The values are chosen outside easy ranges: 22 integer digits do not fit in 64
    // bits, and 1e-3 and 1e20 lie outside the range in which ExpectSameDigits insists on an answer
    // from FastDecimal18.
    long double value = 0.0L;
    const bool parsed = TryStrToFloat("1234567890123456789012.5", value, '.');
    const std::string slow = Format("%1.3f", {1e-3L}, '.');
    const std::string huge = Format("%1.1f", {1e20L}, '.');
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(parsed);
    EXPECT_EQ(value, 1234567890123456789012.5L);
    EXPECT_EQ(slow, "0.001");
    EXPECT_EQ(huge, "100000000000000000000.0");
}

// Covers %d at both limits, %s with an empty string, and %% as a literal percent sign. An empty
// argument list is fine when the template has no placeholder that takes one.
TEST(Format, OtherPlaceholders)
{
    EXPECT_EQ(Format(" %d min %d sec", {2, 5}), " 2 min 5 sec");
    EXPECT_EQ(Format("%d", {kMin}), "-2147483648");
    EXPECT_EQ(Format("%d", {kMax}), "2147483647");
    EXPECT_EQ(Format(" %s (%s)", {"a b", ""}), " a b ()");
    EXPECT_EQ(Format(" %3.1f %% ", {68.5234L}), " 68.5 % ");
    EXPECT_EQ(Format("100%%", {}), "100%");
    EXPECT_EQ(Format("no placeholder", {}), "no placeholder");
}

// Too few and too many arguments both throw, and types are not converted: %d refuses 1.0L and
// %1.2f refuses the integer 1, so callers must pass a long double for it. A template that ends
// inside a placeholder, a point without digits, and a width on %d are refused too.
TEST(Format, TemplateAndArgumentsMustMatch)
{
    EXPECT_THROW(Format("%d", {}), std::invalid_argument);
    EXPECT_THROW(Format("%d %d", {1}), std::invalid_argument);
    EXPECT_THROW(Format("%d", {1, 2}), std::invalid_argument);
    EXPECT_THROW(Format("%d", {1.0L}), std::invalid_argument);
    EXPECT_THROW(Format("%1.2f", {1}), std::invalid_argument);
    EXPECT_THROW(Format("%s", {1}), std::invalid_argument);
    EXPECT_THROW(Format("%x", {1}), std::invalid_argument);
    EXPECT_THROW(Format("50%", {}), std::invalid_argument);
    EXPECT_THROW(Format("%5", {1}), std::invalid_argument);
    EXPECT_THROW(Format("%.f", {1.0L}), std::invalid_argument);
    EXPECT_THROW(Format("%3d", {1}), std::invalid_argument);
}

// The integer path must give exactly the digits of the C library's conversion wherever it
// answers; it must answer for the whole range the telemetry uses.
void ExpectSameDigits(long double magnitude)
{
    TDecimal18 fast;
    const TDecimal18 reference = PrintfDecimal18(magnitude);
    // A refusal is allowed outside the open range from 0.01L to 1e18L; inside it, it counts as a
    // failure.
    if (!FastDecimal18(magnitude, fast)) {
        // 0.01L lies just below 0.01.
        EXPECT_FALSE(magnitude > 0.01L && magnitude < 1e18L)
            << "no fast digits for " << static_cast<double>(magnitude);
        return;
    }
    // The length is given, so exactly 18 characters are compared. A failed ASSERT leaves only this
    // helper, and the calling loop goes on to the next value.
    ASSERT_EQ(std::string(fast.digits, 18), std::string(reference.digits, 18))
        << static_cast<double>(magnitude);
    ASSERT_EQ(fast.exponent, reference.exponent) << static_cast<double>(magnitude);
}

TEST(DecimalDigits, FastPathMatchesTheCLibrary)
{
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 100000; ++i) {
        // Setting the top bit gives a full 64-bit mantissa, so ldexp yields a value from
        // 2^exponent up to below 2^(exponent + 1). Exponents run from -75 to 64, which reaches
        // beyond both ends of the range the fast path must cover. The fixed seed repeats the same
        // values in each run.
        const std::uint64_t mantissa = random() | (1ULL << 63);
        const int exponent = static_cast<int>(random() % 140) - 75;
        ExpectSameDigits(std::ldexp(static_cast<long double>(mantissa), exponent - 63));
    }
    // Telemetry values: hundredths and converted counts.
    for (std::int32_t n = 1; n < 200000; n += 7) {
        ExpectSameDigits(static_cast<long double>(n) / 100);
        ExpectSameDigits(static_cast<long double>(n) * 10.024L / 4096);
    }
    // Powers of ten and their neighbours, where the decimal exponent changes.
    for (int e = -4; e <= 19; ++e) {
        const long double p = std::pow(10.0L, static_cast<long double>(e));
        ExpectSameDigits(p);
        // Just below 1000 the 18 digits are all nines and round up to 1000, so the carry must also
        // raise the exponent.
        ExpectSameDigits(std::nextafter(p, 0.0L));
        ExpectSameDigits(std::nextafter(p, 2 * p));
    }
    // Ties at the eighteenth digit: ...678.5 stays at the even 678, ...677.5 goes up to it, and
    // eighteen nines and a half carry over to 10^18.
    ExpectSameDigits(123456789012345678.5L);
    ExpectSameDigits(123456789012345677.5L);
    ExpectSameDigits(999999999999999999.5L);
}

} // namespace
} // namespace nolvar
