#pragma once
// Vectors whose resize leaves new elements uninitialised, for buffers that are
// written in full right after they are sized: sizing a gigabyte of samples
// then costs no pass over the memory before the real one.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qm {

template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

  // Default-initialisation: nothing at all for arithmetic types.
  template <typename U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

}  // namespace qm
