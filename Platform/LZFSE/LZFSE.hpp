#pragma once
// Platform/LZFSE — our codec for the standard LZFSE stream format.
// - Streams are read and written whole, in memory: a run of blocks (uncompressed, LZVN, FSE
//   version 1 or 2) closed by the end-of-stream marker. Bytes after the marker are ignored.
// - The encoder writes the block kinds the standard encoder writes: one LZVN block for inputs under
//   4096 bytes, FSE version-2 blocks above, and a raw block wherever compression does not pay. Any
//   standard decoder reads its streams. Against the standard encoder (LZFSEBenchmark): real text
//   files come out about 1 % smaller in total and at the median at every size (under 4 KiB up to
//   64 KiB and more, text of 1 MiB and more 4 % in total), a few in a hundred of them slightly
//   larger; programs and libraries 2-4 % smaller, fonts up to 1 %; meshes and vertex data 1-7 %
//   smaller; 16-bit samples, already-compressed data and other binary kinds within 1 %.
// - The decoder trusts nothing: every table index, bit read and copy is bounded, and output memory
//   grows only with bytes really produced, never with a size a header claims. Bad input gives
//   nothing; it never throws and never reads or writes outside its buffers.
// - A block holds exactly what it declares, or the stream gives nothing (never other bytes): an
//   LZVN block's payload ends with its end opcode's eight bytes, a bit stream uses no bit from
//   below its payload, whose L, M, D part holds at least its first 8-byte window, every table a
//   block reads gives each of its states to a symbol, and a block gives the number of bytes its
//   header claims.
// - No state is kept between calls; every function is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plat {

// Compresses `src` into one complete LZFSE stream. Never fails.
std::vector<uint8_t> lzfseEncode(std::span<const uint8_t> src);

// The same into `out`, replacing its contents. A caller that encodes again and again keeps its
// memory: fresh pages cost the kernel more than the encoder spends on them.
void lzfseEncode(std::span<const uint8_t> src, std::vector<uint8_t>& out);

// Decodes one complete stream into `dst`. Gives the decoded length, or nothing when the stream is
// malformed or truncated, or would decode to more than dst.size() bytes.
std::optional<size_t> lzfseDecode(std::span<const uint8_t> src, std::span<uint8_t> dst);

// Decodes one complete stream into a new buffer of at most maxOutputBytes; nothing on any error or
// when the stream would decode to more.
std::optional<std::vector<uint8_t>> lzfseDecode(std::span<const uint8_t> src, size_t maxOutputBytes);

}  // namespace plat
