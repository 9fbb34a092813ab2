#pragma once
// Deterministic inputs for measuring and checking the LZFSE codec, shared by its tests and its
// benchmark: nothing binary is stored, every byte comes from these generators.
// - meshCorpus: what a pack of mesh files holds: per mesh, interleaved 48-byte vertex records
//   (position, normal, uv, colour, packed material; little-endian floats) of a procedural tube
//   followed by its triangle list, 16-bit indices for small meshes and 32-bit ones for large.
// - textCorpus: prose and JSON-like records, as the game's notes, logs and records hold.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace plat::lzfsecorpus {

namespace detail {

inline void appendBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// One tube mesh: `rings` rings of `segments` vertices around a wandering centre line, its surface
// roughened as a sculpted mesh is, so no two positions or normals are alike.
inline void appendTube(std::vector<uint8_t>& out, std::mt19937& rng, uint32_t rings, uint32_t segments) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const float baseRadius = 0.2f + unit(rng);
    const float bend = 0.5f + 2.0f * unit(rng);
    const float wave = 0.05f + 0.1f * unit(rng);
    const float colour[2][3] = {{unit(rng), unit(rng), unit(rng)}, {unit(rng), unit(rng), unit(rng)}};
    const float material = float(rng() % 256);
    constexpr float kTau = 6.2831853f;
    for (uint32_t r = 0; r < rings; ++r) {
        const float t = float(r) / float(rings);
        const float cx = std::sin(t * bend * kTau) * 3.0f;
        const float cy = t * 10.0f;
        const float cz = std::cos(t * bend * kTau) * 3.0f;
        const float radius = baseRadius * (1.0f + wave * std::sin(t * 40.0f));
        const float* c = colour[(r / 8) % 2];  // banded scales
        for (uint32_t s = 0; s < segments; ++s) {
            const float a = float(s) / float(segments) * kTau;
            const float bump = 1.0f + 0.02f * noise(rng);
            const float tiltX = 0.05f * noise(rng);
            const float tiltY = 0.05f * noise(rng);
            float nx = std::cos(a) + tiltX, ny = tiltY, nz = std::sin(a);
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= length;
            ny /= length;
            nz /= length;
            const float rec[12] = {cx + radius * bump * std::cos(a), cy, cz + radius * bump * std::sin(a), nx, ny,
                                   nz, float(s) / float(segments), t, c[0], c[1], c[2], material};
            appendBytes(out, rec, sizeof(rec));
        }
    }
    const uint32_t vertices = rings * segments;
    const bool wide = vertices > 65535;
    for (uint32_t r = 0; r + 1 < rings; ++r) {
        for (uint32_t s = 0; s < segments; ++s) {
            const uint32_t a = r * segments + s;
            const uint32_t b = r * segments + (s + 1) % segments;
            const uint32_t corners[6] = {a, b, a + segments, b, b + segments, a + segments};
            for (uint32_t i : corners) {
                if (wide) {
                    appendBytes(out, &i, 4);
                } else {
                    const uint16_t v = static_cast<uint16_t>(i);
                    appendBytes(out, &v, 2);
                }
            }
        }
    }
}

}  // namespace detail

inline std::vector<uint8_t> meshCorpus(size_t size, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size + (size_t(8) << 20));
    while (out.size() < size) {
        // Mostly small props with 16-bit indices, now and then a large one with 32-bit indices.
        const bool large = rng() % 6 == 0;
        const uint32_t segments = large ? 96 + rng() % 64 : 8 + rng() % 40;
        const uint32_t rings = large ? 700 + rng() % 400 : 16 + rng() % 200;
        detail::appendTube(out, rng, rings, segments);
    }
    out.resize(size);
    return out;
}

inline std::vector<uint8_t> textCorpus(size_t size, uint32_t seed = 11) {
    static const char* const kWords[] = {
        "jungle", "temple", "serpent", "ladder", "totem",  "roll",   "the",     "carved", "step",   "crown",
        "shrine", "ember",  "of",      "and",    "a",      "rune",   "crystal", "drum",   "water",  "stone",
        "vault",  "relic",  "golden",  "monsoon", "player", "turn",  "square",  "climbs", "slides", "down",
        "to",     "from",   "with",    "across", "board",  "moves",  "seat",    "dice",   "six",    "wins"};
    constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        if (rng() % 4 == 0) {
            // A record line, as the game's JSON stores write them.
            // Draws are taken one statement at a time: argument order would differ between compilers.
            const uint32_t seat = rng() % 4;
            const uint32_t square = 1 + rng() % 100;
            const uint32_t roll = 1 + rng() % 6;
            const char* event = kWords[rng() % kWordCount];
            const uint32_t time = 1700000000 + rng() % 1000000;
            out += "{\"seat\":" + std::to_string(seat) + ",\"square\":" + std::to_string(square) +
                   ",\"roll\":" + std::to_string(roll) + ",\"event\":\"" + event + "\",\"time\":" +
                   std::to_string(time) + "}\n";
            continue;
        }
        // A sentence; earlier words in the list are the common ones.
        const size_t words = 4 + rng() % 14;
        for (size_t w = 0; w < words; ++w) {
            const size_t first = rng() % kWordCount;
            const size_t pick = std::min<size_t>(first, rng() % kWordCount);
            if (w != 0) out += ' ';
            out += kWords[pick];
        }
        out += rng() % 3 == 0 ? ".\n" : ". ";
    }
    out.resize(size);
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace plat::lzfsecorpus
