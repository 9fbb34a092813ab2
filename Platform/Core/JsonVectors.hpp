#pragma once
// JSON forms of the float32 vector types: arrays of shortest-form floats, read strictly (a wrong length,
// a non-number or a number beyond the float's range is a JsonError).

#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include <string_view>

namespace plat {

ordered_json float3ToJSON(const float3& v);
// `what` names the value in the error.
float3 float3FromJSON(const ordered_json& array, std::string_view what);

}  // namespace plat
