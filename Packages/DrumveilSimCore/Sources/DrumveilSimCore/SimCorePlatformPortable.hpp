#pragma once
// DrumveilSimCore — platform-neutral simulation values, pure kernels and the deterministic world
// snapshot. It needs arithmetic and JSON only: no device, clock, random source or file.
// - Ownership: every record is a plain value; copies are independent and hold no resources.
// - Thread: nothing keeps state, so any thread may run any kernel, codec or comparison at once.
// - Determinism: 64-bit float maths in a fixed order of operations, built without contraction or
//   fast-math, so the same inputs give the same bits on every machine.
// - Failure: kernels never fail and never raise. The snapshot writer and reader throw plat::JsonError
//   and return nothing partial: the writer on a non-finite number or text that is not UTF-8, the
//   reader on anything but the exact form.
// - Texts compare by Unicode canonical equivalence; writers emit them in NFC and write −0 as 0, so
//   equal snapshots always give identical bytes.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SimVec3 {
    double x = 0;
    double y = 0;
    double z = 0;

    static constexpr auto jsonFields() {
        return plat::jsonFields(plat::sortedOrder, plat::field("x", &SimVec3::x), plat::field("y", &SimVec3::y),
                                plat::field("z", &SimVec3::z));
    }

    static const SimVec3 zero;

    double length() const { return std::sqrt((x * x + y * y) + z * z); }

    friend SimVec3 operator+(const SimVec3& a, const SimVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend SimVec3 operator-(const SimVec3& a, const SimVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend SimVec3 operator*(const SimVec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
    // Floating-point comparison: NaN never equals, +0 equals −0.
    bool operator==(const SimVec3&) const = default;
};
inline constexpr SimVec3 SimVec3::zero{0, 0, 0};

// A heavy, valuable body carried by hands, dropped and bumped against a floor (the kernel is in
// SimCargoBody.cpp). Built at rest through the constructor; the JSON reader sets fields as written.
struct SimCargoBody {
    std::string label;
    SimVec3 position;
    SimVec3 velocity;
    double massKg = 1;
    double initialValueUSD = 0;
    double currentValueUSD = 0;
    double integrity = 1;
    int64_t crackCount = 0;
    double impactThresholdG = 0;

    static constexpr auto jsonFields() {
        using R = SimCargoBody;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("label", &R::label),
                                plat::field("position", &R::position),
                                plat::field("velocity", &R::velocity),
                                plat::field("massKg", &R::massKg),
                                plat::field("initialValueUSD", &R::initialValueUSD),
                                plat::field("currentValueUSD", &R::currentValueUSD),
                                plat::field("integrity", &R::integrity),
                                plat::field("crackCount", &R::crackCount),
                                plat::field("impactThresholdG", &R::impactThresholdG));
    }

    SimCargoBody() = default;
    // At rest, intact, worth valueUSD; a mass below 1 kg (or NaN) becomes 1.
    SimCargoBody(std::string label, SimVec3 position, double massKg, double valueUSD, double impactThresholdG);

    // One semi-implicit Euler step at dt clamped to [1/240, 0.05] s; returns the floor impact in g,
    // 0 when the body stayed above the floor. Never fails, allocates nothing.
    double step(double dt, double gravityMPS2, std::span<const SimVec3> carryHands, double floorY);

    friend bool operator==(const SimCargoBody& a, const SimCargoBody& b);
};

enum class SimChipModuleKind {
    transistorArray,
    l2CacheTile,
    amxTensorCore,
    cryoHeatPipe,
    overclockBus,
    photonicBridge,
    quantumJunction,
    superconductor,
};

inline constexpr auto kSimChipModuleKindText = plat::makeEnumTextTable<SimChipModuleKind>(
    std::pair{SimChipModuleKind::transistorArray, std::string_view("Transistor Array")},
    std::pair{SimChipModuleKind::l2CacheTile, std::string_view("L2 Cache Tile")},
    std::pair{SimChipModuleKind::amxTensorCore, std::string_view("AMX Tensor Core")},
    std::pair{SimChipModuleKind::cryoHeatPipe, std::string_view("Cryo Heat-Pipe")},
    std::pair{SimChipModuleKind::overclockBus, std::string_view("Overclock Bus")},
    std::pair{SimChipModuleKind::photonicBridge, std::string_view("Photonic Bridge")},
    std::pair{SimChipModuleKind::quantumJunction, std::string_view("Quantum Junction")},
    std::pair{SimChipModuleKind::superconductor, std::string_view("Superconductor Rail")});

// The display text, which is also the kind's JSON form and a scored chip's label.
inline std::string_view displayText(SimChipModuleKind kind) { return kSimChipModuleKindText.text(kind); }
// The kind whose display text is exactly `text` (no case folding, no trimming).
inline std::optional<SimChipModuleKind> simChipModuleKind(std::string_view text) {
    return kSimChipModuleKindText.fromText(text);
}

template <>
struct std::hash<SimChipModuleKind> {
    size_t operator()(SimChipModuleKind kind) const noexcept { return std::hash<std::string_view>{}(displayText(kind)); }
};

struct SimPlacedChip {
    std::string id;
    SimChipModuleKind kind = SimChipModuleKind::transistorArray;
    int64_t row = 0;
    int64_t col = 0;
    int64_t tier = 1;

    // Read field by field: a tier as written, without the constructor's clamp.
    static constexpr auto jsonFields() {
        using R = SimPlacedChip;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("id", &R::id),
                                plat::field("kind", &R::kind, kSimChipModuleKindText),
                                plat::field("row", &R::row),
                                plat::field("col", &R::col),
                                plat::field("tier", &R::tier));
    }

    SimPlacedChip() = default;
    // A tier of 0 or below is stored as 1.
    SimPlacedChip(std::string id, SimChipModuleKind kind, int64_t row, int64_t col, int64_t tier);

    friend bool operator==(const SimPlacedChip& a, const SimPlacedChip& b);
};

