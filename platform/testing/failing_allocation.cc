/*
 * Replaces the global allocation operators with versions over malloc, aligned_alloc and free. The
 * throwing forms go through Allocate, which consults the installed rule first, and the nothrow
 * forms through AllocateNoThrow, which turns its exception into null.
 */
#include "platform/testing/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace slothost::platform::testing {
namespace {

// Constant-initialised, so allocations made during static initialisation already find a valid null
// rule. Atomic because any thread may allocate while a test changes it.
std::atomic<AllocationFailureRule> failureRule{nullptr};

// An alignment of 0 stands for the forms that take none and selects plain malloc.
void* Allocate(std::size_t size, std::size_t alignment = 0) {
  // Loaded once, so the pointer tested is the one called even if the rule is replaced meanwhile.
  const AllocationFailureRule rule = failureRule.load(std::memory_order_relaxed);
  if (rule != nullptr && rule()) throw std::bad_alloc();
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  if (size == 0) size = 1;
  // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 128.
  void* p = alignment == 0
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateNoThrow(std::size_t size, std::size_t alignment = 0) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void SetAllocationFailureRule(AllocationFailureRule rule) {
  failureRule.store(rule);
}

}  // namespace slothost::platform::testing

using slothost::platform::testing::Allocate;
using slothost::platform::testing::AllocateNoThrow;

// Every form is replaced, so that none of the runtime's own is linked beside these.
void* operator new(std::size_t n) {
  return Allocate(n);
}
void* operator new[](std::size_t n) {
  return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(n, static_cast<std::size_t>(a));
}
// Memory from malloc and aligned_alloc alike goes back through free, so each delete form ignores
// its size and alignment arguments.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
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
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
