#pragma once
// Deterministic inputs for measuring and checking the LZFSE codec, shared by its tests and its
// benchmark: nothing binary is stored, every byte comes from these generators.
// - meshCorpus: what a pack of mesh files holds: per mesh, interleaved 48-byte vertex records
//   (position, normal, uv, colour, packed material; little-endian floats) of a procedural tube
//   followed by its triangle list, 16-bit indices for small meshes and 32-bit ones for large.
// - textCorpus: prose and JSON-like records, as the game's notes, logs and records hold.
// - proseCorpus, sourceCorpus, jsonCorpus: text of each kind on its own, from a vocabulary of
//   thousands of words drawn with Zipf's law and common word pairs, as written text has.
// - vertexCorpus: meshes of a smooth or a noisy surface, interleaved vertex records of two layouts
//   and their index lists.
// - compressedCorpus: files whose bodies are already compressed (near-uniform bytes) behind small
//   structured headers.
// - floatRecordCorpus: vertex-like float records of a layout and size the seed picks.
// - quantizedVertexCorpus, quantizedNormalCorpus: meshes as 16-bit integer vertex and normal records.
// - indexListCorpus: 32-bit triangle strips and lists of meshes in one shared vertex buffer.
// - rgbaImageCorpus, heightMapCorpus: an RGBA8 rendered frame and a 16-bit greyscale height map.
// - pcmAudioCorpus: 16-bit stereo music.
// - counterRecordCorpus: 16-bit records of a counter, its square, a constant and a noisy reading.
// - licenceCollectionCorpus: licence texts copied whole again and again, far apart.
// - ruleSetCorpus: a rule set of generated JSON, its few subtrees repeated, indented deep.
// - smallBuffers: buffers of every kind from a few bytes to just under 64 kB, each encoded alone.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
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
                    detail::appendBytes(out, &i, 4);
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

namespace detail {

// Words built from syllables; rank r is drawn with weight 1 / (r + 2.7), as in written text.
class Vocabulary {
public:
    Vocabulary(size_t words, std::mt19937& rng) {
        static const char* const kOnsets[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t",
                                              "v", "w", "st", "tr", "ch", "th", "sh", "pl", "gr", "",  "k"};
        static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "y", "io"};
        static const char* const kCodas[] = {"", "", "", "n", "r", "s", "t", "nd", "ng", "ll", "st", "rk"};
        while (words_.size() < words) {
            // Common words are short, as in any language.
            const size_t spread = rng() % 4;
            const size_t syllables = 1 + std::min<size_t>(3, spread * words_.size() / (words / 2 + 1) + rng() % 2);
            std::string w;
            for (size_t i = 0; i < syllables; ++i) {
                w += kOnsets[rng() % std::size(kOnsets)];
                w += kVowels[rng() % std::size(kVowels)];
                if (i + 1 == syllables || rng() % 3 == 0) w += kCodas[rng() % std::size(kCodas)];
            }
            words_.push_back(w);
        }
        double total = 0;
        for (size_t r = 0; r < words; ++r) {
            total += 1.0 / (double(r) + 2.7);
            cumulative_.push_back(total);
        }
        // Each word has a few words that often follow it ("of the", "in a").
        for (size_t r = 0; r < words; ++r) {
            std::array<uint32_t, 4> next{};
            for (uint32_t& n : next) n = static_cast<uint32_t>(draw(rng));
            followers_.push_back(next);
        }
    }

    size_t draw(std::mt19937& rng) const {
        const double u = std::uniform_real_distribution<double>(0.0, cumulative_.back())(rng);
        return static_cast<size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
    }

    // The next word after `previous`: one of its followers a third of the time.
    size_t next(size_t previous, std::mt19937& rng) const {
        if (rng() % 3 == 0) return followers_[previous][rng() % 4];
        return draw(rng);
    }

    const std::string& operator[](size_t r) const { return words_[r]; }
    size_t size() const { return words_.size(); }

private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
    std::vector<std::array<uint32_t, 4>> followers_;
};

// A sentence of `words` words; `capital` starts it with a capital letter.
inline void appendSentence(std::string& out, const Vocabulary& v, std::mt19937& rng, size_t words, bool capital) {
    size_t w = v.draw(rng);
    for (size_t i = 0; i < words; ++i) {
        std::string word = v[w];
        if (i == 0 && capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        if (i != 0) out += ' ';
        if (rng() % 40 == 0) {
            const uint32_t limit = rng() % 2 ? 100 : 10000;
            out += std::to_string(rng() % limit);
            out += ' ';
        }
        out += word;
        if (i + 1 < words && rng() % 12 == 0) out += ',';
        w = v.next(w, rng);
    }
}

// Breaks lines at a column, as wrapped documents are.
inline void appendWrapped(std::string& out, const std::string& paragraph, size_t column) {
    size_t lineStart = 0;
    while (lineStart < paragraph.size()) {
        size_t end = std::min(paragraph.size(), lineStart + column);
        if (end < paragraph.size()) {
            const size_t space = paragraph.rfind(' ', end);
            if (space != std::string::npos && space > lineStart) end = space;
        }
        out.append(paragraph, lineStart, end - lineStart);
        out += '\n';
        lineStart = end + (end < paragraph.size() && paragraph[end] == ' ' ? 1 : 0);
    }
}

// Parts joined in order: a braced list is evaluated left to right, where the operands of `+` are
// not, so every compiler draws the same bytes.
inline std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

inline std::vector<uint8_t> bytesOf(std::string& text, size_t size) {
    text.resize(size);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// camelCase identifiers joined from the vocabulary's words.
inline std::string identifier(const Vocabulary& v, std::mt19937& rng, bool type) {
    std::string id;
    const size_t parts = 1 + rng() % 3;
    for (size_t i = 0; i < parts; ++i) {
        std::string w = v[v.draw(rng) % 600];
        if (i != 0 || type) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        id += w;
    }
    return id;
}

}  // namespace detail

// Paragraphs of prose wrapped at 100 columns, with headings now and then.
inline std::vector<uint8_t> proseCorpus(size_t size, uint32_t seed = 21) {
    std::mt19937 rng(seed);
    const detail::Vocabulary vocabulary(8000, rng);
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        if (rng() % 8 == 0) {
            out += "## ";
            detail::appendSentence(out, vocabulary, rng, 2 + rng() % 4, true);
            out += "\n\n";
        }
        std::string paragraph;
        const size_t sentences = 2 + rng() % 7;
        for (size_t s = 0; s < sentences; ++s) {
            if (s != 0) paragraph += ' ';
            detail::appendSentence(paragraph, vocabulary, rng, 4 + rng() % 22, true);
            paragraph += rng() % 10 == 0 ? "?" : ".";
        }
        detail::appendWrapped(out, paragraph, 100);
        out += '\n';
    }
    return detail::bytesOf(out, size);
}

