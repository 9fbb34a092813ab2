// LZFSE encode and decode throughput and compressed size, each kind of data on its own: prose,
// source code, JSON, the bundle's mesh files (each file encoded alone, as the pack writer does),
// vertex and index data of smooth and noisy surfaces from 100 kB to 64 MiB, already-compressed
// bytes and buffers under 64 kB; also the 64 MiB mesh-like and text mixes and the standard
// encoder's float and mixed vectors when present. Kinds the encoder was never tuned on follow:
// 16-bit quantized vertex and normal records, 32-bit index lists, an RGBA8 frame, a 16-bit height
// map, 16-bit stereo PCM, 16-bit records of a counter, its square, a constant and a noisy reading,
// and the bundle's pack file (its board meshes packed as the game packs them). Generated text that
// repeats whole follows: rule sets of generated JSON (92, 150 and 250 kB, two seeds each) and a
// licence collection (licences copied whole, far apart).
// Real text no one here wrote follows, each file encoded alone, in four kinds by file size (under
// 4 KiB, 4-16 KiB, 16-64 KiB, 64 KiB and up): the headers under /usr/include, the documentation
// under /usr/share/doc (gzipped files unpacked), the Python modules under /usr/lib/python3*, and this
// project's own sources; a folder this machine lacks is left out with a message. Then real files by
// size (under 4 KiB, 4-16 KiB, 16-64 KiB, 64 KiB-1 MiB, 1 MiB and up), at most 150 of each kind spread
// evenly over their sorted paths: the programs and libraries under /usr/bin and /usr/lib (ELF files),
// the fonts under /usr/share/fonts, and text files of 1 MiB and more under /usr/share, /usr/include
// and /usr/lib; a kind this machine has no file of is no case, said once. Then real JSON rule sets:
// every endpoint-rule-set-1.json under /usr/lib and /usr/share (a cloud SDK installs some 400). Last,
// real files already compressed, by the same sizes: those under /usr/share and /usr/lib that begin
// as a gzip, zip, PNG, JPEG, xz, bzip2 or zstd file does.
// Everything but the mesh files, the pack file, the vectors and the real files is generated here.
// A smoke run (VELLAM_BENCH_SMOKE=1) runs every kind at a small size: generated inputs of at most
// 64 KiB, 20 small buffers, the first 8 mesh files, two real text files of each size kind from each
// place (none over 128 KiB), the two smallest real files of each size kind. The vectors are cases
// only where their files are present.
// Built with VELLAM_LZFSE_REFERENCE_DIR, the same cases run the standard library's encoder and decoder
// in this process, so the ratios compare like with like: our encoder's case then reports
// `vsReference`, its size over the standard encoder's; on kinds of many buffers also
// `medianVsReference` (the median of each buffer's size over the standard encoder's) and
// `largerShare` (the share of buffers where ours is larger). On every kind it also times each buffer
// with each encoder in turn (the fastest of five rounds of each, on the thread's CPU clock; at most 150
// buffers of a kind, spread evenly) and reports `medianTimeVsReference` and `p95TimeVsReference`, our
// CPU time over the standard encoder's per buffer (of a kind of one buffer, both are its ratio). The
// standard decoder also decodes our streams and ours the standard's, and a mismatch fails the case.
#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/Tests/LZFSECorpora.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

