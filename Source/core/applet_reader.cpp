// The applet container reader: opens the applet (in its own file or appended
// to the executable, plain or compressed), reads its chunks into the applet
// record up to the compiled chunk, and loads that into the script machine.
// Every length, offset and count is checked against the file before use.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/applet.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/stream.h"
#include "display/display.h"
#include "libs/libs.h"
#include "osdep/os.h"
#include "vm/debug.h"
#include "vm/services.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

constexpr int kMsgOpeningScript = 97;
constexpr int kMsgCompilingScript = 106;
constexpr int kDefaultDisplayFlags = DISPF_ACTIVE;
constexpr int kCenter = -100000;

// Lets a unique_ptr close the stream, so the early returns of TRY in read_applet do not leave it
// open.
struct StreamCloser {
  void operator()(vxStream* s) const { stream_close(s); }
};

// Bounded reads from the container: any read past the end of the file is an
// unexpected end.
class Reader {
 public:
  // The stream is borrowed, not owned: it must stay open for as long as the Reader is used.
  explicit Reader(vxStream* s) : s_(s) {}
  int64_t position() const { return s_->position; }
  int64_t size() const { return s_->size; }
  int64_t left() const { return s_->size - s_->position; }

  vxErrorCode bytes(void* out, int64_t n) {
    // The length is compared with what is left before anything is read, so asking for 4 bytes with
    // 3 left fails without moving the position.
    if (n < 0 || n > left()) return ERR_UNEXPECTED_EOF;
    return stream_read(s_, out, size_t(n)) == size_t(n) ? 0 : ERR_UNEXPECTED_EOF;
  }
  vxErrorCode skip(int64_t n) {
    if (n < 0 || n > left()) return ERR_UNEXPECTED_EOF;
    stream_seek(s_, n, SEEK_FROM_CURRENT);
    return 0;
  }
  // Going to exactly size() is allowed; the next read then fails as an unexpected end.
  vxErrorCode seek(int64_t to) {
    if (to < 0 || to > size()) return ERR_UNEXPECTED_EOF;
    stream_seek(s_, to, SEEK_FROM_START);
    return 0;
  }
  vxErrorCode u8(uint32_t* v) {
    uint8_t b;
    vxErrorCode rc = bytes(&b, 1);
    *v = b;
    return rc;
  }
  // Numbers in the container are big-endian: the bytes 0x01 0x02 give 0x0102, which is 258.
  vxErrorCode u16(uint32_t* v) {
    uint8_t b[2];
    vxErrorCode rc = bytes(b, 2);
    *v = (uint32_t(b[0]) << 8) | b[1];
    return rc;
  }
  // Goes through int16_t to carry the sign: 0xFFFF is read as 65535 and becomes -1.
  vxErrorCode s16(int* v) {
    uint32_t u;
    vxErrorCode rc = u16(&u);
    *v = int16_t(u);
    return rc;
  }
  vxErrorCode u32(uint32_t* v) {
    uint8_t b[4];
    vxErrorCode rc = bytes(b, 4);
    *v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return rc;
  }
  // The same 32 bits taken as signed: 0xFFFE7960 becomes -100000, the value of kCenter.
  vxErrorCode i32(int* v) {
    uint32_t u;
    vxErrorCode rc = u32(&u);
    *v = int(u);
    return rc;
  }
  // A zero-terminated string that must fit in capacity bytes with its zero.
  vxErrorCode string(char* out, size_t capacity) {
    for (size_t i = 0;; ++i) {
      // Tested before the byte is read: with a capacity of 256, up to 255 characters and the zero
      // fit, and a string whose 256th byte is not zero fails. After a failure the output may lack
      // its zero.
      if (i >= capacity) return ERR_UNEXPECTED_EOF;
      int c = left() > 0 ? stream_getc(s_) : -1;
      if (c < 0) return ERR_UNEXPECTED_EOF;
      out[i] = char(c);
      if (c == 0) return 0;
    }
  }

 private:
  vxStream* s_;
};

// Leaves the enclosing function on any non-zero code, so it must not be used while something still
// has to be undone by hand; read_labels checks its codes itself for that reason.
#define TRY(expr)                             \
  do {                                        \
    if (vxErrorCode rc_ = (expr)) return rc_; \
  } while (0)

