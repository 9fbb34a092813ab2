// Snapshots of the living world: capture, checked restore, and the snapshot file with its digest.
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldSnapshot.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Crypto/SHA256.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <span>

namespace {

// 16 << 20 is 16,777,216 bytes. loadWorldSnapshot passes it to the reader as the size limit, and
// its error text repeats the figure, so the two change together.
constexpr uint64_t kMaxSnapshotFileBytes = uint64_t(16) << 20;
// Populations and counters above this are refused on restore: far beyond any run, and far enough
// from the integer limit that the frame's sums and increments cannot overflow.
constexpr int64_t kMaxRestoredCount = int64_t(1) << 40;

// Rounds to a thousandth of an hour: 1.23456 becomes 1234.56, then 1235, then 1.235. The negated
// comparison also sends NaN back unchanged, since any comparison with NaN is false.
double hoursToThreeDecimals(double hours) {
    // Beyond 2^52 every double is already whole; scaling would only risk overflowing to infinity.
    if (!(std::fabs(hours) < 4.0e15)) return hours;
    return std::round(hours * 1000.0) / 1000.0;
}

[[noreturn]] void refuse(const std::string& why) { throw plat::DomainError("dsr.snapshot", 1, why); }

bool countInRange(int64_t value) { return value >= 0 && value <= kMaxRestoredCount; }

// Throws at the first problem and changes nothing, so restore can call it ahead of its
// assignments. More districts than the minimum are accepted as long as they pass the same checks.
void checkRestorable(const DSRLivingWorldSnapshot& s) {
    if (!std::isfinite(s.simulatedHoursElapsed)) refuse("simulated hours are not finite");
    // The message spells out 16, so it has to follow districtCount if that changes.
    if (s.districts.size() < static_cast<size_t>(DSRLivingWorldEngine::districtCount)) {
        refuse("snapshot holds " + std::to_string(s.districts.size()) + " districts, fewer than 16");
    }
    for (size_t i = 0; i < s.districts.size(); ++i) {
        const DSRDistrictState& d = s.districts[i];
        const std::string where = "district " + std::to_string(i);
        // The ID must equal the position, so the third entry must carry 2. This also rules out
        // duplicates, gaps and reordered districts.
        if (d.districtID != static_cast<int64_t>(i)) refuse(where + " has ID " + std::to_string(d.districtID));
        if (d.factionInfluence.size() < 4) refuse(where + " has fewer than four faction influences");
        if (!countInRange(d.populationCount)) refuse(where + " has a population out of range");
    }
    for (const int64_t counter :
         {s.totalMigrations, s.totalTerritoryFlips, s.totalDestructionEvents, s.totalAcousticCascades}) {
        if (!countInRange(counter)) refuse("a counter is out of range");
    }
}

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string DSRLivingWorldSnapshot::encoded() const { return plat::encodeRecord(*this); }

DSRLivingWorldSnapshot DSRLivingWorldSnapshot::decode(std::string_view text) {
    return plat::decodeRecord<DSRLivingWorldSnapshot>(text);
}

DSRLivingWorldSnapshot DSRLivingWorldEngine::captureSnapshot() const {
    DSRLivingWorldSnapshot s;
    s.schemaVersion = 1;
    s.worldSeed = worldSeed_;
    // The stored hour can differ from the running one by up to 0.0005 h, which is 1.8 seconds; a
    // world restored from it continues from the rounded hour.
    s.simulatedHoursElapsed = hoursToThreeDecimals(simulatedHoursElapsed_);
    s.weatherPhase = weatherPhase_;
    // The sum is derived from the districts at capture time and starts from the member's initial
    // 0. restore does not read it back.
    for (const auto& d : districts_) s.totalPersistentEntities += d.populationCount;
    s.activeNeuralPolicies = activeNeuralPolicyCount;
    s.districts = districts_;
    s.historyEvents = historyEvents_;
    s.totalMigrations = totalMigrations_;
    s.totalTerritoryFlips = totalTerritoryFlips_;
    s.totalDestructionEvents = totalDestructionEvents_;
    s.totalAcousticCascades = totalAcousticCascades_;
    return s;
}

// All checks come before the first assignment, so a refused snapshot leaves the engine as it was.
// The seed, schema version, entity total and policy count are not applied.
void DSRLivingWorldEngine::restore(const DSRLivingWorldSnapshot& snapshot) {
    checkRestorable(snapshot);
    simulatedHoursElapsed_ = snapshot.simulatedHoursElapsed;
    weatherPhase_ = snapshot.weatherPhase;
    districts_ = snapshot.districts;
    // Only the newest events are kept, as while the world runs, so a long history cannot stay long.
    const size_t dropped = snapshot.historyEvents.size() - std::min(snapshot.historyEvents.size(), kMaxHistoryEvents);
    // Subtracting the smaller of the two sizes gives 0 for a short history instead of wrapping
    // below zero; a history three events over the limit loses its first three.
    historyEvents_.assign(snapshot.historyEvents.begin() + static_cast<std::ptrdiff_t>(dropped),
                          snapshot.historyEvents.end());
    totalMigrations_ = snapshot.totalMigrations;
    totalTerritoryFlips_ = snapshot.totalTerritoryFlips;
    totalDestructionEvents_ = snapshot.totalDestructionEvents;
    totalAcousticCascades_ = snapshot.totalAcousticCascades;
}

DSRSnapshotSaveResult DSRLivingWorldEngine::saveWorldState(const std::filesystem::path& path) const {
    // The text is encoded once, so the written bytes, the returned count and the digest all
    // describe the same content.
    const std::string text = captureSnapshot().encoded();
    plat::writeFileAtomically(path, text);
    return {static_cast<int64_t>(text.size()), plat::sha256Hex(bytesOf(text))};
}

DSRSnapshotLoadResult DSRLivingWorldEngine::loadWorldSnapshot(const std::filesystem::path& path) {
    const auto bytes = plat::readFileBytes(path, kMaxSnapshotFileBytes);
    if (!bytes) throw plat::DomainError("plat.file", EIO, "cannot read " + path.string() + " (or over 16 MiB)");
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The digest covers the raw bytes as read, not a re-encoding, so it equals the one
    // saveWorldState returned for an unchanged file. The engine itself is not altered here;
    // applying the snapshot takes a separate call to restore.
    std::string digest = plat::sha256Hex(*bytes);
    return {DSRLivingWorldSnapshot::decode(text), std::move(digest)};
}
