// Argon2id as RFC 9106 gives it. The reference library starts a thread per lane for
// every slice of every pass, and libsodium, whose core is vectorised, takes one lane
// only; this one takes any number of lanes, vectorised, on at most four threads.
#include "argon2.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace netcore::argon2 {

namespace {

static_assert(std::endian::native == std::endian::little, "blocks are read as little-endian words");

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;
constexpr std::uint32_t kSyncPoints = 4;
constexpr std::size_t kBlockWords = 128;
constexpr std::size_t kBlockBytes = 1024;
constexpr std::size_t kPrehashBytes = 64;

struct alignas(64) Block {
  std::array<std::uint64_t, kBlockWords> v;
};

// ---- BLAKE2b, through libsodium ----

class Blake2b {
 public:
  explicit Blake2b(std::size_t out_len) : out_len_(out_len) {
    crypto_generichash_blake2b_init(&state_, nullptr, 0, out_len);
  }
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  ~Blake2b() { sodium_memzero(&state_, sizeof state_); }

  Blake2b& add(std::span<const unsigned char> bytes) {
    crypto_generichash_blake2b_update(&state_, bytes.data(), bytes.size());
    return *this;
  }
  Blake2b& add(std::uint32_t word) {
    const std::array<unsigned char, 4> le{static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                          static_cast<unsigned char>(word >> 16),
                                          static_cast<unsigned char>(word >> 24)};
    return add(le);
  }
  void finish(unsigned char* out) { crypto_generichash_blake2b_final(&state_, out, out_len_); }

 private:
  crypto_generichash_blake2b_state state_{};
  std::size_t out_len_;
};

// H' of RFC 9106: any output length from one input, in steps of 32 bytes. Every
// length used here (32, 1024) is at least the 16 bytes that libsodium allows.
void long_hash(std::span<unsigned char> out, std::span<const unsigned char> input) {
  const auto len = static_cast<std::uint32_t>(out.size());
  if (len <= 64) {
    Blake2b(len).add(len).add(input).finish(out.data());
    return;
  }
  std::array<unsigned char, 64> v{};
  Blake2b(64).add(len).add(input).finish(v.data());
  std::memcpy(out.data(), v.data(), 32);
  std::size_t done = 32;
  while (out.size() - done > 64) {
    std::array<unsigned char, 64> next{};
    Blake2b(64).add(v).finish(next.data());
    v = next;
    std::memcpy(out.data() + done, v.data(), 32);
    done += 32;
  }
  Blake2b(out.size() - done).add(v).finish(out.data() + done);
  sodium_memzero(v.data(), v.size());
}

// ---- the compression function G, four rows or columns at once ----

using Vec = std::uint64_t __attribute__((vector_size(32)));

// Everything below is inlined into fill_block_body and it into each copy of the
// compression function, so that each computes with its own instructions; vectors go only by reference, since the clones differ
// in how a vector would be passed by value.
[[gnu::always_inline]] inline void blamka(Vec& x, const Vec& y) {
  const Vec low = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  x = x + y + 2 * ((x & low) * (y & low));
}

template <int n>
[[gnu::always_inline]] inline void xor_rotr(Vec& x, const Vec& y) {
  x ^= y;
  x = (x >> n) | (x << (64 - n));
}

[[gnu::always_inline]] inline void mix(Vec& a, Vec& b, Vec& c, Vec& d) {
  blamka(a, b);
  xor_rotr<32>(d, a);
  blamka(c, d);
  xor_rotr<24>(b, c);
  blamka(a, b);
  xor_rotr<16>(d, a);
  blamka(c, d);
  xor_rotr<63>(b, c);
}

// The BLAKE2b round without message on 16 words; each of the four vector lanes
// holds one independent set of 16.
[[gnu::always_inline]] inline void round(Vec* w) {
  mix(w[0], w[4], w[8], w[12]);
  mix(w[1], w[5], w[9], w[13]);
  mix(w[2], w[6], w[10], w[14]);
  mix(w[3], w[7], w[11], w[15]);
  mix(w[0], w[5], w[10], w[15]);
  mix(w[1], w[6], w[11], w[12]);
  mix(w[2], w[7], w[8], w[13]);
  mix(w[3], w[4], w[9], w[14]);
}

[[gnu::always_inline]] inline void load(Vec& v, const std::uint64_t* words) { std::memcpy(&v, words, sizeof v); }

[[gnu::always_inline]] inline void store(std::uint64_t* words, const Vec& v) { std::memcpy(words, &v, sizeof v); }

// Rows 16 r .. 16 r + 15 for r = first .. first + 3: four words of four rows at a
// time, transposed so that each vector holds one word of every row.
[[gnu::always_inline]] inline void row_rounds(Block& b, std::size_t first) {
  std::uint64_t* v = b.v.data() + 16 * first;
  Vec w[16];
  for (std::size_t j = 0; j < 16; j += 4) {
    Vec r0, r1, r2, r3;
    load(r0, v + j);
    load(r1, v + 16 + j);
    load(r2, v + 32 + j);
    load(r3, v + 48 + j);
    const Vec lo01 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), hi01 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const Vec lo23 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6), hi23 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    w[j] = __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5);
    w[j + 2] = __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7);
    w[j + 1] = __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5);
    w[j + 3] = __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7);
  }
  round(w);
  for (std::size_t j = 0; j < 16; j += 4) {
    const Vec lo01 = __builtin_shufflevector(w[j], w[j + 2], 0, 1, 4, 5);
    const Vec lo23 = __builtin_shufflevector(w[j], w[j + 2], 2, 3, 6, 7);
    const Vec hi01 = __builtin_shufflevector(w[j + 1], w[j + 3], 0, 1, 4, 5);
    const Vec hi23 = __builtin_shufflevector(w[j + 1], w[j + 3], 2, 3, 6, 7);
    store(v + j, __builtin_shufflevector(lo01, hi01, 0, 4, 2, 6));
    store(v + 16 + j, __builtin_shufflevector(lo01, hi01, 1, 5, 3, 7));
    store(v + 32 + j, __builtin_shufflevector(lo23, hi23, 0, 4, 2, 6));
    store(v + 48 + j, __builtin_shufflevector(lo23, hi23, 1, 5, 3, 7));
  }
}

