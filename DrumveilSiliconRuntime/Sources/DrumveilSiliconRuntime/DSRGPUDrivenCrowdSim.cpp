/*
 * Steps a crowd of agents on the GPU, gathers the indices of those near the player, and times that
 * work for a JSON record. The constructor compiles the two kernels and makes the buffers, and
 * seedWorldAgents fills the agent buffer before the first step. Each step then writes the
 * parameters, encodes step and cull into one command buffer, waits, and reads the visible count
 * back. Agent state stays in a GPU-private buffer between calls, so every step continues from the
 * one before. runPhysicalProof drives the same pieces with fixed inputs and checks the result by
 * copying one agent back.
 */
#include "DrumveilSiliconRuntime/DSRGPUDrivenCrowdSim.hpp"

#include "Platform/GPU/GPU.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

namespace gpu = plat::gpu;

namespace {

// `precise` keeps the compiler from fusing multiply-adds, so the GPU computes in the same order as the
// 32-bit float arithmetic written here. `state` holds four half floats, packed two to a word.
const char* const kCrowdShaderSource = R"GLSL(
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

struct DSRAgent32 {
    vec2 pos;
    vec2 vel;
    uvec2 state;      // half floats: x alertness, y encounter memory | z stamina, w acoustic response
    uint mortonCell;
    uint flags;       // bit 0 alive, bit 1 visible, bits 2-3 behaviour
};

struct DSRWorldSimParams {
    vec2 playerPos;
    vec2 alarmPos;
    float alarmRadius;
    float rainVisibility;
    float dt;
    uint agentCount;
};

layout(std430, binding = BUFFER_SLOT(0)) buffer Agents { DSRAgent32 agents[]; };
layout(std430, binding = BUFFER_SLOT(1)) readonly buffer Params { DSRWorldSimParams params; };
layout(std430, binding = BUFFER_SLOT(2)) buffer VisibleCount { uint visibleCount; };
layout(std430, binding = BUFFER_SLOT(3)) writeonly buffer VisibleIndices { uint visibleIndices[]; };

uint mortonPart(uint v) {
    uint n = v & 0xFFFFu;
    n = (n ^ (n << 8)) & 0x00FF00FFu;
    n = (n ^ (n << 4)) & 0x0F0F0F0Fu;
    n = (n ^ (n << 2)) & 0x33333333u;
    n = (n ^ (n << 1)) & 0x55555555u;
    return n;
}

float mixf(float a, float b, float t) { precise float r = a + (b - a) * t; return r; }

kernel void dsr_v16_step_agents() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= params.agentCount) return;
    DSRAgent32 a = agents[gid];
    if ((a.flags & 1u) == 0u) return;

    precise vec2 toPlayer = params.playerPos - a.pos;
    precise float distP = max(0.05, sqrt(toPlayer.x * toPlayer.x + toPlayer.y * toPlayer.y));
    precise vec2 toAlarm = params.alarmPos - a.pos;
    precise float distA = max(0.05, sqrt(toAlarm.x * toAlarm.x + toAlarm.y * toAlarm.y));

    vec2 s01 = unpackHalf2x16(a.state.x);
    vec2 s23 = unpackHalf2x16(a.state.y);
    float alert = s01.x;
    float mem = s01.y;
    float stam = s23.x;

    float dt = params.dt;
    precise float sightRange = 42.0 * params.rainVisibility;
    precise float visualStim = clamp(1.0 - distP / max(4.0, sightRange), 0.0, 1.0);
    precise float soundStim = params.alarmRadius > 1.0 ? clamp(1.0 - distA / params.alarmRadius, 0.0, 1.0) : 0.0;

    precise float newAlert = clamp(alert * (1.0 - 0.15 * dt) + max(visualStim, soundStim) * 0.85 * dt, 0.0, 1.0);
    precise float newMem = clamp(mem + visualStim * 0.25 * dt - 0.01 * dt, 0.0, 1.0);
    float acous = clamp(soundStim, 0.0, 1.0);

    precise vec2 dir = soundStim > visualStim + 0.12 ? toAlarm / distA : toPlayer / distP;
    precise float speed = mixf(1.1, 4.6, clamp(newAlert * 0.7 + newMem * 0.3, 0.0, 1.0)) * mixf(0.6, 1.0, stam);

    float blend = clamp(4.0 * dt, 0.0, 1.0);
    precise vec2 vel = vec2(mixf(a.vel.x, dir.x * speed, blend), mixf(a.vel.y, dir.y * speed, blend));
    precise vec2 pos = a.pos + vel * dt;
    precise float newStam = clamp(stam + (speed > 3.2 ? -0.08 : 0.12) * dt, 0.15, 1.0);

    uint gx = uint(clamp(pos.x + 512.0, 0.0, 1023.0) * 0.25);
    uint gy = uint(clamp(pos.y + 512.0, 0.0, 1023.0) * 0.25);

    uint behaviour = soundStim > 0.35 ? 2u : (newAlert > 0.55 ? 1u : 0u);
    a.pos = pos;
    a.vel = vel;
    a.mortonCell = mortonPart(gx) | (mortonPart(gy) << 1);
    a.state = uvec2(packHalf2x16(vec2(newAlert, newMem)), packHalf2x16(vec2(newStam, acous)));
    a.flags = (a.flags & 3u) | (behaviour << 2);
    agents[gid] = a;
}

