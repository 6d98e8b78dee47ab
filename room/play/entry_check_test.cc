/*
 * Runs the checked entry points over a small fake module: ordinary calls must arrive and return
 * their results, and both kinds of breach must abort with their message. The fake's button calls
 * back through the checked table, which produces the nested call.
 */
#include "room/play/entry_check.h"

#include <thread>

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

int calls = 0;
// Global because the fake entries are plain functions and cannot capture it.
ModuleApi checked;

int16_t Process(HostHandle) {
  ++calls;
  return 4;
}
// A module call that, against the contract, makes another one before it returns.
int16_t Button(HostHandle h, int16_t) { return checked.process(h); }

class EntryCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    ModuleApi fake{};
    fake.process = Process;
    fake.button = Button;
    checked = CheckedEntries(fake);
  }
};

TEST_F(EntryCheckTest, CallsFromOneThreadReachTheModuleWithTheirResults) {
  calls = 0;
  EXPECT_EQ(checked.process(1), 4);
  EXPECT_EQ(checked.process(2), 4);
  EXPECT_EQ(calls, 2);
}

// The death test's statement runs in a child process, so the abort leaves the test run alive. The
// first call makes the calling thread the owner, and the second thread is then refused.
TEST_F(EntryCheckTest, AnEntryFromASecondThreadStopsTheProcess) {
  EXPECT_DEATH(
      {
        checked.process(1);
        std::thread([] { checked.process(1); }).join();
      },
      "the module's PLUGPROCESS was entered from a second thread");
}

TEST_F(EntryCheckTest, AnEntryDuringAnotherCallStopsTheProcess) {
  // The message names PLUGPROCESS, the inner entry, because the outer button call was already let
  // in.
  EXPECT_DEATH(checked.button(1, 0),
               "the module's PLUGPROCESS was entered while another call into the module");
}

}  // namespace
}  // namespace slothost::room
