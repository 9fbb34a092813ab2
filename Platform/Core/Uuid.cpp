/*
 * Wraps libuuid for random identifiers; the text form leaves out the null that ends the 37-byte
 * output.
 */
#include "Platform/Core/Uuid.hpp"

#include <uuid/uuid.h>

namespace plat {

Uuid Uuid::random() {
    Uuid out;
    uuid_generate_random(out.bytes.data());
    return out;
}

std::string Uuid::text() const {
    char buffer[37];
    uuid_unparse_lower(bytes.data(), buffer);
    return std::string(buffer, 36);
}

}  // namespace plat
