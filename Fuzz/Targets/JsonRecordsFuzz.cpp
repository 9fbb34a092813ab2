// Every record read from JSON: the text goes through the JSON helper's parsers and then to each
// record's reader. A reader either gives a record or throws plat::JsonError, and a record it gives
// is written by its writer to a text that reads back to the same record.

#include "FuzzTarget.hpp"

#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivStaticChunkBatcherV1300.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivThermalBudgetControllerV1300.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilTelemetry/DrumveilSessionDistiller.hpp"
#include "Platform/Core/Json.hpp"
#include "VellamoorCore/StoreMedia/VellamStoreMediaRecords.hpp"
#include "VellamoorCore/World/BoardLayout.hpp"
#include "VellamoorCore/World/CinemaCamera.hpp"
#include "VellamoorCore/World/GameVocabulary.hpp"
#include "VellamoorCore/World/Player.hpp"
#include "VellamoorCore/World/VellamASCMetadata.hpp"
#include "VellamoorCore/World/VellamLanguage.hpp"

#include <limits>
#include <optional>
#include <string>

namespace {

// The caller names J because the text alone does not say which kind of JSON value is wanted. A
// round trip must read its text back into the same kind it started from, or the second read would
// go through a different reader overload than the first.
template <typename J>
J parse(std::string_view text) {
    if constexpr (std::is_same_v<J, plat::ordered_json>) {
        return plat::parseOrderedJson(text);
    } else {
        return plat::parseJson(text);
    }
}

// Reads `coded` with `read`; a record read must survive `write`, the text and `read` again.
template <typename J, typename Read, typename Write>
void roundTrip(const char* what, const J& coded, Read read, Write write) {
    using Record = std::decay_t<decltype(read(coded))>;
    // Held in an optional because the record is made inside the try block and used after it; this
    // also spares record types from needing a default constructor.
    std::optional<Record> record;
    try {
        record.emplace(read(coded));
    } catch (const plat::JsonError&) {
        // A refusal is a normal outcome for most inputs, so it ends this record's check quietly.
        // Only JsonError is caught: any other exception leaves the target and ends the run as a
        // crash.
        return;
    }
    // The label goes out first because the same three messages serve every record, and the reason
    // alone would not tell which one failed.
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "%s: ", what);
        vellamfuzz::fail(why);
    };
    // Writing and reading back sit in separate try blocks so that a JsonError from each gets its
    // own message. The first block covers both the writer and the dump to text.
    std::string text;
    try {
        text = plat::dumpChecked(write(*record));
    } catch (const plat::JsonError&) {
        fail("the writer refuses a record its reader gave");
    }
    try {
        // Records are compared, not texts, so input with other spacing or number spelling than the
        // writer's is fine as long as both reads give equal records. Parsing happens inside this
        // try too, so text the parser rejects also counts as a refusal.
        if (!(read(parse<J>(text)) == *record)) fail("record does not survive its writer");
    } catch (const plat::JsonError&) {
        fail("the reader refuses what its writer wrote");
    }
}

// E has to be spelled out by the caller: it appears only in the result of the read, so it cannot
// be deduced from the JSON argument.
template <typename E, typename J>
void enumeration(const char* what, const J& coded) {
    roundTrip(what, coded, [](const J& j) { return fromCodedForm<E>(j); }, [](E e) { return toCodedForm(e); });
}