// The description belongs to its list entry, so the pointer is good only until that entry is
// freed. With several displays under one id, the first in the list is found.
vxDisplayDesc* find_display_desc(vxAppletInfo* applet, int id) {
  for (vxPreloadEntry* e = applet->preloads; e; e = e->next)
    if (e->type == PRELOAD_DISPLAY && e->id == id) return static_cast<vxDisplayDesc*>(e->extras);
  return nullptr;
}

void append_entry(vxAppletInfo* applet, vxPreloadEntry* entry) {
  // Walking a pointer to the link itself makes the empty list no special case, and appending keeps
  // the entries in file order. The entry's next must already be null, as it is not set here.
  vxPreloadEntry** tail = &applet->preloads;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
}

// Starts as 0.0, so chunks read before the version chunk, or in an applet without one, are taken
// as the oldest layout. at_least includes the given version and above does not: above(4, 5) is
// false for 4.5 and true for 4.6 and 5.0.
struct Version {
  int major = 0, minor = 0;
  bool at_least(int ma, int mi) const { return major > ma || (major == ma && minor >= mi); }
  bool above(int ma, int mi) const { return major > ma || (major == ma && minor > mi); }
};

vxErrorCode read_regions(Reader& r, vxDisplayRegion* regions, int* count) {
  uint32_t n;
  TRY(r.u32(&n));
  // The regions go into a fixed array inside the description, so the count is bounded before the
  // first one is stored. The caller's count is set only after all of them were read.
  if (n > uint32_t(VX_MAX_DISPLAY_REGIONS)) return ERR_UNEXPECTED_EOF;
  for (uint32_t i = 0; i < n; ++i) {
    vxDisplayRegion& g = regions[i];
    TRY(r.i32(&g.type));
    TRY(r.i32(&g.x));
    TRY(r.i32(&g.y));
    TRY(r.i32(&g.width));
    TRY(r.i32(&g.height));
  }
  *count = int(n);
  return 0;
}