kernel void dsr_v16_gpu_cull_compact() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= params.agentCount) return;
    DSRAgent32 a = agents[gid];
    if ((a.flags & 1u) == 0u) return;
    precise vec2 d = a.pos - params.playerPos;
    precise float d2 = d.x * d.x + d.y * d.y;
    if (d2 <= 14400.0 && d.y < 105.0) {
        uint slot = atomicAdd(visibleCount, 1u);
        visibleIndices[slot] = gid;
    }
}
)GLSL";

// Agent record as the kernels lay it out.
struct Agent32 {
    // Field order and sizes must match DSRAgent32 in the shader: pos at byte 0, vel at 8, state at
    // 16, mortonCell at 24 and flags at 28. The size assertion below does not notice two swapped
    // fields of equal size.
    float pos[2];
    float vel[2];
    // Elements 0 and 1 are the low and high halves of the shader's state.x, and 2 and 3 those of
    // state.y, which is the order packHalf2x16 uses on a little-endian host.
    uint16_t state[4];
    // The step shifts each axis by 512, clamps it to 0..1023 and divides by 4, then interleaves
    // the bits with x on the even places. Position (-192, -192) gives 80 on both axes, which
    // spreads to 4352 for x and 8704 for y, so the cell is 13056.
    uint32_t mortonCell;
    // The step keeps the low two bits and rewrites the behaviour above them: 2 when the sound
    // stimulus exceeds 0.35, otherwise 1 when alertness exceeds 0.55, otherwise 0. Sound therefore
    // wins when both hold.
    uint32_t flags;
};
static_assert(sizeof(Agent32) == DSRGPUDrivenCrowdSim::bytesPerAgent);

// The Vulkan form of an indirect command buffer: room for 64 dispatch argument records.
constexpr uint64_t kIndirectCommandCount = 64;

using Clock = std::chrono::steady_clock;

}  // namespace

const char* DSRGPUDrivenCrowdSim::shaderSource() { return kCrowdShaderSource; }

