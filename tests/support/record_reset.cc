// Every test starts and ends with a fresh record: no held log, no counts of
// earlier attempts (scan/record.h keeps them for the life of a service).
#include <gtest/gtest.h>

#include "scan/record.h"

namespace {

class FreshRecord : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { CloseRecord(); }
  void OnTestEnd(const ::testing::TestInfo&) override { CloseRecord(); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRecord);
  return true;
}();

}  // namespace
