// Copies of text parameter records: a text layer and a text object keep
// their own text and recorded tables.
#include "objects/text_params.h"

#include <cstring>

#include "core/mem.h"

namespace {

// A copy of count entries with spare more; none for a missing table.
int32_t* copy_table(const int32_t* table, int32_t count, int32_t spare, bool* failed) {
  if (!table) return nullptr;
  if (count < 0) count = 0;
  // With 3 breaks and 1 spare this allocates 4 entries, of which only the first 3 are filled from
  // the source.
  size_t n = size_t(count) + size_t(spare);
  auto* out = static_cast<int32_t*>(mem_alloc(n * sizeof(int32_t), 1));
  if (!out) {
    *failed = true;
    return nullptr;
  }
  if (count) std::memcpy(out, table, size_t(count) * sizeof(int32_t));
  return out;
}

}  // namespace

vxTextParams* copy_text_params(const vxTextParams* params) {
  if (!params) return nullptr;
  auto* copy = static_cast<vxTextParams*>(mem_alloc(sizeof(vxTextParams), 1));
  if (!copy) return nullptr;
  *copy = *params;
  // The struct assignment also copied the source's pointers. They are dropped before anything else
  // is allocated, because the failure path frees whatever the copy points to and would otherwise
  // free the source's arrays.
  copy->text = nullptr;
  copy->breaks = nullptr;
  copy->tab_entries = nullptr;
  bool failed = false;
  // A missing text is copied as an empty string, so a successful copy always has a text of its
  // own.
  const char* text = params->text ? params->text : "";
  size_t n = std::strlen(text) + 1;
  copy->text = static_cast<char*>(mem_alloc(n, 0));
  if (!copy->text) failed = true;
  else std::memcpy(copy->text, text, n);
  copy->breaks = copy_table(params->breaks, params->break_count, 1, &failed);
  copy->tab_entries = copy_table(params->tab_entries, params->tab_entry_count, 1, &failed);
  if (failed) {
    free_text_params(copy);
    return nullptr;
  }
  return copy;
}

// The text stays. Counts are zeroed along with the pointers so that no count outlives its table.
void clear_text_params_tables(vxTextParams* params) {
  if (!params) return;
  mem_free(params->breaks);
  mem_free(params->tab_entries);
  params->breaks = nullptr;
  params->tab_entries = nullptr;
  params->break_count = 0;
  params->tab_entry_count = 0;
}

void free_text_params(vxTextParams* params) {
  if (!params) return;
  mem_free(params->text);
  clear_text_params_tables(params);
  mem_free(params);
}