// Raises the count to at least 64. Whatever cannot be created stays null and the constructor
// carries on, so callers learn about it through isComplete rather than through an exception.
DSRGPUDrivenCrowdSim::DSRGPUDrivenCrowdSim(std::shared_ptr<gpu::Device> device, int64_t agentCount)
    : device_(std::move(device)), agentCount_(std::max<int64_t>(agentCount, 64)) {
    // Tests the member, because the parameter has already been moved from.
    if (!device_) return;

    if (auto library = device_->newLibrary(kCrowdShaderSource)) {
        auto stepFunction = library->newFunction("dsr_v16_step_agents");
        auto cullFunction = library->newFunction("dsr_v16_gpu_cull_compact");
        if (stepFunction && cullFunction) {
            // Both kernels share one group width, bounded by the device limit and
            // kMaxThreadgroupWidth. The max with 1 below keeps the group size valid even if the
            // device reports 0.
            const uint32_t width = std::min(device_->maxThreadsPerThreadgroup(), kMaxThreadgroupWidth);
            gpu::ComputePipelineDescriptor d;
            d.threadsPerThreadgroup = std::array<uint32_t, 3>{std::max(width, 1u), 1, 1};
            d.computeFunction = stepFunction;
            d.label = "dsr_v16_step_agents";
            stepPSO_ = device_->newComputePipeline(d);
            d.computeFunction = cullFunction;
            d.label = "dsr_v16_gpu_cull_compact";
            cullPSO_ = device_->newComputePipeline(d);
        }
    }

    // The parameter block carries the count in 32 bits; a larger crowd gets no agent storage.
    if (agentCount_ <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
        // The count fits in 32 bits here, so multiplying by the record size cannot overflow 64
        // bits. A crowd of 4096 takes 131072 bytes for agents and 16384 for indices. One index per
        // agent is enough, since each cull invocation appends at most one.
        const auto count = static_cast<uint64_t>(agentCount_);
        agentBuffer_ = device_->newBuffer(count * bytesPerAgent, gpu::StorageMode::gpuPrivate, "dsr crowd agents");
        visibleIndicesBuffer_ = device_->newBuffer(count * 4, gpu::StorageMode::gpuPrivate, "dsr crowd visible indices");
    }
    // Shared storage, because the CPU clears the counter before a run and reads it afterwards.
    visibleCountBuffer_ = device_->newBuffer(4, gpu::StorageMode::shared, "dsr crowd visible count");
    // SimParams is copied byte for byte, so its layout has to match DSRWorldSimParams in the
    // shader.
    paramsBuffer_ = device_->newBuffer(sizeof(SimParams), gpu::StorageMode::shared, "dsr crowd params");
}

DSRGPUDrivenCrowdSim::~DSRGPUDrivenCrowdSim() = default;

// writeParams, encodeStepAndCull and readVisibleCount use these objects without checking them, so
// this must hold before any of the three is called.
bool DSRGPUDrivenCrowdSim::isComplete() const {
    return stepPSO_ && cullPSO_ && agentBuffer_ && visibleCountBuffer_ && visibleIndicesBuffer_ && paramsBuffer_;
}

// Fills a CPU-visible staging buffer and copies it over, because the agent buffer is private to
// the GPU. Calling it again puts the whole crowd back to its starting state. Returns false when a
// buffer, the queue or an encoder is missing, and the agent buffer is then left as it was.
bool DSRGPUDrivenCrowdSim::seedWorldAgents(const std::shared_ptr<gpu::CommandQueue>& commandQueue) {
    if (!agentBuffer_) return false;
    auto staging = device_->newBuffer(agentBuffer_->length(), gpu::StorageMode::shared, "dsr crowd seed");
    if (!staging) return false;
    auto* agents = static_cast<Agent32*>(staging->contents());
    const uint16_t alert = gpu::floatToHalf(0.1f);
    const uint16_t zero = gpu::floatToHalf(0.0f);
    const uint16_t one = gpu::floatToHalf(1.0f);
    for (int64_t i = 0; i < agentCount_; ++i) {
        Agent32& a = agents[i];
        // Lays the agents out in rows of 64, six units apart. Agent 0 starts at (-192, -192),
        // agent 65 at (-186, -186) and agent 2080 at the origin. Larger crowds add rows in the
        // positive y direction.
        a.pos[0] = static_cast<float>(i % 64 - 32) * 6.0f;
        a.pos[1] = static_cast<float>(i / 64 - 32) * 6.0f;
        a.vel[0] = 0.0f;
        a.vel[1] = 0.0f;
        // Starting state is slight alertness, no encounter memory, full stamina and no acoustic
        // response.
        a.state[0] = alert;
        a.state[1] = zero;
        a.state[2] = one;
        a.state[3] = zero;
        a.mortonCell = 0;
        // Sets the alive bit; both kernels return at once for an agent without it.
        a.flags = 1;
    }
    if (!commandQueue) return false;
    auto commandBuffer = commandQueue->commandBuffer();
    if (!commandBuffer) return false;
    auto blit = commandBuffer->blitCommandEncoder();
    if (!blit) return false;
    blit->copyBuffer(staging, 0, agentBuffer_, 0, agentBuffer_->length());
    blit->endEncoding();
    commandBuffer->commit();
    // The staging buffer goes out of scope on return, so the copy has to finish first. The
    // caller's first step then also finds the agents in place.
    commandBuffer->waitUntilCompleted();
    return true;
}

