// Every test starts and ends with a fresh record and memory of the places:
// no held log, no counts of earlier attempts, nothing seen before
// (record/record.h and scan/appearances.h keep them for the life of a
// service).
#include <gtest/gtest.h>

#include "scan/scan_cycle.h"

namespace {

class FreshRecord : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { CloseScanning(); }
  void OnTestEnd(const ::testing::TestInfo&) override { CloseScanning(); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRecord);
  return true;
}();

}  // namespace
