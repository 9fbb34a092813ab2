/*
 * Checks the game's enumerations and board records against the text and JSON they are stored as.
 * Values go through their raw value or coded form, are dumped to text, parsed again and compared
 * with the original. Reading a raw value reports an unknown one as an empty optional, while
 * reading a coded form throws plat::JsonError. Several tests pin exact texts, key order and
 * numbers, so a changed spelling or order fails here even if writing and reading still agree with
 * each other.
 */
#include "VellamoorCore/World/BoardLayout.hpp"
#include "VellamoorCore/World/CinemaCamera.hpp"
#include "VellamoorCore/World/GameVocabulary.hpp"
#include "VellamoorCore/World/Player.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace gamevocabularytests {
namespace {

// Covers enumerations whose raw value is text. The coded form has to be that same text, and it
// passes through real JSON text rather than being handed straight back to the reader.
template <typename E>
void expectTextRoundTrips() {
    for (E value : allCases<E>()) {
        const auto raw = rawValue(value);
        EXPECT_EQ(fromRawValue<E>(raw), value) << raw;
        const auto coded = plat::parseOrderedJson(plat::dumpChecked(toCodedForm(value)));
        // The type of coded depends on E, so the template keyword is needed for the compiler to
        // read the < as the start of a template argument.
        EXPECT_EQ(coded.template get<std::string>(), raw);
        EXPECT_EQ(fromCodedForm<E>(coded), value) << raw;
    }
}

TEST(GameVocabulary, EveryCaseRoundTripsThroughItsRawValueAndCodedForm) {
    expectTextRoundTrips<VellamWorldRealm>();
    expectTextRoundTrips<VellamRulesetMode>();
    expectTextRoundTrips<VellamCameraMode>();
    expectTextRoundTrips<VellamTacticalDieKind>();
    // Listed by hand, unlike the enumerations above, so a new shot is covered only once it is
    // added here.
    for (auto shot : {VellamCinemaShotKind::establishingJungleCrane, VellamCinemaShotKind::macroBoneDiceRackFocus,
                      VellamCinemaShotKind::emeraldProphecyPushIn, VellamCinemaShotKind::totemFootstepDolly,
                      VellamCinemaShotKind::dutchRollViperChase, VellamCinemaShotKind::bambooBridgeAscent,
                      VellamCinemaShotKind::liveSimulcam6DoF}) {
        EXPECT_EQ(fromCodedForm<VellamCinemaShotKind>(toCodedForm(shot)), shot);
    }
    // Tile elements have numbers as raw values and their own reading functions, so the text helper
    // does not fit them.
    for (auto element : allCases<VellamTileElement>()) {
        EXPECT_EQ(tileElementFromCodedForm(toCodedForm(element)), element);
        EXPECT_EQ(tileElementFromRawValue(rawValue(element)), element);
    }
}

TEST(GameVocabulary, RawValuesAreExactAndCaseSensitive) {
    // The stored text differs from the enumerator's name: "Carved Bone" reads as ivoryClassic.
    // Renaming an enumerator leaves stored data readable, while changing its text does not.
    EXPECT_EQ(fromRawValue<VellamTacticalDieKind>("Carved Bone"), VellamTacticalDieKind::ivoryClassic);
    EXPECT_EQ(fromRawValue<VellamTacticalDieKind>("carved bone"), std::nullopt);
    // The trailing space counts: the text is not trimmed before it is matched.
    EXPECT_EQ(fromRawValue<VellamTacticalDieKind>("Carved Bone "), std::nullopt);
    EXPECT_EQ(fromRawValue<VellamRulesetMode>("Living Curse"), std::nullopt);
    EXPECT_EQ(rawValue(VellamCinemaShotKind::liveSimulcam6DoF), "Live 6-DoF Simulcam");
    EXPECT_EQ(rawValue(VellamCameraMode::summitCrown), "28mm Idol Close-Up");
    EXPECT_EQ(tileElementFromRawValue(5), VellamTileElement::starlightCrown);
    // 5 is the last element, so 6 is the first number past the end.
    EXPECT_EQ(tileElementFromRawValue(6), std::nullopt);
    EXPECT_EQ(tileElementFromRawValue(255), std::nullopt);
}

TEST(GameVocabulary, CodedFormsRejectUnknownValuesAndWrongTypes) {
    EXPECT_EQ(fromCodedForm<VellamRulesetMode>(plat::parseOrderedJson(R"("Living Jungle Curse")")),
              VellamRulesetMode::elementalVellam);
    // A shortened text, a wrong case, a number, null, and the right text wrapped in an array. The
    // inner quotes belong to the JSON, so the first two are valid strings with unknown values.
    const char* badTexts[] = {R"("Living Curse")", R"("living jungle curse")", R"(1)", R"(null)", R"(["Living Jungle Curse"])"};
    for (const char* text : badTexts) {
        EXPECT_THROW(fromCodedForm<VellamRulesetMode>(plat::parseOrderedJson(text)), plat::JsonError) << text;
    }
    // Two numbers past the end, a negative one, a fraction, a number written as a string, and one
    // in exponent form. A value is refused rather than rounded or cut to fit.
    const char* badElements[] = {"6", "255", "-1", "2.5", R"("2")", "1e3"};
    for (const char* text : badElements) {
        EXPECT_THROW(tileElementFromCodedForm(plat::parseOrderedJson(text)), plat::JsonError) << text;
    }
    EXPECT_THROW(controllerKindFromCodedForm(plat::parseOrderedJson(R"("Neural explorer")")), plat::JsonError);
    EXPECT_EQ(controllerKindFromCodedForm(plat::parseOrderedJson(R"("Pass & Play")")),
              VellamPlayerControllerKind::humanCouch);
}

TEST(GameVocabulary, CaseListsAndCyclesFollowDeclarationOrder) {
    const auto realms = allCases<VellamWorldRealm>();
    ASSERT_EQ(realms.size(), 4u);
    EXPECT_EQ(realms[0], VellamWorldRealm::jadeCanopy);
    EXPECT_EQ(realms[3], VellamWorldRealm::astralStarlight);
    // The last case wraps round to the first, so repeated calls go through the whole list.
    EXPECT_EQ(nextCase(VellamWorldRealm::astralStarlight), VellamWorldRealm::jadeCanopy);
    EXPECT_EQ(nextCase(VellamCameraMode::actionDirector), VellamCameraMode::tabletopOrbit);
    EXPECT_EQ(nextCase(VellamCameraMode::summitCrown), VellamCameraMode::actionDirector);
}

TEST(GameVocabulary, PropertyTables) {
    EXPECT_EQ(musicState(VellamWorldRealm::maharajaGold), KivMusicIntensityStateV950::coastalSerene);
    EXPECT_EQ(musicState(VellamWorldRealm::astralStarlight), KivMusicIntensityStateV950::coastalSerene);
    EXPECT_EQ(musicState(VellamWorldRealm::obsidianCaldera), KivMusicIntensityStateV950::tensionPulse);
    EXPECT_EQ(subtitle(VellamWorldRealm::jadeCanopy), "Sunbeam Rainforest & Moss Stone");

    // The faces need not run from 1 to 6 in order: the first entry here is 2 and the last is 5.
    EXPECT_EQ(faces(VellamTacticalDieKind::precisionObsidian)[0], 2);
    EXPECT_EQ(faces(VellamTacticalDieKind::precisionObsidian)[5], 5);
    EXPECT_EQ(faces(VellamTacticalDieKind::emberHighRoller)[2], 5);
    EXPECT_EQ(faces(VellamTacticalDieKind::twinRoyalSurge), faces(VellamTacticalDieKind::ivoryClassic));
    const int64_t costs[] = {0, 2, 2, 3};
    for (auto kind : allCases<VellamTacticalDieKind>()) {
        // The enumerator's number is the index, so costs has to follow declaration order, and a
        // new kind needs an entry of its own.
        EXPECT_EQ(sparkCost(kind), costs[static_cast<size_t>(kind)]);
    }
    EXPECT_EQ(tintRGB(VellamTacticalDieKind::emberHighRoller), plat::float3(0.94f, 0.48f, 0.22f));
    EXPECT_EQ(displayName(VellamTileElement::galeUpdraft), "Stampede Surge");
    EXPECT_EQ(runeTintRGB(VellamTileElement::frostCrystal), plat::float3(0.38f, 0.88f, 0.98f));
}

TEST(CodedRecords, LinksRoundTripInDeclaredKeyOrder) {
    const VellamLadderLink ladder{2, 38, "Banyan Vine Bridge", {0.86f, 0.72f, 0.42f}};
    const std::string text = plat::dumpChecked(toCodedForm(ladder));
    // Pins key order and number format together. The tint is written as the short 0.86, not as
    // 0.8600000143051147, which is what the float 0.86f becomes when widened to double.
    EXPECT_EQ(text, R"({"startTile":2,"endTile":38,"title":"Banyan Vine Bridge","tintRGB":[0.86,0.72,0.42]})");
    EXPECT_EQ(ladderLinkFromCodedForm(plat::parseOrderedJson(text)), ladder);

    const VellamSerpentLink serpent{16, 6, "Emerald Tree Viper", {0.22f, 0.72f, 0.34f}, 2,
                                    {{1.5f, 2.0f, -3.25f}, {0.1f, 0.2f, 0.3f}}};
    const auto coded = plat::parseOrderedJson(plat::dumpChecked(toCodedForm(serpent)));
    std::vector<std::string> keys;
    // Collects the keys in the order the parsed object holds them. Sorted keys would put
    // frozenTurnsRemaining first and fail the comparison.
    for (const auto& [key, value] : coded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"headTile", "tailTile", "speciesName", "scaleTintRGB",
                                              "frozenTurnsRemaining", "spinePoints"}));
    EXPECT_EQ(serpentLinkFromCodedForm(coded), serpent);
}

