#pragma once
// VellamoorWorld — the whole state and simulation of one match of the board game.
// - Ownership: the game session owns the one world (std::unique_ptr) for its lifetime; the world owns
//   every array it holds and is their only writer. The renderer and the HUD read its fields directly.
// - Thread: main thread only. No locks, no atomics; readers on other threads must copy under the
//   session's own arrangement.
// - Determinism: every random draw that changes a match comes from the world's xorshift64* generator,
//   in a fixed order; dice are integrated in fixed 1/240 s sub-steps taken from the accumulated frame
//   time, so a throw's outcome depends only on the generator state, the flick and the die kind.
// - Failure: nothing here throws, logs or reports; out-of-range frame times are clamped (non-finite
//   or negative ones count as the smallest step), every index is checked before use.
// - The GPU device is optional: a world without one is complete and plays normally.

#include "VellamoorCore/World/BoardLayout.hpp"
#include "VellamoorCore/World/CelebrationParticle.hpp"
#include "VellamoorCore/World/CinemaCamera.hpp"
#include "VellamoorCore/World/DiceBody.hpp"
#include "VellamoorCore/World/GameVocabulary.hpp"
#include "VellamoorCore/World/Player.hpp"
#include "VellamoorCore/World/TurnPhase.hpp"
#include "VellamoorCore/World/VellamLanguage.hpp"

#include "Platform/Core/MathTypes.hpp"

#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat::gpu {
class Device;
}

class VellamoorWorld {
public:
    // ---- Type-level constants ----------------------------------------------------------------------
    static inline const plat::float3 diceTrayCenter{0.0f, 0.85f, 14.6f};
    static inline const plat::float3 diceTrayHalfExtents{3.45f, 0.2f, 2.15f};
    static inline const float diceTrayFloorY = 0.85f + 0.2f;
    static inline const plat::float3 prophecyDomePosition{-5.35f, 1.05f, 14.6f};
    static constexpr int64_t gridWidth = 32;
    static constexpr int64_t gridDepth = 64;

    // The state a zero seed is replaced with; xorshift64* never leaves a non-zero state.
    static constexpr uint64_t kZeroSeedReplacement = 0x9E3779B97F4A7C15ull;
    // The shortest and the longest frame step, and the fixed sub-step of the dice.
    static constexpr float kMinStepSeconds = 1.0f / 240.0f;
    static constexpr float kMaxStepSeconds = 0.05f;
    static constexpr float kDiceSubStepSeconds = 1.0f / 240.0f;
    // Flick components beyond this are clamped so the dice always come to rest in the tray.
    static constexpr float kMaxFlickComponent = 8.0f;
    static constexpr size_t kMaxCelebrationParticles = 160;

