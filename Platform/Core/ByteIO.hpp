#pragma once
// Little-endian byte reading and writing for every binary format of the system.
// The reader never reads past its span: each read checks the remaining length first and gives
// nothing when the bytes run out, so truncated input becomes an empty result, not a crash.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plat {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t offset() const { return offset_; }
    size_t remaining() const { return bytes_.size() - offset_; }
    bool atEnd() const { return offset_ == bytes_.size(); }

    template <typename T>
    std::optional<T> read() {
        static_assert(std::is_trivially_copyable_v<T> && (std::is_integral_v<T> || std::is_floating_point_v<T>));
        if (remaining() < sizeof(T)) return std::nullopt;
        T value;
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
        offset_ += sizeof(T);
        if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
            value = byteswapValue(value);
        }
        return value;
    }

    // The next `count` bytes, or nothing when fewer remain.
    std::optional<std::span<const uint8_t>> bytes(size_t count) {
        if (remaining() < count) return std::nullopt;
        auto out = bytes_.subspan(offset_, count);
        offset_ += count;
        return out;
    }

    bool skip(size_t count) {
        if (remaining() < count) return false;
        offset_ += count;
        return true;
    }

    bool seek(size_t absolute) {
        if (absolute > bytes_.size()) return false;
        offset_ = absolute;
        return true;
    }

private:
    template <typename T>
    static T byteswapValue(T value) {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }

    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

class ByteWriter {
public:
    template <typename T>
    void write(T value) {
        static_assert(std::is_trivially_copyable_v<T> && (std::is_integral_v<T> || std::is_floating_point_v<T>));
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        }
        bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    }

    // Grown then copied: GCC 12 at -O3 misreads the inlined range insert as writing out of bounds.
    void writeBytes(std::span<const uint8_t> bytes) {
        if (bytes.empty()) return;
        const size_t at = bytes_.size();
        bytes_.resize(at + bytes.size());
        std::memcpy(bytes_.data() + at, bytes.data(), bytes.size());
    }
    void writeText(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
    void reserve(size_t n) { bytes_.reserve(n); }

    const std::vector<uint8_t>& bytes() const& { return bytes_; }
    std::vector<uint8_t> take() && { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace plat