// Offers the same value to one reader after another, whatever its shape. A reader that refuses it
// only ends its own round trip and the next still runs, so one input can exercise several records.
// To cover a new record that reads ordered JSON, add a line here and a matching seed below.
void readOrdered(const plat::ordered_json& o) {
    roundTrip("ladder link", o, ladderLinkFromCodedForm, [](const VellamLadderLink& v) { return toCodedForm(v); });
    roundTrip("serpent link", o, serpentLinkFromCodedForm, [](const VellamSerpentLink& v) { return toCodedForm(v); });
    // The vector has no record reader of its own here, so the codec object is called directly. Its
    // writer is told the JSON type explicitly because a float3 argument does not reveal it.
    roundTrip(
        "vector", o, [](const plat::ordered_json& j) { return plat::jsonkind::FloatVector<3>{}.read(j, "vector"); },
        [](const plat::float3& v) { return plat::jsonkind::FloatVector<3>{}.write<plat::ordered_json>(v); });
    roundTrip("virtual camera", o, liveVCamStateFromCodedForm, [](const VellamLiveVCamState& v) { return toCodedForm(v); });
    roundTrip("controller kind", o, controllerKindFromCodedForm, [](VellamPlayerControllerKind v) { return toCodedForm(v); });
    roundTrip("language", o, vellamLanguageFromCodedForm, [](VellamLanguage v) { return toCodedForm(v); });
    // The lambda pins the argument to ordered JSON, because readSorted calls the same reader name
    // with the other JSON type. The store listing and the latency stats are wrapped for the same
    // reason.
    roundTrip("tile element", o, [](const plat::ordered_json& j) { return tileElementFromCodedForm(j); },
              [](VellamTileElement v) { return toCodedForm(v); });
    roundTrip("store listing", o, [](const plat::ordered_json& j) { return vellamLocalizedASCMetadataFromJSON(j); },
              [](const VellamLocalizedASCMetadata& v) { return toJSON(v); });
    enumeration<VellamWorldRealm>("realm", o);
    enumeration<VellamRulesetMode>("ruleset", o);
    enumeration<VellamCameraMode>("camera mode", o);
    enumeration<VellamCinemaShotKind>("shot kind", o);
    enumeration<VellamTacticalDieKind>("die kind", o);
    roundTrip("shot score", o, KivDocumentaryShotScoreV950::fromJSON,
              [](const KivDocumentaryShotScoreV950& v) { return v.toJSON(); });
    roundTrip("daily raid", o, KivDailySeededManhattanRaidV1250::fromJSON,
              [](const KivDailySeededManhattanRaidV1250& v) { return v.toJSON(); });
    roundTrip("latency stats (ordered)", o, [](const plat::ordered_json& j) { return DSRLatencyStatsMs::fromJSON(j); },
              [](const DSRLatencyStatsMs& v) { return v.toJSON(); });
    roundTrip("session signal", o, CompressedSessionSignal::fromJSON,
              [](const CompressedSessionSignal& v) { return v.toJSON(); });
    roundTrip("facecam receipt", o, KivCreatorFacecamSelfTestReceiptV1045::fromJSON,
              [](const KivCreatorFacecamSelfTestReceiptV1045& v) { return v.toJSON(); });
    roundTrip("clip receipt", o, KivViralClipReceiptV1030::fromJSON,
              [](const KivViralClipReceiptV1030& v) { return v.toJSON(); });
    roundTrip("layout text box", o, visionTextBoxFromJSON, [](const KivVisionTextBoxV1075& v) { return toJSON(v); });
    roundTrip("layout report", o, visionCriticReportFromJSON, [](const KivVisionCriticReportV1075& v) { return toJSON(v); });
    roundTrip("remote avatar", o, KivRemoteCoopAvatarV1170::fromJSON,
              [](const KivRemoteCoopAvatarV1170& v) { return v.toJSON(); });
    roundTrip("voice loopback audit", o, KivLiveVoiceLoopbackAuditV1170::fromJSON,
              [](const KivLiveVoiceLoopbackAuditV1170& v) { return v.toJSON(); });
    roundTrip("thermal tier", o, thermalTierFromJSON, [](KivThermalTierV1300 v) { return toJSON(v); });
    roundTrip("render profile", o, KivThermalRenderProfileV1300::fromJSON,
              [](const KivThermalRenderProfileV1300& v) { return v.toJSON(); });
    roundTrip("draw-call receipt", o, KivDrawCallAuditReceiptV1300::fromJSON,
              [](const KivDrawCallAuditReceiptV1300& v) { return v.toJSON(); });
    roundTrip("store screenshot", o, VellamPromoScreenshotSpec::fromJSON,
              [](const VellamPromoScreenshotSpec& v) { return v.toJSON(); });
    roundTrip("trailer receipt", o, VellamTrailerReceipt::fromJSON, [](const VellamTrailerReceipt& v) { return v.toJSON(); });
    roundTrip("store pack receipt", o, VellamASCSubmissionMediaReceipt::fromJSON,
              [](const VellamASCSubmissionMediaReceipt& v) { return v.toJSON(); });
}