#ifdef VELLAM_LZFSE_REFERENCE
extern "C" {  // a C library whose header declares no linkage
#include <lzfse.h>
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Buffers = std::vector<Bytes>;  // each encoded and decoded on its own

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kKiB = 1024;

// A generated input's size: as given when measuring, at most 64 KiB in a smoke run.
size_t sized(size_t bytes) { return vellambench::fullOrSmoke(bytes, std::min(bytes, 64 * kKiB)); }

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path vectorPath(const char* name) { return std::filesystem::path(VELLAM_TESTDATA_DIR) / "lzfse" / name; }

Buffers vectorFile(const char* name) {
    Bytes bytes = readFile(vectorPath(name));
    return bytes.empty() ? Buffers{} : Buffers{std::move(bytes)};
}

// Every mesh file the build wrote, in name order; none when the build has not written them.
Buffers bundleMeshes() {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(VELLAM_RESOURCES_DIR, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".dvmesh") paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    paths.resize(std::min(paths.size(), vellambench::fullOrSmoke(paths.size(), size_t(8))));
    Buffers files;
    for (const auto& path : paths) files.push_back(readFile(path));
    return files;
}

// The board meshes the build wrote, packed into a pack archive as the game packs them at start;
// nothing when the build has not written them.
Buffers bundlePack() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(VELLAM_RESOURCES_DIR) / "JungleVault", error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".dvmesh") files.push_back(it->path());
    }
    if (files.empty()) return {};
    std::sort(files.begin(), files.end());
    const fs::path folder = fs::temp_directory_path() / ("lzfse_bench_pack_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder, error);
    const fs::path archive = folder / "JungleRelicVault.dvpak";
    Buffers pack;
    try {
        KivDVPakBinaryArchiveStreamerV1085::packFilesToDVPak(files, archive, nullptr);
        pack.push_back(readFile(archive));
    } catch (const std::exception&) {
        pack.clear();  // reported as an input not present
    }
    fs::remove_all(folder, error);
    return pack;
}

// ---- real text ------------------------------------------------------------------------------

constexpr size_t kLargestTextFile = 64 * kMiB;
// The real text's kinds by file size: [kTextKindBounds[k], kTextKindBounds[k + 1]).
constexpr size_t kTextKindBounds[] = {1, 4 * 1024, 16 * 1024, 64 * 1024, kLargestTextFile + 1};
constexpr int kTextKinds = 4;
// A smoke run reads this many files of each size kind from each place, none larger than kSmokeTextFile.
constexpr size_t kSmokeTextFilesPerKind = 2;
constexpr size_t kSmokeTextFile = 128 * 1024;

int textKindOf(size_t size) {
    for (int k = 0; k < kTextKinds; ++k) {
        if (size >= kTextKindBounds[k] && size < kTextKindBounds[k + 1]) return k;
    }
    return -1;
}

// Text: no zero byte, and at most one byte in a hundred a control character other than white space.
bool looksLikeText(const Bytes& bytes) {
    size_t control = 0;
    for (uint8_t c : bytes) {
        if (c == 0) return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1b) ++control;
    }
    return !bytes.empty() && control * 100 <= bytes.size();
}

// A gzipped file's contents; nothing when it is no gzip stream or unpacks to more than kLargestTextFile.
Bytes readGzipped(const std::filesystem::path& path) {
    Bytes out;
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    uint8_t chunk[1 << 16];
    int n = 0;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0 && out.size() <= kLargestTextFile) {
        out.insert(out.end(), chunk, chunk + n);
    }
    if (n < 0 || out.size() > kLargestTextFile) out.clear();
    gzclose(file);
    return out;
}

// The text files under `root` (not following links, skipping hidden and build folders) that `wanted`
// accepts, in path order, gzipped ones unpacked when `gunzip`.
void gatherText(const std::filesystem::path& root, bool (*wanted)(const std::filesystem::path&), bool gunzip,
                Buffers& files) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        std::fprintf(stderr, "LZFSEBenchmark: %s is not on this machine; its text is left out\n", root.c_str());
        return;
    }
    std::vector<fs::path> paths;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (it->is_symlink(error)) continue;
        if (it->is_directory(error)) {
            if (name.starts_with(".") || name.starts_with("build")) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error) && wanted(it->path())) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    const bool smoke = vellambench::smokeRun();
    const size_t largest = smoke ? kSmokeTextFile : kLargestTextFile;
    size_t taken[kTextKinds] = {};
    const auto full = [&](int kind) { return smoke && (kind < 0 || taken[kind] == kSmokeTextFilesPerKind); };
    for (const fs::path& path : paths) {
        const size_t size = fs::file_size(path, error);
        if (size > largest || error) continue;
        const bool gzipped = gunzip && path.extension() == ".gz";
        if (!gzipped && full(textKindOf(size))) continue;  // a gzipped file's kind is known once unpacked
        Bytes bytes = gzipped ? readGzipped(path) : readFile(path);
        if (!looksLikeText(bytes) || bytes.size() > largest || full(textKindOf(bytes.size()))) continue;
        if (smoke) ++taken[textKindOf(bytes.size())];
        files.push_back(std::move(bytes));
        if (smoke && std::all_of(std::begin(taken), std::end(taken), [](size_t n) { return n == kSmokeTextFilesPerKind; })) return;
    }
}

