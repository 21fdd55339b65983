// The picture of a run: each floor's plan with the true path, the reported positions coloured by
// source, and the beacons, as one SVG file.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/result.h"
#include "tools/demo/run_record.h"
#include "tools/sim/site_file.h"

namespace vesk::demo {

// The SVG text of the picture.
std::string svgPicture(const sim::SiteFile& site, const RunRecord& record);
platform::Result<void> writeSvg(const std::filesystem::path& file, const sim::SiteFile& site,
                                const RunRecord& record);

}  // namespace vesk::demo
