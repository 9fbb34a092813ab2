// The GPU crowd against a CPU run of the same kernels, its edge cases, the proof and the engine's crowd frame.
#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"

#include "CrowdReference.hpp"

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

namespace gpu = plat::gpu;

// Copies the whole agent buffer, not just the active part, so that agents a step should have left
// alone are compared as well. The blit into a shared buffer gives the CPU memory it can read, and
// the wait must come before the memcpy or the bytes may not have arrived.
std::vector<crowdref::Agent> readAgents(const std::shared_ptr<gpu::Device>& device, const DSRGPUDrivenCrowdSim& crowd) {
    const uint64_t bytes = crowd.agentBuffer()->length();
    auto readback = device->newBuffer(bytes, gpu::StorageMode::shared);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(crowd.agentBuffer(), 0, readback, 0, bytes);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    std::vector<crowdref::Agent> agents(bytes / sizeof(crowdref::Agent));
    std::memcpy(agents.data(), readback->contents(), bytes);
    return agents;
}

// Overwrites agents from index 0 through a staging buffer. The vector must hold no more agents
// than the crowd, since the copy's length comes from the vector and is not checked here against
// the destination.
void writeAgents(const std::shared_ptr<gpu::Device>& device, const DSRGPUDrivenCrowdSim& crowd,
                 const std::vector<crowdref::Agent>& agents) {
    const uint64_t bytes = agents.size() * sizeof(crowdref::Agent);
    auto staging = device->newBuffer(agents.data(), bytes, gpu::StorageMode::shared);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(staging, 0, crowd.agentBuffer(), 0, bytes);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
}

// The count is the number the preceding stepAndCull returned, and just that many leading entries
// are read. Sorting is enough to compare with the reference, which collects its indices in
// ascending order.
std::vector<uint32_t> readVisibleIndices(const std::shared_ptr<gpu::Device>& device, const DSRGPUDrivenCrowdSim& crowd,
                                         int64_t count) {
    std::vector<uint32_t> out(static_cast<size_t>(count));
    // Returns before a buffer of zero bytes would be requested.
    if (count == 0) return out;
    auto readback = device->newBuffer(static_cast<uint64_t>(count) * 4, gpu::StorageMode::shared);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(crowd.visibleIndicesBuffer(), 0, readback, 0, static_cast<uint64_t>(count) * 4);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    std::memcpy(out.data(), readback->contents(), out.size() * 4);
    std::sort(out.begin(), out.end());  // the cull's order is unspecified
    return out;
}

// Both sides compute the same 32-bit operations in the same order (lavapipe matches bit for bit). Drivers
// may approximate division and square roots, so positions and velocities may differ by 1e-4 relative and
// half-float states by one half ulp; cells, flags and the visible sets must agree exactly.
void expectAgentsMatch(const std::vector<crowdref::Agent>& gpuAgents, const std::vector<crowdref::Agent>& cpuAgents) {
    ASSERT_EQ(gpuAgents.size(), cpuAgents.size());
    for (size_t i = 0; i < gpuAgents.size(); ++i) {
        const auto& g = gpuAgents[i];
        const auto& c = cpuAgents[i];
        for (int k = 0; k < 2; ++k) {
            // The tolerance is relative for large values and absolute below 1: at 192 it is
            // 0.0192, at 0.01 it stays 0.0001.
            ASSERT_NEAR(g.pos[k], c.pos[k], 1e-4f * std::max(1.0f, std::fabs(c.pos[k]))) << "agent " << i;
            ASSERT_NEAR(g.vel[k], c.vel[k], 1e-4f * std::max(1.0f, std::fabs(c.vel[k]))) << "agent " << i;
        }
        for (int k = 0; k < 4; ++k) {
            // Compares bit patterns as integers: for the non-negative values stored here,
            // neighbouring halves have neighbouring patterns, so 1 is the smallest rounding step.
            ASSERT_LE(std::abs(static_cast<int>(g.state[k]) - static_cast<int>(c.state[k])), 1) << "agent " << i;
        }
        ASSERT_EQ(g.mortonCell, c.mortonCell) << "agent " << i;
        ASSERT_EQ(g.flags, c.flags) << "agent " << i;
    }
}

