/*
 * Fixes the wording and the language choice for English, Spanish, Hindi and Brazilian Portuguese.
 * Most tests are tables: a row holds the arguments and the exact text expected, and arrays of four
 * texts are read with the same index as kAllVellamLanguages, so its order is part of what is
 * checked. The last two tests cover startup, where locale variables become an ordered list of tags
 * and the first tag that matches a language decides. Numbers are printed as given in status lines
 * but limited to 1 to 100 when spelled out for speech.
 */
#include "VellamoorCore/World/VellamLanguage.hpp"

#include <gtest/gtest.h>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace vellamlanguagetests {
namespace {

using L = VellamLanguage;

TEST(VellamLanguage, IdentityBadgeNameAndVoiceLocalePerLanguage) {
    struct Row {
        L language;
        const char* raw;
        const char* badge;
        const char* name;
        const char* voice;
    };
    const Row rows[] = {
        {L::english, "en", "EN", "English (Snakes & Ladders)", "en-US"},
        {L::spanish, "es", "ES", "Español (Serpientes y Escaleras)", "es-MX"},
        {L::hindi, "hi", "HI", "हिन्दी (साँप सीढ़ी · Saanp Seedhi)", "hi-IN"},
        {L::portuguese, "pt-BR", "PT", "Português (Cobras e Escadas)", "pt-BR"},
    };
    // Both sides are indexed together below, so a language added without a row stops the test
    // here.
    ASSERT_EQ(kAllVellamLanguages.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(kAllVellamLanguages[i], row.language);
        EXPECT_EQ(rawValue(row.language), row.raw);
        // The id is the raw value itself, so changing a raw value changes the id and the coded
        // form with it.
        EXPECT_EQ(id(row.language), row.raw);
        EXPECT_EQ(shortBadge(row.language), row.badge);
        EXPECT_EQ(displayName(row.language), row.name);
        EXPECT_EQ(speechVoiceLocaleID(row.language), row.voice);
        EXPECT_EQ(vellamLanguageFromRawValue(row.raw), row.language);
        EXPECT_EQ(vellamLanguageFromCodedForm(toCodedForm(row.language)), row.language);
        // The coded form is a bare JSON string, for example "pt-BR" with its quotes, not an
        // object.
        EXPECT_EQ(toCodedForm(row.language).dump(), "\"" + std::string(row.raw) + "\"");
    }
    // Raw values must match exactly: "pt" lacks the region, "EN" has the wrong case and "es " has
    // a trailing space. This lookup is stricter than the matching of preferred languages further
    // down.
    for (const char* bad : {"pt", "EN", "en-US", "", "es "}) EXPECT_FALSE(vellamLanguageFromRawValue(bad).has_value()) << bad;
    // Reading the coded form throws where the raw lookup returns an empty optional, both for an
    // unknown string and for a value that is not a string.
    EXPECT_THROW(vellamLanguageFromCodedForm(plat::ordered_json("pt")), plat::JsonError);
    EXPECT_THROW(vellamLanguageFromCodedForm(plat::ordered_json(1)), plat::JsonError);
}

TEST(VellamLanguage, FixedTexts) {
    using Getter = std::string_view (*)(L);
    // A row pairs a text function with its four results, so a further fixed text needs only one
    // more row. The property name is there for the failure message, since a function pointer would
    // not tell which text was wrong.
    struct Row {
        const char* property;
        Getter get;
        std::array<const char*, 4> texts;
    };
    const Row rows[] = {
        {"gameDisplayTitle", gameDisplayTitle, {"VELLAMOOR", "SERPIENTES Y ESCALERAS", "साँप सीढ़ी · VELLAMOOR", "COBRAS E ESCADAS"}},
        {"twoPlayerClassicPill", twoPlayerClassicPill, {"2P Classic", "2J Clásico", "2P क्लासिक", "2J Clássico"}},
        {"livingCursePill", livingCursePill, {"Living Curse", "Selva Viva", "जंगल माया", "Selva Viva"}},
        {"vsAIPill", vsAIPill, {"vs AI", "vs IA", "बनाम AI", "vs IA"}},
        {"ladderShortWord", ladderShortWord, {"Ladder", "Escalera", "सीढ़ी", "Escada"}},
        {"snakeShortWord", snakeShortWord, {"Snake", "Serpiente", "साँप", "Cobra"}},
        {"victoryHeadline", victoryHeadline, {"STEP 100 CHAMPION!", "¡CAMPEÓN EN LA META 100!", "कदम 100 विजेता!", "CAMPEÃO DA CASA 100!"}},
        {"rematchButtonLabel", rematchButtonLabel, {"Rematch (Turn by Turn)", "Revancha por Turnos", "फिर से खेलें (बारी-बारी)", "Jogar Novamente"}},
        {"nextRealmButtonLabel", nextRealmButtonLabel, {"Next Jungle Realm", "Siguiente Templo", "अगला जंगल लोक", "Próximo Templo"}},
    };
    for (const Row& row : rows) {
        // The getter returns a string_view, so this compares characters and not pointers.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(row.get(kAllVellamLanguages[i]), row.texts[i]) << row.property << " " << i;
    }
}

TEST(VellamLanguage, StepStatusLines) {
    struct Row {
        L language;
        int64_t tile;
        bool isTurn;
        int64_t winPct;
        const char* text;
    };
    // Tile and percentage are printed unchanged: 120 and -3 are not limited to the board, and -1
    // gives "-1%". On a player's turn the percentage gives way to the turn text, so the 0 in the
    // third row appears nowhere.
    const Row rows[] = {
        {L::english, 42, false, 37, "Step 42/100 · 37%"},
        {L::english, 42, true, 37, "Step 42/100 · YOUR TURN"},
        {L::english, 120, true, 0, "Step 120/100 · YOUR TURN"},
        {L::english, -3, false, -1, "Step -3/100 · -1%"},
        {L::spanish, 7, true, 50, "Casilla 7/100 · TU TURNO"},
        {L::spanish, 7, false, 50, "Casilla 7/100 · 50%"},
        {L::hindi, 99, true, 1, "कदम 99/100 · आपकी बारी"},
        {L::hindi, 99, false, 1, "कदम 99/100 · 1%"},
        {L::portuguese, 1, true, 99, "Casa 1/100 · SUA VEZ"},
        {L::portuguese, 1, false, 99, "Casa 1/100 · 99%"},
    };
    // Leaving out the last argument means a player at this screen, as the rows with isTurn set
    // expect "YOUR TURN" and its translations.
    for (const Row& row : rows) EXPECT_EQ(stepStatus(row.language, row.tile, row.isTurn, row.winPct), row.text);
}

// A computer player's card on its turn says what the banner says (it prepares its roll), never "your
// turn", which is for the players at this screen; off its turn it shows its odds as any card does.
TEST(VellamLanguage, ComputerPlayersCardsSayTheyPrepareTheirRoll) {
    const std::array<const char*, 4> computerTurn = {"Step 42/100 · PREPARING TO ROLL", "Casilla 42/100 · PREPARA SU TIRADA",
                                                     "कदम 42/100 · पासा फेंकने की तैयारी", "Casa 42/100 · PREPARANDO A JOGADA"};
    const std::array<const char*, 4> playerTurn = {"Step 42/100 · YOUR TURN", "Casilla 42/100 · TU TURNO", "कदम 42/100 · आपकी बारी",
                                                   "Casa 42/100 · SUA VEZ"};
    const std::array<const char*, 4> notTurn = {"Step 42/100 · 37%", "Casilla 42/100 · 37%", "कदम 42/100 · 37%", "Casa 42/100 · 37%"};
    for (std::size_t i = 0; i < 4; ++i) {
        const L language = kAllVellamLanguages[i];
        // The last argument marks a computer player. It changes the text only together with
        // isTurn; two lines below, with isTurn false, the same flag leaves the percentage in
        // place.
        EXPECT_EQ(stepStatus(language, 42, true, 37, true), computerTurn[i]) << i;
        EXPECT_EQ(stepStatus(language, 42, true, 37, false), playerTurn[i]) << i;
        EXPECT_EQ(stepStatus(language, 42, false, 37, true), notTurn[i]) << i;
        // Cuts the player's line from the middle dot on, "· YOUR TURN" in English, and requires
        // that this piece does not occur in the computer's line. The step part before the dot is
        // the same in both and has to be left out of the search.
        EXPECT_EQ(std::string(computerTurn[i]).find(std::string(playerTurn[i]).substr(std::string(playerTurn[i]).find("·"))),
                  std::string::npos)
            << i;
    }
}

// The lead card in each language: a named leader in the third person, the player at this screen spoken
// to in the second ("YOU LEAD BY 7", never "YOU LEADS").
TEST(VellamLanguage, LeadLinesNameTheLeaderOrSpeakToThePlayer) {
    using Lead = VellamLead;
    // What number means depends on the lead: the margin for leads (7), the steps still missing for
    // needs (6), and the step reached for wins and tied (100 and 40). For ready it is 0 and does
    // not show in the text.
    struct Row {
        Lead lead;
        bool you;
        int64_t number;
        std::array<const char*, 4> texts;
    };
    const Row rows[] = {
        {Lead::leads, false, 7, {"RIVAL 3 LEADS BY 7", "RIVAL 3 VA 7 POR DELANTE", "RIVAL 3 7 कदम आगे", "RIVAL 3 LIDERA POR 7"}},
        {Lead::leads, true, 7, {"YOU LEAD BY 7", "VAS 7 POR DELANTE", "आप 7 कदम आगे हैं", "VOCÊ LIDERA POR 7"}},
        {Lead::needs, false, 6,
         {"RIVAL 3 NEEDS 6 TO WIN", "A RIVAL 3 LE FALTAN 6 PARA GANAR", "RIVAL 3 को जीत के लिए 6 चाहिए", "RIVAL 3 PRECISA DE 6 PARA VENCER"}},
        {Lead::needs, true, 6, {"YOU NEED 6 TO WIN", "TE FALTAN 6 PARA GANAR", "आपको जीत के लिए 6 चाहिए", "VOCÊ PRECISA DE 6 PARA VENCER"}},
        {Lead::wins, false, 100,
         {"RIVAL 3 WINS AT STEP 100!", "¡RIVAL 3 GANA EN LA CASILLA 100!", "RIVAL 3 कदम 100 पर जीता!", "RIVAL 3 VENCE NA CASA 100!"}},
        {Lead::wins, true, 100, {"YOU WIN AT STEP 100!", "¡GANAS EN LA CASILLA 100!", "आप कदम 100 पर जीते!", "VOCÊ VENCE NA CASA 100!"}},
        {Lead::tied, false, 40, {"TIED AT STEP 40", "EMPATE EN LA CASILLA 40", "कदम 40 पर बराबरी", "EMPATE NA CASA 40"}},
        {Lead::ready, false, 0, {"READY TO ROLL", "LISTOS PARA TIRAR", "पासा फेंकने को तैयार", "PRONTO PARA ROLAR"}},
    };
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < 4; ++i) {
            // An empty leader is what selects the second person. The tied and ready rows do pass
            // "RIVAL 3", yet their texts contain no name, so a leader is ignored in those two
            // cases.
            const auto leader = row.you ? std::nullopt : std::optional<std::string_view>("RIVAL 3");
            EXPECT_EQ(leadSummary(kAllVellamLanguages[i], row.lead, leader, row.number), row.texts[i]) << i;
        }
    }
}

