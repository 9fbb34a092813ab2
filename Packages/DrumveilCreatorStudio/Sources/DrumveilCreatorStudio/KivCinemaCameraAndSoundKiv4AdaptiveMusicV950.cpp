#include "DrumveilCreatorStudio/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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
    return {35.0f, 2.0f, 0.035f};
}

}  // namespace

float rawValue(KivCinemaLensMMV950 lens) { return lensRow(lens).millimetres; }
float fStopAperture(KivCinemaLensMMV950 lens) { return lensRow(lens).fStop; }
float focalLengthMeters(KivCinemaLensMMV950 lens) { return lensRow(lens).metres; }

float verticalFOVDegrees(KivCinemaLensMMV950 lens) {
    const float mm = rawValue(lens);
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
    if (!lens || static_cast<double>(rawValue(*lens)) != mm) {
        throw plat::JsonError(plat::JsonErrorCode::badValue, "no lens preset of " + value.dump() + " mm");
    }
    return *lens;
}

float KivVirtualCinematographerV950::circleOfConfusion01(float depthMeters, float focusMeters,
                                                         KivCinemaLensMMV950 lens) {
    const float f = focalLengthMeters(lens);
    const float n = fStopAperture(lens);
    const float d = depthMeters;
    const float s = focusMeters;
    const float c = f * (f / n) / std::max(s - f, 0.15f) * (std::fabs(d - s) / std::max(d, 0.25f)) * 180.0f;
    return std::min(c, 1.0f);
}

namespace {

// Truncation toward zero; not-a-number gives 0 and the result saturates at the 64-bit range.
int64_t truncatedScore(float raw) {
    if (std::isnan(raw)) return 0;
    if (raw >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
    if (raw <= -9.2233720368547758e18f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(raw);
}

int64_t saturatingTimesFour(int64_t v) {
    if (v > std::numeric_limits<int64_t>::max() / 4) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min() / 4) return std::numeric_limits<int64_t>::min();
    return v * 4;
}

}  // namespace

KivDocumentaryShotScoreV950 KivVirtualCinematographerV950::scoreFootageFrame(plat::float2 subjectScreenUV,
                                                                               float distanceMeters,
                                                                               float subjectRarity01,
                                                                               float actionVelocityMPS) {
    static constexpr plat::float2 kAnchors[] = {
        {0.333f, 0.333f}, {0.667f, 0.333f}, {0.333f, 0.667f}, {0.667f, 0.667f}, {0.5f, 0.5f}};
    float m = std::numeric_limits<float>::infinity();
    for (const auto& anchor : kAnchors) {
        const float dx = subjectScreenUV.x - anchor.x;
        const float dy = subjectScreenUV.y - anchor.y;
        m = std::min(m, std::sqrt(dx * dx + dy * dy));
    }
    KivDocumentaryShotScoreV950 score;
    score.compositionScore01 = std::clamp(1.0f - 2.4f * m, 0.0f, 1.0f);
    score.proximityScore01 = std::clamp(1.0f - std::fabs(distanceMeters - 12.0f) / 45.0f, 0.1f, 1.0f);
    score.rarityMultiplier = subjectRarity01 >= 1.0f ? 3.5f : 1.0f + 2.5f * std::max(subjectRarity01, 0.0f);
    const float raw = (1.0f + std::min(0.06f * actionVelocityMPS, 1.2f)) * score.rarityMultiplier *
                      (280.0f * score.proximityScore01 + 420.0f * score.compositionScore01);
    score.totalViralScore = truncatedScore(raw);
    score.estimatedPayoutUSD = saturatingTimesFour(score.totalViralScore);
    score.verdict = score.totalViralScore >= 1200  ? "PULITZER / VIRAL FRONT-PAGE SHOT!"
                    : score.totalViralScore >= 700 ? "BROADCAST GRADE FOOTAGE"
                                                   : "B-ROLL COVERAGE";
    return score;
}

KivNPCEyeGazeStateV950 KivVirtualCinematographerV950::evaluateNPCEyeGaze(plat::float3 npcHeadPos,
                                                                         plat::float2 npcForwardXZ,
                                                                         plat::float3 playerEyePos, float timeSec,
                                                                         float stress01) {
    constexpr float pi = plat::kPiF;
    constexpr float twoPi = 6.283185f;
    const plat::float3 d = playerEyePos - npcHeadPos;
    float yaw = std::atan2(d.x, -d.z) - std::atan2(npcForwardXZ.x, -npcForwardXZ.y);
    while (yaw > pi) yaw -= twoPi;
    while (yaw < -pi) yaw += twoPi;

    KivNPCEyeGazeStateV950 gaze;
    const float p = std::fmod(timeSec, 3.8f);
    gaze.blinkClosed01 = p > 3.62f ? std::sin((p - 3.62f) / 0.18f * pi) : 0.0f;
    const float dart = stress01 > 0.55f ? stress01 * std::sin(5.2f * timeSec) * 0.24f : 0.0f;
    gaze.eyeYawRad = std::clamp(yaw, -0.55f, 0.55f) + dart;
    gaze.suspiciousDartOffsetRad = dart;
    gaze.eyePitchRad = std::clamp(std::atan2(d.y, std::max(std::hypot(d.x, d.z), 0.01f)), -0.35f, 0.35f);
    return gaze;
}

plat::ordered_json KivDocumentaryShotScoreV950::toJSON() const {
    plat::ordered_json j;
    j["compositionScore01"] = plat::jsonFloat(compositionScore01);
    j["proximityScore01"] = plat::jsonFloat(proximityScore01);
    j["rarityMultiplier"] = plat::jsonFloat(rarityMultiplier);
    j["totalViralScore"] = totalViralScore;
    j["estimatedPayoutUSD"] = estimatedPayoutUSD;
    j["verdict"] = verdict;
    return j;
}

KivDocumentaryShotScoreV950 KivDocumentaryShotScoreV950::fromJSON(const plat::ordered_json& object) {
    KivDocumentaryShotScoreV950 s;
    s.compositionScore01 = plat::readFloat(object, "compositionScore01");
    s.proximityScore01 = plat::readFloat(object, "proximityScore01");
    s.rarityMultiplier = plat::readFloat(object, "rarityMultiplier");
    s.totalViralScore = plat::readInt64(object, "totalViralScore");
    s.estimatedPayoutUSD = plat::readInt64(object, "estimatedPayoutUSD");
    s.verdict = plat::readString(object, "verdict");
    return s;
}