// The reference and the GPU start from identical bytes and then run side by side without being
// brought back together, so an error in an early step carries into the later ones.
TEST(GPUCrowd, SeededCrowdFollowsTheCpuReferenceForSeveralSteps) {
    VELLAM_REQUIRE_GPU(device);
    auto queue = device->newCommandQueue("crowd test");
    DSRGPUDrivenCrowdSim crowd(device, 4096);
    ASSERT_TRUE(crowd.isComplete());
    ASSERT_TRUE(crowd.seedWorldAgents(queue));

    auto cpu = crowdref::seededAgents(4096);
    auto seeded = readAgents(device, crowd);
    // Seeding gets no tolerance. The corner values below follow from 64 agents a row, 6 units
    // apart: (0 - 32) * 6 = -192 and (63 - 32) * 6 = 186.
    ASSERT_EQ(std::memcmp(seeded.data(), cpu.data(), cpu.size() * sizeof(crowdref::Agent)), 0);
    EXPECT_EQ(seeded[0].pos[0], -192.0f);
    EXPECT_EQ(seeded[63].pos[0], 186.0f);
    EXPECT_EQ(seeded[63].pos[1], -192.0f);
    EXPECT_EQ(seeded[4095].pos[1], 186.0f);
    EXPECT_EQ(crowdref::fromHalf(seeded[0].state[0]), 0.0999755859375f);

    struct Step {
        // Its agentCount stays 0 in the table; activeCount is copied into it before the reference
        // runs.
        crowdref::Params params;
        int64_t activeCount;
    };
    // A dt of 0.25 or 1 brings the velocity blend to 1, so the old velocity drops out. A radius of
    // 1.0 is not above 1 and so silences the alarm, and with 3000 active the last 1096 agents must
    // stay where the step before left them.
    const Step steps[] = {
        {{{0, 0}, {18, -24}, 65, 0.65f, 0.016f, 0}, 4096},      // the proof's parameters
        {{{40, -30}, {45, -135}, 32.4f, 0.78f, 0.25f, 0}, 4096}, // long step, alarm of a fresh world
        {{{-100, 90}, {0, 0}, 1.0f, 0.35f, 0.1f, 0}, 3000},      // no alarm, part of the crowd
        {{{0, 0}, {-150, 150}, 400, 1.0f, 1.0f, 0}, 4096},       // an alarm that reaches everyone
    };
    for (const auto& s : steps) {
        const int64_t visible = crowd.stepAndCull(queue, s.activeCount, {s.params.playerPos[0], s.params.playerPos[1]},
                                                  {s.params.alarmPos[0], s.params.alarmPos[1]}, s.params.alarmRadius,
                                                  s.params.rainVisibility, s.params.dt);
        crowdref::Params p = s.params;
        p.agentCount = static_cast<uint32_t>(s.activeCount);
        const auto expected = crowdref::stepAndCull(cpu, p);
        // Has to hold before the indices are read, because it sets how many are copied. The check
        // for more than 0 then keeps two empty lists from passing as agreement.
        ASSERT_EQ(visible, static_cast<int64_t>(expected.size()));
        EXPECT_GT(visible, 0);
        EXPECT_EQ(readVisibleIndices(device, crowd, visible), expected);
        expectAgentsMatch(readAgents(device, crowd), cpu);
    }
}