// The counterpart of readOrdered for the other JSON type, run after it on the same text. Tile
// elements, store listings and latency stats appear in both, so their readers and writers are
// checked against each type.
void readSorted(const plat::json& j) {
    roundTrip("tile element (sorted)", j, [](const plat::json& v) { return tileElementFromCodedForm(v); },
              [](VellamTileElement v) { return toCodedForm(v); });
    roundTrip("store listing (sorted)", j, [](const plat::json& v) { return vellamLocalizedASCMetadataFromJSON(v); },
              [](const VellamLocalizedASCMetadata& v) { return toJSON(v); });
    roundTrip("cinema lens", j, cinemaLensFromJSON, cinemaLensToJSON);
    roundTrip("pack receipt", j, KivDVPakStreamReceiptV1085::fromJson,
              [](const KivDVPakStreamReceiptV1085& v) { return v.toJson(); });
    roundTrip("latency stats", j, [](const plat::json& v) { return DSRLatencyStatsMs::fromJSON(v); },
              [](const DSRLatencyStatsMs& v) { return v.toJSON(); });
    roundTrip("OCR report", j, deepVisionOCRReportFromJSON, [](const KivDeepVisionOCRReportV1310& v) { return toJSON(v); });
    roundTrip("frame report", j, photorealismFrameReportFromJSON,
              [](const KivPhotorealismFrameReportV1310& v) { return toJSON(v); });
    roundTrip("gore event", j, anatomicalEventRecordFromJSON, [](const KivAnatomicalEventRecordV1310& v) { return toJSON(v); });
    // The record here is a whole list, so the writer is built on the spot from the single-event
    // writer and keeps the events in order. Starting from an explicit array matters for an empty
    // list: it is written as [], where a default JSON value would be written as null.
    roundTrip("gore events", j, anatomicalEventsFromJSON, [](const std::vector<KivAnatomicalEventRecordV1310>& events) {
        plat::json array = plat::json::array();
        for (const auto& e : events) array.push_back(toJSON(e));
        return array;
    });
    roundTrip("anatomical report", j, anatomicalAuditReportFromJSON,
              [](const KivAnatomicalAuditReportV1310& v) { return toJSON(v); });
    roundTrip("live-device scorecard", j, liveDeviceScorecardFromJSON,
              [](const KivLiveDeviceRealismScorecardV1340& v) { return toJSON(v); });
    roundTrip("multi-checkpoint report", j, multiCheckpointReportFromJSON,
              [](const KivMultiCheckpointRealismReportV1470& v) { return toJSON(v); });
    roundTrip("temporal report", j, temporalReportFromJSON, [](const KivTemporalRealismReportV1310& v) { return toJSON(v); });
    roundTrip("realism suite report", j, universalSuiteReportFromJSON,
              [](const KivUniversalRealismSuiteReportV1310& v) { return toJSON(v); });
}

}  // namespace

// Parses the input into both JSON types before any record reader runs, then hands each value to
// its own group of readers. The result is 0 whether the text was refused or fully checked;
// failures are reported through vellamfuzz::fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = vellamfuzz::textOf({data, size});
    // Text that is not JSON gets the parser's own error and goes no further.
    std::optional<plat::ordered_json> ordered;
    std::optional<plat::json> sorted;
    // One try covers both parsers, so a refusal by either ends the input. Past this block both
    // optionals are filled, which is what makes the two dereferences below valid.
    try {
        ordered = plat::parseOrderedJson(text);
        sorted = plat::parseJson(text);
    } catch (const plat::JsonError&) {
        return 0;
    }
    readOrdered(*ordered);
    readSorted(*sorted);
    return 0;
}