// Reads a fixed head of 33 bytes, one for the type and eight numbers of four, and then the fields
// that belong to the type. The name is not in line: the head gives its offset from the applet's
// start and its length.
vxErrorCode read_preload_entry(Reader& r, int64_t base, const Version& version, const char* script_path,
                               vxAppletInfo* applet) {
  uint32_t type, id, name_offset, name_length, linked_offset, linked_size, transparency, loadalpha, line;
  TRY(r.u8(&type));
  TRY(r.u32(&id));
  TRY(r.u32(&name_offset));
  TRY(r.u32(&name_length));
  TRY(r.u32(&linked_offset));
  TRY(r.u32(&linked_size));
  TRY(r.u32(&transparency));
  TRY(r.u32(&loadalpha));
  TRY(r.u32(&line));
  // The type is settled before anything is allocated, since the extras size and the switch below
  // depend on it.
  if (type > PRELOAD_DISPLAY) return ERR_UNEXPECTED_EOF;

  auto* e = static_cast<vxPreloadEntry*>(mem_alloc(sizeof(vxPreloadEntry), 1));
  if (!e) return ERR_OUT_OF_MEMORY;
  // From here on the entry is in the list, so an error frees it with the rest.
  append_entry(applet, e);
  e->type = int(type);
  e->id = int(id);
  e->nameOffset = name_offset;
  e->nameLength = name_length;
  e->linkedOffset = linked_offset;
  e->linkedSize = linked_size;
  e->transparency = int(transparency);
  e->loadalpha = int(loadalpha);
  e->line = int(line);
  // Copies the path with its zero and without a length check: script_path must fit in VX_PATH_MAX
  // bytes. read_applet passes the start-up configuration's path, which it handles as a buffer of
  // that size.
  std::memcpy(e->containerPath, script_path, std::strlen(script_path) + 1);

  if (name_length) {
    int64_t at = base + int64_t(name_offset);
    // The sum is made in 64 bits, so a large 32-bit offset and length cannot wrap round to a small
    // value that would pass.
    if (at + int64_t(name_length) > r.size()) return ERR_UNEXPECTED_EOF;
    e->name = static_cast<char*>(mem_alloc(name_length + 1, 1));
    if (!e->name) return ERR_OUT_OF_MEMORY;
    // The type's own fields follow the head directly, so the position is kept here and restored
    // after the detour to the name.
    int64_t back = r.position();
    TRY(r.seek(at));
    TRY(r.bytes(e->name, name_length));
    e->name[name_length] = 0;  // terminated even when the file's zero is missing
    TRY(r.seek(back));
  }

  size_t extras = preload_extras_size(int(type));
  if (extras) {
    e->extras = mem_alloc(extras, 1);
    if (!e->extras) return ERR_OUT_OF_MEMORY;
  }
  switch (type) {
    case PRELOAD_BRUSH: {
      auto* x = static_cast<vxPictureExtras*>(e->extras);
      TRY(r.s16(&x->width));
      TRY(r.s16(&x->height));
      TRY(r.s16(&x->x));
      TRY(r.s16(&x->y));
      TRY(r.s16(&x->globalalpha));
      break;
    }
    case PRELOAD_ANIM:
    case PRELOAD_SPRITE: {
      auto* x = static_cast<vxPictureExtras*>(e->extras);
      // These types store no such value in the file, so it is preset to -1; a brush reads its own.
      x->globalalpha = -1;
      // Older applets lack some of these fields, and reading one that is not there would shift
      // everything after it. An animation from 2.x has neither part, one from 3.2 has only the
      // fromdisk byte, and one from 4.1 has both. A sprite has the size fields in every version
      // and never the byte.
      if (type == PRELOAD_ANIM && version.major > 2) {
        uint32_t fromdisk;
        TRY(r.u8(&fromdisk));
        x->fromdisk = int(fromdisk);
      }
      if (type == PRELOAD_SPRITE || version.at_least(4, 1)) {
        TRY(r.s16(&x->width));
        TRY(r.s16(&x->height));
        TRY(r.s16(&x->frames));
        TRY(r.s16(&x->fpr));
        TRY(r.s16(&x->x));
        TRY(r.s16(&x->y));
      }
      break;
    }
    case PRELOAD_BUTTON: {
      auto* v = static_cast<int*>(e->extras);
      // The four values are stored as signed 16-bit numbers but kept as int, which is why the
      // extras size is four ints.
      for (int i = 0; i < 4; ++i) TRY(r.s16(&v[i]));
      break;
    }
    case PRELOAD_DISPLAY: {
      auto* d = static_cast<vxDisplayDesc*>(e->extras);
      TRY(r.i32(&d->bgpic));
      TRY(r.i32(&d->x));
      TRY(r.i32(&d->y));
      TRY(r.i32(&d->width));
      TRY(r.i32(&d->height));
      TRY(r.i32(&d->colour));
      TRY(r.i32(&d->flags));
      TRY(r.i32(&d->givenMask));
      TRY(r.i32(&d->scaleWidth));
      TRY(r.i32(&d->scaleHeight));
      TRY(read_regions(r, d->dragRegions, &d->dragRegionCount));
      TRY(read_regions(r, d->sizeRegions, &d->sizeRegionCount));
      uint32_t title_length;
      TRY(r.u16(&title_length));
      // At most 255 bytes are accepted, as the title array holds 256 and the terminating zero is
      // added below.
      if (title_length >= sizeof d->title) return ERR_UNEXPECTED_EOF;
      TRY(r.bytes(d->title, title_length));
      d->title[title_length] = 0;
      break;
    }
    default: break;
  }
  return 0;
}

vxErrorCode read_include_table(Reader& r, bool with_source, const char* script_path, vxAppletInfo* applet) {
  uint32_t n;
  TRY(r.u32(&n));
  // Each entry needs at least 14 bytes: a count beyond the file is a lie.
  if (int64_t(n) * 14 > r.left()) return ERR_UNEXPECTED_EOF;
  // A later include table replaces an earlier one, unlike preloads and linked files, which are
  // added to their lists.
  for (vxIncludeRange* old = applet->includeLines; old;) {
    vxIncludeRange* next = old->next;
    mem_free(old);
    old = next;
  }
  applet->includeLines = nullptr;
  vxIncludeRange** tail = &applet->includeLines;
  for (uint32_t i = 0; i < n; ++i) {
    // Linked into the list before its fields are read, so a range that breaks off half-way is
    // still freed by applet_free_contents.
    auto* range = static_cast<vxIncludeRange*>(mem_alloc(sizeof(vxIncludeRange), 1));
    if (!range) return ERR_OUT_OF_MEMORY;
    *tail = range;
    tail = &range->next;
    TRY(r.i32(&range->firstLine));
    TRY(r.i32(&range->lastLine));
    TRY(r.i32(&range->baseLine));
    TRY(r.string(range->name, sizeof range->name));
    if (with_source) {
      TRY(r.string(range->sourceName, sizeof range->sourceName));
    } else {
      // Without stored source names, each range takes the container's path as its source.
      std::memcpy(range->sourceName, script_path, std::strlen(script_path) + 1);
    }
  }
  return 0;
}