// C++-like sources: includes, functions of nested blocks, declarations, calls and comments.
inline std::vector<uint8_t> sourceCorpus(size_t size, uint32_t seed = 22) {
    std::mt19937 rng(seed);
    const detail::Vocabulary vocabulary(3000, rng);
    static const char* const kTypes[] = {"int", "size_t", "float", "double", "uint32_t", "bool", "auto",
                                         "std::string", "std::vector<uint8_t>", "const auto&", "uint64_t"};
    static const char* const kOps[] = {" + ", " - ", " * ", " / ", " < ", " == ", " != ", " && ", " >= ", " % "};
    // Each file uses a few hundred names of its own and the common ones.
    std::vector<std::string> names, types;
    for (int i = 0; i < 1500; ++i) names.push_back(detail::identifier(vocabulary, rng, false));
    for (int i = 0; i < 300; ++i) types.push_back(detail::identifier(vocabulary, rng, true));
    auto name = [&] { return names[std::min<size_t>(names.size() - 1, vocabulary.draw(rng) % names.size())]; };
    auto type = [&] {
        return rng() % 3 == 0 ? std::string(kTypes[rng() % std::size(kTypes)]) : types[vocabulary.draw(rng) % types.size()];
    };
    auto expr = [&] {
        std::string e = name();
        if (rng() % 3 == 0) e += detail::join({".", name(), "()"});
        if (rng() % 2 == 0) {
            e += kOps[rng() % std::size(kOps)];
            e += rng() % 2 ? name() : std::to_string(rng() % 64);
        }
        return e;
    };
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        out += "// ";
        detail::appendSentence(out, vocabulary, rng, 6 + rng() % 10, true);
        out += detail::join({".\n#include \"", type(), "/", type(), ".hpp\"\n#include <", rng() % 2 ? "vector" : "string",
                             ">\n\nnamespace ", name(), " {\n\n"});
        const size_t functions = 3 + rng() % 8;
        for (size_t f = 0; f < functions; ++f) {
            if (rng() % 2 == 0) {
                out += "// ";
                detail::appendSentence(out, vocabulary, rng, 5 + rng() % 12, true);
                out += ".\n";
            }
            out += detail::join({type(), " ", name(), "(", type(), " ", name(), ", ", type(), " ", name(), ") {\n"});
            int depth = 1;
            const size_t statements = 4 + rng() % 30;
            for (size_t s = 0; s < statements; ++s) {
                const std::string indent(size_t(depth) * 4, ' ');
                switch (rng() % 9) {
                    case 0:
                        if (depth < 4) {
                            out += detail::join({indent, "if (", expr(), ") {\n"});
                            ++depth;
                        }
                        break;
                    case 1:
                        if (depth < 4) {
                            const std::string i = rng() % 2 ? "i" : name();
                            out += detail::join({indent, "for (size_t ", i, " = 0; ", i, " < ", name(), ".size(); ++", i, ") {\n"});
                            ++depth;
                        }
                        break;
                    case 2:
                        if (depth > 1) {
                            --depth;
                            out += std::string(size_t(depth) * 4, ' ') + "}\n";
                        }
                        break;
                    case 3:
                        out += indent + "// ";
                        detail::appendSentence(out, vocabulary, rng, 4 + rng() % 8, true);
                        out += ".\n";
                        break;
                    case 4: out += detail::join({indent, name(), ".", name(), "(", expr(), ");\n"}); break;
                    case 5: out += detail::join({indent, name(), " = ", expr(), ";\n"}); break;
                    default: out += detail::join({indent, "const ", type(), " ", name(), " = ", expr(), ";\n"}); break;
                }
            }
            while (depth > 1) {
                --depth;
                out += std::string(size_t(depth) * 4, ' ') + "}\n";
            }
            out += detail::join({"    return ", expr(), ";\n}\n\n"});
        }
        out += "}  // namespace\n\n";
    }
    return detail::bytesOf(out, size);
}