TEST(CodedRecords, LinksRejectMissingKeysAndWrongTypes) {
    // In order: a missing key, a tile given as text, a tint with two parts, a tint with text in
    // it, a fractional tile, a number too large for a float, and an array in place of the object.
    const char* bad[] = {
        R"({"endTile":38,"title":"T","tintRGB":[1,1,1]})",
        R"({"startTile":"2","endTile":38,"title":"T","tintRGB":[1,1,1]})",
        R"({"startTile":2,"endTile":38,"title":"T","tintRGB":[1,1]})",
        R"({"startTile":2,"endTile":38,"title":"T","tintRGB":[1,"a",1]})",
        R"({"startTile":2.5,"endTile":38,"title":"T","tintRGB":[1,1,1]})",
        R"({"startTile":2,"endTile":38,"title":"T","tintRGB":[1,1e300,1]})",
        R"([2,38])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(ladderLinkFromCodedForm(plat::parseOrderedJson(text)), plat::JsonError) << text;
    }
    // The fault is inside the nested list, a spine point with two coordinates, so the reader has
    // to check the points as well as the outer keys.
    EXPECT_THROW(serpentLinkFromCodedForm(plat::parseOrderedJson(
                     R"({"headTile":16,"tailTile":6,"speciesName":"S","scaleTintRGB":[1,1,1],"frozenTurnsRemaining":0,"spinePoints":[[1,2]]})")),
                 plat::JsonError);
    // An otherwise complete serpent without frozenTurnsRemaining: the missing count is an error
    // and is not taken as 0.
    EXPECT_THROW(serpentLinkFromCodedForm(plat::parseOrderedJson(
                     R"({"headTile":16,"tailTile":6,"speciesName":"S","scaleTintRGB":[1,1,1],"spinePoints":[]})")),
                 plat::JsonError);
}

