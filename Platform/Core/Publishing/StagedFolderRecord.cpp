/*
 * Turns the steps of a publish into lines of text and reads such text back, strictly enough that a
 * line has one accepted spelling. Writing joins a kind word, the identity's numbers and an escaped
 * path. Reading runs the other way: the text is cut at line breaks, each line into eight fields,
 * and each field is checked by its own helper, where one refusal refuses the whole record. Both
 * directions share the header, the table of kinds and the set of unescaped characters, so changing
 * one of these changes what is written and what is accepted together.
 */
#include "Platform/Core/Publishing/StagedFolderRecord.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/NumberText.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

namespace plat {
namespace {

constexpr std::string_view kHeader = "vellam-staged-folder-record 1";

struct KindName {
    StagedRecordLine::Kind kind;
    std::string_view name;
};
// Used for writing and for reading. A kind without an entry here would be written as an empty
// word, which the reader refuses along with the rest of the record.
constexpr std::array<KindName, 4> kKinds{{{StagedRecordLine::Kind::fresh, "new"},
                                          {StagedRecordLine::Kind::inside, "in"},
                                          {StagedRecordLine::Kind::over, "over"},
                                          {StagedRecordLine::Kind::into, "into"}}};

bool isTypeLetter(char c) { return c == 'f' || c == 'd' || c == 'l' || c == 'o'; }

// Space, "/", "%" and the line break must stay out of this set: they separate fields, names,
// escapes and lines. Spelled-out ranges keep the answer independent of the locale.
bool isWrittenAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+' || c == ',' || c == '=' || c == '@' || c == '~';
}

// Works on bytes, not characters: a space becomes "%20", and a two-byte UTF-8 letter C3 A9 becomes
// "%C3%A9". The unsigned value keeps both hex indexes within 0 to 15 for bytes above 127.
void appendEscaped(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (isWrittenAsIs(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what the writer makes
}

// One escaped name; nothing when it is not exactly what appendEscaped makes of a plain name.
std::optional<std::string> unescapedName(std::string_view text) {
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!isWrittenAsIs(c)) return std::nullopt;
            name += text[i];
            continue;
        }
        // An escape takes three characters, counted from its "%": "ab%4" has only two left there
        // and is refused before anything past the end is read.
        if (text.size() - i < 3) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // "%41" is refused, for instance, because the writer leaves "A" as it is.
        if (isWrittenAsIs(byte)) return std::nullopt;  // one spelling per name
        name += static_cast<char>(byte);
        i += 2;
    }
    // Judged after decoding, so an escape cannot hide what the name really holds.
    if (!isPlainFileName(name)) return std::nullopt;
    return name;
}

// Splits at "/" before decoding, so an escaped slash never separates names. A path of
// kStagedRecordMaxDepth names is still accepted; one more refuses it.
std::optional<std::filesystem::path> relativePath(std::string_view text) {
    std::filesystem::path path;
    size_t depth = 0;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        const auto name = unescapedName(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (!name || ++depth > kStagedRecordMaxDepth) return std::nullopt;
        path /= *name;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return path;
}

// A number exactly as the writer makes it: decimal digits without a leading zero (but 0 itself), after
// a "-" for a negative one. "+1", "-0", "007" and "-04" read as numbers elsewhere; here they refuse the
// record, so that every record read has one spelling.
template <typename T>
std::optional<T> field(std::string_view text) {
    const std::string_view digits = std::is_signed_v<T> && text.starts_with('-') ? text.substr(1) : text;
    // The last comparison catches "-0": its digits are one character and its text two. A plain "0"
    // has equal lengths and passes. For an unsigned type the "-" stays among the digits and fails
    // the next check.
    if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || digits.size() != text.size()))) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const auto reading = readNumber<T>(text);
    if (!reading) return std::nullopt;
    return reading.value;
}

std::optional<StagedRecordLine> readLine(std::string_view text) {
    std::array<std::string_view, 8> fields;
    size_t start = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        // The last field takes the whole rest of the line, so a surplus space lands in the path
        // and is refused there as an unescaped character.
        const size_t space = i + 1 < fields.size() ? text.find(' ', start) : std::string_view::npos;
        if (i + 1 < fields.size() && space == std::string_view::npos) return std::nullopt;
        fields[i] = text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        start = space + 1;
    }
    StagedRecordLine line;
    bool known = false;
    for (const auto& kind : kKinds) {
        if (fields[0] == kind.name) {
            line.kind = kind.kind;
            known = true;
        }
    }
    if (!known || fields[1].size() != 1 || !isTypeLetter(fields[1][0])) return std::nullopt;
    line.identity.type = fields[1][0];
    const auto device = field<uint64_t>(fields[2]), inode = field<uint64_t>(fields[3]), size = field<uint64_t>(fields[4]);
    const auto seconds = field<int64_t>(fields[5]), nanoseconds = field<int64_t>(fields[6]);
    // Seconds may be negative, for times before 1970, but nanoseconds count forward within the
    // second.
    if (!device || !inode || !size || !seconds || !nanoseconds || *nanoseconds < 0 || *nanoseconds > 999'999'999) {
        return std::nullopt;
    }
    line.identity.device = *device;
    line.identity.inode = *inode;
    line.identity.size = *size;
    line.identity.mtimeSeconds = *seconds;
    line.identity.mtimeNanoseconds = *nanoseconds;
    auto relative = relativePath(fields[7]);
    if (!relative) return std::nullopt;
    line.relative = std::move(*relative);
    return line;
}

}  // namespace

std::string stagedRecordHeader() { return std::string(kHeader) + "\n"; }

std::string stagedRecordLineText(const StagedRecordLine& line) {
    std::string text;
    for (const auto& kind : kKinds) {
        if (kind.kind == line.kind) text = kind.name;
    }
    const auto& id = line.identity;
    text += ' ';
    text += id.type;
    // Two loops because a braced list needs a single type: these three are unsigned, the times
    // signed.
    for (const auto number : {id.device, id.inode, id.size}) text += ' ' + std::to_string(number);
    for (const auto number : {id.mtimeSeconds, id.mtimeNanoseconds}) text += ' ' + std::to_string(number);
    text += ' ';
    bool first = true;
    for (const auto& name : line.relative) {
        if (!first) text += '/';
        first = false;
        appendEscaped(text, name.string());
    }
    text += '\n';
    return text;
}

std::optional<std::vector<StagedRecordLine>> readStagedRecord(std::span<const uint8_t> bytes) {
    if (bytes.size() > kStagedRecordMaxBytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Every line ends with its break: a line cut short by a kill is no line, and the record is refused
    // rather than read without it.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::vector<StagedRecordLine> lines;
    size_t start = 0;
    bool header = true;
    while (start < text.size()) {
        // A break is always found, since the text was checked to end with one; otherwise `end + 1`
        // would wrap to 0 and send the loop back to the first line.
        const size_t end = text.find('\n', start);
        const std::string_view lineText = text.substr(start, end - start);
        start = end + 1;
        if (header) {
            if (lineText != kHeader) return std::nullopt;
            header = false;
            continue;
        }
        auto line = readLine(lineText);
        if (!line) return std::nullopt;
        lines.push_back(std::move(*line));
    }
    // Empty, yet not a refusal, when the record holds its header alone: no step had been recorded.
    return lines;
}

}  // namespace plat
