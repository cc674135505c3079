// libFuzzer entry points. One source, compiled once per target with OV_FUZZ_TARGET naming it:
//   1 update, 2 snapshot, 3 state-only snapshot (imports), 4 version vector and frontiers, 6 LZ block.
// The custom mutator keeps blobs of the target's kind and re-seals their CRC after each mutation,
// so inputs get past the checksum; for LZ-compressed blobs it sometimes mutates the decompressed
// body and stores it raw, so the body decoders see structured input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.hpp"

#ifndef OV_FUZZ_TARGET
#error "OV_FUZZ_TARGET names the target"
#endif

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

constexpr int kTarget = OV_FUZZ_TARGET;

[[noreturn]] void report(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

// Mutates the decompressed body of a compressed blob and writes the blob back with a raw body.
std::size_t mutate_body(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed) {
  auto opened = ov_crdt::base::open(std::span<const std::uint8_t>(data, size));
  if (!opened) return 0;
  ov_crdt::Bytes body = std::move(opened->body);
  std::size_t room = max_size > 11 ? max_size - 11 : 0;
  if (body.size() > room) return 0;
  std::size_t n = body.size();
  body.resize(room);
  n = LLVMFuzzerMutate(body.data(), n, room);
  body.resize(n);
  (void)seed;
  ov_crdt::Bytes blob = ov_crdt::base::seal(opened->kind, std::move(body), false);
  if (blob.size() > max_size) return 0;
  std::memcpy(data, blob.data(), blob.size());
  return blob.size();
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  if (kTarget == 6) return LLVMFuzzerMutate(data, size, max_size);
  if (size >= 11 && (data[6] & 1) && seed % 4 == 0) {
    if (std::size_t n = mutate_body(data, size, max_size, seed)) return n;
  }
  std::size_t n = LLVMFuzzerMutate(data, size, max_size);
  if (n >= 11) {
    if (kTarget <= 3) data[4] = static_cast<std::uint8_t>(kTarget);
    ov_crdt::fuzz::reseal(data, n);
  }
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  std::optional<std::string> broken;
  if (kTarget <= 3) broken = ov_crdt::fuzz::check_blob(in);
  else if (kTarget == 4) broken = ov_crdt::fuzz::check_version(in);
  else broken = ov_crdt::fuzz::check_lz(in);
  if (broken) report(*broken);
  return 0;
}
