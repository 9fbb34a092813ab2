#pragma once
// The fixed content of the 100-step board: ladders and serpents with their spines. The tile geometry
// itself (step → place, standing points, island height, Catmull-Rom) is type-level on VellamoorWorld
// and needs no world. Everything here is built once per world and identical on every device.

#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VellamLadderLink {
    int64_t startTile = 1;
    int64_t endTile = 1;
    std::string title;
    plat::float3 tintRGB{0.0f};

    bool operator==(const VellamLadderLink&) const = default;

    static constexpr auto jsonFields() {
        using R = VellamLadderLink;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("startTile", &R::startTile),
                                plat::field("endTile", &R::endTile),
                                plat::field("title", &R::title),
                                plat::field("tintRGB", &R::tintRGB));
    }
};

struct VellamSerpentLink {
    int64_t headTile = 1;
    int64_t tailTile = 1;
    std::string speciesName;
    plat::float3 scaleTintRGB{0.0f};
    int64_t frozenTurnsRemaining = 0;  // > 0: petrified and harmless
    std::vector<plat::float3> spinePoints;  // head (first) to tail (last)

    // Position and unit tangent at t (0 = head, 1 = tail) along the spine's Catmull-Rom curve.
    std::pair<plat::float3, plat::float3> sampleSpine(float t) const;

    bool operator==(const VellamSerpentLink&) const = default;

    static constexpr auto jsonFields() {
        using R = VellamSerpentLink;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("headTile", &R::headTile),
                                plat::field("tailTile", &R::tailTile),
                                plat::field("speciesName", &R::speciesName),
                                plat::field("scaleTintRGB", &R::scaleTintRGB),
                                plat::field("frozenTurnsRemaining", &R::frozenTurnsRemaining),
                                plat::field("spinePoints", &R::spinePoints));
    }
};

// Coded forms: the field tables' (vectors are arrays of three numbers). Readers are strict and throw
// plat::JsonError on a missing key or a wrong type.
plat::ordered_json toCodedForm(const VellamLadderLink& ladder);
plat::ordered_json toCodedForm(const VellamSerpentLink& serpent);
VellamLadderLink ladderLinkFromCodedForm(const plat::ordered_json& coded);
VellamSerpentLink serpentLinkFromCodedForm(const plat::ordered_json& coded);