// Builds a table from label name to instruction number and puts it in the registry under "labels".
// The registry is touched only when all labels were read; of two labels with the same lower-cased
// name, the later one stays.
vxErrorCode read_labels(vxVMState* L, Reader& r) {
  uint32_t n;
  TRY(r.u32(&n));
  // An entry takes at least 5 bytes: four for the number and one for the zero of an empty name.
  if (int64_t(n) * 5 > r.left()) return ERR_UNEXPECTED_EOF;
  vm_new_table(L);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t pc;
    char name[256];
    vxErrorCode rc = r.u32(&pc);
    if (!rc) rc = r.string(name, sizeof name);
    if (rc) {
      // The unfinished table is still on the stack and must go before the error is returned.
      vm_pop(L, 1);
      return rc;
    }
    // Labels are looked up lower-cased, so they are stored that way.
    for (char* p = name; *p; ++p)
      if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    vm_push_string(L, name);
    vm_push_number(L, pc);
    vm_raw_set(L, -3);
  }
  vm_push_string(L, "labels");
  // The table was pushed before its key; the insert puts the key beneath it, the order vm_raw_set
  // expects.
  vm_insert(L, -2);
  vm_raw_set(L, VM_REGISTRYINDEX);
  return 0;
}

// Each entry is a name and a size, followed either by the data itself or, after a marker, by the
// place of data stored elsewhere in the container. Only offset and size are recorded; the contents
// are not loaded here.
vxErrorCode read_linked_files(Reader& r, int64_t base, const char* script_path, vxAppletInfo* applet) {
  uint32_t n, ignored;
  TRY(r.u32(&n));
  // Read only to move past it; the value is not used.
  TRY(r.u32(&ignored));
  if (int64_t(n) * 5 > r.left()) return ERR_UNEXPECTED_EOF;
  vxLinkedFile** tail = &applet->linkedFiles;
  while (*tail) tail = &(*tail)->next;
  for (uint32_t i = 0; i < n; ++i) {
    auto* f = static_cast<vxLinkedFile*>(mem_alloc(sizeof(vxLinkedFile), 1));
    if (!f) return ERR_OUT_OF_MEMORY;
    *tail = f;
    tail = &f->next;
    std::memcpy(f->containerPath, script_path, std::strlen(script_path) + 1);
    TRY(r.string(f->name, sizeof f->name));
    uint32_t size;
    TRY(r.u32(&size));
    // The marker stands where the size would be, so the real size comes next and then the offset.
    // The range is checked against the file, and reading goes on right after these two numbers.
    if (size == 0xFFFFFFFFu) {
      uint32_t offset;
      TRY(r.u32(&size));
      TRY(r.u32(&offset));
      if (base + int64_t(offset) + int64_t(size) > r.size()) return ERR_UNEXPECTED_EOF;
      f->offset = offset;
      f->size = size;
    } else {
      // Taken before the skip, while the position is at the first data byte, and counted from the
      // applet's start: with base 1000 and the data at 1500, the offset is 500.
      int64_t at = r.position() - base;
      // The record keeps offsets in 32 bits, so one that would be cut off is refused.
      if (at > int64_t(UINT32_MAX)) return ERR_UNEXPECTED_EOF;
      TRY(r.skip(size));
      f->offset = uint32_t(at);
      f->size = size;
    }
  }
  return 0;
}

// The default display's description, created by the first chunk that sets
// one of its fields.
vxErrorCode default_display(vxAppletInfo* applet, const std::string& title, vxDisplayDesc** out) {
  *out = find_display_desc(applet, 1);
  // A display with id 1 from the preload list counts as well, and the chunk then changes that one.
  // The title matters only when the display has to be created.
  if (*out) return 0;
  TRY(add_default_display(applet, title.c_str()));
  *out = find_display_desc(applet, 1);
  return 0;
}

