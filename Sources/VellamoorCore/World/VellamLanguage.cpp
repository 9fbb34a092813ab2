// Every HUD and speech text in the four languages, as tables, and the few functions that fill numbers
// and names into them; one file so that a text and its translations are read side by side.
#include "VellamoorCore/World/VellamLanguage.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// One language's texts. kTexts fills the fields by position and all have the same type, so a field
// added or moved here needs the same change in each of the four entries; a swap would compile and
// show the wrong text. The views point at string literals, which last for the whole run.
struct LanguageTexts {
    std::string_view shortBadge;
    std::string_view displayName;
    // Picks the speaking voice and also the locale whose rules spell the numbers out, so words and
    // voice match.
    std::string_view speechVoiceLocaleID;
    std::string_view gameDisplayTitle;
    std::string_view twoPlayerClassicPill;
    std::string_view livingCursePill;
    std::string_view vsAIPill;
    std::string_view ladderShortWord;
    std::string_view snakeShortWord;
    std::string_view victoryHeadline;
    std::string_view rematchButtonLabel;
    std::string_view nextRealmButtonLabel;
    std::string_view noVulkanDeviceStageLine;
    std::string_view undrawableWindowStageLine;
    std::string_view missingBoardMeshesStageLine;
    // Builder pieces.
    std::string_view stepPrefix;
    // The three turn suffixes follow the prefix and the tile number directly, so they bring their
    // own "/100": "Step " + "42" + "/100 · YOUR TURN".
    std::string_view stepTurnSuffix;
    std::string_view stepComputerTurnSuffix;
    std::string_view stepElsewhereTurnSuffix;
    // "{L}" is the seat's label as shown.
    std::string_view moving;
    // Used when there is no label to put in, because the player is spoken to; it therefore holds
    // no "{L}".
    std::string_view movingYou;
    std::string_view turn;
    std::string_view throwTitle;
    // The roll button's hint: what throws, without and with voice commands; the classic ruleset's line
    // names its die first, with the hint as "{H}".
    std::string_view throwsHint;
    std::string_view throwsOrSayHint;
    std::string_view classicHint;
    // The name stands between these two pieces. The first is empty except in Spanish, which opens
    // the sentence with "¡"; the second begins with its own space.
    std::string_view victoryBeforeName;
    std::string_view victoryAfterName;
    // A person's seat label: the word and the seat's number, or the one person of a match against
    // computer players.
    std::string_view playerWord;
    std::string_view youWord;
};