// Prepares one run, and must not be called while an earlier run is still executing, since it
// writes memory the GPU uses. Clearing the counter matters because the cull only adds to it: a
// leftover count would inflate the result and push later indices beyond the end of the index
// buffer.
void DSRGPUDrivenCrowdSim::writeParams(const SimParams& params) {
    std::memcpy(paramsBuffer_->contents(), &params, sizeof params);
    const uint32_t zero = 0;
    std::memcpy(visibleCountBuffer_->contents(), &zero, sizeof zero);
}

// Needs a complete object, and writeParams called first with the same count. The kernels compare
// their id with the count in the parameters, so invocations beyond it touch no agent.
void DSRGPUDrivenCrowdSim::encodeStepAndCull(gpu::ComputeEncoder& encoder, uint32_t count) {
    // The layer puts a barrier between the two dispatches, so the cull reads the step's positions.
    encoder.setComputePipelineState(stepPSO_);
    // Slots 0 and 1 are bound once and serve both dispatches; the cull only adds slots 2 and 3.
    encoder.setBuffer(agentBuffer_, 0, 0);
    encoder.setBuffer(paramsBuffer_, 0, 1);
    encoder.dispatchThreads({count, 1, 1});
    encoder.setComputePipelineState(cullPSO_);
    encoder.setBuffer(visibleCountBuffer_, 0, 2);
    encoder.setBuffer(visibleIndicesBuffer_, 0, 3);
    encoder.dispatchThreads({count, 1, 1});
}

// Meaningful only after the command buffer holding the cull has completed; before that the counter
// may be zero or partly summed.
int64_t DSRGPUDrivenCrowdSim::readVisibleCount() const {
    uint32_t count = 0;
    std::memcpy(&count, visibleCountBuffer_->contents(), sizeof count);
    return count;
}

// Advances the crowd by dt, then returns how many agents lie within 120 units of the player and
// less than 105 units above it in y. It blocks until the GPU is done. A return of 0 means either
// that none was visible or that nothing could be run.
int64_t DSRGPUDrivenCrowdSim::stepAndCull(const std::shared_ptr<gpu::CommandQueue>& commandQueue, int64_t activeCount,
                                          std::array<float, 2> playerPos, std::array<float, 2> alarmPos,
                                          float alarmRadius, float rainVisibility, float dt) {
    if (!isComplete()) return 0;
    // Clamps to 1..agentCount_: with 4096 agents, a request for 0 steps one agent and a request
    // for 5000 steps 4096. Agents past the count keep their old state and are not culled.
    const auto n = static_cast<uint32_t>(std::min(std::max<int64_t>(activeCount, 1), agentCount_));
    writeParams({playerPos, alarmPos, alarmRadius, rainVisibility, dt, n});
    if (!commandQueue) return 0;
    auto commandBuffer = commandQueue->commandBuffer();
    if (!commandBuffer) return 0;
    auto encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) return 0;
    encodeStepAndCull(*encoder, n);
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    return readVisibleCount();
}