// Documents of records, half indented by two spaces and half compact: names, numbers of every
// size, identifiers in hex, words and arrays of floats.
inline std::vector<uint8_t> jsonCorpus(size_t size, uint32_t seed = 23) {
    std::mt19937 rng(seed);
    const detail::Vocabulary vocabulary(4000, rng);
    std::vector<std::string> keys;
    for (int i = 0; i < 80; ++i) keys.push_back(detail::identifier(vocabulary, rng, false));
    std::string out;
    out.reserve(size + 4096);
    char buffer[64];
    while (out.size() < size) {
        const bool pretty = rng() % 2 == 0;
        const std::string nl = pretty ? "\n" : "";
        auto indent = [&](int depth) { return pretty ? std::string(size_t(depth) * 2, ' ') : std::string(); };
        const std::string colon = pretty ? ": " : ":";
        const size_t records = 20 + rng() % 200;
        const size_t firstKey = rng() % 60;  // each document has its own set of fields
        out += "[" + nl;
        for (size_t r = 0; r < records; ++r) {
            out += indent(1) + "{" + nl;
            const size_t fields = 4 + rng() % 8;
            for (size_t f = 0; f < fields; ++f) {
                out += indent(2) + "\"" + keys[firstKey + f % 20] + "\"" + colon;
                switch ((firstKey + f) % 6) {
                    case 0: out += std::to_string(rng() % (f % 2 ? 100u : 4000000000u)); break;
                    case 1:
                        std::snprintf(buffer, sizeof buffer, "%.6g", std::uniform_real_distribution<double>(-500, 500)(rng));
                        out += buffer;
                        break;
                    case 2:
                    {
                        const unsigned a = unsigned(rng()), b = unsigned(rng() & 0xffff), c = unsigned(rng() & 0xffff);
                        std::snprintf(buffer, sizeof buffer, "\"%08x-%04x-%04x\"", a, b, c);
                    }
                        out += buffer;
                        break;
                    case 3: {
                        out += "\"";
                        detail::appendSentence(out, vocabulary, rng, 1 + rng() % 6, false);
                        out += "\"";
                        break;
                    }
                    case 4: out += rng() % 2 ? "true" : "false"; break;
                    default: {
                        out += "[";
                        const size_t n = 2 + rng() % 4;
                        for (size_t i = 0; i < n; ++i) {
                            std::snprintf(buffer, sizeof buffer, "%s%.4f", i ? (pretty ? ", " : ",") : "",
                                          std::uniform_real_distribution<double>(-1, 1)(rng));
                            out += buffer;
                        }
                        out += "]";
                    }
                }
                out += (f + 1 < fields ? "," : "") + nl;
            }
            out += indent(1) + "}" + (r + 1 < records ? "," : "") + nl;
        }
        out += "]\n";
    }
    return detail::bytesOf(out, size);
}

namespace detail {

inline constexpr float kTau = 6.2831853f;

// A point and its normal on a unit torus (0), sphere (1) or rolling terrain (2) at grid place (u, v).
inline void surfacePoint(int shape, float u, float v, float wave, float p[3], float n[3]) {
    if (shape == 0) {
        const float a = u * kTau, b = v * kTau, ring = 1.0f + 0.35f * std::cos(b);
        p[0] = ring * std::cos(a), p[1] = 0.35f * std::sin(b), p[2] = ring * std::sin(a);
        n[0] = std::cos(b) * std::cos(a), n[1] = std::sin(b), n[2] = std::cos(b) * std::sin(a);
    } else if (shape == 1) {
        const float a = u * kTau, b = (v - 0.5f) * kTau * 0.5f;
        n[0] = std::cos(b) * std::cos(a), n[1] = std::sin(b), n[2] = std::cos(b) * std::sin(a);
        p[0] = n[0], p[1] = n[1], p[2] = n[2];
    } else {
        const float h = 0.2f * std::sin(u * wave * kTau) * std::cos(v * wave * kTau);
        const float dx = 0.2f * wave * kTau * std::cos(u * wave * kTau) * std::cos(v * wave * kTau);
        const float dz = -0.2f * wave * kTau * std::sin(u * wave * kTau) * std::sin(v * wave * kTau);
        p[0] = u * 2.0f - 1.0f, p[1] = h, p[2] = v * 2.0f - 1.0f;
        const float l = std::sqrt(dx * dx + 1.0f + dz * dz);
        n[0] = -dx / l, n[1] = 1.0f / l, n[2] = -dz / l;
    }
}

// Moves a position and its normal a little, as scanned or sculpted meshes have them.
inline void roughen(float p[3], float n[3], float roughness, std::mt19937& rng,
                    std::normal_distribution<float>& jitter) {
    for (int i = 0; i < 3; ++i) p[i] += roughness * jitter(rng);
    float l = 0;
    for (int i = 0; i < 3; ++i) {
        n[i] += 4.0f * roughness * jitter(rng);
        l += n[i] * n[i];
    }
    l = std::sqrt(l);
    for (int i = 0; i < 3; ++i) n[i] /= l;
}

// The triangle list of a rows x cols vertex grid, two triangles per cell, row by row.
template <typename Visit>
void forEachGridTriangleCorner(uint32_t rows, uint32_t cols, Visit visit) {
    for (uint32_t r = 0; r + 1 < rows; ++r) {
        for (uint32_t c = 0; c + 1 < cols; ++c) {
            const uint32_t a = r * cols + c, b = a + 1;
            for (uint32_t i : {a, a + cols, b, b, a + cols, b + cols}) visit(i);
        }
    }
}

}  // namespace detail

// Meshes until `size` bytes: per mesh a grid over a torus, sphere or rolling terrain, its vertices
// as 32-byte (position, normal, uv) or 48-byte (with a tangent) little-endian float records, then
// its triangle list (16-bit indices below 65,536 vertices, 32-bit above). A noisy surface moves each
// position and normal a little, as scanned or sculpted meshes have; a smooth one does not.
inline std::vector<uint8_t> vertexCorpus(size_t size, bool noisy, uint32_t seed = 24) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    std::vector<uint8_t> out;
    out.reserve(size + (size_t(8) << 20));
    while (out.size() < size) {
        const bool large = size > (size_t(4) << 20) && rng() % 4 == 0;
        const uint32_t cols = large ? 200 + rng() % 200 : 8 + rng() % 56;
        const uint32_t rows = large ? 200 + rng() % 300 : 8 + rng() % 90;
        const int shape = static_cast<int>(rng() % 3);
        const bool tangents = rng() % 2 == 0;
        const float scale = 0.2f + 4.0f * unit(rng);
        const float offset[3] = {20.0f * unit(rng) - 10.0f, 5.0f * unit(rng), 20.0f * unit(rng) - 10.0f};
        const float wave = 0.5f + 3.0f * unit(rng);
        const float roughness = noisy ? 0.004f + 0.01f * unit(rng) : 0.0f;
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < cols; ++c) {
                const float u = float(c) / float(cols - 1), v = float(r) / float(rows - 1);
                float p[3], n[3];
                detail::surfacePoint(shape, u, v, wave, p, n);
                if (noisy) detail::roughen(p, n, roughness, rng, jitter);
                const float rec[12] = {offset[0] + scale * p[0], offset[1] + scale * p[1], offset[2] + scale * p[2],
                                       n[0], n[1], n[2], u, v, -n[2], 0.0f, n[0], 1.0f};
                out.insert(out.end(), reinterpret_cast<const uint8_t*>(rec),
                           reinterpret_cast<const uint8_t*>(rec) + (tangents ? 48 : 32));
            }
        }
        const bool wide = rows * cols > 65535;
        detail::forEachGridTriangleCorner(rows, cols, [&](uint32_t i) {
            if (wide) {
                detail::appendBytes(out, &i, 4);
            } else {
                const uint16_t s = static_cast<uint16_t>(i);
                detail::appendBytes(out, &s, 2);
            }
        });
    }
    out.resize(size);
    return out;
}