bool anyFile(const std::filesystem::path&) { return true; }
bool pythonModule(const std::filesystem::path& path) { return path.extension() == ".py"; }
bool projectSource(const std::filesystem::path& path) {
    static const char* const kinds[] = {".cpp", ".hpp", ".h", ".c", ".md", ".txt", ".cmake", ".json",
                                        ".py", ".sh", ".glsl", ".yml", ".yaml", ".toml", ".ini"};
    const std::string extension = path.extension().string();
    return std::find(std::begin(kinds), std::end(kinds), extension) != std::end(kinds);
}

// Every real text file, read once.
const Buffers& realText() {
    static const Buffers files = [] {
        namespace fs = std::filesystem;
        Buffers all;
        gatherText("/usr/include", anyFile, false, all);
        gatherText("/usr/share/doc", anyFile, true, all);
        std::error_code error;
        std::vector<fs::path> pythons;
        for (fs::directory_iterator it("/usr/lib", error), end; !error && it != end; it.increment(error)) {
            if (it->path().filename().string().starts_with("python3")) pythons.push_back(it->path());
        }
        std::sort(pythons.begin(), pythons.end());
        if (pythons.empty()) std::fprintf(stderr, "LZFSEBenchmark: no /usr/lib/python3*; Python modules are left out\n");
        for (const fs::path& python : pythons) gatherText(python, pythonModule, false, all);
        gatherText(VELLAM_SOURCE_DIR, projectSource, false, all);
        return all;
    }();
    return files;
}

// The real text files of one size kind.
Buffers realTextOfKind(int kind) {
    Buffers files;
    for (const Bytes& file : realText()) {
        if (textKindOf(file.size()) == kind) files.push_back(file);
    }
    return files;
}

// ---- real binaries, fonts and large text ------------------------------------------------------

// Their kinds by file size: [kFileKindBounds[k], kFileKindBounds[k + 1]).
constexpr size_t kFileKindBounds[] = {1, 4 * kKiB, 16 * kKiB, 64 * kKiB, kMiB, kLargestTextFile + 1};
constexpr int kFileKinds = 5;
// At most this many files of a kind are measured, spread evenly over their sorted paths.
constexpr size_t kFilesPerKind = 150;

struct FoundFile {
    std::filesystem::path path;
    size_t size;
};

int fileKindOf(size_t size) {
    for (int k = 0; k < kFileKinds; ++k) {
        if (size >= kFileKindBounds[k] && size < kFileKindBounds[k + 1]) return k;
    }
    return -1;
}

// The first bytes of a file, as many as it has up to `n`.
Bytes readHead(const std::filesystem::path& path, size_t n) {
    Bytes bytes(n);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// The regular files under `roots` (links not followed) that `wanted` accepts, in path order. A smoke
// run looks at the first 2,000 files of each root only: the whole of /usr/lib takes longer to walk
// than the smoke run's encoding.
std::vector<FoundFile> findFiles(std::initializer_list<const char*> roots,
                                 bool (*wanted)(const std::filesystem::path&, size_t)) {
    namespace fs = std::filesystem;
    std::vector<FoundFile> found;
    for (const char* root : roots) {
        std::error_code error;
        size_t seen = 0;
        const size_t most = vellambench::fullOrSmoke(std::numeric_limits<size_t>::max(), size_t(2000));
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end && seen < most; it.increment(error)) {
            if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
            ++seen;
            const size_t size = it->file_size(error);
            if (!error && fileKindOf(size) >= 0 && wanted(it->path(), size)) found.push_back({it->path(), size});
        }
    }
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
    return found;
}