// Column c is the words 2 c + 16 m and 2 c + 1 + 16 m, m = 0 .. 7. For columns
// first .. first + 3 the eight words at 2 first + 16 m are contiguous; each vector
// holds one word of every column, in the order first, first + 2, first + 1,
// first + 3, which the way back undoes.
[[gnu::always_inline]] inline void column_rounds(Block& b, std::size_t first) {
  std::uint64_t* v = b.v.data() + 2 * first;
  Vec w[16];
  for (std::size_t m = 0; m < 8; ++m) {
    Vec a, c;
    load(a, v + 16 * m);
    load(c, v + 16 * m + 4);
    w[2 * m] = __builtin_shufflevector(a, c, 0, 4, 2, 6);
    w[2 * m + 1] = __builtin_shufflevector(a, c, 1, 5, 3, 7);
  }
  round(w);
  for (std::size_t m = 0; m < 8; ++m) {
    store(v + 16 * m, __builtin_shufflevector(w[2 * m], w[2 * m + 1], 0, 4, 2, 6));
    store(v + 16 * m + 4, __builtin_shufflevector(w[2 * m], w[2 * m + 1], 1, 5, 3, 7));
  }
}

// next = G(prev, ref), or next ^= G(prev, ref) on the passes after the first.
[[gnu::always_inline]] inline void fill_block_body(const Block& prev, const Block& ref, Block& next,
                                                   bool with_xor) {
  Block r;
  for (std::size_t i = 0; i < kBlockWords; ++i) r.v[i] = prev.v[i] ^ ref.v[i];
  Block keep = r;
  if (with_xor) {
    for (std::size_t i = 0; i < kBlockWords; ++i) keep.v[i] ^= next.v[i];
  }
  row_rounds(r, 0);
  row_rounds(r, 4);
  column_rounds(r, 0);
  column_rounds(r, 4);
  for (std::size_t i = 0; i < kBlockWords; ++i) next.v[i] = keep.v[i] ^ r.v[i];
}

using FillBlock = void (*)(const Block&, const Block&, Block&, bool);

void fill_block_plain(const Block& prev, const Block& ref, Block& next, bool with_xor) {
  fill_block_body(prev, ref, next, with_xor);
}