// Already-compressed files: near-uniform bytes behind a small header of the same few layouts.
inline std::vector<uint8_t> compressedCorpus(size_t size, uint32_t seed = 25) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size + (size_t(1) << 20));
    static constexpr uint8_t kHeaders[][16] = {
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, '\r', 'I', 'H', 'D', 'R'},
        {'P', 'K', 3, 4, 0x14, 0, 0, 0, 8, 0, 0x21, 0x5c, 0x7e, 0x58, 0x9b, 0x3a},
        {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 0x48},
        {'D', 'V', 'P', 'K', 1, 0, 0, 0, 'l', 'z', 'f', 's', 'e', 0, 0, 0}};
    while (out.size() < size) {
        const uint8_t* header = kHeaders[rng() % std::size(kHeaders)];
        out.insert(out.end(), header, header + 16);
        const uint32_t length = 2000 + rng() % 300000;
        for (uint32_t i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
        for (uint32_t i = 0; i < length; i += 4) {
            const uint32_t word = rng();
            detail::appendBytes(out, &word, 4);
        }
    }
    out.resize(size);
    return out;
}

// Interleaved float records (the seed picks the layout) of a few fields each, some constant, some smooth, some noisy and some
// quantized: layouts whose literals are as cheap as text's, or whose short matches pay only once
// the parse takes them all.
inline std::vector<uint8_t> floatRecordCorpus(uint32_t seed) {
    std::mt19937 rng(seed);
    const int fields = 6 + static_cast<int>(rng() % 12);
    std::vector<uint32_t> kind(static_cast<size_t>(fields));
    for (uint32_t& k : kind) k = rng() % 6;
    const size_t size = 100000 + rng() % 600000;
    const uint32_t columns = 8 + rng() % 100;
    const float noise = std::pow(10.0f, -1.0f - 4.0f * std::uniform_real_distribution<float>(0, 1)(rng));
    std::normal_distribution<float> jitter(0, 1);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; out.size() < size; ++i) {
        const float u = float(i % columns) / float(columns), w = float(i / columns) / 50.0f;
        for (int f = 0; f < fields; ++f) {
            float x = 0.0f;
            switch (kind[static_cast<size_t>(f)]) {
                case 0: x = 0.0f; break;
                case 1: x = 1.0f; break;
                case 2: x = std::sin(u * 6.283f + float(f)) * (1.0f + w); break;
                case 3: x = std::sin(u * 6.283f + float(f)) + noise * jitter(rng); break;
                case 4: x = std::round((std::cos(u * 6.283f * float(f)) + w) * 64.0f) / 64.0f; break;
                default: x = f % 2 ? u : w;
            }
            detail::appendBytes(out, &x, 4);
        }
    }
    return out;
}

namespace detail {

inline int16_t snorm16(float x) { return static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)); }
inline uint16_t unorm16(float x) { return static_cast<uint16_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * 65535.0f)); }

inline void appendU16(std::vector<uint8_t>& out, uint16_t v) { appendBytes(out, &v, 2); }
inline void appendI16(std::vector<uint8_t>& out, int16_t v) { appendBytes(out, &v, 2); }

// A unit normal folded onto the octahedron, two signed coordinates.
inline void octahedral(const float n[3], float out[2]) {
    const float l1 = std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]);
    float x = n[0] / l1, y = n[1] / l1;
    if (n[2] < 0.0f) {
        const float fx = (1.0f - std::abs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
        const float fy = (1.0f - std::abs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
        x = fx, y = fy;
    }
    out[0] = x, out[1] = y;
}

// Meshes of 16-bit records until `size` bytes, as a GPU reads them: per vertex what `record` appends
// for a point and its normal at grid place (u, v); half the meshes are sculpted (roughened).
template <typename Record>
std::vector<uint8_t> quantizedMeshes(size_t size, uint32_t seed, Record record) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    std::vector<uint8_t> out;
    out.reserve(size + (size_t(1) << 20));
    while (out.size() < size) {
        const uint32_t cols = 8 + rng() % 120, rows = 8 + rng() % 120;
        const int shape = static_cast<int>(rng() % 3);
        const float wave = 0.5f + 3.0f * unit(rng);
        const float roughness = rng() % 2 == 0 ? 0.002f + 0.006f * unit(rng) : 0.0f;
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < cols; ++c) {
                const float u = float(c) / float(cols - 1), v = float(r) / float(rows - 1);
                float p[3], n[3];
                surfacePoint(shape, u, v, wave, p, n);
                if (roughness > 0.0f) roughen(p, n, roughness, rng, jitter);
                record(out, p, n, u, v);
            }
        }
    }
    out.resize(size);
    return out;
}

}  // namespace detail