bool elfFile(const std::filesystem::path& path, size_t) {
    const Bytes head = readHead(path, 4);
    return head.size() == 4 && std::memcmp(head.data(), "\x7f" "ELF", 4) == 0;
}

bool fontFile(const std::filesystem::path& path, size_t) {
    const std::string extension = path.extension().string();
    return extension == ".ttf" || extension == ".otf" || extension == ".ttc" || extension == ".pfb";
}

// Text of 1 MiB and more, by its first 64 KiB (the whole file is checked once read).
bool largeTextFile(const std::filesystem::path& path, size_t size) {
    return size >= kMiB && looksLikeText(readHead(path, 64 * kKiB));
}

const std::vector<FoundFile>& binaryFiles() {
    static const std::vector<FoundFile> files = findFiles({"/usr/bin", "/usr/lib"}, elfFile);
    return files;
}

const std::vector<FoundFile>& fontFiles() {
    static const std::vector<FoundFile> files = findFiles({"/usr/share/fonts"}, fontFile);
    return files;
}

const std::vector<FoundFile>& largeTextFiles() {
    static const std::vector<FoundFile> files = findFiles({"/usr/share", "/usr/include", "/usr/lib"}, largeTextFile);
    return files;
}

// A file that begins as a gzip, zip, PNG, JPEG, xz, bzip2 or zstd file does.
bool compressedFile(const std::filesystem::path& path, size_t) {
    static const std::string_view kMagics[] = {
        {"\x1f\x8b", 2}, {"PK\x03\x04", 4}, {"\x89PNG", 4}, {"\xff\xd8\xff", 3},
        {"\xfd" "7zXZ\0", 6}, {"BZh", 3}, {"\x28\xb5\x2f\xfd", 4},
    };
    const Bytes head = readHead(path, 6);
    const std::string_view start(reinterpret_cast<const char*>(head.data()), head.size());
    return std::any_of(std::begin(kMagics), std::end(kMagics), [&](std::string_view m) { return start.starts_with(m); });
}

const std::vector<FoundFile>& compressedFiles() {
    static const std::vector<FoundFile> files = findFiles({"/usr/share", "/usr/lib"}, compressedFile);
    return files;
}

bool ruleSetFile(const std::filesystem::path& path, size_t) { return path.filename() == "endpoint-rule-set-1.json"; }

const std::vector<FoundFile>& ruleSetFiles() {
    static const std::vector<FoundFile> files = findFiles({"/usr/lib", "/usr/share"}, ruleSetFile);
    return files;
}

// Every size kind at once, each file measured.
constexpr int kEverySize = -1;

// The files of one size kind that are measured: spread evenly over the list, or the two smallest in a
// smoke run.
std::vector<FoundFile> filesOfKind(const std::vector<FoundFile>& all, int kind) {
    std::vector<FoundFile> files;
    for (const FoundFile& file : all) {
        if (kind == kEverySize || fileKindOf(file.size) == kind) files.push_back(file);
    }
    if (vellambench::smokeRun()) {
        std::sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) { return a.size < b.size; });
        files.resize(std::min<size_t>(files.size(), 2));
    } else if (kind != kEverySize && files.size() > kFilesPerKind) {
        std::vector<FoundFile> spread;
        for (size_t i = 0; i < kFilesPerKind; ++i) spread.push_back(files[i * files.size() / kFilesPerKind]);
        files = std::move(spread);
    }
    return files;
}

struct Kind {
    const char* label;
    Buffers (*make)();
    const char* vector = nullptr;  // the standard encoder's vector file it reads: a case only where present
    const std::vector<FoundFile>& (*files)() = nullptr;  // real files of size kind `fileKind` instead of `make`
    int fileKind = 0;   // or kEverySize
    bool text = false;  // the files must read as text
};

namespace corpus = plat::lzfsecorpus;

