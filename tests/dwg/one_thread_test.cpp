// A DWG read runs on the calling thread alone: no thread is created, even
// for a drawing of many objects in one long entity list (where framing,
// checking and decoding were once spread over threads).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/options.h"
#include "dwg/reader.h"
#include "tests/dwg/bit_writer.h"
#include "tests/dwg/object_files.h"

namespace {

std::atomic<int> created{0};

}  // namespace

// Every thread this test binary creates (through std::thread or any other
// way) is counted here, then created by the C library's own function.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  created.fetch_add(1);
  return next(thread, attr, start, arg);
}

namespace {

using velmox_dwg::testing::BitWriter;

TEST(DwgOneThread, ALargeReadCreatesNoThread) {
  // The paper space's record, then 40000 points in paper space, each under
  // its own handle.
  std::vector<std::vector<std::uint8_t>> objects{velmox_dwg::testing::paper_space_record()};
  for (std::uint64_t h = 2; h <= 40001; ++h) {
    objects.push_back(velmox_dwg::testing::r2000_object(
        27,
        [h](BitWriter& w) {
          velmox_dwg::testing::entity_start(w);
          w.bd(static_cast<double>(h)).bd(2.0).bd(0.0).b(true).b(true).bd(0.0);
        },
        velmox_dwg::testing::entity_handles, h));
  }
  const std::vector<std::uint8_t> file = velmox_dwg::testing::r2000_file(objects);
  const int before = created.load();
  auto doc = velmox_dwg::read(file, velmox_core::ReadOptions{});
  ASSERT_TRUE(doc) << doc.error().display();
  std::size_t entities = 0;
  for (const auto& model : doc->models) entities += model.entities.size();
  for (const auto& block : doc->blocks) entities += block.entities.size();
  EXPECT_EQ(entities, 40000u);
  EXPECT_EQ(created.load(), before);
}

// The counting itself works: a thread made here is seen.
TEST(DwgOneThread, TheCountSeesAThread) {
  const int before = created.load();
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, [](void*) -> void* { return nullptr; }, nullptr), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(created.load(), before + 1);
}

}  // namespace
