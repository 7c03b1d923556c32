// Allocation failure at every allocation of the calls a player and an encoder make: each entry
// point returns VARQ_ENOMEM (or goes on where it can), never lets an exception out and never
// ends the process. The allocator below fails the n-th allocation once it is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/libvarq/streams.h"

// The replacements hand out malloc's memory and take it back with free, as they must.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> g_allocations_left{-1};  // -1: not armed

void* allocate(std::size_t n) {
  for (long left = g_allocations_left.load(); left >= 0;) {
    if (left == 0) return nullptr;
    if (g_allocations_left.compare_exchange_weak(left, left - 1)) break;
  }
  return std::malloc(n == 0 ? 1 : n);
}

void* allocate_aligned(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  void* p = allocate(1);  // counts as one allocation, like the plain form
  if (p == nullptr) return nullptr;
  std::free(p);
  return std::aligned_alloc(align, (n + align - 1) / align * align);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate_aligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(n, a);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace varq::libtest {
namespace {

// The test's own side allocates nothing while the allocator is armed.
struct Sink {
  std::size_t bytes = 0;
  static size_t write(void* u, const void*, size_t n) {
    static_cast<Sink*>(u)->bytes += n;
    return n;
  }
};

// Every code an entry point returned while allocations failed.
struct Results {
  long codes[32] = {};
  std::size_t count = 0;
  void add(long c) { codes[count++] = c; }
  static bool ok(long c) { return c >= 0 || c == VARQ_ENOMEM; }
};

// One player's and one encoder's calls; true when no allocation failed on the way.
bool calls(const std::vector<uint8_t>& stream, const std::vector<int16_t>& pcm3000, Results& r) {
  Memory memory{&stream};
  const varq_io io = memory.io();
  int error = 0;
  varq_decoder* d = varq_open_io(&io, &memory, &error);
  r.add(d != nullptr ? 0 : error);
  if (d != nullptr) {
    int16_t pcm[2 * 2000];
    float f[2 * 2000];
    r.add(varq_set_gain(d, 2, 1, 0.8f));
    r.add(varq_read_s16(d, pcm, 2000));
    r.add(varq_read_float(d, f, 2000));
    r.add(varq_seek(d, 30000));
    r.add(varq_read_s16(d, pcm, 2000));
    r.add(varq_seek(d, 100));
    varq_info info{};
    r.add(varq_get_info(d, &info));
    varq_close(d);
  }
  varq_encoder_settings s;
  varq_encoder_settings_init(&s);
  s.options = "--ms 3";
  Sink sink;
  const varq_output out{Sink::write, nullptr};
  varq_encoder* e = varq_encoder_create(&s, &out, &sink, &error);
  r.add(e != nullptr ? 0 : error);
  if (e != nullptr) {
    r.add(varq_encoder_tag(e, "Title", "A title"));
    r.add(varq_encoder_write_s16(e, pcm3000.data(), 3000));
    r.add(varq_encoder_finish(e));
    varq_encoder_close(e);
  }
  return g_allocations_left.load() != 0;
}

TEST(LibraryAllocationFailure, EveryEntryPointReportsOutOfMemory) {
  const std::vector<uint8_t> stream = noisy_stream(60, 3);
  std::vector<int16_t> pcm(2 * 3000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(5000 * std::sin(0.02 * double(i)));
  int failed_runs = 0;
  for (long n = 0; n < 5000; ++n) {
    Results r;
    g_allocations_left = n;
    const bool completed = calls(stream, pcm, r);
    g_allocations_left = -1;
    for (std::size_t k = 0; k < r.count; ++k)
      ASSERT_TRUE(r.ok(r.codes[k]))
          << "failing allocation " << n << ", call " << k << ": " << varq_errname(int(r.codes[k]));
    if (completed) break;
    ++failed_runs;
  }
  // Every allocation of the sequence was made to fail once, and then it ran through.
  EXPECT_GT(failed_runs, 10);
  EXPECT_LT(failed_runs, 5000);
}

}  // namespace
}  // namespace varq::libtest