struct SimWorldSnapshot {
    int64_t schemaVersion = 0;
    std::string gameID;
    uint64_t tick = 0;
    std::vector<SimCargoBody> cargo;
    std::vector<SimPlacedChip> chips;

    static constexpr auto jsonFields() {
        using R = SimWorldSnapshot;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion),
                                plat::field("gameID", &R::gameID),
                                plat::field("tick", &R::tick),
                                plat::field("cargo", &R::cargo),
                                plat::field("chips", &R::chips));
    }

    SimWorldSnapshot() = default;
    SimWorldSnapshot(int64_t schemaVersion, std::string gameID, uint64_t tick, std::vector<SimCargoBody> cargo,
                     std::vector<SimPlacedChip> chips);

    // Compact UTF-8 JSON, keys sorted at every depth, no whitespace and no final line break.
    // Throws plat::JsonError(notFinite) on a NaN or infinite float, (badValue) on text not UTF-8.
    std::string encodeDeterministicJSON() const;
    // Strict: every member required with its JSON type, unknown members ignored. Integers must be
    // written as JSON integers (1.0 and 1e2 are refused) and lie in their range. Throws plat::JsonError.
    static SimWorldSnapshot decodeDeterministicJSON(std::string_view bytes);

    friend bool operator==(const SimWorldSnapshot& a, const SimWorldSnapshot& b);
};

// JSON forms of the records, for the snapshot and for any caller that embeds one. Writers throw on a
// non-finite number; readers throw plat::JsonError on a missing member, null, wrong type or range.
plat::json toJSON(const SimVec3& v);
plat::json toJSON(const SimCargoBody& body);
plat::json toJSON(const SimPlacedChip& chip);
plat::json toJSON(const SimWorldSnapshot& snapshot);
SimVec3 simVec3FromJSON(const plat::json& object);
SimCargoBody simCargoBodyFromJSON(const plat::json& object);
SimPlacedChip simPlacedChipFromJSON(const plat::json& object);
SimWorldSnapshot simWorldSnapshotFromJSON(const plat::json& object);