// Builds its own queue and a crowd of 4096. Without a device, a queue or a successful seed it
// returns the default record. Past that point `available` is true, and whether the steps really
// ran shows in persistentStateVerified.
DSRGPUCrowdSimProof DSRGPUDrivenCrowdSim::runPhysicalProof(std::shared_ptr<gpu::Device> device, int64_t l2CacheBytes) {
    const DSRGPUCrowdSimProof unavailable;
    if (!device) return unavailable;
    auto queue = device->newCommandQueue("dsr crowd proof");
    if (!queue) return unavailable;
    DSRGPUDrivenCrowdSim crowd(device, 4096);
    if (!crowd.seedWorldAgents(queue)) return unavailable;

    // Vulkan's indirect dispatch arguments live in an ordinary buffer; whether one can be made is the
    // measure here, as nothing is encoded into it.
    const auto indirect = device->newBuffer(kIndirectCommandCount * sizeof(VkDispatchIndirectCommand),
                                            gpu::StorageMode::gpuPrivate, "dsr crowd indirect dispatch");

    // With these inputs sight reaches 42 * 0.65 = 27.3 units and the alarm lies 30 units from the
    // player. An agent standing at the alarm hears it almost fully but gets no visual stimulus, so
    // it heads for the alarm.
    const std::array<float, 2> playerPos{0.0f, 0.0f};
    const std::array<float, 2> alarmPos{18.0f, -24.0f};
    const float alarmRadius = 65.0f;
    const float rainVisibility = 0.65f;
    const float dt = 0.016f;

    // One step and cull as stepAndCull does it after its checks; -1 when it could not be encoded.
    const auto run = [&](int64_t count) -> int64_t {
        if (!crowd.isComplete()) return -1;
        crowd.writeParams({playerPos, alarmPos, alarmRadius, rainVisibility, dt, static_cast<uint32_t>(count)});
        auto commandBuffer = queue->commandBuffer();
        if (!commandBuffer) return -1;
        auto encoder = commandBuffer->computeCommandEncoder();
        if (!encoder) return -1;
        crowd.encodeStepAndCull(*encoder, static_cast<uint32_t>(count));
        encoder->endEncoding();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        return crowd.readVisibleCount();
    };
    // Each sample is wall time on the CPU around the whole run: writing parameters, encoding,
    // submitting, waiting and reading back. `lastVisible` keeps the result of the final run only.
    const auto timedRuns = [&](int64_t count, int64_t& lastVisible) {
        std::vector<double> samples;
        samples.reserve(24);
        for (int i = 0; i < 24; ++i) {
            const auto t0 = Clock::now();
            lastVisible = run(count);
            const auto t1 = Clock::now();
            samples.push_back(std::chrono::duration<double>(t1 - t0).count() * 1000.0);
        }
        return DSRLatencyStatsMs::from(samples);
    };

    // The lambda does not clamp its count, so these limits keep the dispatch inside the agent
    // buffer.
    const int64_t small = std::min<int64_t>(crowd.agentCount(), 1024);
    const int64_t large = std::min<int64_t>(crowd.agentCount(), 4096);
    int64_t visible = 0;
    // This run is not timed, which keeps first-use costs out of the samples.
    run(small);
    const auto stats1024 = timedRuns(small, visible);
    // Runs after the small batch, so `visible` ends up holding the count for the large crowd.
    const auto stats4096 = timedRuns(large, visible);
    // A failed run reports -1; as 0 it also fails the range check below.
    if (visible < 0) visible = 0;

    // The seed wrote cell 0 everywhere: only a completed step makes agent 0's cell non-zero.
    bool verified = false;
    if (crowd.agentBuffer()) {
        // Room for two agent records, of which only the first is examined.
        auto readback = device->newBuffer(64, gpu::StorageMode::shared, "dsr crowd readback");
        auto commandBuffer = readback ? queue->commandBuffer() : nullptr;
        auto blit = commandBuffer ? commandBuffer->blitCommandEncoder() : nullptr;
        if (blit) {
            blit->copyBuffer(crowd.agentBuffer(), 0, readback, 0, 64);
            blit->endEncoding();
            commandBuffer->commit();
            commandBuffer->waitUntilCompleted();
            Agent32 first{};
            std::memcpy(&first, readback->contents(), sizeof first);
            // The seeded grid reaches from the origin to corners about 271 units away, while the
            // cull radius is 120. A working cull therefore keeps some agents and drops others, so
            // neither 0 nor 4096 is accepted.
            verified = first.mortonCell != 0 && visible >= 1 && visible <= 4095;
        }
    }

    DSRGPUCrowdSimProof proof;
    proof.available = true;
    proof.agentCount1024P50Ms = stats1024.p50Ms;
    proof.agentCount1024P95Ms = stats1024.p95Ms;
    proof.agentCount4096P50Ms = stats4096.p50Ms;
    proof.agentCount4096P95Ms = stats4096.p95Ms;
    proof.bytesPerAgent = bytesPerAgent;
    // 4096 agents of 32 bytes are 131072 bytes, or 128 KB. The comparison below is strict, so a
    // cache of exactly that size does not count as a fit.
    proof.workingSet4096KB = 128.0;
    proof.fitsInL2Cache = l2CacheBytes > 131072;
    proof.icbCullingSupported = indirect != nullptr;
    proof.icbVisibleAgents4096 = visible;
    // Step and cull are timed together in one submission, so this repeats the 4096-agent median.
    proof.icbCullAndEncodeP50Ms = stats4096.p50Ms;
    proof.persistentStateVerified = verified;
    return proof;
}

