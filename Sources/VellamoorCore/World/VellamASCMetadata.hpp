#pragma once
// The app-store listing texts in four locales, written out by the store-media generator. Fixed data;
// the game never shows them.

#include "Platform/Core/Json.hpp"

#include <string>
#include <vector>

struct VellamLocalizedASCMetadata {
    std::string localeCode;
    std::string appName;
    std::string subtitle;
    std::string keywords;  // comma-separated, no space after the commas
    std::string promotionalText;
    std::string description;  // may hold line breaks

    bool operator==(const VellamLocalizedASCMetadata&) const = default;

    static constexpr auto jsonFields() {
        using R = VellamLocalizedASCMetadata;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("localeCode", &R::localeCode),
                                plat::field("appName", &R::appName),
                                plat::field("subtitle", &R::subtitle),
                                plat::field("keywords", &R::keywords),
                                plat::field("promotionalText", &R::promotionalText),
                                plat::field("description", &R::description));
    }
};

// Keys are the field names, in declared order.
plat::ordered_json toJSON(const VellamLocalizedASCMetadata& metadata);
// All six keys are required, each a text; throws plat::JsonError otherwise.
VellamLocalizedASCMetadata vellamLocalizedASCMetadataFromJSON(const plat::ordered_json& json);
VellamLocalizedASCMetadata vellamLocalizedASCMetadataFromJSON(const plat::json& json);

struct VellamASCMetadataCatalog {
    VellamASCMetadataCatalog() = delete;
    // en-US, es-MX, hi, pt-BR: always the same four records, in this order.
    static std::vector<VellamLocalizedASCMetadata> allFourLanguages();
};
