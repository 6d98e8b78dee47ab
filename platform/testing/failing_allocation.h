// Allocation failures for tests: linking this replaces every form of the global operator new
// and delete. While a rule is installed, each allocation first asks it whether to fail, and
// throws std::bad_alloc when it says so (the nothrow forms return null). A binary that links
// this holds its allocation tests alone.
#pragma once

namespace slothost::platform::testing {

// Whether the allocation being made fails. Runs inside operator new, on any thread: it must
// not allocate.
using AllocationFailureRule = bool (*)() noexcept;

// Installs `rule`; nullptr (the start) lets every allocation succeed.
void SetAllocationFailureRule(AllocationFailureRule rule);

}  // namespace slothost::platform::testing