TEST(VellamLanguage, RollButtonTitlesAndSubtitles) {
    struct Row {
        L language;
        int64_t player;
        bool canRoll;
        bool isTwoPlayer;
        const char* text;
    };
    // Three outcomes are told apart. With canRoll false the title says the player is moving,
    // whatever isTwoPlayer is. With both true it names the player whose turn it is. With canRoll
    // true and isTwoPlayer false it is a general call to throw, so the 3 in the third row does not
    // appear.
    const Row rows[] = {
        {L::english, 1, true, true, "PLAYER 1'S TURN · ROLL DIE"},
        {L::english, 1, false, false, "PLAYER 1 MOVING..."},
        {L::english, 3, true, false, "THROW CARVED DICE"},
        {L::spanish, 2, true, true, "TURNO JUGADOR 2 · TIRAR DADO"},
        {L::spanish, 2, false, true, "JUGADOR 2 AVANZANDO..."},
        {L::spanish, 2, true, false, "TIRAR DADOS TALLADOS"},
        {L::hindi, 2, true, true, "खिलाड़ी 2 की बारी · पासा फेंकें"},
        {L::hindi, 2, false, true, "खिलाड़ी 2 चल रहा है..."},
        {L::hindi, 2, true, false, "पासा फेंकें"},
        {L::portuguese, 2, true, true, "VEZ DO JOGADOR 2 · ROLAR DADO"},
        {L::portuguese, 2, false, true, "JOGADOR 2 MOVENDO..."},
        {L::portuguese, 2, false, false, "JOGADOR 2 MOVENDO..."},
        {L::portuguese, 2, true, false, "LANÇAR DADOS"},
    };
    for (const Row& row : rows) EXPECT_EQ(rollButtonTitle(row.language, row.player, row.canRoll, row.isTwoPlayer), row.text);

    // The first text of a pair belongs to the argument true, the second to false. The doubled
    // braces are needed: with a single pair, the first inner braces would be taken for the whole
    // array.
    const std::array<std::pair<const char*, const char*>, 4> subtitles = {{
        {"Honest 1–6 Die · Click, Flick or Space", "Click, Flick, Space or Say 'Roll'"},
        {"Dado Clásico 1–6 · Clic o Desliza", "Clic, Desliza o Espacio para Tirar"},
        {"क्लासिक 1–6 पासा · क्लिक या स्वाइप करें", "पासा फेंकने के लिए क्लिक या स्वाइप करें"},
        {"Dado Clássico 1–6 · Clique ou Deslize", "Clique, Deslize ou Espaço para Rolar"},
    }};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rollButtonSubtitle(kAllVellamLanguages[i], true), subtitles[i].first);
        EXPECT_EQ(rollButtonSubtitle(kAllVellamLanguages[i], false), subtitles[i].second);
    }
}