// Goes from chunk to chunk until the compiled one, which is the only way out with success; a file
// that ends earlier is an error. The order of chunks matters, since version and title affect those
// that follow. On failure, what was already stored stays in the record.
vxErrorCode read_chunks(vxVMState* L, Reader& r, int64_t base, const char* script_path, vxAppletInfo* applet) {
  Version version;
  std::string title;
  for (;;) {
    uint32_t id;
    if (r.left() <= 0) return ERR_UNEXPECTED_EOF;
    TRY(r.u8(&id));
    // Chunks have no common length field, so one with an unknown id cannot be stepped over.
    if (id > CHUNK_NO_HIDE) return ERR_UNKNOWN_SECTION;
    vxDisplayDesc* d = nullptr;
    uint32_t a, b;
    switch (id) {
      case CHUNK_SKIP:
        TRY(r.u32(&a));
        TRY(r.skip(a));
        break;
      case CHUNK_BYTECODE: {
        TRY(r.u32(&a));
        // Checked before the allocation, so a false length never decides how much memory is asked
        // for.
        if (int64_t(a) > r.left()) return ERR_UNEXPECTED_EOF;
        // An empty compiled chunk still ends the reading; loading it fails.
        if (a) {
          applet->bytecode = static_cast<uint8_t*>(mem_alloc(a, 0));
          if (!applet->bytecode) return ERR_OUT_OF_MEMORY;
          applet->bytecodeSize = a;
          TRY(r.bytes(applet->bytecode, a));
        }
        return 0;
      }
      case CHUNK_PRELOADS: {
        TRY(r.u32(&a));
        // 33 bytes is the head of an entry, and types without extras have nothing more. The
        // product is made in 64 bits so that a huge count cannot wrap.
        if (int64_t(a) * 33 > r.left()) return ERR_UNEXPECTED_EOF;
        for (uint32_t i = 0; i < a; ++i) TRY(read_preload_entry(r, base, version, script_path, applet));
        break;
      }
      case CHUNK_DISPLAY_SIZE:
        TRY(r.u16(&a));
        TRY(r.u16(&b));
        TRY(default_display(applet, title, &d));
        d->width = int(a);
        d->height = int(b);
        break;
      case CHUNK_DISPLAY_TITLE: {
        TRY(r.u16(&a));
        if (a > 255) return ERR_UNEXPECTED_EOF;
        char buf[256];
        TRY(r.bytes(buf, a));
        // The bytes in the file carry no zero, so the length is passed along.
        title.assign(buf, a);
        // A title alone creates no display. It changes the one that exists, or waits in title
        // until another chunk creates the default display.
        if ((d = find_display_desc(applet, 1))) std::memcpy(d->title, title.c_str(), title.size() + 1);
        break;
      }
      case CHUNK_DISPLAY_COLOUR:
        TRY(r.u32(&a));
        TRY(default_display(applet, title, &d));
        d->colour = int(a);
        break;
      case CHUNK_DISPLAY_POSITION:
        TRY(r.u32(&a));
        TRY(r.u32(&b));
        TRY(default_display(applet, title, &d));
        // The unsigned numbers are cast back to int, so negative positions and kCenter survive.
        d->x = int(a);
        d->y = int(b);
        break;
      case CHUNK_DESKTOP: applet->desktop = 1; break;
      case CHUNK_INCLUDE_LINES:
      case CHUNK_INCLUDE_SOURCES: TRY(read_include_table(r, id == CHUNK_INCLUDE_SOURCES, script_path, applet)); break;
      case CHUNK_LABELS: TRY(read_labels(L, r)); break;
      case CHUNK_COMPILER_VERSION:
        TRY(r.u8(&a));
        TRY(r.u8(&b));
        version.major = int(a);
        version.minor = int(b);
        // A newer applet is refused at once, before any chunk whose layout may differ is read, and
        // its version becomes the error text.
        if (version.above(4, 5)) {
          char text[16];
          std::snprintf(text, sizeof text, "%d.%d", version.major, version.minor);
          set_error_string(text);
          return ERR_APPLET_NEEDS_VERSION;
        }
        break;
      case CHUNK_INFO_FIRST:
      case CHUNK_INFO_FIRST + 1:
      case CHUNK_INFO_FIRST + 2:
      case CHUNK_INFO_FIRST + 3:
      // The id gives the index: chunk 11 fills info[0] and chunk 13 fills info[2].
      case CHUNK_INFO_LAST: TRY(r.string(applet->info[id - CHUNK_INFO_FIRST], sizeof applet->info[0])); break;
      case CHUNK_DISPLAY_MODE:
        TRY(r.u8(&a));
        applet->displayMode = int(a);
        break;
      case CHUNK_BACKFILL: {
        vxBackfill& bf = applet->backfill;
        TRY(r.u8(&a));
        bf.kind = int(a);
        // The kind decides which fields follow. Any kind other than 1 to 4 has none, and fields
        // that are not read keep their earlier values.
        if (a == 1) {
          TRY(r.i32(&bf.startColour));
        } else if (a == 2) {
          TRY(r.i32(&bf.startColour));
          TRY(r.i32(&bf.endColour));
        } else if (a == 3) {
          TRY(r.i32(&bf.brush));
        } else if (a == 4) {
          TRY(r.i32(&bf.brush));
          TRY(r.i32(&bf.pictureX));
          TRY(r.i32(&bf.pictureY));
          TRY(r.i32(&bf.startColour));
          TRY(r.i32(&bf.endColour));
          // The byte is present only in applets above 3.1, so the version chunk must have come
          // before this one; otherwise it would be left unread and taken for the next chunk id.
          if (version.above(3, 1)) {
            TRY(r.u8(&b));
            bf.scalePicture = int(b);
          }
        }
        break;
      }
      case CHUNK_BORDERLESS:
      case CHUNK_FIXED:
      case CHUNK_SIZEABLE:
      case CHUNK_HIDE_POINTER:
      case CHUNK_NO_MODE_SWITCH:
      case CHUNK_NO_HIDE: {
        // The six chunks share one layout, a single byte, and differ only in the flag they stand
        // for.
        const int flag = id == CHUNK_BORDERLESS       ? DISPF_BORDERLESS
                         : id == CHUNK_FIXED          ? DISPF_FIXED
                         : id == CHUNK_SIZEABLE       ? DISPF_SIZEABLE
                         : id == CHUNK_HIDE_POINTER   ? DISPF_HIDEPOINTER
                         : id == CHUNK_NO_MODE_SWITCH ? DISPF_NOMODESWITCH
                                                      : DISPF_NOHIDE;
        TRY(r.u8(&a));
        TRY(default_display(applet, title, &d));
        if (a) d->flags |= flag;
        // Set for a zero byte too, so a flag given as off can be told from one that was never
        // mentioned.
        d->givenMask |= flag;
        break;
      }
      case CHUNK_HIDE_TITLE_BAR:
        TRY(r.u8(&a));
        applet->hideTitleBar = int(a);
        break;
      case CHUNK_SCREEN_SIZE:
        TRY(r.u16(&a));
        TRY(r.u16(&b));
        applet->screenWidth = int(a);
        applet->screenHeight = int(b);
        break;
      case CHUNK_SCREEN_DEPTH:
        TRY(r.u8(&a));
        applet->screenDepth = int(a);
        break;
      case CHUNK_LINKED_FILES: TRY(read_linked_files(r, base, script_path, applet)); break;
      case CHUNK_SCALE: {
        uint32_t layer, width, height, smooth;
        TRY(r.u8(&layer));
        TRY(r.u32(&width));
        TRY(r.u32(&height));
        TRY(r.u8(&smooth));
        TRY(default_display(applet, title, &d));
        d->flags |= layer ? DISPF_SCALEMODE_LAYER : DISPF_SCALEMODE_AUTO;
        if (smooth) d->flags |= DISPF_SMOOTHSCALE;
        // All three bits are marked as given, whichever of them were set, because the chunk
        // settles the scale mode and the smoothing together.
        d->givenMask |= DISPF_SCALEMODE_LAYER | DISPF_SCALEMODE_AUTO | DISPF_SMOOTHSCALE;
        d->scaleWidth = int(width);
        d->scaleHeight = int(height);
        break;
      }
      case CHUNK_RESET_DISPLAY:
        // Undoes the screen, backfill, display mode and title bar chunks read so far, while later
        // ones still take effect. Displays already in the preload list are not changed.
        applet_set_display_defaults(applet);
        applet->locked = 1;
        break;
    }
  }
}

