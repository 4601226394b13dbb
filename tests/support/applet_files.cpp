/*
 * Assembles the text, feeds the result to a builder and writes the built bytes in one go; a
 * failing assembly throws before the output is opened, so a file already at that path keeps its
 * contents.
 */
#include "support/applet_files.h"

#include <fstream>
#include <stdexcept>

namespace vxtest {

void write_applet(const std::string& path, const std::string& assembly, bool compressed,
                  const std::vector<vxasm::PreloadEntry>& preloads) {
  vxasm::Result r = vxasm::assemble(assembly);
  if (!r.ok) throw std::runtime_error("assembly failed: " + r.error);
  vxasm::AppletBuilder b;
  if (!preloads.empty()) b.preloads(preloads);
  b.from(r);
  std::vector<uint8_t> bytes = b.build(compressed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace vxtest