const Kind kKinds[] = {
    {"prose", [] { return Buffers{corpus::proseCorpus(sized(8 * kMiB))}; }},
    {"source code", [] { return Buffers{corpus::sourceCorpus(sized(8 * kMiB))}; }},
    {"JSON", [] { return Buffers{corpus::jsonCorpus(sized(8 * kMiB))}; }},
    {"bundle mesh files", bundleMeshes},
    {"smooth vertices+indices 100 kB", [] { return Buffers{corpus::vertexCorpus(sized(100000), false)}; }},
    {"noisy vertices+indices 100 kB", [] { return Buffers{corpus::vertexCorpus(sized(100000), true)}; }},
    {"smooth vertices+indices 1 MiB", [] { return Buffers{corpus::vertexCorpus(sized(kMiB), false)}; }},
    {"noisy vertices+indices 1 MiB", [] { return Buffers{corpus::vertexCorpus(sized(kMiB), true)}; }},
    {"smooth vertices+indices 8 MiB", [] { return Buffers{corpus::vertexCorpus(sized(8 * kMiB), false)}; }},
    {"noisy vertices+indices 8 MiB", [] { return Buffers{corpus::vertexCorpus(sized(8 * kMiB), true)}; }},
    {"smooth vertices+indices 64 MiB", [] { return Buffers{corpus::vertexCorpus(sized(64 * kMiB), false)}; }},
    {"noisy vertices+indices 64 MiB", [] { return Buffers{corpus::vertexCorpus(sized(64 * kMiB), true)}; }},
    {"already compressed", [] { return Buffers{corpus::compressedCorpus(sized(8 * kMiB))}; }},
    {"buffers under 64 kB", [] { return corpus::smallBuffers(vellambench::fullOrSmoke(600, 20)); }},
    {"mesh-like mix 64 MiB", [] { return Buffers{corpus::meshCorpus(sized(64 * kMiB))}; }},
    {"text mix 64 MiB", [] { return Buffers{corpus::textCorpus(sized(64 * kMiB))}; }},
    {"floats-320k vector", [] { return vectorFile("floats-320k.bin"); }, "floats-320k.bin"},
    {"mixed vector", [] { return vectorFile("mixed.bin"); }, "mixed.bin"},
    {"16-bit quantized vertices 480 kB", [] { return Buffers{corpus::quantizedVertexCorpus(sized(480000))}; }},
    {"16-bit quantized vertices 8 MiB", [] { return Buffers{corpus::quantizedVertexCorpus(sized(8 * kMiB))}; }},
    {"16-bit normals 1 MiB", [] { return Buffers{corpus::quantizedNormalCorpus(sized(kMiB))}; }},
    {"32-bit index lists 4 MiB", [] { return Buffers{corpus::indexListCorpus(sized(4 * kMiB))}; }},
    {"RGBA8 frame 1280x720", [] { return Buffers{corpus::rgbaImageCorpus(sized(1280 * 720 * 4), 1280)}; }},
    {"16-bit height map 1024x1024", [] { return Buffers{corpus::heightMapCorpus(sized(1024 * 1024 * 2), 1024)}; }},
    {"16-bit stereo PCM 10 s", [] { return Buffers{corpus::pcmAudioCorpus(sized(441000 * 4))}; }},
    {"16-bit counter records 480 kB", [] { return Buffers{corpus::counterRecordCorpus(sized(480000))}; }},
    {"bundle pack file", bundlePack},
    {"rule sets 92 kB", [] { return Buffers{corpus::ruleSetCorpus(sized(92000), 62), corpus::ruleSetCorpus(sized(92000), 64)}; }},
    {"rule sets 150 kB", [] { return Buffers{corpus::ruleSetCorpus(sized(150000), 62), corpus::ruleSetCorpus(sized(150000), 64)}; }},
    {"rule sets 250 kB", [] { return Buffers{corpus::ruleSetCorpus(sized(250000), 62), corpus::ruleSetCorpus(sized(250000), 64)}; }},
    {"licence collection 1.2 MB", [] { return Buffers{corpus::licenceCollectionCorpus(sized(1200000))}; }},
    {"real text under 4 KiB", [] { return realTextOfKind(0); }},
    {"real text 4-16 KiB", [] { return realTextOfKind(1); }},
    {"real text 16-64 KiB", [] { return realTextOfKind(2); }},
    {"real text 64 KiB and up", [] { return realTextOfKind(3); }},
    {"real text 1 MiB and up (/usr/share, /usr/include, /usr/lib)", nullptr, nullptr, largeTextFiles, 4, true},
    {"real binaries under 4 KiB", nullptr, nullptr, binaryFiles, 0},
    {"real binaries 4-16 KiB", nullptr, nullptr, binaryFiles, 1},
    {"real binaries 16-64 KiB", nullptr, nullptr, binaryFiles, 2},
    {"real binaries 64 KiB-1 MiB", nullptr, nullptr, binaryFiles, 3},
    {"real binaries 1 MiB and up", nullptr, nullptr, binaryFiles, 4},
    {"real fonts under 4 KiB", nullptr, nullptr, fontFiles, 0},
    {"real fonts 4-16 KiB", nullptr, nullptr, fontFiles, 1},
    {"real fonts 16-64 KiB", nullptr, nullptr, fontFiles, 2},
    {"real fonts 64 KiB-1 MiB", nullptr, nullptr, fontFiles, 3},
    {"real fonts 1 MiB and up", nullptr, nullptr, fontFiles, 4},
    {"real JSON rule sets (endpoint-rule-set-1.json)", nullptr, nullptr, ruleSetFiles, kEverySize, true},
    {"real compressed files under 4 KiB", nullptr, nullptr, compressedFiles, 0},
    {"real compressed files 4-16 KiB", nullptr, nullptr, compressedFiles, 1},
    {"real compressed files 16-64 KiB", nullptr, nullptr, compressedFiles, 2},
    {"real compressed files 64 KiB-1 MiB", nullptr, nullptr, compressedFiles, 3},
    {"real compressed files 1 MiB and up", nullptr, nullptr, compressedFiles, 4},
};
constexpr int kKindCount = static_cast<int>(std::size(kKinds));

