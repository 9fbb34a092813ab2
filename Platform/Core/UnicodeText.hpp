#pragma once
// Unicode text as this system compares it: two texts are equal when they are canonically equivalent
// (equal after NFC), so a precomposed "é" equals "e" followed by a combining acute accent.
// Texts are UTF-8; text that is not well-formed UTF-8 is compared and kept byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

bool isWellFormedUTF8(std::string_view text);

// The canonical composition (NFC) of `text`; ill-formed text comes back unchanged.
std::string toNFC(std::string_view text);

// Equal after NFC. Identical bytes and differing plain ASCII are decided without normalising.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// `bytes` as well-formed UTF-8: each ill-formed or cut-off sequence becomes U+FFFD (one per maximal
// ill-formed subpart, as the Unicode standard recommends).
std::string repairedUTF8(std::string_view bytes);

// `bytes` as one line of a message: well-formed UTF-8 stays as it is, while control characters (line
// breaks, tabs, escape, DEL) and bytes that are not UTF-8 are shown as "\xNN". For outside names echoed
// in an error text, so a name cannot break the line or carry terminal controls.
std::string shownText(std::string_view bytes);

// `bytes` shown as above, between double quotes: an outside name or argument within a sentence.
std::string quotedShownText(std::string_view bytes);

// Refuses text that is not well-formed UTF-8 with the error the JSON writer (dumpChecked) gives for it:
// JsonError(badValue) naming `key`. For writers that put outside text (a folder, a name) into several
// files and check it before the first is written.
void requireJsonText(std::string_view text, std::string_view key);

// `text` with A-Z turned to a-z and every other byte as it is, whatever the C locale: for identifiers,
// language tags and spoken commands, which compare case-blind the same on every machine.
std::string asciiLowercased(std::string_view text);

// The first `count` user-perceived characters (extended grapheme clusters) of `text`, all of it when it
// has no more; ill-formed text is repaired first.
std::string leadingGraphemes(std::string_view text, size_t count);

// `text` as it is when it has at most `maxBytes` bytes; otherwise its first `maxBytes` bytes, less a
// character cut in two, followed by `ellipsis`: for one short line of a longer message.
std::string shortenedToBytes(std::string_view text, size_t maxBytes, std::string_view ellipsis);

}  // namespace plat