    // ---- Stored fields, in declared order ---------------------------------------------------------
    const uint64_t seed;
    uint64_t rngState;
    // What the win-odds playouts are seeded from: the creation seed, until a two-device match's reset
    // sets the shared seed, so that both devices show the same odds for the same position.
    uint64_t oddsSeed;
    VellamWorldRealm realm = VellamWorldRealm::jadeCanopy;
    VellamRulesetMode ruleset = VellamRulesetMode::elementalVellam;
    VellamCameraMode cameraMode = VellamCameraMode::actionDirector;
    KivCinemaLensMMV950 selectedLens = KivCinemaLensMMV950::cinema35mm;
    VellamTacticalDieKind selectedDieKind = VellamTacticalDieKind::ivoryClassic;
    VellamLiveVCamState vcam;
    std::map<int64_t, VellamTileElement> tileElementMap;
    std::vector<uint8_t> ecologyPixelsRGBA;
    std::vector<VellamLadderLink> ladders;
    std::vector<VellamSerpentLink> serpents;
    std::vector<VellamPlayer> players;
    int64_t activePlayerIndex = 0;
    VellamTurnPhase turnPhase = VellamTurnPhase::awaitingRoll();
    std::vector<VellamDieBody> diceBodies;
    int64_t lastRolledValue = 6;
    int64_t lastDiceBounceEventCount = 0;
    int64_t nextRollSnakeRiskPct = 0;
    int64_t nextRollLadderChancePct = 0;
    int64_t hopOriginTileThisTurn = 1;
    int64_t hopStepsCompletedThisTurn = 0;
    int64_t totalHopCompletedEvents = 0;
    int64_t sharedTileBumpCount = 0;
    int64_t leadChangesCount = 0;
    std::string leadSummaryText = "TIED AT STEP 1";
    std::string lastTurnSummary = "Pass & Play ready — Player 1 rolls first!";
    std::optional<int64_t> currentLeaderPlayerID;
    float hopStepTimer = 0.0f;
    plat::float3 hopFromPos{0.0f};
    plat::float3 hopToPos{0.0f};
    bool hopInProgress = false;
    float orbitYaw = 0.24f;
    float orbitPitch = 0.5f;
    float orbitDistance = 24.5f;
    VellamEvaluatedCinemaCamera activeCinemaCamera;
    std::string jungleProphecyRhyme = "Roll the carved bones upon the wood — the jungle wakes where silence stood.";
    float emeraldDomePulseIntensity = 1.0f;
    std::string activeBannerText = "PLAYER 1'S TURN · ROLL THE CARVED DIE (1–6)";
    KivJuicePhysicsKernelV1030 juiceKernel;
    int64_t totalHarmonyPrestige = 250;
    int64_t viralHighlightCount = 0;
    std::vector<VellamCelebrationParticle> celebrationParticles;
    std::vector<KivReplayInputFrameV1250> recordedReplayFrames;
    std::vector<int64_t> highlightTickBookmarks;
    float elapsedSeconds = 0.0f;
    plat::float3 latestRippleOrigin{0.0f};
    float latestRippleRadius = 0.0f;
    float latestRippleAlpha = 0.0f;
    // Built at creation with the world's device and unchanged seed; kept, never stepped.
    const std::unique_ptr<DSRLivingWorldEngine> livingWorldEngine;
    const KivDailySeededManhattanRaidV1250 dailyChallenge;

    // ---- Creation ------------------------------------------------------------------------------------
    // Builds a ready world with the default two-seat classic match. `device` may be null.
    explicit VellamoorWorld(uint64_t seed, std::shared_ptr<plat::gpu::Device> device = nullptr);
    VellamoorWorld(const VellamoorWorld&) = delete;
    VellamoorWorld& operator=(const VellamoorWorld&) = delete;

    const std::shared_ptr<plat::gpu::Device>& device() const { return device_; }

    // ---- Frame step, generator, recorders ----------------------------------------------------------
    void step(float dt);
    uint64_t nextRandomUInt64();
    void recordReplayAction(uint8_t actionMask);
    float nextRandomFloat01();
    void emitRipple(plat::float3 at, float radius);
    bool isTwoPlayerBoardGame() const;

    // ---- Board geometry (type-level, usable without a world) ---------------------------------------
    static std::pair<int64_t, int64_t> rowAndCol(int64_t tile);  // (row, col)
    static float tileBaseY(int64_t tile);
    static plat::float3 tileTopSurfacePosition(int64_t tile);
    static plat::float3 pawnStandingPosition(int64_t tile, int64_t playerSlot, int64_t totalOnTile);
    static float islandTerrainHeightAt(float x, float z);
    static plat::float3 catmullRom(plat::float3 p0, plat::float3 p1, plat::float3 p2, plat::float3 p3, float t);

    // ---- Board content -------------------------------------------------------------------------------
    void buildMonumentBoardLinks();
    void seedElementalTilesAndEcologyGrid();
    void refreshSixElementGroundTexture();

    // ---- Seats and match set-up ------------------------------------------------------------------------
    void configureTwoPlayerClassicBoardGame();
    void configureMatch(int64_t humanCount, int64_t rivalAICount, std::optional<VellamRulesetMode> rulesetOverride);
    void resetMatchRuntimeState(const std::string& banner, const std::string& summary);
    void refreshLeadSummaryAndSwaps();
    // Sets leadSummaryText: the lead card's line in English.
    void updateLeadDisplayOnly();
    // The lead card's line in `language`, speaking to the player at this screen when that player leads
    // (the one human of a match against computer players).
    std::string leadSummary(VellamLanguage language) const;