void mark_applet_run(vxVMState* L) { vmaux_registry_set_string(L, "script", ":none:"); }

// The platform's event pump rides on the line hook, so system events are
// handled while a script runs.
void pump_hook(vxVMState* L, vxDebugInfo*) { os_handle_events(L, 0); }

}  // namespace

// Both ways of making an entry allocate by this size, and the reader casts the block by type. A
// new type with extras therefore needs a case here as well as in read_preload_entry.
size_t preload_extras_size(int type) {
  switch (type) {
    case PRELOAD_BRUSH:
    case PRELOAD_ANIM:
    case PRELOAD_SPRITE: return sizeof(vxPictureExtras);
    case PRELOAD_BUTTON: return 4 * sizeof(int);
    case PRELOAD_DISPLAY: return sizeof(vxDisplayDesc);
    default: return 0;
  }
}

// The entry joins the list only when it is complete, so every failure frees it here and leaves the
// list as it was.
vxErrorCode add_preload_entry(vxAppletInfo* applet, int type, int id, const char* name, int transparency, int loadalpha,
                              int line, const void* extras) {
  auto* e = static_cast<vxPreloadEntry*>(mem_alloc(sizeof(vxPreloadEntry), 1));
  if (!e) return ERR_OUT_OF_MEMORY;
  e->type = type;
  e->id = id;
  e->transparency = transparency;
  e->loadalpha = loadalpha;
  e->line = line;
  if (name && !(e->name = mem_strdup(name))) {
    mem_free(e);
    return ERR_OUT_OF_MEMORY;
  }
  if (size_t n = preload_extras_size(type)) {
    e->extras = mem_alloc(n, 1);
    if (!e->extras) {
      preload_entry_free(e);
      return ERR_OUT_OF_MEMORY;
    }
    // extras must point to a record of the full size for the type. With none given, the block
    // stays as it was allocated.
    if (extras) std::memcpy(e->extras, extras, n);
  }
  append_entry(applet, e);
  return 0;
}