TEST(VellamLanguage, VictorySubtitles) {
    EXPECT_EQ(victorySubtitle(L::english, "Panther"), "Panther wins the match and claims the Golden Idol!");
    EXPECT_EQ(victorySubtitle(L::spanish, "Panther"), "¡Panther llega a la casilla 100 y gana el Ídolo Dorado!");
    EXPECT_EQ(victorySubtitle(L::hindi, "Panther"), "Panther कदम 100 पर पहुँचकर स्वर्ण मूर्ति जीतता है!");
    EXPECT_EQ(victorySubtitle(L::portuguese, "Panther"), "Panther chega à casa 100 e conquista o Ídolo Dourado!");
    // An empty name is inserted as it stands, with no substitute: the space that follows the name
    // remains, after "¡" in Spanish and at the very start in English.
    EXPECT_EQ(victorySubtitle(L::spanish, ""), "¡ llega a la casilla 100 y gana el Ídolo Dorado!");
    EXPECT_EQ(victorySubtitle(L::english, ""), " wins the match and claims the Golden Idol!");
}

TEST(VellamLanguage, SpokenStepsAreSpelledOutPerLocaleAndClamped) {
    struct Row {
        L language;
        int64_t tile;
        const char* words;
    };
    // Tiles outside the board are moved to its nearest end before they are spelled, so 250 becomes
    // "one hundred", and 0 and -5 become the word for one. Spanish shows both spellings, 21 as one
    // word and 42 as three.
    const Row rows[] = {
        {L::english, 42, "forty-two"},       {L::english, 0, "one"},          {L::english, 250, "one hundred"},
        {L::spanish, 42, "cuarenta y dos"},  {L::spanish, 21, "veintiuno"},   {L::spanish, 100, "cien"},
        {L::spanish, -5, "uno"},             {L::hindi, 42, "बयालीस"},        {L::hindi, 7, "सात"},
        {L::hindi, 100, "एक सौ"},            {L::hindi, 0, "एक"},             {L::portuguese, 42, "quarenta e dois"},
        {L::portuguese, 100, "cem"},         {L::portuguese, 1, "um"},
    };
    for (const Row& row : rows) EXPECT_EQ(spokenStepText(row.language, row.tile), row.words) << row.tile;
}