// A crowd of 10 is raised to 64 agents. The unplaced ones form a row at y = -192, farther than 120
// from the player, so the visible set is exactly agents 0 and 2.
TEST(GPUCrowd, EdgeCasesOfCountsCullAndCells) {
    VELLAM_REQUIRE_GPU(device);
    auto queue = device->newCommandQueue();
    DSRGPUDrivenCrowdSim crowd(device, 10);
    EXPECT_EQ(crowd.agentCount(), 64);
    ASSERT_TRUE(crowd.seedWorldAgents(queue));

    // Agents placed so that one tiny step keeps them where the cull's boundaries are.
    auto agents = crowdref::seededAgents(64);
    const auto place = [&](size_t i, float x, float y) {
        agents[i].pos[0] = x;
        agents[i].pos[1] = y;
    };
    place(0, 0, -120);     // exactly 120 units away, behind: visible
    place(1, 0, 105);      // ahead on the cut: not visible
    place(2, 0, 104.9f);   // just inside the cut
    place(3, 90, 90);      // 127 units away: not visible
    place(4, 700, -900);   // beyond the grid: border cells
    // Well within range of the player, so the cleared bit alone keeps this agent out of the list.
    place(5, 10, 10);
    agents[5].flags = 0;   // dead: neither moved nor counted
    writeAgents(device, crowd, agents);

    // The velocity blend is 0 as well, but cells and flags are still written for living agents.
    const crowdref::Params p{{0, 0}, {0, 0}, 0.5f, 1.0f, 0.0f, 64};  // dt 0 keeps positions
    // 1000 is more than the crowd holds, so the count must be cut to 64 to match the reference.
    const int64_t visible = crowd.stepAndCull(queue, 1000, {0, 0}, {0, 0}, 0.5f, 1.0f, 0.0f);
    const auto expected = crowdref::stepAndCull(agents, p);
    EXPECT_EQ(visible, static_cast<int64_t>(expected.size()));
    const auto got = readVisibleIndices(device, crowd, visible);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(std::binary_search(got.begin(), got.end(), 0u));
    EXPECT_FALSE(std::binary_search(got.begin(), got.end(), 1u));
    EXPECT_TRUE(std::binary_search(got.begin(), got.end(), 2u));
    EXPECT_FALSE(std::binary_search(got.begin(), got.end(), 3u));
    EXPECT_FALSE(std::binary_search(got.begin(), got.end(), 5u));
    const auto after = readAgents(device, crowd);
    expectAgentsMatch(after, agents);
    // 700 + 512 is clamped to 1023, and a quarter of that gives column 255; -900 + 512 is below 0
    // and gives row 0.
    EXPECT_EQ(after[4].mortonCell, crowdref::mortonPart(255) | (crowdref::mortonPart(0) << 1));
    // A living agent at (10, 10) would get column and row 130, since 522 / 4 = 130.5; 0 is the
    // seeded value.
    EXPECT_EQ(after[5].mortonCell, 0u);  // untouched

    // An active count of 0 processes one agent only.
    auto one = agents;
    // Agent 0 starts 120 units away and moves towards the player, so it stays visible and the
    // count is 1. Comparing the full buffer shows that the other 63 were left alone.
    crowdref::Params p1{{0, 0}, {0, 0}, 0.5f, 1.0f, 0.5f, 1};
    const auto oneVisible = crowdref::stepAndCull(one, p1);
    EXPECT_EQ(crowd.stepAndCull(queue, 0, {0, 0}, {0, 0}, 0.5f, 1.0f, 0.5f), static_cast<int64_t>(oneVisible.size()));
    expectAgentsMatch(readAgents(device, crowd), one);
}

TEST(GPUCrowd, PhysicalProof) {
    // With no device the result is the default proof, whatever cache size is passed.
    const auto none = DSRGPUDrivenCrowdSim::runPhysicalProof(nullptr, 1 << 24);
    EXPECT_EQ(none, DSRGPUCrowdSimProof{});
    EXPECT_FALSE(none.available);
    EXPECT_EQ(none.bytesPerAgent, 32);

    VELLAM_REQUIRE_GPU(device);
    const auto proof = DSRGPUDrivenCrowdSim::runPhysicalProof(device, 131072);
    EXPECT_TRUE(proof.available);
    EXPECT_TRUE(proof.persistentStateVerified);
    EXPECT_TRUE(proof.icbCullingSupported);
    // 4096 agents of 32 bytes take 131072 bytes. A cache of exactly that size does not count as a
    // fit, while one byte more does, as the last check on the device shows.
    EXPECT_FALSE(proof.fitsInL2Cache);  // strictly greater than 128 KiB is needed
    EXPECT_EQ(proof.workingSet4096KB, 128.0);
    EXPECT_GT(proof.icbVisibleAgents4096, 0);
    EXPECT_LT(proof.icbVisibleAgents4096, 4096);
    // Both fields must carry the same measurement, so the equality is exact.
    EXPECT_EQ(proof.icbCullAndEncodeP50Ms, proof.agentCount4096P50Ms);
    EXPECT_LE(proof.agentCount4096P50Ms, proof.agentCount4096P95Ms);
    EXPECT_TRUE(DSRGPUDrivenCrowdSim::runPhysicalProof(device, 131073).fitsInL2Cache);

    EXPECT_EQ(DSRGPUCrowdSimProof::fromJSON(plat::parseJson(plat::dumpChecked(proof.toJSON()))), proof);
    auto missing = proof.toJSON();
    // A missing key must be an error and not fall back to a default.
    missing.erase("icbVisibleAgents4096");
    EXPECT_THROW(DSRGPUCrowdSimProof::fromJSON(missing), plat::JsonError);
}

