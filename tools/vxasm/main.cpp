// vxasm: assembles a text into a compiled chunk (.vxc) or a whole applet (.vxa).
//   vxasm [--applet] [--compress] input.vxs -o output
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "vxasm.h"

// Reads the input text, assembles it in memory and writes either the bare chunk or an applet built
// around it. Usage errors return 2; read, assembly and write failures return 1.
int main(int argc, char** argv) {
  std::string input, output;
  // Compression exists only for the applet container, so --compress switches applet on as well.
  bool applet = false, compress = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--applet") applet = true;
    else if (a == "--compress") compress = applet = true;
    else if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (input.empty()) input = a;
    else {
      std::cerr << "usage: vxasm [--applet] [--compress] input.vxs -o output\n";
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::cerr << "usage: vxasm [--applet] [--compress] input.vxs -o output\n";
    return 2;
  }
  std::ifstream in(input);
  if (!in) {
    std::cerr << "vxasm: cannot read " << input << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  vxasm::Result r = vxasm::assemble(text.str());
  if (!r.ok) {
    std::cerr << input << ": " << r.error << "\n";
    return 1;
  }
  std::vector<uint8_t> bytes = applet ? vxasm::AppletBuilder().from(r).build(compress) : r.chunk;
  // Opening truncates an existing output, so this waits until assembly has succeeded.
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open leaves the stream in a failed state through the write, so this test catches it
  // too.
  if (!out) {
    std::cerr << "vxasm: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