// Each seed is one record put out by its own writer, so mutation starts from text close to what a
// reader accepts instead of having to discover the field names. Ordinary values are mixed with
// extreme ones.
std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    std::vector<Input> out;
    // Generic because the writers return either JSON type. Nothing here catches a JsonError, so a
    // seed must hold only values that can be written, which rules out NaN and infinity.
    auto add = [&](const auto& json) { out.push_back(bytesOf(plat::dumpChecked(json))); };
    // Floats at the ends of their range, as the writers write them.
    constexpr float kMax = std::numeric_limits<float>::max();
    // The smallest positive float, about 1.4e-45. A writer that rounds too coarsely would turn it
    // into zero or a different value, and the record would no longer compare equal.
    constexpr float kTiny = std::numeric_limits<float>::denorm_min();
    add(toCodedForm(VellamLadderLink{4, 25, "Vine Ladder", {0.2f, 0.8f, 0.3f}}));
    // The integer ends catch a detour through floating point: INT64_MAX is 2^63 - 1, which a
    // double rounds up to 2^63.
    add(toCodedForm(VellamLadderLink{INT64_MIN, INT64_MAX, "", {kMax, -kMax, kTiny}}));
    add(toCodedForm(VellamSerpentLink{98, 78, "Emerald Viper", {0.1f, 0.6f, 0.2f}, 2, {{0, 1, 2}, {1.5f, 0, -2}}}));
    VellamLiveVCamState camera;
    camera.isSimulcamActive = true;
    camera.devicePitchRad = -0.25f;
    camera.manualLensOverrideMm = 35.0f;
    add(toCodedForm(camera));
    add(toCodedForm(VellamLiveVCamState{}));
    // The camera object is reused, so the active flag and the pitch of -0.25 set above stay in
    // this third seed. Only the yaw and the lens override move to the ends of the float range.
    camera.deviceYawRad = -kMax;
    camera.manualLensOverrideMm = kTiny;
    add(toCodedForm(camera));
    add(toCodedForm(VellamPlayerControllerKind::amxRivalAI));
    add(toCodedForm(VellamLanguage::hindi));
    add(toCodedForm(VellamTileElement::frostCrystal));
    add(toCodedForm(VellamCinemaShotKind::dutchRollViperChase));
    add(toCodedForm(VellamTacticalDieKind::emberHighRoller));
    add(toJSON(VellamASCMetadataCatalog::allFourLanguages().at(2)));
    add(cinemaLensToJSON(KivCinemaLensMMV950::portrait85mm));
    add(KivDocumentaryShotScoreV950{0.75f, 0.5f, 2.0f, 1200, 48, "Rare sighting"}.toJSON());
    // Besides the extreme numbers, the text holds a non-ASCII letter and a newline, which JSON
    // allows in a string only as an escape.
    add(KivDocumentaryShotScoreV950{kMax, kTiny, -kMax, -1, INT64_MAX, "\u00e9\n"}.toJSON());
    add(KivDailySeededManhattanRaidV1250::forDateText("2024-06-11").toJSON());
    const double samples[] = {1.5, 2.25, 0.75, 9.0};
    add(DSRLatencyStatsMs::from(samples).toJSON());
    add(CompressedSessionSignal{"Vellamoor", "1.3", "linux", "board", "roll", "none", "30s"}.toJSON());
    add(KivDVPakBinaryArchiveStreamerV1085::makeStreamReceipt("/tmp/a.dvpak", 15, 480000, 91000, true, std::nullopt)
            .toJson());
    add(KivCreatorFacecamSelfTestReceiptV1045{"/tmp/proof.png", 0.62, 0.3, true, true, false}.toJSON());
    add(KivViralClipReceiptV1030{"/tmp/clip.mp4", 1080, 1920, 90, 3.0, 481234, "Vellamoor", "LADDER!"}.toJSON());
    // NaN appears here only as text inside strings, which is valid JSON, unlike a NaN number. This
    // seed leaves the last field empty and the next one fills it, so both forms are covered.
    add(toJSON(KivDeepVisionOCRReportV1310{"hud.png", 2, 0, 1, 0, 3.25, 0.04, {"NAN in 'NaN fps'"}, {"Lens", "NaN fps"}, false, {}}));
    add(toJSON(KivDeepVisionOCRReportV1310{"f", 0, 0, 0, 0, 21, 0, {}, {}, false, std::string("no English data")}));
    add(toJSON(KivPhotorealismFrameReportV1310{"f", 2266, 1488, 0.4, 0.5, 0.01, 0.0, 0.0, 0.05, 0.3, {}, true}));
    add(toJSON(KivAnatomicalEventRecordV1310{42, "severedHead", 1.62f, 5.4f, 0.24f}));
    // An array, to reach the event-list reader, while the single object above is for the
    // single-event reader. Its entries also carry a negative and a maximal integer, an empty name
    // and floats at their limits.
    add(plat::json::array({toJSON(KivAnatomicalEventRecordV1310{-1, "cranialShard", -kMax, kTiny, 0.11f}),
                           toJSON(KivAnatomicalEventRecordV1310{INT64_MAX, "", 0, 25, kMax})}));
    add(toJSON(KivAnatomicalAuditReportV1310{3, 1, 3, 0, {"ANATOMICAL_DUPLICATION_HEADS_3_FOR_1_ACTOR_42"}, false}));
    add(toJSON(KivVisionTextBoxV1075{"Tok/s 120", 0.1, 0.2, 0.3, 0.04}));
    add(toJSON(KivVisionCriticReportV1075{"trap", 1, 0, 0, {"TTFT in 'TTFT'"}, false, {"TTFT"}, {}}));
    add(KivRemoteCoopAvatarV1170::fromPacket(
            KivCoopPlayerStatePacketV1170(42, {-17.5f, 5.5f, -71.2f}, 1.42f, 0.64f, true, true, 1, "KORIN-M6"), "Mac")
            .toJSON());
    // The seed is whatever the self-test returns when the seeds are built, so its values are not
    // fixed in this list.
    add(KivLive3DProximityVoiceEngineV1170::runSelfTestLoopbackVerification().toJSON());
    add(toJSON(KivThermalTierV1300::hotConservation));
    add(KivThermalBudgetControllerV1300::evaluateProfile(3, true, 40).toJSON());
    add(KivDrawCallAuditReceiptV1300{5, 3, 1.7, 60}.toJSON());
    // Kept in a variable because it is used twice: as a seed of its own and nested inside the pack
    // receipt at the end.
    const VellamTrailerReceipt trailer{"Vellamoor_AppPreview_1080p60.mp4", 1920, 1080, 15.0, 60.0, true, 9123456, 897, 3, 0};
    add(trailer.toJSON());
    // A failed screenshot with zero sizes and an error text. It too is used alone and again in the
    // pack receipt, next to a successful one whose error field is left empty.
    VellamPromoScreenshotSpec failedShot{"a.png", "Mac Retina 16:10", 0, 0, true, 0, false, std::string("no frame")};
    add(failedShot.toJSON());
    // Nests two screenshots and a trailer in one receipt, so mutations can also break an inner
    // record while the outer one stays intact.
    add(VellamASCSubmissionMediaReceipt{"/tmp/pack", 4,
                                        {VellamPromoScreenshotSpec{"b.png", "iPhone 6.7-inch", 2796, 1290, false, 300001, true, {}},
                                         failedShot},
                                        trailer, false}
            .toJSON());
    return out;
}