// One copy per vector instruction set the processor may have, chosen at the first
// derivation. Not by the loader (target_clones): its resolver runs before a
// sanitizer's run time is ready.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void fill_block_avx2(const Block& prev, const Block& ref, Block& next,
                                                    bool with_xor) {
  fill_block_body(prev, ref, next, with_xor);
}

__attribute__((target("avx512vl"))) void fill_block_avx512(const Block& prev, const Block& ref, Block& next,
                                                          bool with_xor) {
  fill_block_body(prev, ref, next, with_xor);
}

FillBlock pick_fill_block() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512vl")) return fill_block_avx512;
  if (__builtin_cpu_supports("avx2")) return fill_block_avx2;
  return fill_block_plain;
}
#else
FillBlock pick_fill_block() { return fill_block_plain; }
#endif

// ---- filling the memory ----

struct Instance {
  std::uint32_t passes, lanes, segment_length, lane_length, memory_blocks;
  Block* memory;
  FillBlock fill_block;
};

struct Position {
  std::uint32_t pass, lane, slice, index;
};

std::uint32_t reference_index(const Instance& in, const Position& at, std::uint32_t pseudo_rand, bool same_lane) {
  std::uint32_t area = 0;
  if (at.pass == 0) {
    if (at.slice == 0) {
      area = at.index - 1;
    } else if (same_lane) {
      area = at.slice * in.segment_length + at.index - 1;
    } else {
      area = at.slice * in.segment_length - (at.index == 0 ? 1 : 0);
    }
  } else if (same_lane) {
    area = in.lane_length - in.segment_length + at.index - 1;
  } else {
    area = in.lane_length - in.segment_length - (at.index == 0 ? 1 : 0);
  }
  std::uint64_t relative = pseudo_rand;
  relative = (relative * relative) >> 32;
  relative = area - 1 - ((std::uint64_t{area} * relative) >> 32);
  const std::uint32_t start =
      at.pass != 0 && at.slice != kSyncPoints - 1 ? (at.slice + 1) * in.segment_length : 0;
  return static_cast<std::uint32_t>((start + relative) % in.lane_length);
}

void fill_segment(const Instance& in, Position at) {
  // Argon2id takes its references from the password-independent address stream in
  // the first half of the first pass, and from the memory itself after that.
  const bool independent = at.pass == 0 && at.slice < kSyncPoints / 2;
  Block zero, input, addresses;  // for the address stream only
  auto next_addresses = [&] {
    ++input.v[6];
    in.fill_block(zero, input, addresses, false);
    in.fill_block(zero, addresses, addresses, false);
  };
  if (independent) {
    zero.v.fill(0);
    input.v.fill(0);
    input.v[0] = at.pass;
    input.v[1] = at.lane;
    input.v[2] = at.slice;
    input.v[3] = in.memory_blocks;
    input.v[4] = in.passes;
    input.v[5] = kTypeId;
  }
  std::uint32_t start = 0;
  if (at.pass == 0 && at.slice == 0) {
    start = 2;  // the lane's first two blocks come from the prehash
    if (independent) next_addresses();
  }
  std::uint32_t current = at.lane * in.lane_length + at.slice * in.segment_length + start;
  std::uint32_t previous = current % in.lane_length == 0 ? current + in.lane_length - 1 : current - 1;
  for (std::uint32_t i = start; i < in.segment_length; ++i, ++current, ++previous) {
    if (current % in.lane_length == 1) previous = current - 1;
    std::uint64_t pseudo_rand = 0;
    if (independent) {
      if (i % kBlockWords == 0) next_addresses();
      pseudo_rand = addresses.v[i % kBlockWords];
    } else {
      pseudo_rand = in.memory[previous].v[0];
    }
    std::uint32_t ref_lane = static_cast<std::uint32_t>((pseudo_rand >> 32) % in.lanes);
    if (at.pass == 0 && at.slice == 0) ref_lane = at.lane;
    at.index = i;
    const std::uint32_t ref_index =
        reference_index(in, at, static_cast<std::uint32_t>(pseudo_rand), ref_lane == at.lane);
    in.fill_block(in.memory[previous], in.memory[std::size_t{in.lane_length} * ref_lane + ref_index],
                  in.memory[current], at.pass != 0);
  }
}