// 16-byte vertex records of 16-bit integers: position (signed, over the mesh's bounds) and a zero
// pad, the octahedral normal, and the texture coordinates (unsigned).
inline std::vector<uint8_t> quantizedVertexCorpus(size_t size, uint32_t seed = 27) {
    return detail::quantizedMeshes(size, seed, [](std::vector<uint8_t>& out, const float p[3], const float n[3],
                                                  float u, float v) {
        for (int i = 0; i < 3; ++i) detail::appendI16(out, detail::snorm16(p[i] / 1.4f));
        detail::appendI16(out, 0);
        float oct[2];
        detail::octahedral(n, oct);
        detail::appendI16(out, detail::snorm16(oct[0]));
        detail::appendI16(out, detail::snorm16(oct[1]));
        detail::appendU16(out, detail::unorm16(u));
        detail::appendU16(out, detail::unorm16(v));
    });
}

// 8-byte normal records: the normal's three signed 16-bit coordinates and the tangent frame's
// handedness (+1 or -1 at full scale).
inline std::vector<uint8_t> quantizedNormalCorpus(size_t size, uint32_t seed = 28) {
    return detail::quantizedMeshes(size, seed, [](std::vector<uint8_t>& out, const float*, const float n[3], float u,
                                                  float) {
        for (int i = 0; i < 3; ++i) detail::appendI16(out, detail::snorm16(n[i]));
        detail::appendI16(out, u < 0.5f ? int16_t(32767) : int16_t(-32767));
    });
}

// 32-bit index lists of meshes sharing one vertex buffer (each offset by the vertices before it):
// grid triangle strips joined by repeated indices, triangle lists walked in 8 x 8 tiles as a cache
// optimiser leaves them, and lists over vertices reordered a little (locally shuffled).
inline std::vector<uint8_t> indexListCorpus(size_t size, uint32_t seed = 29) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size + (size_t(1) << 20));
    uint32_t base = 0;
    auto put = [&](uint32_t i) { detail::appendBytes(out, &i, 4); };
    while (out.size() < size) {
        const uint32_t cols = 8 + rng() % 200, rows = 8 + rng() % 200;
        const uint32_t style = rng() % 3;
        if (style == 0) {
            for (uint32_t r = 0; r + 1 < rows; ++r) {
                if (r != 0) put(base + r * cols), put(base + r * cols);  // the strips' join
                for (uint32_t c = 0; c < cols; ++c) put(base + r * cols + c), put(base + (r + 1) * cols + c);
                put(base + (r + 1) * cols + cols - 1);
            }
        } else if (style == 1) {
            for (uint32_t tr = 0; tr + 1 < rows; tr += 8) {
                for (uint32_t tc = 0; tc + 1 < cols; tc += 8) {
                    for (uint32_t r = tr; r < std::min(tr + 8, rows - 1); ++r) {
                        for (uint32_t c = tc; c < std::min(tc + 8, cols - 1); ++c) {
                            const uint32_t a = base + r * cols + c, b = a + 1;
                            for (uint32_t i : {a, a + cols, b, b, a + cols, b + cols}) put(i);
                        }
                    }
                }
            }
        } else {
            std::vector<uint32_t> order(size_t(rows) * cols);
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            for (size_t i = 0; i + 1 < order.size(); ++i) {
                const size_t j = i + rng() % std::min<size_t>(48, order.size() - i);
                std::swap(order[i], order[j]);
            }
            detail::forEachGridTriangleCorner(rows, cols, [&](uint32_t i) { put(base + order[i]); });
        }
        base += rows * cols;
    }
    out.resize(size);
    return out;
}

// An RGBA8 picture like a rendered frame, `width` pixels wide until `size` bytes: a sky gradient with
// render noise, shaded spheres, and flat translucent panels.
inline std::vector<uint8_t> rgbaImageCorpus(size_t size, uint32_t width = 640, uint32_t seed = 30) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const uint32_t height = static_cast<uint32_t>((size + width * 4 - 1) / (width * 4));
    struct Ball { float x, y, r, colour[3]; };
    struct Panel { uint32_t x0, y0, x1, y1; uint8_t colour[4]; };
    std::vector<Ball> balls(12);
    for (Ball& b : balls) {
        b = {unit(rng) * float(width), unit(rng) * float(height), 20.0f + 80.0f * unit(rng), {unit(rng), unit(rng), unit(rng)}};
    }
    std::vector<Panel> panels(6);
    for (Panel& p : panels) {
        p.x0 = static_cast<uint32_t>(rng() % width);
        p.y0 = static_cast<uint32_t>(rng() % height);
        p.x1 = std::min<uint32_t>(width, p.x0 + 40 + static_cast<uint32_t>(rng() % 200));
        p.y1 = std::min<uint32_t>(height, p.y0 + 20 + static_cast<uint32_t>(rng() % 80));
        for (int i = 0; i < 3; ++i) p.colour[i] = static_cast<uint8_t>(rng());
        p.colour[3] = static_cast<uint8_t>(160 + rng() % 90);
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const float t = float(y) / float(height);
            float c[3] = {0.35f + 0.4f * t, 0.55f + 0.3f * t, 0.9f - 0.2f * t + 0.05f * float(x) / float(width)};
            for (const Ball& b : balls) {
                const float dx = (float(x) - b.x) / b.r, dy = (float(y) - b.y) / b.r, d2 = dx * dx + dy * dy;
                if (d2 >= 1.0f) continue;
                const float light = std::max(0.1f, 0.6f * std::sqrt(1.0f - d2) - 0.4f * dx - 0.5f * dy);
                for (int i = 0; i < 3; ++i) c[i] = b.colour[i] * light;
            }
            uint8_t px[4];
            for (int i = 0; i < 3; ++i) {
                const float noise = float(int(rng() % 5) - 2);  // dither and sampling noise
                px[i] = static_cast<uint8_t>(std::clamp(c[i] * 255.0f + noise, 0.0f, 255.0f));
            }
            px[3] = 255;
            for (const Panel& p : panels) {
                if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) std::memcpy(px, p.colour, 4);
            }
            detail::appendBytes(out, px, 4);
        }
    }
    out.resize(size);
    return out;
}

