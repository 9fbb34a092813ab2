#pragma once
// A crowd of persistent agents kept entirely in GPU memory, advanced by two compute kernels: a fused
// steering step and a cull that compacts the indices of agents near the player through an atomic counter.
// - Ownership: the crowd owns its pipelines and buffers (each keeps the device alive); the caller supplies
//   the command queue for every operation.
// - Thread: one caller at a time; every operation commits its GPU work and waits for it before returning,
//   so the shared parameter block and counter are never written while a dispatch reads them.
// - Failure: nothing fails loudly. A piece that could not be made (kernel, pipeline, buffer) stays absent
//   and the operations that need it return 0 or false.

#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"

#include "Platform/Core/Json.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace plat::gpu {
class Buffer;
class CommandQueue;
class ComputeEncoder;
class ComputePipeline;
class Device;
}  // namespace plat::gpu

// What the crowd's timing proof measured; carried by the benchmark receipt.
struct DSRGPUCrowdSimProof {
    bool available = false;
    double agentCount1024P50Ms = 0;
    double agentCount1024P95Ms = 0;
    double agentCount4096P50Ms = 0;
    double agentCount4096P95Ms = 0;
    int64_t bytesPerAgent = 32;
    double workingSet4096KB = 0;
    bool fitsInL2Cache = false;
    bool icbCullingSupported = false;
    int64_t icbVisibleAgents4096 = 0;
    double icbCullAndEncodeP50Ms = 0;
    bool persistentStateVerified = false;

    static constexpr auto jsonFields() {
        using R = DSRGPUCrowdSimProof;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("available", &R::available),
                                plat::field("agentCount1024P50Ms", &R::agentCount1024P50Ms),
                                plat::field("agentCount1024P95Ms", &R::agentCount1024P95Ms),
                                plat::field("agentCount4096P50Ms", &R::agentCount4096P50Ms),
                                plat::field("agentCount4096P95Ms", &R::agentCount4096P95Ms),
                                plat::field("bytesPerAgent", &R::bytesPerAgent),
                                plat::field("workingSet4096KB", &R::workingSet4096KB),
                                plat::field("fitsInL2Cache", &R::fitsInL2Cache),
                                plat::field("icbCullingSupported", &R::icbCullingSupported),
                                plat::field("icbVisibleAgents4096", &R::icbVisibleAgents4096),
                                plat::field("icbCullAndEncodeP50Ms", &R::icbCullAndEncodeP50Ms),
                                plat::field("persistentStateVerified", &R::persistentStateVerified));
    }

    // Keys sorted; every member is required with its JSON type when read (plat::JsonError otherwise).
    plat::json toJSON() const { return plat::writeRecord(*this); }
    static DSRGPUCrowdSimProof fromJSON(const plat::json& object) { return plat::readRecord<DSRGPUCrowdSimProof>(object); }

    bool operator==(const DSRGPUCrowdSimProof&) const = default;
};

class DSRGPUDrivenCrowdSim final {
public:
    static constexpr int64_t bytesPerAgent = 32;
    // Threadgroups are at most this wide.
    static constexpr uint32_t kMaxThreadgroupWidth = 256;

    // The parameter block, laid out as the kernels read it (32 bytes).
    struct SimParams {
        std::array<float, 2> playerPos{0, 0};
        std::array<float, 2> alarmPos{0, 0};
        float alarmRadius = 0;
        float rainVisibility = 1;
        float dt = 0;
        uint32_t agentCount = 0;
    };
    static_assert(sizeof(SimParams) == 32);

    // Never fails: stores the device, raises the count to at least 64, compiles the kernels and allocates
    // the buffers; whatever cannot be made stays absent. A null device leaves everything absent.
    DSRGPUDrivenCrowdSim(std::shared_ptr<plat::gpu::Device> device, int64_t agentCount);
    ~DSRGPUDrivenCrowdSim();
    DSRGPUDrivenCrowdSim(const DSRGPUDrivenCrowdSim&) = delete;
    DSRGPUDrivenCrowdSim& operator=(const DSRGPUDrivenCrowdSim&) = delete;

    // Writes the initial 64-wide grid of agents through a staging copy; true when the copy completed.
    bool seedWorldAgents(const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue);
    // One step and cull of min(max(activeCount, 1), agentCount) agents; the visible count, or 0 when
    // anything is missing.
    int64_t stepAndCull(const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue, int64_t activeCount,
                        std::array<float, 2> playerPos, std::array<float, 2> alarmPos, float alarmRadius,
                        float rainVisibility, float dt);
    // Times 24 step-and-culls at 1024 and at 4096 agents on a crowd of its own. Never fails: without a
    // device, queue or seeding it gives the unavailable proof.
    static DSRGPUCrowdSimProof runPhysicalProof(std::shared_ptr<plat::gpu::Device> device, int64_t l2CacheBytes);

    // ---- Fields -----------------------------------------------------------------------------------------
    const std::shared_ptr<plat::gpu::Device>& device() const { return device_; }
    int64_t agentCount() const { return agentCount_; }
    const std::shared_ptr<plat::gpu::ComputePipeline>& stepPSO() const { return stepPSO_; }
    const std::shared_ptr<plat::gpu::ComputePipeline>& cullPSO() const { return cullPSO_; }
    const std::shared_ptr<plat::gpu::Buffer>& agentBuffer() const { return agentBuffer_; }
    const std::shared_ptr<plat::gpu::Buffer>& visibleCountBuffer() const { return visibleCountBuffer_; }
    const std::shared_ptr<plat::gpu::Buffer>& visibleIndicesBuffer() const { return visibleIndicesBuffer_; }
    const std::shared_ptr<plat::gpu::Buffer>& paramsBuffer() const { return paramsBuffer_; }

    // ---- The sequence the integrated world frame encodes itself ----------------------------------------
    // Both pipelines and all four buffers exist.
    bool isComplete() const;
    // Writes the parameter block and zeroes the visible counter (complete crowds only).
    void writeParams(const SimParams& params);
    // The step, then (seeing the step's positions) the cull, over `count` agents on one encoder.
    void encodeStepAndCull(plat::gpu::ComputeEncoder& encoder, uint32_t count);
    // The counter after the last completed cull.
    int64_t readVisibleCount() const;

    // The kernels' source text.
    static const char* shaderSource();

private:
    std::shared_ptr<plat::gpu::Device> device_;
    int64_t agentCount_;
    std::shared_ptr<plat::gpu::ComputePipeline> stepPSO_;
    std::shared_ptr<plat::gpu::ComputePipeline> cullPSO_;
    std::shared_ptr<plat::gpu::Buffer> agentBuffer_;
    std::shared_ptr<plat::gpu::Buffer> visibleCountBuffer_;
    std::shared_ptr<plat::gpu::Buffer> visibleIndicesBuffer_;
    std::shared_ptr<plat::gpu::Buffer> paramsBuffer_;
};