vxErrorCode add_default_display(vxAppletInfo* applet, const char* title) {
  vxDisplayDesc d{};
  // A longer title is cut to 255 characters and still terminated.
  std::snprintf(d.title, sizeof d.title, "%s", title && *title ? title : "Vantrix");
  d.x = d.y = kCenter;
  d.width = 640;
  d.height = 480;
  d.flags = kDefaultDisplayFlags;
  return add_preload_entry(applet, PRELOAD_DISPLAY, 1, nullptr, -1, 0, 0, &d);
}

// From the second call on it reports the end with null and size 0. The done mark lies in the
// caller's vxMemoryChunk, so each load needs a fresh one.
const char* memory_chunk_reader(vxVMState*, void* data, size_t* size) {
  auto* m = static_cast<vxMemoryChunk*>(data);
  if (m->done) {
    *size = 0;
    return nullptr;
  }
  m->done = 1;
  *size = m->size;
  return reinterpret_cast<const char*>(m->data);
}

// Resolves the path, changes to the applet's folder, unpacks the container if it is packed, checks
// the signature and then reads the chunks. It changes config on the way: scriptPath becomes the
// full path, or the temporary file after unpacking, and isApplet tells whether the signature
// matched.
vxErrorCode read_applet(vxVMState* L, vxStartupConfig* config, vxAppletInfo* applet) {
  {
    vxStream* probe = stream_open(config->scriptPath, STREAM_READ);
    if (!probe) {
      // An applet that is there but cannot be read (no permission, a folder,
      // a named pipe) is not reported as missing.
      set_error_string(config->scriptPath);
      return os_file_exists(config->scriptPath) ? ERR_READ_FILE : ERR_FILE_NOT_FOUND;
    }
    stream_close(probe);
    // The path must be made absolute before the folder changes below, or a relative one would no
    // longer lead to the file.
    char full[VX_PATH_MAX];
    if (os_full_path(config->scriptPath, full, sizeof full)) std::memcpy(config->scriptPath, full, sizeof full);
  }

  const bool appended = g_appended_applet_offset != 0;
  {
    char dir[VX_PATH_MAX];
    // An applet inside the executable runs from the bundle folder, one in its own file from the
    // folder of that file.
    if (appended) {
      os_get_bundle_path(dir);
    } else {
      std::memcpy(dir, config->scriptPath, sizeof dir);
      *path_part(dir) = 0;
    }
    // With no folder part, the current folder stays. The value that os_change_dir returns is not
    // needed here and is freed at once.
    if (dir[0]) mem_free(os_change_dir(dir));
  }

  progress_begin(get_message_text(kMsgOpeningScript), config->scriptPath, 1);

  std::unique_ptr<vxStream, StreamCloser> s(stream_open(config->scriptPath, STREAM_READ));
  if (!s) {
    set_error_string(config->scriptPath);
    return ERR_READ_FILE;
  }
  int64_t base = g_appended_applet_offset;
  stream_seek(s.get(), base, SEEK_FROM_START);
  uint8_t magic[4] = {0, 0, 0, 0};
  if (s->size - base > 4) {
    stream_read(s.get(), magic, 4);
    // Four bytes are compared, so the zero that ends the literal is part of the signature.
    if (std::memcmp(magic, "VXZ", 4) == 0) {
      char temp[VX_PATH_MAX];
      if (!os_temp_name(temp)) {
        // The folder for temporary files ($TMPDIR) is missing or not
        // writable: say so, with the name that could not be made.
        set_error_string(temp);
        return ERR_WRITE_FILE;
      }
      // The name is registered before the file is written, so it is on record even when unpacking
      // fails half-way.
      temp_files_add(temp);
      s.reset();
      TRY(decompress_packed_file("VXZ", config->scriptPath, temp, base, nullptr));
      // From here on the unpacked file is the container, and the entries read below take its path
      // as theirs.
      std::memcpy(config->scriptPath, temp, sizeof temp);
      s.reset(stream_open(config->scriptPath, STREAM_READ));
      if (!s) {
        set_error_string(config->scriptPath);
        return ERR_READ_FILE;
      }
      // The unpacked applet is a file of its own: it and its linked files
      // are read from offset 0.
      base = 0;
      g_appended_applet_offset = 0;
      // Clears the packed signature, so an unpacked file too short to fill magic is not judged by
      // the old bytes.
      std::memset(magic, 0, sizeof magic);
      if (s->size > 4) stream_read(s.get(), magic, 4);
    }
    config->isApplet = std::memcmp(magic, "VXA", 4) == 0 ? 1 : 0;
    // The chunks start right behind the signature. Offsets still count from base, so they include
    // these 4 bytes.
    stream_seek(s.get(), base + 4, SEEK_FROM_START);
  }
  if (!config->isApplet) {
    set_error_string(file_part(config->scriptPath));
    return ERR_NOT_AN_APPLET;
  }

  Reader r(s.get());
  vxErrorCode rc = read_chunks(L, r, base, config->scriptPath, applet);
  // Comes before the test of rc, so the "script" entry is set after a failed read as well.
  mark_applet_run(L);
  if (rc) return rc;
  progress_done();
  return 0;
}

vxErrorCode load_applet_bytecode(vxVMState* L, vxStartupConfig*, vxAppletInfo* applet) {
  progress_begin(get_message_text(kMsgCompilingScript), nullptr, 1);
  // On while the chunk is loaded and its labels are checked, and off again before the script runs.
  // If either step fails, TRY returns with the setting still on.
  set_setting(L, SETTING_FILE_AND_LINE, 1);
  // Only points at the record's bytecode, which must stay allocated until vm_load returns.
  vxMemoryChunk chunk{applet->bytecode, applet->bytecodeSize, 0};
  TRY(vm_load(L, memory_chunk_reader, &chunk, nullptr));
  // A label must name an instruction of the main function.
  TRY(vm_check_labels(L, -1));
  set_setting(L, SETTING_FILE_AND_LINE, 0);
  // Installed last, so the event pump is in place only for a chunk that loaded and whose labels
  // passed.
  vm_set_hook(L, pump_hook, 4, 0);
  // The pump only has work when an event came in or 10 ms passed; its gate
  // tells the machine so, and lines run at full speed in between.
  vm_set_line_hook_gate(L, os_pump_gate());
  progress_done();
  return 0;
}