// In the enumeration's declaration order.
constexpr std::array<LanguageTexts, 4> kTexts = {{
    {
        "EN",
        "English (Snakes & Ladders)",
        "en-US",
        "VELLAMOOR",
        "2P Classic",
        "Living Curse",
        "vs AI",
        "Ladder",
        "Snake",
        "STEP 100 CHAMPION!",
        "Rematch (Turn by Turn)",
        "Next Jungle Realm",
        "No Vulkan graphics device: the board cannot be drawn",
        "The graphics device cannot draw in this window: the board is not shown",
        "The board's meshes are missing: the board cannot be drawn",
        "Step ",
        "/100 · YOUR TURN",
        "/100 · PREPARING TO ROLL",
        "/100 · THEIR TURN",
        "{L} MOVING...",
        "YOU ARE MOVING...",
        "{L}'S TURN · ROLL DIE",
        "THROW CARVED DICE",
        "Click, Flick or Space",
        "Click, Flick, Space or Say 'Roll'",
        "Honest 1–6 Die · {H}",
        "",
        " wins the match and claims the Golden Idol!",
        "Player",
        "You",
    },
    {
        "ES",
        "Español (Serpientes y Escaleras)",
        "es-MX",
        "SERPIENTES Y ESCALERAS",
        "2J Clásico",
        "Selva Viva",
        "vs IA",
        "Escalera",
        "Serpiente",
        "¡CAMPEÓN EN LA META 100!",
        "Revancha por Turnos",
        "Siguiente Templo",
        "Sin dispositivo gráfico Vulkan: no se puede dibujar el tablero",
        "El dispositivo gráfico no puede dibujar en esta ventana: el tablero no se muestra",
        "Faltan las mallas del tablero: no se puede dibujar el tablero",
        "Casilla ",
        "/100 · TU TURNO",
        "/100 · PREPARA SU TIRADA",
        "/100 · TURNO DEL OTRO",
        "{L} AVANZANDO...",
        "AVANZAS...",
        "TURNO {L} · TIRAR DADO",
        "TIRAR DADOS TALLADOS",
        "Clic, Desliza o Espacio",
        "Clic, Desliza, Espacio o Di 'Roll'",
        "Dado Clásico 1–6 · {H}",
        "¡",
        " llega a la casilla 100 y gana el Ídolo Dorado!",
        "Jugador",
        "Tú",
    },
    {
        "HI",
        "हिन्दी (साँप सीढ़ी · Saanp Seedhi)",
        "hi-IN",
        "साँप सीढ़ी · VELLAMOOR",
        "2P क्लासिक",
        "जंगल माया",
        "बनाम AI",
        "सीढ़ी",
        "साँप",
        "कदम 100 विजेता!",
        "फिर से खेलें (बारी-बारी)",
        "अगला जंगल लोक",
        "कोई Vulkan ग्राफ़िक्स डिवाइस नहीं: बोर्ड नहीं बनाया जा सकता",
        "ग्राफ़िक्स डिवाइस इस विंडो में नहीं बना सकता: बोर्ड नहीं दिखाया गया",
        "बोर्ड की मेश फ़ाइलें नहीं मिलीं: बोर्ड नहीं बनाया जा सकता",
        "कदम ",
        "/100 · आपकी बारी",
        "/100 · पासा फेंकने की तैयारी",
        "/100 · उनकी बारी",
        "{L} चल रहा है...",
        "आप चल रहे हैं...",
        "{L} की बारी · पासा फेंकें",
        "पासा फेंकें",
        "क्लिक, स्वाइप करें या Space दबाएँ",
        "क्लिक, स्वाइप करें, Space दबाएँ या 'Roll' बोलें",
        "क्लासिक 1–6 पासा · {H}",
        "",
        " कदम 100 पर पहुँचकर स्वर्ण मूर्ति जीतता है!",
        "खिलाड़ी",
        "आप",
    },
    {
        "PT",
        "Português (Cobras e Escadas)",
        "pt-BR",
        "COBRAS E ESCADAS",
        "2J Clássico",
        "Selva Viva",
        "vs IA",
        "Escada",
        "Cobra",
        "CAMPEÃO DA CASA 100!",
        "Jogar Novamente",
        "Próximo Templo",
        "Sem dispositivo gráfico Vulkan: o tabuleiro não pode ser desenhado",
        "O dispositivo gráfico não consegue desenhar nesta janela: o tabuleiro não é exibido",
        "Faltam as malhas do tabuleiro: o tabuleiro não pode ser desenhado",
        "Casa ",
        "/100 · SUA VEZ",
        "/100 · PREPARANDO A JOGADA",
        "/100 · VEZ DO OUTRO",
        "{L} MOVENDO...",
        "VOCÊ ESTÁ MOVENDO...",
        "VEZ DO {L} · ROLAR DADO",
        "LANÇAR DADOS",
        "Clique, Deslize ou Espaço",
        "Clique, Deslize, Espaço ou Diga 'Roll'",
        "Dado Clássico 1–6 · {H}",
        "",
        " chega à casa 100 e conquista o Ídolo Dourado!",
        "Jogador",
        "Você",
    },
}};

// The lead card's lines: "{L}" is the leading seat's label, "{n}" the number; the "you" forms speak to the
// player at this screen, each in its language's own grammar.
struct LeadTexts {
    // The "You" forms are whole sentences and not the other form with a word put in, since verb
    // and word order change: "{L} LEADS BY {n}" but "YOU LEAD BY {n}".
    std::string_view ready, tied, leads, leadsYou, needs, needsYou, wins, winsYou;
};

// Same order of languages as kTexts, as both are indexed by the language's place in the
// enumeration's table.
constexpr std::array<LeadTexts, 4> kLeadTexts = {{
    {"READY TO ROLL", "TIED AT STEP {n}", "{L} LEADS BY {n}", "YOU LEAD BY {n}", "{L} NEEDS {n} TO WIN", "YOU NEED {n} TO WIN",
     "{L} WINS AT STEP 100!", "YOU WIN AT STEP 100!"},
    {"LISTOS PARA TIRAR", "EMPATE EN LA CASILLA {n}", "{L} VA {n} POR DELANTE", "VAS {n} POR DELANTE",
     "{L}: FALTAN {n} PARA GANAR", "TE FALTAN {n} PARA GANAR", "¡{L} GANA EN LA CASILLA 100!", "¡GANAS EN LA CASILLA 100!"},
    {"पासा फेंकने को तैयार", "कदम {n} पर बराबरी", "{L}: {n} कदम आगे", "आप {n} कदम आगे हैं", "{L} को जीत के लिए {n} चाहिए",
     "आपको जीत के लिए {n} चाहिए", "{L} कदम 100 पर जीता!", "आप कदम 100 पर जीते!"},
    {"PRONTO PARA ROLAR", "EMPATE NA CASA {n}", "{L} LIDERA POR {n}", "VOCÊ LIDERA POR {n}", "{L} PRECISA DE {n} PARA VENCER",
     "VOCÊ PRECISA DE {n} PARA VENCER", "{L} VENCE NA CASA 100!", "VOCÊ VENCE NA CASA 100!"},
}};

