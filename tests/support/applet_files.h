// Builds applet files for the end-to-end tests from assembly texts.
#pragma once

#include <string>
#include <vector>

#include "vxasm/vxasm.h"

namespace vxtest {

// Assembles a text (a failing assembly throws) and writes its applet to path.
void write_applet(const std::string& path, const std::string& assembly, bool compressed = false,
                  const std::vector<vxasm::PreloadEntry>& preloads = {});

}  // namespace vxtest
