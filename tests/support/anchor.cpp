// The support library needs at least one source of its own.
namespace vxtest { int support_library_anchor = 0; }
