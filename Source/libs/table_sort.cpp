// Item counts and the sort of script lists (indices from 0). The sort is a
// quicksort with a median of three over keys or positions, never over the
// list itself: the list is written once, in the new order, when the sort
// has succeeded.
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "libs/system.h"
#include "vm/services.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

constexpr int kFailed = -1;

// The quicksort of positions l..u of a. before(x, y) answers 1 when x goes
// before y, 0 when not, kFailed when the comparison ended in an error (kept
// by the comparer).
template <class E, class Before>
vxErrorCode quicksort(std::vector<E>& a, int l, int u, Before& before) {
  while (l < u) {
    int r = before(a[size_t(u)], a[size_t(l)]);
    if (r == kFailed) return ERR_INVALID_SORT_FUNCTION;
    if (r) std::swap(a[size_t(u)], a[size_t(l)]);
    if (u - l == 1) break;
    int m = l + (u - l) / 2;
    r = before(a[size_t(m)], a[size_t(l)]);
    if (r == kFailed) return ERR_INVALID_SORT_FUNCTION;
    if (r) {
      std::swap(a[size_t(m)], a[size_t(l)]);
    } else {
      r = before(a[size_t(u)], a[size_t(m)]);
      if (r == kFailed) return ERR_INVALID_SORT_FUNCTION;
      if (r) std::swap(a[size_t(m)], a[size_t(u)]);
    }
    if (u - l == 2) break;
    const E pivot = a[size_t(m)];
    std::swap(a[size_t(m)], a[size_t(u - 1)]);
    // Each scan moves before it compares, so items equal to the pivot stop
    // both scans and the partition always shrinks. A consistent order stops
    // the scans at the pivot and at a[l]; going beyond means the answers
    // contradict each other.
    int i = l, j = u - 1;
    for (;;) {
      for (;;) {
        if (++i > u) return ERR_INVALID_SORT_FUNCTION;
        r = before(a[size_t(i)], pivot);
        if (r == kFailed) return ERR_INVALID_SORT_FUNCTION;
        if (!r) break;
      }
      for (;;) {
        if (--j < l) return ERR_INVALID_SORT_FUNCTION;
        r = before(pivot, a[size_t(j)]);
        if (r == kFailed) return ERR_INVALID_SORT_FUNCTION;
        if (!r) break;
      }
      if (j < i) break;
      std::swap(a[size_t(i)], a[size_t(j)]);
    }
    std::swap(a[size_t(u - 1)], a[size_t(i)]);
    vxErrorCode rc;
    if (i - l < u - i) {
      rc = quicksort(a, l, i - 1, before);
      l = i + 1;
    } else {
      rc = quicksort(a, i + 1, u, before);
      u = i - 1;
    }
    if (rc) return rc;
  }
  return 0;
}

// A string item by its text folded to lower case, as the language compares
// strings without regard to case (ASCII letters only, as in the "C"
// locale): comparing two folded texts byte for byte, a prefix first, gives
// the order that the language's comparison gives piece by piece between
// embedded zero bytes.
struct TextKey {
  const unsigned char* folded;
  uint32_t length;
  int index;
};

struct NumberKey {
  double value;
  int index;
};

// Puts the list in the new order: item k becomes the one that was at
// order(k). Each cycle of the permutation is walked with its first value on
// the stack, so that every value stays referenced by the list or the stack
// while it moves.
template <class Order>
void permute(vxVMState* L, int table, int n, Order order) {
  std::vector<char> done(static_cast<size_t>(n), 0);
  for (int start = 0; start < n; ++start) {
    if (done[size_t(start)] || order(start) == start) continue;
    vm_raw_get_index(L, table, start);
    int k = start;
    for (;;) {
      done[size_t(k)] = 1;
      int from = order(k);
      if (from == start) {
        vm_raw_set_index(L, table, k);
        break;
      }
      vm_raw_get_index(L, table, from);
      vm_raw_set_index(L, table, k);
      k = from;
    }
  }
}

}  // namespace

int list_item_count(vxVMState* L, int table, int stop_at_empty) {
  int n = 0;
  for (;; ++n) {
    vm_raw_get_index(L, table, n);
    int type = vm_type(L, -1);
    bool ends = type == VM_TNIL || (stop_at_empty && type == VM_TSTRING && vm_string_length(L, -1) == 0);
    vm_pop(L, 1);
    if (ends || n == 0x7FFFFFFF) break;
  }
  return n;
}