// `pattern` with `placeholder` replaced by `text` and "{n}" by the number.
std::string filled(std::string_view pattern, std::string_view placeholder, std::string_view text, int64_t number = 0) {
    std::string out;
    // No step in the loop header: each branch moves on by what it has consumed. An empty
    // placeholder would match without moving and never end, so callers must pass a real one.
    for (size_t i = 0; i < pattern.size();) {
        // Inserted text goes straight to the output and is not searched again, so a label that
        // happens to contain "{n}" is shown as it is. "{L} LEADS BY {n}" with "Player 2" and 7
        // gives "Player 2 LEADS BY 7".
        if (pattern.substr(i, placeholder.size()) == placeholder) {
            out.append(text);
            i += placeholder.size();
        } else if (pattern.substr(i, 3) == "{n}") {
            out += std::to_string(number);
            i += 3;
        } else {
            // Copies single bytes, which leaves accented and Hindi letters whole, because in UTF-8
            // a "{" byte is never part of a longer character.
            out += pattern[i++];
        }
    }
    return out;
}

const LanguageTexts& texts(VellamLanguage language) {
    // The index is not checked against the array, so a new language needs its entry here and in
    // kLeadTexts, at the same place as in the enumeration.
    return kTexts[VellamEnumTexts<VellamLanguage>::table.indexOf(language)];
}

// The pieces may be temporaries, such as the result of std::to_string: they live until the
// caller's whole expression ends, and by then their bytes have been copied into the result.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces) out.append(piece);
    return out;
}

