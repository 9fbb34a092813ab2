/*
 * Picks the store backend from the environment and holds the text check and field encoding used
 * around saving and reading records, so what is encoded here decodes back to the same map.
 */
#include "Platform/Services/RecordStore.hpp"

#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cstdlib>

namespace plat {

std::filesystem::path recordStoreDatabasePath() { return dataHomeFolder() / "vellamoor" / "records.sqlite3"; }

std::optional<std::string> configuredRecordServer() {
    const char* server = std::getenv(kRecordStoreServerVariable);
    if (server == nullptr || *server == '\0') return std::nullopt;
    // Copied, since a later change to the environment may invalidate getenv's pointer.
    return std::string(server);
}

std::unique_ptr<RecordStore> openConfiguredRecordStore() {
    // No fallback: if the named server cannot be opened, the DomainError reaches the caller.
    if (const auto server = configuredRecordServer()) return openPostgresRecordStore(*server);
    return openSQLiteRecordStore(recordStoreDatabasePath());
}

void checkStoredTexts(std::initializer_list<std::string_view> texts) {
    for (const auto text : texts) {
        // PostgresRecordStore binds values through c_str(), which would end at an embedded NUL.
        if (text.find('\0') != std::string_view::npos || !isWellFormedUTF8(text)) {
            throw DomainError(std::string(RecordStore::kErrorDomain), RecordStore::refusedText,
                              "a text for the record store is not UTF-8 without NUL characters");
        }
    }
}

std::string encodeRecordFields(const std::map<std::string, std::string>& fields) {
    json object = json::object();
    for (const auto& [key, value] : fields) {
        checkStoredTexts({key, value});
        object[key] = value;
    }
    return object.dump();
}

std::optional<std::map<std::string, std::string>> decodeRecordFields(std::string_view text) {
    if (text.size() > RecordStore::kMaxFieldsBytes) return std::nullopt;
    try {
        const json object = parseJson(text);
        if (!object.is_object()) return std::nullopt;
        std::map<std::string, std::string> fields;
        for (const auto& [key, value] : object.items()) {
            // One non-text value rejects the whole record: {"a":"1","b":2} gives nothing, not a
            // map with just "a".
            if (!value.is_string()) return std::nullopt;
            fields.emplace(key, value.get<std::string>());
        }
        return fields;
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

}  // namespace plat