// A 16-bit greyscale height map `width` samples wide until `size` bytes: octaves of smoothly
// interpolated lattice noise, as a terrain generator writes it, with a little fine noise.
inline std::vector<uint8_t> heightMapCorpus(size_t size, uint32_t width = 512, uint32_t seed = 31) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const uint32_t height = static_cast<uint32_t>((size + width * 2 - 1) / (width * 2));
    constexpr int kOctaves = 6;
    constexpr uint32_t kLattice = 257;
    std::vector<float> lattice(size_t(kOctaves) * kLattice * kLattice);
    for (float& v : lattice) v = unit(rng);
    auto smooth = [](float t) { return t * t * (3.0f - 2.0f * t); };
    std::vector<uint8_t> out;
    out.reserve(size_t(width) * height * 2);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            float h = 0.0f, amplitude = 0.5f;
            for (int o = 0; o < kOctaves; ++o) {
                const float cell = float(128 >> o);
                const float fx = float(x) / cell, fy = float(y) / cell;
                const uint32_t ix = static_cast<uint32_t>(fx), iy = static_cast<uint32_t>(fy);
                const float tx = smooth(fx - float(ix)), ty = smooth(fy - float(iy));
                const float* l = lattice.data() + size_t(o) * kLattice * kLattice;
                auto at = [&](uint32_t i, uint32_t j) { return l[(j % kLattice) * kLattice + i % kLattice]; };
                const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
                const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
                h += amplitude * (top + (bottom - top) * ty);
                amplitude *= 0.5f;
            }
            const float noise = float(int(rng() % 9) - 4);
            detail::appendU16(out, static_cast<uint16_t>(std::clamp(h * 65535.0f + noise, 0.0f, 65535.0f)));
        }
    }
    out.resize(size);
    return out;
}

// 16-bit stereo PCM at 44.1 kHz until `size` bytes, interleaved: a melody of decaying harmonic
// notes over a bass line, hi-hat noise on the beat, short rests, each channel panned its own way.
inline std::vector<uint8_t> pcmAudioCorpus(size_t size, uint32_t seed = 32) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr float kRate = 44100.0f;
    constexpr float kScale[] = {261.63f, 293.66f, 329.63f, 392.00f, 440.00f, 523.25f};
    const size_t frames = (size + 3) / 4;
    const size_t beat = 11025;  // 240 beats a minute
    std::vector<uint8_t> out;
    out.reserve(frames * 4);
    float melody = kScale[0], bass = kScale[0] / 4.0f, pan = 0.5f;
    bool rest = false;
    for (size_t i = 0; i < frames; ++i) {
        const size_t inBeat = i % beat;
        if (inBeat == 0) {
            melody = kScale[rng() % std::size(kScale)] * (rng() % 4 == 0 ? 2.0f : 1.0f);
            if ((i / beat) % 4 == 0) bass = kScale[rng() % 3] / 4.0f;
            pan = 0.2f + 0.6f * unit(rng);
            rest = rng() % 10 == 0;
        }
        const float t = float(i) / kRate, age = float(inBeat) / kRate;
        float note = 0.0f;
        if (!rest) {
            for (int h = 1; h <= 4; ++h) note += std::sin(detail::kTau * melody * float(h) * t) / float(h * h);
            note *= std::exp(-4.0f * age);
        }
        const float low = 0.6f * std::sin(detail::kTau * bass * t);
        const float hat = age < 0.03f ? 0.25f * (2.0f * unit(rng) - 1.0f) * (1.0f - age / 0.03f) : 0.0f;
        const float left = 0.3f * (note * (1.0f - pan) + low) + hat, right = 0.3f * (note * pan + low) + 0.8f * hat;
        for (float s : {left, right}) {
            const float dither = float(int(rng() % 3) - 1);
            detail::appendI16(out, static_cast<int16_t>(std::clamp(s * 32767.0f + dither, -32768.0f, 32767.0f)));
        }
    }
    out.resize(size);
    return out;
}

// 8-byte records until `size` bytes, four little-endian 16-bit fields each, as a logger or a
// simulation writes them: a counter, its square (in 16-bit arithmetic, so it wraps), a constant, and
// a reading of `noiseBits` noisy bits. The constant matches close by wherever the reading repeats, and
// reaches into the counter only at multiples of 256 records.
inline std::vector<uint8_t> counterRecordCorpus(size_t size, uint32_t seed = 33, int noiseBits = 3) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(size + 8);
    for (uint32_t i = 0; out.size() < size; ++i) {
        detail::appendU16(out, static_cast<uint16_t>(i));
        detail::appendU16(out, static_cast<uint16_t>(i * i));
        detail::appendU16(out, 0x1234);
        detail::appendU16(out, static_cast<uint16_t>(rng() & ((1u << noiseBits) - 1)));
    }
    out.resize(size);
    return out;
}