// One rule-based spell-out formatter per language, made on first use. ICU formatters are not safe to
// share between threads, so formatting is serialised.
std::string spellOut(VellamLanguage language, int64_t number) {
    static std::mutex mutex;
    static std::array<std::unique_ptr<icu::RuleBasedNumberFormat>, 4> formatters;
    static std::array<bool, 4> tried{};
    // Held until the function returns, so it covers both making a formatter and using it.
    std::lock_guard lock(mutex);
    const std::size_t index = VellamEnumTexts<VellamLanguage>::table.indexOf(language);
    if (!tried[index]) {
        // Marked before the attempt, so a language whose formatter cannot be made is tried once
        // and not again at each spoken step.
        tried[index] = true;
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale = icu::Locale::forLanguageTag(std::string(speechVoiceLocaleID(language)), status);
        if (U_SUCCESS(status)) {
            auto formatter = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
            // Kept just when ICU reports success; otherwise the slot stays null, and the check
            // below returns an empty text for this language from then on.
            if (U_SUCCESS(status)) formatters[index] = std::move(formatter);
        }
    }
    if (!formatters[index]) return {};
    icu::UnicodeString words;
    formatters[index]->format(static_cast<int64_t>(number), words);
    std::string out;
    // ICU works in UTF-16, while the rest of the program's texts are UTF-8.
    words.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<VellamLanguage> vellamLanguageFromRawValue(std::string_view raw) {
    return VellamEnumTexts<VellamLanguage>::table.fromText(raw);
}

plat::ordered_json toCodedForm(VellamLanguage language) { return plat::ordered_json(std::string(rawValue(language))); }

// Tells two failures apart: a value that is not a text throws wrongType, and a text that names no
// known language throws badValue with that text in the message.
VellamLanguage vellamLanguageFromCodedForm(const plat::ordered_json& coded) {
    if (!coded.is_string()) throw plat::JsonError(plat::JsonErrorCode::wrongType, "coded language is not a text");
    const auto text = coded.get<std::string>();
    const auto language = vellamLanguageFromRawValue(text);
    if (!language) throw plat::JsonError(plat::JsonErrorCode::badValue, "unknown language \"" + text + "\"");
    return *language;
}

// These getters return views into the constant table, so the results stay valid for the whole run
// and nothing is allocated.
std::string_view shortBadge(VellamLanguage language) { return texts(language).shortBadge; }
std::string_view displayName(VellamLanguage language) { return texts(language).displayName; }
std::string_view speechVoiceLocaleID(VellamLanguage language) { return texts(language).speechVoiceLocaleID; }
std::string_view gameDisplayTitle(VellamLanguage language) { return texts(language).gameDisplayTitle; }
std::string_view twoPlayerClassicPill(VellamLanguage language) { return texts(language).twoPlayerClassicPill; }
std::string_view livingCursePill(VellamLanguage language) { return texts(language).livingCursePill; }
std::string_view vsAIPill(VellamLanguage language) { return texts(language).vsAIPill; }
std::string_view ladderShortWord(VellamLanguage language) { return texts(language).ladderShortWord; }
std::string_view snakeShortWord(VellamLanguage language) { return texts(language).snakeShortWord; }
std::string_view victoryHeadline(VellamLanguage language) { return texts(language).victoryHeadline; }
std::string_view rematchButtonLabel(VellamLanguage language) { return texts(language).rematchButtonLabel; }
std::string_view nextRealmButtonLabel(VellamLanguage language) { return texts(language).nextRealmButtonLabel; }
std::string_view noVulkanDeviceStageLine(VellamLanguage language) { return texts(language).noVulkanDeviceStageLine; }
std::string_view undrawableWindowStageLine(VellamLanguage language) { return texts(language).undrawableWindowStageLine; }
std::string_view missingBoardMeshesStageLine(VellamLanguage language) { return texts(language).missingBoardMeshesStageLine; }

std::string stepStatus(VellamLanguage language, int64_t tile, bool isTurn, int64_t winPct, VellamSeatPlayer player) {
    const LanguageTexts& t = texts(language);
    // Off turn the line shows the chance of winning, as in "Step 42/100 · 37%", and `player` has
    // no effect; on turn the percentage is left out and `player` picks the suffix.
    if (!isTurn) return joined({t.stepPrefix, std::to_string(tile), "/100 · ", std::to_string(winPct), "%"});
    switch (player) {
        case VellamSeatPlayer::computer: return joined({t.stepPrefix, std::to_string(tile), t.stepComputerTurnSuffix});
        case VellamSeatPlayer::personElsewhere: return joined({t.stepPrefix, std::to_string(tile), t.stepElsewhereTurnSuffix});
        // Leaves the switch for the return below it, which also gives the function a result for a
        // value outside the listed cases.
        case VellamSeatPlayer::personHere: break;
    }
    return joined({t.stepPrefix, std::to_string(tile), t.stepTurnSuffix});
}

std::string rollButtonTitle(VellamLanguage language, std::optional<std::string_view> seatLabel, bool canRoll, bool isTwoPlayer) {
    const LanguageTexts& t = texts(language);
    // A running move comes before everything else. Without a label the fixed "you" sentence is
    // used: "YOU ARE MOVING..." instead of "Player 2 MOVING...".
    if (!canRoll) return seatLabel ? filled(t.moving, "{L}", *seatLabel) : std::string(t.movingYou);
    // Two seats at one board: the button says whose throw it is. The one person against computer
    // players needs no name, and neither do three or four seats (their cards say whose turn it is).
    if (isTwoPlayer && seatLabel) return filled(t.turn, "{L}", *seatLabel);
    return std::string(t.throwTitle);
}

std::string rollButtonSubtitle(VellamLanguage language, bool isClassic, bool voiceCommandsOn) {
    const LanguageTexts& t = texts(language);
    const std::string_view hint = voiceCommandsOn ? t.throwsOrSayHint : t.throwsHint;
    // The classic line wraps the hint: "Honest 1–6 Die · {H}" becomes "Honest 1–6 Die · Click,
    // Flick or Space". The other rulesets show the hint alone.
    return isClassic ? filled(t.classicHint, "{H}", hint) : std::string(hint);
}

std::string leadSummary(VellamLanguage language, VellamLead lead, std::optional<std::string_view> leaderLabel, int64_t number) {
    const LeadTexts& t = kLeadTexts[VellamEnumTexts<VellamLanguage>::table.indexOf(language)];
    // A missing label means that the leader is the player at this screen. It matters for the last
    // three cases, as the ready and tied lines name nobody.
    const bool you = !leaderLabel.has_value();
    std::string_view pattern;
    switch (lead) {
        case VellamLead::ready: pattern = t.ready; break;
        case VellamLead::tied: pattern = t.tied; break;
        case VellamLead::leads: pattern = you ? t.leadsYou : t.leads; break;
        case VellamLead::needs: pattern = you ? t.needsYou : t.needs; break;
        case VellamLead::wins: pattern = you ? t.winsYou : t.wins; break;
    }
    return filled(pattern, "{L}", leaderLabel.value_or(std::string_view()), number);
}

std::string personSeatLabel(VellamLanguage language, std::optional<int64_t> seatNumber) {
    const LanguageTexts& t = texts(language);
    // No number stands for the one person of the match. A number is printed as given, so the
    // caller passes the seat number counted from 1.
    if (!seatNumber) return std::string(t.youWord);
    return joined({t.playerWord, " ", std::to_string(*seatNumber)});
}

std::string victorySubtitle(VellamLanguage language, std::string_view winnerName) {
    const LanguageTexts& t = texts(language);
    // In Spanish the name "Jugador 2" gives "¡Jugador 2 llega a la casilla 100 y gana el Ídolo
    // Dorado!".
    return joined({t.victoryBeforeName, winnerName, t.victoryAfterName});
}

std::string spokenStepText(VellamLanguage language, int64_t tile) {
    // Numbers off the board are spoken as its nearest end: 0 as 1, and 250 as 100.
    const int64_t n = std::clamp<int64_t>(tile, 1, 100);
    std::string words = spellOut(language, n);
    // When no spell-out formatter could be made, the digits are handed over instead, so the step
    // still has a text.
    return words.empty() ? std::to_string(n) : words;
}

VellamLanguage detectPreferredVellamLanguage(const std::vector<std::string>& preferredLanguages) {
    static constexpr std::pair<std::string_view, VellamLanguage> kPrefixes[] = {
        {"es", VellamLanguage::spanish},
        {"hi", VellamLanguage::hindi},
        {"pt", VellamLanguage::portuguese},
        {"en", VellamLanguage::english},
    };
    // The list's order decides, not the table's: for "fr_FR", "pt_BR", "en" the first entry
    // matches nothing and the second gives Portuguese, though English would match later. Matching
    // on the start of the lower-cased tag accepts forms such as "es", "es-MX" and "ES_mx.UTF-8".
    for (const std::string& entry : preferredLanguages) {
        const std::string lower = plat::asciiLowercased(entry);
        for (const auto& [prefix, language] : kPrefixes) {
            if (lower.starts_with(prefix)) return language;
        }
    }
    // Reached with an empty list or when none of the entries begins with a known prefix.
    return VellamLanguage::english;
}

VellamLanguage detectPreferredVellamLanguage() { return detectPreferredVellamLanguage(vellamPreferredLanguageTags()); }

std::vector<std::string> vellamPreferredLanguageTags(const char* lcAll, const char* lcMessages, const char* lang,
                                                     const char* language) {
    std::string locale;
    // The POSIX order of precedence: LC_ALL, then LC_MESSAGES, then LANG. A variable set to an
    // empty text counts as unset, and null is accepted.
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // Cuts off the encoding and the modifier, so "C.UTF-8" is recognised as the plain C locale; a
    // name with neither is kept whole.
    const std::string base = locale.substr(0, locale.find_first_of(".@"));
    const bool plainC = locale.empty() || base == "C" || base == "POSIX";

    std::vector<std::string> tags;
    // As in gettext, the LANGUAGE list counts just when the locale is a real one; under C, POSIX
    // or no locale it is ignored.
    if (!plainC && language && *language) {
        std::string_view list(language);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            const std::string_view entry = list.substr(0, colon);
            // Empty entries, as in "pt_BR::es", are skipped.
            if (!entry.empty()) tags.emplace_back(entry);
            // Needed after the last entry: npos + 1 wraps round to 0, so nothing would be removed
            // and the loop would not end.
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    // The locale comes after the LANGUAGE entries, as the fallback: "pt_BR:es" with "en_US.UTF-8"
    // gives "pt_BR", "es", "en_US.UTF-8". A plain "C" is added too, but matches no language prefix
    // and so leads to English.
    if (!locale.empty()) tags.push_back(locale);
    return tags;
}

std::vector<std::string> vellamPreferredLanguageTags() {
    // std::getenv returns null for an unset variable, which the overload above treats like an
    // empty one.
    return vellamPreferredLanguageTags(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
                                       std::getenv("LANGUAGE"));
}
