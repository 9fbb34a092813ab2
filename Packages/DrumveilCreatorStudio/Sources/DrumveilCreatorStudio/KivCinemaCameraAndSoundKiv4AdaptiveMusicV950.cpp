/*
 * Maps the four lens presets to focal length, f-stop and vertical angle of view, and to and from
 * JSON. One table in lensRow feeds the accessors, and the reverse lookup compares against it too,
 * so a preset's numbers live in one place.
 */
#include "DrumveilCreatorStudio/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"

#include "Platform/Core/MathTypes.hpp"

#include <cmath>
#include <string>

namespace {

struct LensRow {
    float millimetres;
    float fStop;
    float metres;
};

LensRow lensRow(KivCinemaLensMMV950 lens) {
    switch (lens) {
        case KivCinemaLensMMV950::wide24mm: return {24.0f, 4.0f, 0.024f};
        case KivCinemaLensMMV950::cinema35mm: return {35.0f, 2.0f, 0.035f};
        case KivCinemaLensMMV950::standard50mm: return {50.0f, 1.4f, 0.05f};
        case KivCinemaLensMMV950::portrait85mm: return {85.0f, 1.2f, 0.085f};
    }
    // Reached only by a value cast from outside the enum, which then acts as the 35 mm preset.
    return {35.0f, 2.0f, 0.035f};
}

}  // namespace

float rawValue(KivCinemaLensMMV950 lens) { return lensRow(lens).millimetres; }
float fStopAperture(KivCinemaLensMMV950 lens) { return lensRow(lens).fStop; }
float focalLengthMeters(KivCinemaLensMMV950 lens) { return lensRow(lens).metres; }

float verticalFOVDegrees(KivCinemaLensMMV950 lens) {
    const float mm = rawValue(lens);
    // Half the gate over the focal length is the tangent of half the angle: 24 mm gives atan(0.5)
    // = 26.57°, so 53.13°.
    return 2.0f * std::atan(24.0f / (2.0f * mm)) * 180.0f / plat::kPiF;
}

std::optional<KivCinemaLensMMV950> cinemaLensFromRawValue(float millimetres) {
    for (const auto lens : kAllCinemaLensesV950) {
        if (rawValue(lens) == millimetres) return lens;
    }
    return std::nullopt;
}

plat::json cinemaLensToJSON(KivCinemaLensMMV950 lens) { return plat::json(plat::jsonFloat(rawValue(lens))); }

KivCinemaLensMMV950 cinemaLensFromJSON(const plat::json& value) {
    if (!value.is_number()) throw plat::JsonError(plat::JsonErrorCode::wrongType, "a lens preset is a number");
    const double mm = value.get<double>();
    const auto lens = cinemaLensFromRawValue(static_cast<float>(mm));
    // Narrowing to float can round a near miss onto a preset (35.0000001 becomes 35.0f), so the
    // match is checked again in double.
    if (!lens || static_cast<double>(rawValue(*lens)) != mm) {
        throw plat::JsonError(plat::JsonErrorCode::badValue, "no lens preset of " + value.dump() + " mm");
    }
    return *lens;
}
