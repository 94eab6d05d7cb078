// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/StandardAtmosphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace nolvar {
namespace {

struct TTableRow
{
    int layer;       // 0 = from sea level to 11 km geopotential, ... 6 = 71 to 84.852 km
    double altitude; // geometric, m
    double pressurePa;
};

std::ostream& operator<<(std::ostream& out, const TTableRow& row)
{
    return out << "layer " << row.layer << ", " << row.altitude << " m";
}

// Pressures at geometric altitudes as published in the U.S. Standard Atmosphere 1976,
// five significant digits: within 1 m of the altitude at every height.
constexpr TTableRow kPublished[] = {
    {0, 0.0, 101325.0},    {0, 1000.0, 89876.0}, {0, 5000.0, 54048.0}, {0, 10000.0, 26500.0},
    {1, 15000.0, 12111.0}, {1, 20000.0, 5529.3}, {2, 25000.0, 2549.2}, {2, 30000.0, 1197.0},
    {3, 32000.0, 889.06},  {3, 40000.0, 287.14}, {3, 45000.0, 149.10}, {4, 50000.0, 79.779},
    {5, 60000.0, 21.958},  {5, 70000.0, 5.2209}, {6, 80000.0, 1.0524},
};

class PublishedTable : public testing::TestWithParam<TTableRow>
{};

TEST_P(PublishedTable, AltitudeOfThePublishedPressure)
{
    const TTableRow& row = GetParam();
    const auto altitude = PressureAltitude(row.pressurePa / 100.0);
    ASSERT_TRUE(altitude.has_value());
    EXPECT_NEAR(*altitude, row.altitude, 1.0);
    EXPECT_NEAR(StandardPressureHpa(row.altitude) * 100.0, row.pressurePa, row.pressurePa * 1e-4);
}

INSTANTIATE_TEST_SUITE_P(EveryLayer, PublishedTable, testing::ValuesIn(kPublished));

// The standard's own base values of each layer, in geopotential altitude: a layer that
// starts from a wrong pressure or gradient puts every layer above it off.
TEST(StandardAtmosphere, LayerBasesAsTheStandardGivesThem)
{
    const struct
    {
        double geopotential;
        double pressurePa;
    } bases[] = {{11000, 22632.06}, {20000, 5474.889}, {32000, 868.0187},
                 {47000, 110.9063}, {51000, 66.93887}, {71000, 3.956420}};
    for (const auto& base : bases) {
        const auto altitude = StandardGeopotentialAltitude(base.pressurePa / 100.0);
        ASSERT_TRUE(altitude.has_value()) << base.geopotential;
        EXPECT_NEAR(*altitude, base.geopotential, 0.05) << base.geopotential;
    }
}

TEST(StandardAtmosphere, PressureAndAltitudeAreInversesAcrossTheWholeRange)
{
    for (double altitude = -650.0; altitude <= 85000.0; altitude += 250.0) {
        const double pressure = StandardPressureHpa(altitude);
        const auto back = PressureAltitude(pressure);
        ASSERT_TRUE(back.has_value()) << altitude;
        EXPECT_NEAR(*back, altitude, 1e-3) << altitude;
        // Pressure falls strictly with altitude: no layer is picked out of order.
        EXPECT_GT(pressure, StandardPressureHpa(altitude + 250.0)) << altitude;
    }
}

TEST(StandardAtmosphere, GeometricAltitudeLiesAboveGeopotential)
{
    EXPECT_NEAR(GeometricFromGeopotential(29859.1), 30000.0, 0.1);
    EXPECT_NEAR(GeopotentialFromGeometric(30000.0), 29859.1, 0.1);
    EXPECT_EQ(GeometricFromGeopotential(0.0), 0.0);
}

TEST(StandardAtmosphere, HighPressuresGiveAltitudesBelowSeaLevelUpTo1100Hpa)
{
    const auto deadSea = PressureAltitude(1060.0);
    ASSERT_TRUE(deadSea.has_value());
    EXPECT_NEAR(*deadSea, -390.0, 10.0);
    const auto highest = PressureAltitude(kMaxPlausiblePressureHpa);
    ASSERT_TRUE(highest.has_value());
    EXPECT_LT(*highest, *deadSea);
}

TEST(StandardAtmosphere, ImpossiblePressuresGiveNoAltitude)
{
    for (const double pressure :
         {0.0, -0.0, -1.0, -1013.25, 1100.01, 5000.0, 1e-5,
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(PressureAltitude(pressure).has_value()) << pressure;
        EXPECT_FALSE(StandardGeopotentialAltitude(pressure).has_value()) << pressure;
    }
}

} // namespace
} // namespace nolvar