// A collation table as text: one character a line, its code point in hexadecimal rising, its
// weights and its name ("0F42  ; [.2E51.0020.0002] # TIBETAN LETTER GA"), in runs of one script;
// one line in ten also weighs a combining mark. Text that lives on short repeats close by, as word
// lists, tables and dictionaries do.
inline std::vector<uint8_t> collationTableCorpus(size_t size, uint32_t seed = 34) {
    static const char* const kScripts[] = {"LATIN",    "GREEK",      "CYRILLIC", "ARMENIAN", "HEBREW",    "ARABIC",
                                           "SYRIAC",   "DEVANAGARI", "BENGALI",  "GURMUKHI", "TAMIL",     "TELUGU",
                                           "KANNADA",  "MALAYALAM",  "SINHALA",  "THAI",     "LAO",       "TIBETAN",
                                           "MYANMAR",  "GEORGIAN",   "HANGUL",   "ETHIOPIC", "CHEROKEE",  "RUNIC",
                                           "TAGALOG",  "KHMER",      "MONGOLIAN", "LIMBU",   "BALINESE",  "LEPCHA"};
    static const char* const kKinds[] = {"LETTER", "SMALL LETTER", "CAPITAL LETTER", "DIGIT",           "SIGN",
                                         "VOWEL SIGN", "SYLLABLE", "MARK",           "SUBJOINED LETTER"};
    static const char* const kSounds[] = {"KA", "KHA", "GA", "GHA", "NGA", "CA", "CHA", "JA", "JHA", "NYA",
                                          "TA", "THA", "DA", "DHA", "NA",  "PA", "PHA", "BA", "BHA", "MA",
                                          "YA", "RA",  "LA", "VA",  "SHA", "SA", "HA",  "A",  "AA",  "I",
                                          "II", "U",   "UU", "E",   "AI",  "O",  "AU"};
    static const char* const kMarks[] = {"", "", "", " WITH ACUTE", " WITH GRAVE", " WITH DOT BELOW",
                                         " WITH TILDE", " WITH HOOK", " WITH MACRON"};
    static const uint32_t kTertiary[] = {2, 2, 2, 8, 4};
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 256);
    uint32_t code = 0x20, primary = 0x200;
    char line[160];
    while (out.size() < size) {
        const char* script = kScripts[rng() % std::size(kScripts)];
        const char* kind = kKinds[rng() % std::size(kKinds)];
        for (uint32_t run = 5 + rng() % 56; run > 0; --run) {
            const char* sound = kSounds[rng() % std::size(kSounds)];
            const char* mark = kMarks[rng() % std::size(kMarks)];
            const uint32_t tertiary = kTertiary[rng() % std::size(kTertiary)];
            if (rng() % 10 == 0) {
                const uint32_t combining = 0x300 + rng() % 0x70, secondary = 0x21 + rng() % 0x20;
                std::snprintf(line, sizeof line, "%04X %04X ; [.%04X.0020.%04X][.0000.%04X.0002] # %s %s %s%s\n",
                              code, combining, primary, tertiary, secondary, script, kind, sound, mark);
            } else {
                std::snprintf(line, sizeof line, "%04X  ; [.%04X.0020.%04X] # %s %s %s%s\n", code, primary, tertiary,
                              script, kind, sound, mark);
            }
            out += line;
            ++code;
            primary += std::array<uint32_t, 5>{0, 1, 1, 1, 2}[rng() % 5];
        }
        code += rng() % 41;
    }
    return detail::bytesOf(out, size);
}

// Generated inputs of kinds the encoder once coded larger than the standard encoder, each with the
// size of the standard encoder's stream for it, measured once: the LZFSE tests hold our encoder to
// these sizes without the standard library at hand; with it, the reference tests check that the
// sizes are still what it writes.
// A distribution's licence files gathered in one: per package a short header of its own, then one or
// two of a dozen licences of 2-20 kB copied whole, the common ones drawn more often. Each licence
// comes back far apart, its first copy soon further back than a match can reach: the copies in
// between are what later ones match.
inline std::vector<uint8_t> licenceCollectionCorpus(size_t size, uint32_t seed = 36) {
    std::mt19937 rng(seed);
    const detail::Vocabulary vocabulary(8000, rng);
    std::vector<std::string> licences(12);
    for (std::string& licence : licences) {
        const size_t length = 2000 + rng() % 18000;
        while (licence.size() < length) {
            std::string paragraph;
            const size_t sentences = 2 + rng() % 6;
            for (size_t s = 0; s < sentences; ++s) {
                if (s != 0) paragraph += ' ';
                detail::appendSentence(paragraph, vocabulary, rng, 6 + rng() % 20, true);
                paragraph += '.';
            }
            detail::appendWrapped(licence, paragraph, 80);
            licence += '\n';
        }
    }
    std::string out;
    out.reserve(size + (size_t(64) << 10));
    for (uint32_t package = 0; out.size() < size; ++package) {
        out += detail::join({"Files: ", vocabulary[vocabulary.draw(rng)], "-", std::to_string(package),
                             "/*\nCopyright: ", std::to_string(1990 + rng() % 35), " ", vocabulary[vocabulary.draw(rng)],
                             "\nLicense:\n"});
        for (uint32_t copies = 1 + rng() % 2; copies > 0; --copies) {
            const size_t first = rng() % licences.size();
            out += licences[std::min<size_t>(first, rng() % licences.size())];
        }
    }
    return detail::bytesOf(out, size);
}

