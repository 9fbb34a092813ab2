/*
 * Converts a controller kind to and from its JSON text, and refuses a value that is not text or
 * not a known kind instead of falling back to a default.
 */
#include "VellamoorCore/World/Player.hpp"

plat::ordered_json toCodedForm(VellamPlayerControllerKind kind) { return plat::ordered_json(std::string(rawValue(kind))); }

VellamPlayerControllerKind controllerKindFromCodedForm(const plat::ordered_json& coded) {
    if (!coded.is_string()) {
        throw plat::JsonError(plat::JsonErrorCode::wrongType, "coded controller kind is not a text");
    }
    const auto text = coded.get<std::string>();
    const auto kind = kVellamPlayerControllerKindTexts.fromText(text);
    if (!kind) throw plat::JsonError(plat::JsonErrorCode::badValue, "unknown controller kind \"" + text + "\"");
    return *kind;
}