TEST(CodedRecords, VCamStateWritesTheLensOnlyWhenPresent) {
    VellamLiveVCamState state;
    // 0.25 is exact in binary, so the expected text does not depend on rounding.
    state.devicePitchRad = 0.25f;
    state.anamorphicScopeEnabled = true;
    const std::string plain = plat::dumpChecked(toCodedForm(state));
    // The lens is unset, so its key is left out entirely instead of being written as null; reading
    // the text back gives an unset lens again.
    EXPECT_EQ(plain, R"({"isSimulcamActive":false,"devicePitchRad":0.25,"deviceRollRad":0.0,"deviceYawRad":0.0,)"
                     R"("headParallaxX":0.0,"headParallaxY":0.0,"anamorphicScopeEnabled":true})");
    EXPECT_EQ(liveVCamStateFromCodedForm(plat::parseOrderedJson(plain)), state);

    state.manualLensOverrideMm = 85.0f;
    EXPECT_EQ(liveVCamStateFromCodedForm(plat::parseOrderedJson(plat::dumpChecked(toCodedForm(state)))), state);

    // This and the copies below start from text that was just read successfully, so a throw comes
    // from the one change made to each.
    auto missing = plat::parseOrderedJson(plain);
    missing.erase("deviceYawRad");
    EXPECT_THROW(liveVCamStateFromCodedForm(missing), plat::JsonError);
    auto mistyped = plat::parseOrderedJson(plain);
    // A 1 does not stand in for true: the flag has to be a JSON boolean.
    mistyped["isSimulcamActive"] = 1;
    EXPECT_THROW(liveVCamStateFromCodedForm(mistyped), plat::JsonError);
    auto badLens = plat::parseOrderedJson(plain);
    // The lens may be absent, but when its key is present the value has to be a number.
    badLens["manualLensOverrideMm"] = "85";
    EXPECT_THROW(liveVCamStateFromCodedForm(badLens), plat::JsonError);
    auto hugeTilt = plat::parseOrderedJson(plain);
    // 1e300 is a valid JSON number and fits a double but not a float, so it is refused rather than
    // becoming infinity.
    hugeTilt["devicePitchRad"] = 1e300;
    EXPECT_THROW(liveVCamStateFromCodedForm(hugeTilt), plat::JsonError);
}