TEST(VellamLanguage, PreferredLanguageIsTheFirstEntryThatMatches) {
    struct Row {
        std::vector<std::string> preferred;
        L expected;
    };
    // The order of the list decides, not the order of the languages. In the first row "fr-FR"
    // matches nothing, then "pt-PT" is taken for Portuguese although its region is not Brazil, and
    // "en-GB" is not reached. Letter case, an underscore and a codeset suffix make no difference.
    // An empty list, or one without a match, gives English.
    const Row rows[] = {
        {{"fr-FR", "pt-PT", "en-GB"}, L::portuguese},
        {{"ES-mx"}, L::spanish},
        {{"hi_IN.UTF-8"}, L::hindi},
        {{"en_US.UTF-8", "es"}, L::english},
        {{}, L::english},
        {{"fr_FR", "de", "C.UTF-8"}, L::english},
    };
    for (const Row& row : rows) EXPECT_EQ(detectPreferredVellamLanguage(row.preferred), row.expected);
}

TEST(VellamLanguage, PreferredLanguagesFollowTheLocaleVariables) {
    using Tags = std::vector<std::string>;
    // LC_ALL, LC_MESSAGES, LANG, LANGUAGE.
    EXPECT_EQ(vellamPreferredLanguageTags("es_MX.UTF-8", "hi_IN", "en_US", nullptr), (Tags{"es_MX.UTF-8"}));
    // An unset LC_ALL lets LC_MESSAGES decide, ahead of LANG. Only the variable that wins yields a
    // tag; the others do not follow as fallbacks.
    EXPECT_EQ(vellamPreferredLanguageTags(nullptr, "hi_IN", "en_US", nullptr), (Tags{"hi_IN"}));
    // An empty string counts as unset, just like a null pointer, so the search goes on to LANG.
    EXPECT_EQ(vellamPreferredLanguageTags("", "", "pt_BR.UTF-8", nullptr), (Tags{"pt_BR.UTF-8"}));
    // The LANGUAGE list is split at colons and its empty entry dropped. Its tags come first and
    // the locale's own tag goes last, so here "en_GB.UTF-8" counts only if none of the three
    // before it matches.
    EXPECT_EQ(vellamPreferredLanguageTags(nullptr, nullptr, "en_GB.UTF-8", "fr:pt_BR::en"),
              (Tags{"fr", "pt_BR", "en", "en_GB.UTF-8"}));
    // The C locale switches the LANGUAGE list off, as gettext does.
    EXPECT_EQ(vellamPreferredLanguageTags(nullptr, nullptr, "C.UTF-8", "es"), (Tags{"C.UTF-8"}));
    // LANGUAGE alone is not enough: without a locale from one of the other three variables, the
    // list stays empty.
    EXPECT_EQ(vellamPreferredLanguageTags(nullptr, nullptr, nullptr, "es"), Tags{});
    // Both steps together: the tags are "de", "hi" and "de_DE.UTF-8". German matches no language,
    // so the second tag gives Hindi although the locale itself is German.
    EXPECT_EQ(detectPreferredVellamLanguage(vellamPreferredLanguageTags(nullptr, nullptr, "de_DE.UTF-8", "de:hi")), L::hindi);
}

}  // namespace
}  // namespace vellamlanguagetests
