#pragma once
// Platform/Core — the ground every package stands on.
// - Failures with an outside cause that a caller must see are thrown as `plat::DomainError`
//   (domain, code, message); readers that "give nothing" return std::optional instead and never throw.
// - Nothing here keeps global state; everything is safe to call from any thread.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace plat {

class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, int64_t code, const std::string& message)
        : std::runtime_error(domain + " (" + std::to_string(code) + "): " + message),
          domain_(std::move(domain)), code_(code), message_(message) {}

    const std::string& domain() const noexcept { return domain_; }
    int64_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::string domain_;
    int64_t code_;
    std::string message_;
};

}  // namespace plat