// Each kind is made when a case first needs it.
const Buffers& input(int kind) {
    static Buffers inputs[kKindCount];
    static bool made[kKindCount] = {};
    if (!made[kind]) {
        const Kind& k = kKinds[kind];
        if (k.files == nullptr) {
            inputs[kind] = k.make();
        } else {
            for (const FoundFile& file : filesOfKind(k.files(), k.fileKind)) {
                Bytes bytes = readFile(file.path);
                const bool ofKind = k.fileKind == kEverySize || fileKindOf(bytes.size()) == k.fileKind;
                if (ofKind && (!k.text || looksLikeText(bytes))) {
                    inputs[kind].push_back(std::move(bytes));
                }
            }
        }
        made[kind] = true;
    }
    return inputs[kind];
}

size_t totalBytes(const Buffers& buffers) {
    size_t n = 0;
    for (const Bytes& b : buffers) n += b.size();
    return n;
}

enum Codec : int { ours, reference };

#ifdef VELLAM_LZFSE_REFERENCE
// The standard library's working memory is the caller's, as our codec keeps its own per thread.
struct ReferenceScratch {
    Bytes encode = Bytes(lzfse_encode_scratch_size());
    Bytes decode = Bytes(lzfse_decode_scratch_size());
};

ReferenceScratch& referenceScratch() {
    static ReferenceScratch scratch;
    return scratch;
}

// Leaves the stream in `out`, whose capacity is kept between calls.
void referenceEncode(const Bytes& in, Bytes& out) {
    out.resize(in.size() + in.size() / 8 + 4096);
    out.resize(lzfse_encode_buffer(out.data(), out.size(), in.data(), in.size(), referenceScratch().encode.data()));
}
#endif

void encodeWith(int codec, const Bytes& in, Bytes& out) {
#ifdef VELLAM_LZFSE_REFERENCE
    if (codec == reference) return referenceEncode(in, out);
#endif
    (void)codec;
    plat::lzfseEncode(in, out);
}

