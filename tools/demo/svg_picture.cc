/*
 * Renders a RunRecord over a site file as SVG text. A legend row sits on top, then one panel per
 * floor stacked downward. Each panel holds the floor plan image when the site ships one, then the
 * outline, the wayfinding edges, the beacons, the true path and the fixes. Positions in metres
 * become pixels through kScale plus each panel's offset, so a panel's size follows its floor's
 * size in metres. Plan images are inlined as base64 data URIs, so the one file stands on its own,
 * and writeSvg saves the text and reports a failed write.
 */
#include "tools/demo/svg_picture.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>

namespace vesk::demo {

namespace {

constexpr double kScale = 8.0;    // pixels per metre
constexpr double kMargin = 24.0;  // pixels around each floor
constexpr double kTitle = 22.0;   // pixels of a floor's title line
// Height in pixels of the legend row above the first floor panel.
constexpr double kLegend = 28.0;
// A generous width of one character of the legend's 12-pixel sans-serif text.
constexpr double kCharWidth = 7.0;

// The legend's entries after the true path, and where each begins.
constexpr FixSource kLegendSources[] = {FixSource::Cloud, FixSource::CloudLate,
                                        FixSource::DeadReckoning, FixSource::LastKnown};
// The first source entry starts 90 pixels past the margin, which leaves room for the true-path
// sample and its label.
constexpr double kLegendFirstSource = kMargin + 90.0;
constexpr const char* kBeaconLabel = "beacon";

// Allows 30 pixels for the dot, the gap and padding, plus the name at kCharWidth per character, so
// a four-letter name takes 30 + 28 = 58 pixels.
double legendStep(FixSource s) {
    return 30.0 + kCharWidth * static_cast<double>(sourceName(s).size());
}

// The x of the legend's beacon entry, and the width the whole legend needs.
double legendBeaconX() {
    // Starts at the first source entry and adds each entry's step, in the order the legend draws
    // them.
    double x = kLegendFirstSource;
    for (FixSource s : kLegendSources) x += legendStep(s);
    return x;
}
double legendWidth() {
    // Adds the beacon square's 8-pixel offset, its label and a right margin; svgPicture widens the
    // picture to at least this so the legend is never cut off.
    return legendBeaconX() + 8.0 + kCharWidth * std::string_view(kBeaconLabel).size() + kMargin;
}

// These colours serve both the legend's dots and the fixes' circles; the final return only covers
// a value outside the enum.
const char* colourOf(FixSource source) {
    switch (source) {
        case FixSource::Cloud:
            return "#1f77b4";
        case FixSource::CloudLate:
            return "#9467bd";
        case FixSource::DeadReckoning:
            return "#ff7f0e";
        case FixSource::LastKnown:
            return "#7f7f7f";
        case FixSource::OSLocation:
            return "#2ca02c";
    }
    return "#000000";
}

// One decimal keeps the coordinates short: 12.345 becomes "12.3".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Escapes the characters that would end an attribute or open markup. It is applied to ids and
// names taken from the site file.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The floor plan of `mapId` as a data URI, when its map record names an image of the site.
std::string imageUri(const sim::SiteFile& site, const std::string& mapId) {
    // Only the first record whose id matches decides. A URL outside kImageBase, a file the site
    // has not registered or an empty file yields an empty string, and the panel is then drawn
    // without a plan.
    const auto& maps = site.document().find("site_maps");
    if (maps == site.document().end() || !maps->is_object()) return {};
    for (const auto& [siteId, records] : maps->items()) {
        if (!records.is_array()) continue;
        for (const auto& record : records) {
            if (!record.is_object() || record.value("id", "") != mapId) continue;
            const auto url = record.value("url", "");
            const std::string prefix = std::string(sim::kImageBase) + "/";
            // rfind with position 0 only tests whether the URL starts with the prefix.
            if (url.rfind(prefix, 0) != 0) return {};
            const auto file = site.imageFile(url.substr(prefix.size()));
            if (!file) return {};
            std::ifstream in(*file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            if (bytes.empty()) return {};
            // Base64 needs 4 characters per 3 bytes, rounded up, plus one for the terminating NUL
            // that EVP_EncodeBlock writes. For example, 10 bytes need a 17-character buffer and
            // the call returns 16, so the resize drops the NUL.
            std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
            const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<int>(bytes.size()));
            encoded.resize(static_cast<std::size_t>(n));
            // Bytes that begin with the PNG signature are labelled PNG; anything else is labelled
            // JPEG.
            const bool png = bytes.rfind("\x89PNG", 0) == 0;
            return std::string("data:image/") + (png ? "png" : "jpeg") + ";base64," + encoded;
        }
    }
    return {};
}

}  // namespace

std::string svgPicture(const sim::SiteFile& site, const RunRecord& record) {
    // Panels stack from just below the legend, and each takes its plan's height in pixels plus two
    // margins and a title line. A 40 m by 20 m floor is 320 + 48 = 368 pixels wide and 160 + 48 +
    // 22 = 230 tall, so the next floor's panel starts at 28 + 230 = 258.
    double width = 0.0, height = kLegend;
    std::map<std::string, double> top;  // map id -> y of its panel
    for (const auto& floor : site.floors()) {
        top[floor.mapId] = height;
        width = std::max(width, floor.widthM * kScale + 2 * kMargin);
        height += floor.heightM * kScale + 2 * kMargin + kTitle;
    }
    // The picture is at least as wide as the legend, even when every floor is narrower.
    width = std::max(width, legendWidth());

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\""
        << number(height) << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // Legend.
    double lx = kMargin;
    svg << "<polyline points=\"" << number(lx) << ",14 " << number(lx + 18)
        << ",14\" stroke=\"black\" stroke-width=\"2\"/><text x=\"" << number(lx + 22)
        << "\" y=\"18\">true path</text>\n";
    lx = kLegendFirstSource;
    for (FixSource s : kLegendSources) {
        svg << "<circle cx=\"" << number(lx) << "\" cy=\"14\" r=\"4\" fill=\"" << colourOf(s)
            << "\"/><text x=\"" << number(lx + 8) << "\" y=\"18\">" << sourceName(s) << "</text>\n";
        lx += legendStep(s);
    }
    svg << "<rect x=\"" << number(lx - 4) << "\" y=\"10\" width=\"8\" height=\"8\" fill=\"none\" "
        << "stroke=\"#d62728\"/><text x=\"" << number(lx + 8) << "\" y=\"18\">" << kBeaconLabel
        << "</text>\n";

    for (const auto& floor : site.floors()) {
        // The plan's origin is the left margin, below the panel's title and top margin. Metres map
        // straight onto SVG coordinates, with y growing downward.
        const double ox = kMargin, oy = top[floor.mapId] + kTitle + kMargin;
        const auto px = [&](double x) { return number(ox + x * kScale); };
        const auto py = [&](double y) { return number(oy + y * kScale); };
        svg << "<g id=\"" << escaped(floor.mapId) << "\">\n<text x=\"" << number(ox) << "\" y=\""
            << number(oy - kMargin + 4) << "\" font-weight=\"bold\">"
            << escaped(floor.name.empty() ? floor.mapId : floor.name) << "</text>\n";
        // The plan image is drawn first and half transparent, so everything after it sits on top
        // and stays visible.
        if (const auto uri = imageUri(site, floor.mapId); !uri.empty()) {
            svg << "<image x=\"" << px(0) << "\" y=\"" << py(0) << "\" width=\""
                << number(floor.widthM * kScale) << "\" height=\"" << number(floor.heightM * kScale)
                << "\" preserveAspectRatio=\"none\" opacity=\"0.5\" href=\"" << uri << "\"/>\n";
        }
        svg << "<rect x=\"" << px(0) << "\" y=\"" << py(0) << "\" width=\""
            << number(floor.widthM * kScale) << "\" height=\"" << number(floor.heightM * kScale)
            << "\" fill=\"none\" stroke=\"#444\"/>\n";
        // Edges name their nodes, and at() throws for a name it does not know; readPaths has
        // already rejected edges to unknown nodes.
        for (const auto& [a, b] : floor.paths.edges) {
            const auto& u = floor.paths.nodes.at(a);
            const auto& v = floor.paths.nodes.at(b);
            svg << "<line x1=\"" << px(u.x) << "\" y1=\"" << py(u.y) << "\" x2=\"" << px(v.x)
                << "\" y2=\"" << py(v.y) << "\" stroke=\"#ccc\" stroke-width=\"3\"/>\n";
        }
        for (const auto& device : site.devices()) {
            if (device.mapId != floor.mapId) continue;
            // Draws an 8-pixel square centred on the device, with its id as the hover title.
            svg << "<rect x=\"" << number(ox + device.position.x * kScale - 4) << "\" y=\""
                << number(oy + device.position.y * kScale - 4)
                << "\" width=\"8\" height=\"8\" fill=\"none\" stroke=\"#d62728\"><title>"
                << escaped(device.id) << "</title></rect>\n";
        }
        // The true path, one polyline per stretch on this floor.
        std::string points;
        // Emits the collected points as one polyline and then clears them. It is called each time
        // the path leaves this floor, so no line is drawn across a change of floor.
        const auto flush = [&] {
            if (!points.empty()) {
                svg << "<polyline points=\"" << points
                    << "\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n";
            }
            points.clear();
        };
        for (const auto& p : record.truePath) {
            if (p.mapId != floor.mapId) {
                flush();
                continue;
            }
            points += px(p.position.x) + "," + py(p.position.y) + " ";
        }
        // This last flush draws the stretch that runs to the end of the path.
        flush();
        // Fixes without a point, or on another map, are left out; each dot's title gives its time
        // in seconds and its source.
        for (const auto& f : record.fixes) {
            if (!f.hasPoint || f.mapId != floor.mapId) continue;
            svg << "<circle cx=\"" << px(f.x) << "\" cy=\"" << py(f.y) << "\" r=\"3\" fill=\""
                << colourOf(f.source) << "\" fill-opacity=\"0.8\"><title>" << number(f.t) << " s "
                << sourceName(f.source) << "</title></circle>\n";
        }
        svg << "</g>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

platform::Result<void> writeSvg(const std::filesystem::path& file, const sim::SiteFile& site,
                                const RunRecord& record) {
    // Truncating replaces any picture already in the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << svgPicture(site, record);
    // Closing first means a failed final flush also shows in the stream state checked on the next
    // line.
    out.close();
    if (!out) return platform::makeError("cannot write the picture to " + file.string());
    return {};
}

}  // namespace vesk::demo