// The key names are the stored format and must stay equal to those in fromJSON. A timing that is
// not finite makes jsonDouble throw, and no record is produced.
plat::json DSRGPUCrowdSimProof::toJSON() const {
    plat::json j;
    j["available"] = available;
    j["agentCount1024P50Ms"] = plat::jsonDouble(agentCount1024P50Ms);
    j["agentCount1024P95Ms"] = plat::jsonDouble(agentCount1024P95Ms);
    j["agentCount4096P50Ms"] = plat::jsonDouble(agentCount4096P50Ms);
    j["agentCount4096P95Ms"] = plat::jsonDouble(agentCount4096P95Ms);
    j["bytesPerAgent"] = bytesPerAgent;
    j["workingSet4096KB"] = plat::jsonDouble(workingSet4096KB);
    j["fitsInL2Cache"] = fitsInL2Cache;
    j["icbCullingSupported"] = icbCullingSupported;
    j["icbVisibleAgents4096"] = icbVisibleAgents4096;
    j["icbCullAndEncodeP50Ms"] = plat::jsonDouble(icbCullAndEncodeP50Ms);
    j["persistentStateVerified"] = persistentStateVerified;
    return j;
}

// Values are taken as stored: nothing here recomputes the cache fit or the verified flag from the
// other members.
DSRGPUCrowdSimProof DSRGPUCrowdSimProof::fromJSON(const plat::json& object) {
    DSRGPUCrowdSimProof p;
    p.available = plat::readBool(object, "available");
    p.agentCount1024P50Ms = plat::readDouble(object, "agentCount1024P50Ms");
    p.agentCount1024P95Ms = plat::readDouble(object, "agentCount1024P95Ms");
    p.agentCount4096P50Ms = plat::readDouble(object, "agentCount4096P50Ms");
    p.agentCount4096P95Ms = plat::readDouble(object, "agentCount4096P95Ms");
    p.bytesPerAgent = plat::readInt64(object, "bytesPerAgent");
    p.workingSet4096KB = plat::readDouble(object, "workingSet4096KB");
    p.fitsInL2Cache = plat::readBool(object, "fitsInL2Cache");
    p.icbCullingSupported = plat::readBool(object, "icbCullingSupported");
    p.icbVisibleAgents4096 = plat::readInt64(object, "icbVisibleAgents4096");
    p.icbCullAndEncodeP50Ms = plat::readDouble(object, "icbCullAndEncodeP50Ms");
    p.persistentStateVerified = plat::readBool(object, "persistentStateVerified");
    return p;
}