TEST(GPUCrowd, EngineFrameStepsItsSeededCrowdAroundTheLoudestDistrict) {
    VELLAM_REQUIRE_GPU(device);
    DSRLivingWorldEngine engine(device, 77);
    ASSERT_NE(engine.gpuCrowdSim(), nullptr);
    ASSERT_NE(engine.commandQueue(), nullptr);
    ASSERT_TRUE(engine.gpuCrowdSim()->isComplete());
    EXPECT_EQ(engine.gpuCrowdSim()->agentCount(), 4096);

    // A fresh world's alarm: district 2 (36 dB) centred at (45, -135), radius 32.4.
    auto cpu = crowdref::seededAgents(4096);
    // Apart from the player position and dt, these values are what the engine picks for a fresh
    // world; a change to them there has to be repeated here.
    const crowdref::Params p{{10, 20}, {45, -135}, 36.0f * 0.9f, 0.78f, 0.05f, 4096};
    const auto expected = crowdref::stepAndCull(cpu, p);
    const auto t = engine.stepIntegratedFrame({10, 20}, 0.05f, 15.0);
    EXPECT_EQ(t.visibleEntitiesNearCamera, static_cast<int64_t>(expected.size()));
    expectAgentsMatch(readAgents(device, *engine.gpuCrowdSim()), cpu);

    // The districts do not depend on the crowd: a device-less engine ends in the same state.
    DSRLivingWorldEngine cpuOnly(nullptr, 77);
    cpuOnly.stepIntegratedFrame({10, 20}, 0.05f, 15.0);
    EXPECT_EQ(cpuOnly.districts(), engine.districts());
    // Equal generator states show that stepping the crowd does not use up random numbers of the
    // engine.
    EXPECT_EQ(cpuOnly.rngState(), engine.rngState());
}

// A null device is a valid input: construction works, and the calls answer false or 0 even with a
// null queue.
TEST(GPUCrowd, WithoutDeviceTheEngineHasNoCrowd) {
    DSRLivingWorldEngine engine(nullptr, 77);
    EXPECT_EQ(engine.gpuCrowdSim(), nullptr);
    EXPECT_EQ(engine.commandQueue(), nullptr);
    DSRGPUDrivenCrowdSim crowd(nullptr, 4096);
    EXPECT_FALSE(crowd.isComplete());
    EXPECT_FALSE(crowd.seedWorldAgents(nullptr));
    EXPECT_EQ(crowd.stepAndCull(nullptr, 4096, {0, 0}, {0, 0}, 10, 1, 0.016f), 0);
}

TEST(GPUCrowd, ProofJsonBytesSortTheirKeys) {
    // Initialised by position, so moving a field would shift the values. Whole doubles keep their
    // decimal (2.0, 128.0), while integers such as 32 are written without one.
    const DSRGPUCrowdSimProof proof{true, 0.125, 0.5, 1.75, 2.0, 32, 128.0, false, true, 1234, 1.75, true};
    EXPECT_EQ(plat::dumpChecked(proof.toJSON()), R"({"agentCount1024P50Ms":0.125,"agentCount1024P95Ms":0.5,"agentCount4096P50Ms":1.75,"agentCount4096P95Ms":2.0,)"
              R"("available":true,"bytesPerAgent":32,"fitsInL2Cache":false,"icbCullAndEncodeP50Ms":1.75,"icbCullingSupported":true,)"
              R"("icbVisibleAgents4096":1234,"persistentStateVerified":true,"workingSet4096KB":128.0})");
}

TEST(GPUCrowd, ProofPassesTheStrictRecordChecks) {
    plat::expectStrictRecord(DSRGPUCrowdSimProof{true, 0.125, 0.5, 1.75, 2.0, 32, 128.0, false, true, 1234, 1.75, true});
}

}  // namespace