TEST(CodedRecords, SerpentBytes) {
    const VellamSerpentLink serpent{16, 6, "Emerald Tree Viper", {0.22f, 0.72f, 0.34f}, 2,
                                    {{1.5f, 2.0f, -3.25f}, {0.1f, 0.2f, 0.3f}}};
    // The exact text, nested points included: whole floats keep a decimal part, as in 2.0, while
    // tile numbers and the turn count are written without one.
    EXPECT_EQ(plat::dumpChecked(toCodedForm(serpent)), R"({"headTile":16,"tailTile":6,"speciesName":"Emerald Tree Viper","scaleTintRGB":[0.22,0.72,0.34],)"
              R"("frozenTurnsRemaining":2,"spinePoints":[[1.5,2.0,-3.25],[0.1,0.2,0.3]]})");
}

TEST(CodedRecords, PassTheStrictRecordChecks) {
    plat::expectStrictRecord(VellamLadderLink{2, 38, "Banyan Vine Bridge", {0.86f, 0.72f, 0.42f}});
    plat::expectStrictRecord(VellamSerpentLink{16, 6, "Emerald Tree Viper", {0.22f, 0.72f, 0.34f}, 2,
                                               {{1.5f, 2.0f, -3.25f}, {0.1f, 0.2f, 0.3f}}});
    VellamLiveVCamState state;
    state.isSimulcamActive = true;
    state.devicePitchRad = 0.25f;
    state.headParallaxY = -0.5f;
    // Sets the optional lens, so the checks see a record in which its key is written.
    state.manualLensOverrideMm = 85.0f;
    plat::expectStrictRecord(state);
}

}  // namespace
}  // namespace gamevocabularytests
