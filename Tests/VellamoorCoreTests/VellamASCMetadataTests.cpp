/*
 * Holds the store listing texts of four languages and the JSON form of a single record to fixed
 * expectations. The first test walks the catalogue beside a table of rows, measuring texts in code
 * points for the limits and in bytes to notice changed characters. The others send records through
 * toJSON and back, and check key order, exact output and the errors for incomplete or mistyped
 * input. Rows and catalogue entries are matched by index, and index 0 is taken as the English
 * record, so reordering the catalogue breaks several checks at once.
 */
#include "VellamoorCore/World/VellamASCMetadata.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cstdint>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace vellamascmetadatatests {
namespace {

// Unicode code points in UTF-8 text.
std::size_t codePoints(const std::string& text) {
    std::size_t count = 0;
    // UTF-8 continuation bytes look like 10xxxxxx, so the mask leaves 0x80 for them and the
    // comparison adds 0. For "é", bytes C3 A9, only C3 is counted and the result is 1.
    for (unsigned char c : text) count += (c & 0xC0u) != 0x80u;
    return count;
}

TEST(VellamASCMetadataCatalog, FourRecordsInOrderWithinTheStoreLimits) {
    const auto catalog = VellamASCMetadataCatalog::allFourLanguages();
    // The loop below reads entries 0 to 3, so a wrong size has to end the test here.
    ASSERT_EQ(catalog.size(), 4u);
    EXPECT_EQ(catalog, VellamASCMetadataCatalog::allFourLanguages());

    // Long texts are held by their opening and two lengths, so an edit that changes either length
    // fails without the full text being repeated here. The Hindi promotional text needs 271 bytes
    // for 107 points because a Devanagari character takes three bytes.
    struct Row {
        const char* locale;
        const char* appName;
        const char* promoOpening;
        std::size_t promoPoints, promoBytes;
        const char* descriptionOpening;
        std::size_t descriptionPoints, descriptionBytes;
    };
    const Row rows[] = {
        {"en-US", "Vellamoor: Snakes & Ladders", "Play classic 2-Player Turn-by-Turn Snakes & Ladders", 136, 138,
         "Experience Snakes & Ladders reborn as a breathtaking 3D living board game", 628, 640},
        {"es-MX", "Serpientes y Escaleras 3D Real", "¡Juega Serpientes y Escaleras clásico para 2 jugadores", 127, 131,
         "El clásico juego familiar de Serpientes y Escaleras", 380, 388},
        {"hi", "Saanp Seedhi 3D: Snakes Game", "असली 3D साँप सीढ़ी", 107, 271, "पारंपरिक साँप सीढ़ी (मोक्ष पटम)", 190, 434},
        {"pt-BR", "Cobras e Escadas 3D Real", "Jogue Cobras e Escadas clássico para 2 jogadores", 129, 135,
         "O clássico jogo de tabuleiro Cobras e Escadas", 206, 210},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& record = catalog[i];
        const Row& row = rows[i];
        SCOPED_TRACE(row.locale);
        EXPECT_EQ(record.localeCode, row.locale);
        EXPECT_EQ(record.appName, row.appName);
        EXPECT_LE(codePoints(record.appName), 30u);
        EXPECT_LE(codePoints(record.subtitle), 30u);
        EXPECT_LE(codePoints(record.keywords), 100u);
        // A space after a comma would use up one of the 100 characters.
        EXPECT_EQ(record.keywords.find(", "), std::string::npos);
        EXPECT_TRUE(record.promotionalText.starts_with(row.promoOpening));
        EXPECT_EQ(codePoints(record.promotionalText), row.promoPoints);
        EXPECT_EQ(record.promotionalText.size(), row.promoBytes);
        EXPECT_TRUE(record.description.starts_with(row.descriptionOpening));
        EXPECT_EQ(codePoints(record.description), row.descriptionPoints);
        EXPECT_EQ(record.description.size(), row.descriptionBytes);
    }
    // This list fills the limit exactly, so one more character in it fails the check in the loop.
    EXPECT_EQ(codePoints(catalog[3].keywords), 100u);
    EXPECT_EQ(catalog[0].promotionalText.back(), '!');

    // The English description: a paragraph, an empty line, four "• HEADING:" lines.
    const std::string& english = catalog[0].description;
    const std::size_t gap = english.find("\n\n");
    ASSERT_NE(gap, std::string::npos);
    std::size_t bullets = 0;
    // The last line has no newline after it: find then gives npos, min turns that into the text's
    // size, and at ends up past the end, which stops the loop.
    for (std::size_t at = gap + 2; at < english.size();) {
        const std::size_t end = std::min(english.find('\n', at), english.size());
        const std::string line = english.substr(at, end - at);
        EXPECT_TRUE(line.starts_with("• ")) << line;
        // The bullet and its space take four bytes, so a colon at byte 11 gives a heading of 7
        // bytes. Without a colon the heading runs to the end of the line, and its lower-case
        // letters fail the next check.
        const std::string heading = line.substr(std::string("• ").size(), line.find(':') - std::string("• ").size());
        for (char c : heading) EXPECT_TRUE(c == ' ' || (c >= 'A' && c <= 'Z')) << line;
        bullets += 1;
        at = end + 1;
    }
    EXPECT_EQ(bullets, 4u);
}

TEST(VellamLocalizedASCMetadata, CodedFormRoundTripsAndRequiresEveryKey) {
    for (const auto& record : VellamASCMetadataCatalog::allFourLanguages()) {
        const plat::ordered_json json = toJSON(record);
        std::vector<std::string> keys;
        for (const auto& item : json.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"localeCode", "appName", "subtitle", "keywords", "promotionalText", "description"}));
        // The reader has to give back an equal record from the result of either parse function.
        EXPECT_EQ(vellamLocalizedASCMetadataFromJSON(plat::parseOrderedJson(json.dump())), record);
        EXPECT_EQ(vellamLocalizedASCMetadataFromJSON(plat::parseJson(json.dump())), record);
    }
    plat::ordered_json missing = toJSON(VellamASCMetadataCatalog::allFourLanguages()[0]);
    missing.erase("description");
    EXPECT_THROW(vellamLocalizedASCMetadataFromJSON(missing), plat::JsonError);
    plat::ordered_json wrongType = toJSON(VellamASCMetadataCatalog::allFourLanguages()[0]);
    // A number where text belongs is refused rather than turned into "7".
    wrongType["keywords"] = 7;
    EXPECT_THROW(vellamLocalizedASCMetadataFromJSON(wrongType), plat::JsonError);
}

TEST(VellamLocalizedASCMetadata, CodedFormBytes) {
    // The line break and the quotes in the description make the escaping visible: in the raw
    // literals below, \n and \" are the two-character escapes of the JSON text.
    const VellamLocalizedASCMetadata record{"hi", "A", "S", "k1,k2", "P", "line\n\"two\""};
    EXPECT_EQ(plat::dumpChecked(toJSON(record)), R"({"localeCode":"hi","appName":"A","subtitle":"S","keywords":"k1,k2","promotionalText":"P",)"
              R"("description":"line\n\"two\""})");
}

TEST(VellamLocalizedASCMetadata, PassesTheStrictRecordChecks) {
    for (const auto& record : VellamASCMetadataCatalog::allFourLanguages()) plat::expectStrictRecord(record);
}

}  // namespace
}  // namespace vellamascmetadatatests
