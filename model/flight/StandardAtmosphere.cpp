// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/StandardAtmosphere.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace nolvar {

namespace {

constexpr double kG0 = 9.80665;                 // m/s2, standard gravity
constexpr double kR = 8.31432 / 0.0289644;      // J/(kg K), gas constant of dry air
constexpr double kEarthRadius = 6356766.0;      // m, the standard's effective radius
constexpr double kSeaLevelPressure = 101325.0;  // Pa
constexpr double kSeaLevelTemperature = 288.15; // K

struct TLayer
{
    double base;              // geopotential altitude of the layer's bottom, m
    double gradient;          // K per geopotential metre
    double temperature = 0.0; // K at the base
    double pressure = 0.0;    // Pa at the base
};

double PressureInLayer(const TLayer& layer, double geopotential) noexcept
{
    const double dh = geopotential - layer.base;
    if (layer.gradient == 0.0) {
        return layer.pressure * std::exp(-kG0 * dh / (kR * layer.temperature));
    }
    const double temperature = layer.temperature + layer.gradient * dh;
    return layer.pressure * std::pow(temperature / layer.temperature, -kG0 / (kR * layer.gradient));
}

double GeopotentialInLayer(const TLayer& layer, double pa) noexcept
{
    if (layer.gradient == 0.0) {
        return layer.base - std::log(pa / layer.pressure) * kR * layer.temperature / kG0;
    }
    const double ratio = std::pow(pa / layer.pressure, -kR * layer.gradient / kG0);
    return layer.base + layer.temperature * (ratio - 1.0) / layer.gradient;
}

// The seven layers and the top, with the base temperature and pressure of each worked out
// from the one below, as the standard does.
struct TLayers
{
    std::array<TLayer, 8> layer{{
        {0.0, -0.0065},
        {11000.0, 0.0},
        {20000.0, 0.0010},
        {32000.0, 0.0028},
        {47000.0, 0.0},
        {51000.0, -0.0028},
        {71000.0, -0.0020},
        {84852.0, 0.0}, // the top; only its base values are used
    }};

    TLayers() noexcept
    {
        layer[0].temperature = kSeaLevelTemperature;
        layer[0].pressure = kSeaLevelPressure;
        for (std::size_t i = 1; i < layer.size(); ++i) {
            const TLayer& below = layer[i - 1];
            layer[i].temperature =
                below.temperature + below.gradient * (layer[i].base - below.base);
            layer[i].pressure = PressureInLayer(below, layer[i].base);
        }
    }

    const TLayer& Top() const noexcept { return layer.back(); }
};

const TLayers& Layers() noexcept
{
    static const TLayers layers;
    return layers;
}

} // namespace

std::optional<double> StandardGeopotentialAltitude(double pressureHpa) noexcept
{
    const TLayers& layers = Layers();
    const double pa = pressureHpa * 100.0;
    // Written so that NaN fails too.
    if (!(pressureHpa > 0.0 && pressureHpa <= kMaxPlausiblePressureHpa &&
          pa >= layers.Top().pressure)) {
        return std::nullopt;
    }
    std::size_t i = 0;
    while (i + 2 < layers.layer.size() && pa < layers.layer[i + 1].pressure) {
        ++i;
    }
    return GeopotentialInLayer(layers.layer[i], pa);
}

std::optional<double> PressureAltitude(double pressureHpa) noexcept
{
    const std::optional<double> geopotential = StandardGeopotentialAltitude(pressureHpa);
    if (!geopotential) {
        return std::nullopt;
    }
    return GeometricFromGeopotential(*geopotential);
}

namespace {

// The pressure (Pa) and temperature (K) at a geometric altitude, clamped to the standard.
std::pair<double, double> StandardAir(double geometricAltitude) noexcept
{
    const TLayers& layers = Layers();
    const double lowest = *StandardGeopotentialAltitude(kMaxPlausiblePressureHpa);
    const double geopotential =
        std::clamp(GeopotentialFromGeometric(geometricAltitude), lowest, layers.Top().base);
    std::size_t i = 0;
    while (i + 2 < layers.layer.size() && geopotential >= layers.layer[i + 1].base) {
        ++i;
    }
    const TLayer& layer = layers.layer[i];
    return {PressureInLayer(layer, geopotential),
            layer.temperature + layer.gradient * (geopotential - layer.base)};
}

} // namespace

double StandardPressureHpa(double geometricAltitude) noexcept
{
    return StandardAir(geometricAltitude).first / 100.0;
}

double StandardDensityRatio(double geometricAltitude) noexcept
{
    const auto [pressure, temperature] = StandardAir(geometricAltitude);
    return pressure / kSeaLevelPressure * kSeaLevelTemperature / temperature;
}

double GeometricFromGeopotential(double geopotential) noexcept
{
    return kEarthRadius * geopotential / (kEarthRadius - geopotential);
}

double GeopotentialFromGeometric(double geometric) noexcept
{
    return kEarthRadius * geometric / (kEarthRadius + geometric);
}

} // namespace nolvar
