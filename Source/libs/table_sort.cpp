// Item counts and the sort of script lists (indices from 0).
//
// The sort is a quicksort with a median of three that moves positions in a
// permutation, not values in the list: the items are copied once into a
// table of their own that keeps them alive, compared through it, and the
// list is written once at the end in the new order. So the compare function
// may do what it likes to the list without disturbing the sort, an error
// leaves the list as it was, and a list of strings or of numbers without a
// compare function is sorted by plain comparisons on the values themselves,
// without one call into the machine per comparison.
#include <strings.h>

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

// The language's order of two strings without regard to case: the pieces
// between embedded zero bytes compare with strcasecmp, a shorter text that
// is a prefix goes first.
bool string_before(const char* l, size_t ll, const char* r, size_t lr) {
  for (;;) {
    int t = strcasecmp(l, r);
    if (t != 0) return t < 0;
    size_t len = std::strlen(l);
    if (len == lr) return false;
    if (len == ll) return true;
    ++len;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

// The quicksort of positions l..u of a. before(x, y) answers 1 when the item
// at x goes before the one at y, 0 when not, kFailed when the comparison
// ended in an error (kept by the comparer).
template <class Before>
vxErrorCode quicksort(std::vector<int>& a, int l, int u, Before& before) {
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
    const int pivot = a[size_t(m)];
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

struct Text {
  const char* data;
  size_t length;
};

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
  vm_new_table(L);
  const int items = vm_get_top(L);
  int strings = 0, numbers = 0;
  for (int i = 0; i < n; ++i) {
    vm_raw_get_index(L, table, i);
    int type = vm_type(L, -1);
    strings += type == VM_TSTRING;
    numbers += type == VM_TNUMBER;
    vm_raw_set_index(L, items, i);
  }
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);

  vxErrorCode rc = 0;
  if (!compare && strings == n) {
    // The items table keeps every string alive while their bytes are read.
    std::vector<Text> texts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      vm_raw_get_index(L, items, i);
      texts[size_t(i)] = {vm_to_string(L, -1), vm_string_length(L, -1)};
      vm_pop(L, 1);
    }
    auto before = [&](int x, int y) {
      const Text& a = texts[size_t(x)];
      const Text& b = texts[size_t(y)];
      return string_before(a.data, a.length, b.data, b.length) ? 1 : 0;
    };
    rc = quicksort(order, 0, n - 1, before);
  } else if (!compare && numbers == n) {
    std::vector<double> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      vm_raw_get_index(L, items, i);
      values[size_t(i)] = vm_to_number(L, -1);
      vm_pop(L, 1);
    }
    auto before = [&](int x, int y) { return values[size_t(x)] < values[size_t(y)] ? 1 : 0; };
    rc = quicksort(order, 0, n - 1, before);
  } else if (!compare) {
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