struct Wiped {
  void operator()(Block* blocks) const {
    sodium_memzero(blocks, size * sizeof(Block));
    delete[] blocks;
  }
  std::size_t size;
};

// Runs `body` for every lane, on this thread and at most three more, a few lanes at a
// time. The threads are started once per call, not once per lane as the reference
// library does; a thread that cannot be started leaves its share to the others.
void for_each_lane(std::uint32_t lanes, const std::function<void(std::uint32_t)>& body) {
  constexpr unsigned max_threads = 4;
  const unsigned threads = std::min({lanes, std::max(1u, std::thread::hardware_concurrency()), max_threads});
  const std::uint32_t chunk = std::max<std::uint32_t>(1, lanes / (threads * 16));
  std::atomic<std::uint32_t> next{0};
  auto work = [&] {
    for (std::uint32_t first = 0; (first = next.fetch_add(chunk, std::memory_order_relaxed)) < lanes;) {
      for (std::uint32_t lane = first; lane < std::min(lanes, first + chunk); ++lane) body(lane);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
}

}  // namespace

bool argon2id(std::span<unsigned char> out, const Inputs& in) {
  std::uint32_t blocks = std::max(in.m_kib, 2 * kSyncPoints * in.p);
  const std::uint32_t segment_length = blocks / (in.p * kSyncPoints);
  blocks = segment_length * in.p * kSyncPoints;
  const std::unique_ptr<Block[], Wiped> memory(new (std::nothrow) Block[blocks], Wiped{blocks});
  if (!memory) return false;
  static const FillBlock fill_block = pick_fill_block();
  const Instance instance{in.t, in.p, segment_length, segment_length * kSyncPoints, blocks, memory.get(), fill_block};

  // The prehash, then room for a block's column and lane.
  std::array<unsigned char, kPrehashBytes + 8> prehash{};
  auto sized = [](std::span<const unsigned char> bytes) { return static_cast<std::uint32_t>(bytes.size()); };
  Blake2b(kPrehashBytes)
      .add(in.p)
      .add(static_cast<std::uint32_t>(out.size()))
      .add(in.m_kib)
      .add(in.t)
      .add(kVersion)
      .add(kTypeId)
      .add(sized(in.password))
      .add(in.password)
      .add(sized(in.salt))
      .add(in.salt)
      .add(sized(in.secret))
      .add(in.secret)
      .add(sized(in.ad))
      .add(in.ad)
      .finish(prehash.data());

  for_each_lane(in.p, [&](std::uint32_t lane) {
    std::array<unsigned char, kPrehashBytes + 8> input = prehash;
    std::array<unsigned char, kBlockBytes> first{};
    for (std::uint32_t column = 0; column < 2; ++column) {
      for (int i = 0; i < 4; ++i) {
        input[kPrehashBytes + i] = static_cast<unsigned char>(column >> (8 * i));
        input[kPrehashBytes + 4 + i] = static_cast<unsigned char>(lane >> (8 * i));
      }
      long_hash(first, input);
      std::memcpy(memory[std::size_t{lane} * instance.lane_length + column].v.data(), first.data(), kBlockBytes);
    }
    sodium_memzero(input.data(), input.size());
    sodium_memzero(first.data(), first.size());
  });
  sodium_memzero(prehash.data(), prehash.size());

  // Within a slice no lane reads another's segment: the lanes of a slice may run in
  // any order, and at the same time.
  for (std::uint32_t pass = 0; pass < in.t; ++pass) {
    for (std::uint32_t slice = 0; slice < kSyncPoints; ++slice) {
      for_each_lane(in.p, [&](std::uint32_t lane) { fill_segment(instance, {pass, lane, slice, 0}); });
    }
  }

  std::array<unsigned char, kBlockBytes> bytes{};
  Block last = memory[instance.lane_length - 1];
  for (std::uint32_t lane = 1; lane < in.p; ++lane) {
    const Block& end = memory[std::size_t{lane} * instance.lane_length + instance.lane_length - 1];
    for (std::size_t i = 0; i < kBlockWords; ++i) last.v[i] ^= end.v[i];
  }
  std::memcpy(bytes.data(), last.v.data(), kBlockBytes);
  long_hash(out, bytes);
  sodium_memzero(bytes.data(), bytes.size());
  sodium_memzero(&last, sizeof last);
  return true;
}

}  // namespace netcore::argon2