// Decodes into `out`, sized to the input; the decoded length, 0 on failure.
size_t decodeWith(int codec, const Bytes& stream, Bytes& out) {
#ifdef VELLAM_LZFSE_REFERENCE
    if (codec == reference) {
        return lzfse_decode_buffer(out.data(), out.size(), stream.data(), stream.size(),
                                   referenceScratch().decode.data());
    }
#endif
    (void)codec;
    return plat::lzfseDecode(stream, std::span<uint8_t>(out)).value_or(0);
}

// Each codec's streams of each kind, made once.
const Buffers& streamsOf(int codec, int kind) {
    static Buffers streams[2][kKindCount];
    static bool made[2][kKindCount] = {};
    if (!made[codec][kind]) {
        for (const Bytes& in : input(kind)) {
            Bytes out;
            encodeWith(codec, in, out);
            streams[codec][kind].push_back(std::move(out));
        }
        made[codec][kind] = true;
    }
    return streams[codec][kind];
}

size_t compressedBytes(int codec, int kind) { return totalBytes(streamsOf(codec, kind)); }

std::string codecName(int codec) { return codec == ours ? "ours" : "reference"; }

#ifdef VELLAM_LZFSE_REFERENCE
// The median of sorted values.
double median(const std::vector<double>& sorted) {
    const size_t mid = sorted.size() / 2;
    return sorted.size() % 2 != 0 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Per buffer, our encoder's CPU time over the standard encoder's, sorted: the fastest of five rounds
// of each, in turn, each round encoding the buffer about half a mebibyte's worth of times (one round
// of 64 KiB in a smoke run). Of a kind of many buffers, at most kTimedPerKind spread evenly over it
// are timed.
constexpr size_t kTimedPerKind = 150;

std::vector<double> timeRatiosPerFile(const Buffers& files) {
    std::vector<double> ratios;
    Bytes out;
    const size_t timed = std::min(files.size(), kTimedPerKind);
    const int rounds = vellambench::fullOrSmoke(5, 1);
    const size_t roundBytes = vellambench::fullOrSmoke(size_t(1) << 19, size_t(64) << 10);
    for (size_t f = 0; f < timed; ++f) {
        const Bytes& file = files[f * files.size() / timed];
        const size_t times = std::max<size_t>(1, roundBytes / std::max<size_t>(file.size(), 1));
        double fastest[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        for (int round = 0; round < rounds; ++round) {
            for (int codec : {ours, reference}) {
                const double start = threadCpuSeconds();
                for (size_t i = 0; i < times; ++i) {
                    encodeWith(codec, file, out);
                    benchmark::DoNotOptimize(out.data());
                }
                fastest[codec] = std::min(fastest[codec], threadCpuSeconds() - start);
            }
        }
        ratios.push_back(fastest[ours] / fastest[reference]);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios;
}
#endif

void BM_Encode(benchmark::State& state) {
    const int codec = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const Buffers& in = input(kind);
    if (in.empty()) return state.SkipWithError("input not present");
    // Both codecs write into an output buffer kept across iterations, as a caller encoding many
    // files does: on some machines the kernel's fresh pages cost more than the encoding itself.
    Bytes out;
    for (auto _ : state) {
        for (const Bytes& buffer : in) {
            encodeWith(codec, buffer, out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    const size_t inBytes = totalBytes(in);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(inBytes));
    state.counters["compressed"] = double(compressedBytes(codec, kind));
    state.counters["ratio"] = double(compressedBytes(codec, kind)) / double(inBytes);
#ifdef VELLAM_LZFSE_REFERENCE
    if (codec == ours) {
        state.counters["vsReference"] = double(compressedBytes(ours, kind)) / double(compressedBytes(reference, kind));
        if (in.size() > 1) {
            const Buffers& mine = streamsOf(ours, kind);
            const Buffers& theirs = streamsOf(reference, kind);
            std::vector<double> ratios;
            size_t larger = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                ratios.push_back(double(mine[i].size()) / double(theirs[i].size()));
                larger += mine[i].size() > theirs[i].size() ? 1 : 0;
            }
            std::sort(ratios.begin(), ratios.end());
            state.counters["medianVsReference"] = median(ratios);
            state.counters["largerShare"] = double(larger) / double(in.size());
        }
        // Every kind is timed against the standard encoder too, buffer by buffer (see timeRatiosPerFile).
        static std::vector<double> timeRatios[kKindCount];
        if (timeRatios[kind].empty()) timeRatios[kind] = timeRatiosPerFile(in);
        const std::vector<double>& sorted = timeRatios[kind];
        state.counters["medianTimeVsReference"] = median(sorted);
        state.counters["p95TimeVsReference"] = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    }
#endif
    state.SetLabel(codecName(codec) + " " + kKinds[kind].label);
}

// Decoder `codec` on the streams that encoder `streamCodec` wrote.
void BM_Decode(benchmark::State& state) {
    const int codec = static_cast<int>(state.range(0));
    const int streamCodec = static_cast<int>(state.range(1));
    const int kind = static_cast<int>(state.range(2));
    const Buffers& in = input(kind);
    if (in.empty()) return state.SkipWithError("input not present");
    const Buffers& streams = streamsOf(streamCodec, kind);
    Buffers out;
    for (const Bytes& buffer : in) out.emplace_back(buffer.size());
    bool failed = false;
    for (auto _ : state) {
        for (size_t i = 0; i < in.size() && !failed; ++i) {
            failed = decodeWith(codec, streams[i], out[i]) != in[i].size();
            benchmark::DoNotOptimize(out[i].data());
        }
        if (failed) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    if (failed) return;
    if (out != in) return state.SkipWithError("decoded bytes differ from the input");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(totalBytes(in)));
    state.counters["compressed"] = double(compressedBytes(streamCodec, kind));
    state.SetLabel(codecName(codec) + " decoding " + (streamCodec == ours ? "our " : "reference ") + "stream, " +
                   kKinds[kind].label);
}

#ifdef VELLAM_LZFSE_REFERENCE
constexpr int kCodecs = 2;
#else
constexpr int kCodecs = 1;
#endif

// The vectors are optional test data: where their files are absent they are no case at all, said once.
bool kindPresent(int kind) {
    if (kKinds[kind].files != nullptr) {
        static int known[kKindCount] = {};  // 1 present, 2 left out
        if (known[kind] == 0) {
            known[kind] = filesOfKind(kKinds[kind].files(), kKinds[kind].fileKind).empty() ? 2 : 1;
            if (known[kind] == 2) {
                std::fprintf(stderr, "LZFSEBenchmark: no file for \"%s\" on this machine; that kind is left out\n",
                             kKinds[kind].label);
            }
        }
        return known[kind] == 1;
    }
    const char* vector = kKinds[kind].vector;
    if (vector == nullptr) return true;
    std::error_code error;
    if (std::filesystem::is_regular_file(vectorPath(vector), error)) return true;
    static bool said = false;
    if (!said) std::fprintf(stderr, "LZFSEBenchmark: the standard encoder's vectors are not in %s; their kinds are left out\n",
                            vectorPath("").c_str());
    said = true;
    return false;
}

void encodeCases(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (!kindPresent(kind)) continue;
        for (int codec = 0; codec < kCodecs; ++codec) b->Args({codec, kind});
    }
}

void decodeCases(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (!kindPresent(kind)) continue;
        for (int streamCodec = 0; streamCodec < kCodecs; ++streamCodec) {
            for (int codec = 0; codec < kCodecs; ++codec) b->Args({codec, streamCodec, kind});
        }
    }
}

}  // namespace

BENCHMARK(BM_Encode)->Apply(encodeCases)->ArgNames({"reference", "kind"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)
    ->Apply(decodeCases)
    ->ArgNames({"reference", "streamByReference", "kind"})
    ->Unit(benchmark::kMillisecond);
