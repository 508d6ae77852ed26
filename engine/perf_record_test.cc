/*
 * Checks that construction zeroes only the header bytes, that assignment copies the whole record,
 * and that GetInstance keeps returning the one record it stored.
 */
#include "chatcore/perf_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

TEST(CPerfRecord, ConstructorZeroesTheHeaderAndAssignmentCopiesEveryByte) {
  alignas(Perf::CPerfRecord) unsigned char storage[Perf::CPerfRecord::kSize];
  std::memset(storage, 0xAB, sizeof storage);
  auto* record = new (storage) Perf::CPerfRecord;
  // The header is the first 22 bytes; byte 22 keeps the 0xAB fill.
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(storage[i], 0) << i;
  EXPECT_EQ(storage[22], 0xAB);

  alignas(Perf::CPerfRecord) unsigned char other[Perf::CPerfRecord::kSize];
  auto* source = new (other) Perf::CPerfRecord;
  // The source is filled after construction, so every byte differs from the fresh record's.
  for (size_t i = 0; i < sizeof other; ++i) other[i] = static_cast<unsigned char>(i);
  *record = *source;
  EXPECT_EQ(std::memcmp(storage, other, sizeof other), 0);
}

TEST(CPerfRecord, GetInstanceKeepsOneRecordInTheStatic) {
  Perf::CPerfRecord* first = Perf::CPerfRecord::GetInstance();
  ASSERT_NE(first, nullptr);
  // s_pImpl holds the record GetInstance made.
  EXPECT_EQ(Perf::CPerfRecord::s_pImpl, first);
  EXPECT_EQ(Perf::CPerfRecord::GetInstance(), first);
}

}  // namespace