vxErrorCode sort_list(vxVMState* L, int table, int n, int compare) {
  if (n < 2) return 0;
  if (table < 0 && table > VM_REGISTRYINDEX) table = vm_get_top(L) + table + 1;
  if (compare < 0 && compare > VM_REGISTRYINDEX) compare = vm_get_top(L) + compare + 1;

  if (!compare) {
    // Strings only or numbers only: sorted by their values, without a call
    // into the machine per comparison. Nothing runs and nothing is
    // allocated in the machine until the list is written, so the texts stay
    // where the list keeps them.
    std::vector<uint32_t> offsets;
    std::vector<NumberKey> numbers;
    std::vector<unsigned char> folded;
    // The type every item has so far; VM_TNONE once they differ or are
    // neither strings nor numbers.
    int kind = 0;
    for (int i = 0; i < n && kind != VM_TNONE; ++i) {
      vm_raw_get_index(L, table, i);
      int type = vm_type(L, -1);
      if (i == 0) kind = type == VM_TSTRING || type == VM_TNUMBER ? type : VM_TNONE;
      if (type != kind) {
        kind = VM_TNONE;
      } else if (type == VM_TSTRING) {
        const auto* p = reinterpret_cast<const unsigned char*>(vm_to_string(L, -1));
        size_t length = vm_string_length(L, -1);
        if (length > 0xFFFFFFFFu || folded.size() + length > 0xFFFFFFFFu) {
          kind = VM_TNONE;
        } else {
          offsets.push_back(uint32_t(folded.size()));
          for (size_t c = 0; c < length; ++c) folded.push_back(p[c] >= 'A' && p[c] <= 'Z' ? p[c] + 32 : p[c]);
        }
      } else {
        numbers.push_back({vm_to_number(L, -1), i});
      }
      vm_pop(L, 1);
    }
    if (kind == VM_TSTRING) {
      offsets.push_back(uint32_t(folded.size()));
      std::vector<TextKey> keys(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        keys[size_t(i)] = {folded.data() + offsets[size_t(i)], offsets[size_t(i) + 1] - offsets[size_t(i)], i};
      auto before = [](const TextKey& a, const TextKey& b) {
        uint32_t shorter = a.length < b.length ? a.length : b.length;
        int c = shorter ? std::memcmp(a.folded, b.folded, shorter) : 0;
        return c < 0 || (c == 0 && a.length < b.length) ? 1 : 0;
      };
      vxErrorCode rc = quicksort(keys, 0, n - 1, before);
      if (!rc) permute(L, table, n, [&](int k) { return keys[size_t(k)].index; });
      return rc;
    }
    if (kind == VM_TNUMBER) {
      auto before = [](const NumberKey& a, const NumberKey& b) { return a.value < b.value ? 1 : 0; };
      vxErrorCode rc = quicksort(numbers, 0, n - 1, before);
      if (!rc)
        for (int k = 0; k < n; ++k) {
          vm_push_number(L, numbers[size_t(k)].value);
          vm_raw_set_index(L, table, k);
        }
      return rc;
    }
  }

  // Through the machine: the items are copied into a table of their own that
  // keeps them alive, compared through it, and the list is written once at
  // the end, so a compare function may change the list without disturbing
  // the sort, and an error leaves the list as it was.
  vm_new_table(L);
  const int items = vm_get_top(L);
  for (int i = 0; i < n; ++i) {
    vm_raw_get_index(L, table, i);
    vm_raw_set_index(L, items, i);
  }
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  vxErrorCode rc = 0;
  if (!compare) {
    // Mixed items: the language decides, and raises its own errors.
    auto before = [&](int x, int y) {
      vm_raw_get_index(L, items, x);
      vm_raw_get_index(L, items, y);
      int r = vm_less_than_index(L, -2, -1, 0);
      vm_pop(L, 2);
      return r ? 1 : 0;
    };
    rc = quicksort(order, 0, n - 1, before);
  } else {
    vxErrorCode failure = 0;
    auto before = [&](int x, int y) {
      vm_push_value(L, compare);
      vm_raw_get_index(L, items, x);
      vm_raw_get_index(L, items, y);
      if (vxErrorCode code = vm_call(L, 2, 1)) {
        failure = code;
        return kFailed;
      }
      vxErrorCode ignored;
      // A result that is no number counts as 0.
      int r = vmaux_get_number_result(L, -1, &ignored) != 0 ? 1 : 0;
      vm_pop(L, 1);
      return r;
    };
    rc = quicksort(order, 0, n - 1, before);
    if (failure) rc = failure;
  }
  if (!rc)
    for (int k = 0; k < n; ++k) {
      vm_raw_get_index(L, items, order[size_t(k)]);
      vm_raw_set_index(L, table, k);
    }
  vm_set_top(L, items - 1);
  return rc;
}