// Rule sets of generated JSON: a tree of rules, each a few conditions on named parameters and then
// either deeper rules, an endpoint URL or an error, indented four spaces a level. The same keys and
// functions come back at every level, so matches cover all but a few bytes in a hundred.
inline std::vector<uint8_t> ruleSetCorpus(size_t size, uint32_t seed = 62) {
    std::mt19937 rng(seed);
    const char* const parameters[] = {"Region", "UseFIPS", "UseDualStack", "Endpoint", "Bucket", "AccountId"};
    const char* const functions[] = {"isSet", "booleanEquals", "stringEquals", "aws.partition", "getAttr", "not"};
    const char* const hosts[] = {"{Region}.{PartitionResult#dnsSuffix}", "{Region}.{PartitionResult#dualStackDnsSuffix}",
                                 "{Region}.amazonaws.com", "fips.{Region}.{PartitionResult#dnsSuffix}"};
    const char* const errors[] = {"FIPS and DualStack are enabled, but this partition does not support one or both",
                                  "Invalid Configuration: FIPS and custom endpoint are not supported",
                                  "DualStack is enabled but this partition does not support DualStack"};
    std::string out = "{\n    \"version\": \"1.0\",\n    \"parameters\": {\n";
    const detail::Vocabulary vocabulary(2000, rng);
    for (const char* parameter : parameters) {
        std::string documentation;
        detail::appendSentence(documentation, vocabulary, rng, 12 + rng() % 20, true);
        out += std::string("        \"") + parameter + "\": {\n            \"builtIn\": \"AWS::" + parameter +
               "\",\n            \"required\": " + (rng() % 2 ? "true" : "false") +
               ",\n            \"documentation\": \"" + documentation + ".\",\n            \"type\": \"string\"\n        },\n";
    }
    out += "    },\n    \"rules\": [\n";
    auto line = [&](int depth, const std::string& text) { out += std::string(size_t(4 * depth), ' ') + text + "\n"; };
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    const std::string service = "svc" + std::to_string(seed);
    std::function<void(int, bool)> rule = [&](int depth, bool last) {
        line(depth, "{");
        line(depth + 1, "\"conditions\": [");
        for (uint32_t c = 0, count = rng() % 3; c < count; ++c) {
            line(depth + 2, "{");
            line(depth + 3, "\"fn\": " + quoted(functions[rng() % std::size(functions)]) + ",");
            line(depth + 3, "\"argv\": [");
            line(depth + 4, "{");
            line(depth + 5, "\"ref\": " + quoted(parameters[rng() % std::size(parameters)]));
            line(depth + 4, rng() % 2 ? "}," : "}");
            if (out.end()[-2] == ',') line(depth + 4, rng() % 2 ? "true" : "false");
            line(depth + 3, "]");
            line(depth + 2, c + 1 == count ? "}" : "},");
        }
        line(depth + 1, "],");
        const uint32_t kind = depth >= 6 ? 1 + rng() % 2 : rng() % 4;
        if (kind == 0 || kind == 3) {
            line(depth + 1, "\"rules\": [");
            for (uint32_t r = 0, count = 1 + rng() % 3; r < count; ++r) rule(depth + 2, r + 1 == count);
            line(depth + 1, "],");
            line(depth + 1, "\"type\": \"tree\"");
        } else if (kind == 1) {
            line(depth + 1, "\"endpoint\": {");
            line(depth + 2, "\"url\": " + quoted("https://" + service + "." + hosts[rng() % std::size(hosts)]) + ",");
            line(depth + 2, "\"properties\": {},");
            line(depth + 2, "\"headers\": {}");
            line(depth + 1, "},");
            line(depth + 1, "\"type\": \"endpoint\"");
        } else {
            line(depth + 1, "\"error\": " + quoted(errors[rng() % std::size(errors)]) + ",");
            line(depth + 1, "\"type\": \"error\"");
        }
        line(depth, last ? "}" : "},");
    };
    // A few subtrees, each copied again and again with one condition changed, as the generated
    // files repeat their checks under every branch.
    const size_t head = out.size();
    std::vector<std::string> subtrees;
    for (int t = 0; t < 5; ++t) {
        out.resize(head);
        rule(2, false);
        subtrees.push_back(out.substr(head));
    }
    out.resize(head);
    while (out.size() < size) {
        std::string copy = subtrees[rng() % subtrees.size()];
        const size_t at = copy.find("\"ref\": \"");
        if (at != std::string::npos) copy.insert(at + 8, parameters[rng() % std::size(parameters)]);
        out += copy;
    }
    return detail::bytesOf(out, size);
}

struct PinnedCorpus {
    const char* name;
    std::vector<uint8_t> (*make)();
    size_t standardStreamSize;
};

inline const PinnedCorpus kPinnedCorpora[] = {
    {"16-bit counter records 480 kB", [] { return counterRecordCorpus(480000); }, 292698},
    {"16-bit counter records 480 kB, noise of seed 35", [] { return counterRecordCorpus(480000, 35); }, 292925},
    {"16-bit counter records 480 kB, noise of seed 37", [] { return counterRecordCorpus(480000, 37); }, 292752},
    {"16-bit counter records 480 kB, 4 noisy bits", [] { return counterRecordCorpus(480000, 33, 4); }, 307296},
    {"16-bit counter records 480 kB, 4 noisy bits of seed 35", [] { return counterRecordCorpus(480000, 35, 4); }, 307288},
    // Text of 1 MiB and more was parsed on six-byte hashes, which left it 5 % larger.
    {"collation table 1.5 MiB", [] { return collationTableCorpus(size_t(3) << 19); }, 283833},
    // Licences copied whole, far apart, came out 4 % larger: the finder kept only the two ends of a long
    // match, and the headers between the copies found nothing near to match.
    {"licence collection 1.2 MB", [] { return licenceCollectionCorpus(1200000); }, 61031},
    // A rule set of one block came out 2 % larger: its literals were priced from its bytes, mostly
    // indentation that matches took, and cost three times that price once coded.
    {"rule set 92 kB", [] { return ruleSetCorpus(92000, 64); }, 2290},
};

// `count` buffers of 64 bytes to just under 64 kB (sizes spread evenly on a log scale), cut from
// each of the kinds in turn.
inline std::vector<std::vector<uint8_t>> smallBuffers(size_t count, uint32_t seed = 26) {
    constexpr size_t kSource = size_t(256) << 10;
    const std::vector<uint8_t> sources[] = {proseCorpus(kSource),           sourceCorpus(kSource),
                                            jsonCorpus(kSource),            vertexCorpus(kSource, false),
                                            vertexCorpus(kSource, true),    compressedCorpus(kSource)};
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < count; ++i) {
        const size_t n = static_cast<size_t>(std::exp2(6.0 + 10.0 * std::uniform_real_distribution<double>(0, 1)(rng)));
        const std::vector<uint8_t>& from = sources[i % std::size(sources)];
        const size_t at = rng() % (from.size() - n);
        out.emplace_back(from.begin() + static_cast<ptrdiff_t>(at), from.begin() + static_cast<ptrdiff_t>(at + n));
    }
    return out;
}

}  // namespace plat::lzfsecorpus
