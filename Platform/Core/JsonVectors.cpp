/*
 * Converts a float3 to a JSON array in x, y, z order and back.
 */
#include "Platform/Core/JsonVectors.hpp"

#include <string>

namespace plat {

ordered_json float3ToJSON(const float3& v) {
    return ordered_json::array({jsonFloat(v.x), jsonFloat(v.y), jsonFloat(v.z)});
}

float3 float3FromJSON(const ordered_json& array, std::string_view what) {
    // Checked before the loop, which reads indices 0 to 2 without testing them again.
    if (!array.is_array() || array.size() != 3) {
        throw JsonError(JsonErrorCode::wrongType, std::string(what) + " is not an array of three numbers");
    }
    float3 out;
    for (size_t i = 0; i < 3; ++i) out[static_cast<glm::length_t>(i)] = asFloat(array[i], what);
    return out;
}

}  // namespace plat