    // ---- Dice ----------------------------------------------------------------------------------------
    // Starts a throw of the requested kind (or the selected one) with an optional flick. Returns false,
    // changing nothing, outside `awaitingRoll`, without a valid active seat, or for a non-finite flick.
    bool throw3DDice(std::optional<plat::float2> customSwipeImpulse = std::nullopt,
                     std::optional<VellamTacticalDieKind> requestedDie = std::nullopt);
    // Adds dt to the dice clock and integrates every whole 1/240 s sub-step it holds.
    void stepRigidBodyDice(float dt);

    // ---- Turn machine and landing effects ----------------------------------------------------------
    void resolveSettledDiceAndRevealProphecy();
    void finishTurnAndAdvancePlayer();
    void evaluateLandingTileTriggers();
    void spawnCelebrationBurst(plat::float3 at, plat::float3 color, int64_t count);

    // ---- Turn phases (each called by the frame step for the current phase) ------------------------
    void stepPawnHopping(float dt, int64_t targetTile);
    void stepLadderClimb(float dt, int64_t ladderIndex, float progress01);
    void stepSerpentSlide(float dt, int64_t serpentIndex, float progress01);
    void syncIdlePawnPositions(float dt);

    // ---- Camera director ------------------------------------------------------------------------------
    // Chooses the shot from the camera mode (and, in the director mode, the turn phase), bends it by the
    // virtual-camera input and glides `activeCinemaCamera` towards it. Runs last in every frame step.
    // A dt that is negative or not finite counts as 0: the shot label updates, the pose holds.
    void evaluateOstrelCinemaCamera(float dt);
    // Sixty evaluations of 0.05 s: the camera settles on the current shot at once.
    void convergeCameraImmediately();
    // Stands a seat on a tile at a chosen point (on the tile's top by default), for staged pictures;
    // no turn rule runs. A seat the match does not have is left alone.
    void placeSeat(size_t seat, int64_t tile, plat::float3 position);
    void placeSeat(size_t seat, int64_t tile) { placeSeat(seat, tile, tileTopSurfacePosition(tile)); }

    // ---- Player commands ---------------------------------------------------------------------------
    // The die kind for the next throw; whether the seat can pay for it is the throw's decision. The
    // next-roll chances follow at once.
    void selectDie(VellamTacticalDieKind kind);
    // Changes the rules of the running match without resetting it; the odds follow at once.
    void setRuleset(VellamRulesetMode mode);

    // ---- Win odds and the explorers' die choice ----------------------------------------------------
    // Next-roll serpent and ladder chances of the active seat and every seat's win percentage (1…99) from
    // 320 playouts on a private generator seeded from `oddsSeed` and the position; `rngState` is never
    // touched, so the same position always gives the same figures. No seats: nothing changes. No valid
    // active seat: no odds — both next-roll chances become 0 and the win percentages keep their values,
    // as they also do while a seat stands off the board (0…100). Links with a tile off the board are left out of the playouts. Ends by refreshing the
    // standings line.
    void recomputeAllWinOddsAndNextRollTelemetry();
    // The die kind an explorer throws in the current position; ivoryClassic without a valid active seat.
    VellamTacticalDieKind chooseSmartDieForActiveRival() const;

    // ---- Determinism digests (FNV-1a over exact bits) ------------------------------------------------
    // Every simulated field: equal on two worlds that started from the same seed and stepped the same
    // frame times, so a replay can prove it reproduced a match. The camera pose and the win odds are
    // left out (they are refined separately), as are the daily challenge and the device, which depend on
    // the day and the machine.
    uint64_t stateHash() const;
    // What a match has decided: the generator, the seats, the board's changing tiles, the counters and
    // texts, the phase and the resting dice. Fields that depend on the frame times (poses mid-animation,
    // particles, camera, elapsed time) are left out, so two devices that played the same match with
    // their own frame rates agree on it.
    uint64_t matchOutcomeHash() const;

private:
    void stepCelebrationParticles(float dt);
    // One fixed dice sub-step; true when it found every die at rest and revealed the roll.
    bool stepDiceOnce(float dt);
    void appendHighlightBookmark();
    // Index of the active seat when it names one.
    VellamPlayer* activeSeat();
    const VellamPlayer* activeSeat() const;

    std::shared_ptr<plat::gpu::Device> device_;
    // Frame time not yet spent on dice sub-steps; cleared by every throw and match reset.
    double diceStepAccumulator_ = 0.0;
};
