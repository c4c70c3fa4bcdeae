// The key layout as a reader sees it: veltra-demo captures each family from veltra-sim and
// kurvix draws it with --legend --size 1200,900 through the real gnuplot into SVG, which the
// test reads back as texts with their boxes and curves with their line styles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "process.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

// Coordinates are in the SVG's own units with y growing downwards, so top is the smaller y and
// bottom the larger.
struct Box {
    double left, top, right, bottom;
};

// Strict comparisons: boxes that only share an edge do not overlap, so a text may sit flush
// against its neighbour.
bool overlap(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

struct Text {
    std::string content;  // the visible characters, enhanced-text markup resolved
    Box box;
};

struct Point2 {
    double x, y;
};

// The attributes stay the strings of the SVG and compare as text. An empty dash means the path had
// no stroke-dasharray. The ordering is what std::set needs to merge equal strokes and to look one
// up.
struct Stroke {
    std::string colour;
    std::string width;
    std::string dash;
    bool operator<(const Stroke& o) const {
        return std::tie(colour, width, dash) < std::tie(o.colour, o.width, o.dash);
    }
    bool operator==(const Stroke& o) const { return colour == o.colour && width == o.width && dash == o.dash; }
};

// One plot clause of gnuplot's SVG: its key title, how its lines are drawn and their pieces.
struct Plot {
    std::string title;
    std::set<Stroke> strokes;
    // Each piece is a polyline without a pen lift. The key sample of the clause is among them,
    // beside the curve itself.
    std::vector<std::vector<Point2>> pieces;
};

struct Svg {
    double width = 0, height = 0;
    Box frame{0, 0, 0, 0};
    std::vector<Text> texts;
    std::vector<Plot> plots;
};

// Arial's characters are at most about 0.6 em wide on average; ascent 0.8 em, descent 0.25 em.
Text readText(double x, double y, double rotation, const std::string& anchor, const std::string& body) {
    Text text;
    // up and down are the reach above and below the anchor's baseline; shift is the current
    // baseline offset, positive downwards.
    double width = 0, up = 0, down = 0, shift = 0;
    static const std::regex tspan(R"re(<tspan([^>]*)>([^<]*)</tspan>)re");
    static const std::regex size(R"re(font-size="([0-9.]+)\")re");
    static const std::regex dy(R"re(dy="(-?[0-9.]+)px\")re");
    // Size and shift outlive a span: one without font-size keeps the size before it, and each dy
    // adds to the earlier ones, so 3.6 followed by -3.6 is back on the baseline.
    double fontSize = 12;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), tspan); it != std::sregex_iterator(); ++it) {
        const std::string attributes = (*it)[1];
        std::smatch m;
        if (std::regex_search(attributes, m, size)) {
            fontSize = std::stod(m[1]);
        }
        if (std::regex_search(attributes, m, dy)) {
            shift += std::stod(m[1]);
        }
        std::string chars = (*it)[2];
        for (const auto& [entity, ch] :
             std::map<std::string, std::string>{{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}}) {
            for (size_t at = chars.find(entity); at != std::string::npos; at = chars.find(entity)) {
                chars.replace(at, entity.size(), ch);
            }
        }
        text.content += chars;
        // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so "V²"
        // with its three bytes counts as two.
        size_t glyphs = 0;
        for (unsigned char c : chars) {
            glyphs += (c & 0xC0) != 0x80;
        }
        width += 0.6 * fontSize * static_cast<double>(glyphs);
        // The box must hold the highest and the lowest span. At size 12 on the baseline, up is 9.6
        // and down 3; a subscript of size 9.6 shifted by 3.6 leaves up at 9.6 but takes down to
        // 2.4 + 3.6 = 6.
        up = std::max(up, 0.8 * fontSize - shift);
        down = std::max(down, 0.25 * fontSize + shift);
    }
    // Offset of the text's beginning from its anchor along the writing direction: a
    // middle-anchored text 60 wide at x = 100 covers 70 to 130.
    const double start = anchor == "middle" ? -width / 2 : anchor == "end" ? -width : 0;
    if (rotation == 0) {
        text.box = Box{x + start, y - up, x + start + width, y + down};
    } else {  // rotate(-90): the text runs upwards
        // The writing direction now points to smaller y, so the width extends the box in y, and
        // the ascenders reach to the left of x.
        text.box = Box{x - up, y - start - width, x + down, y - start};
    }
    // Leading blanks of tic labels are no ink.
    const size_t blanks = text.content.find_first_not_of(' ');
    // A text of blanks alone becomes empty, which readSvg takes as the sign to drop it.
    text.content = blanks == std::string::npos ? "" : text.content.substr(blanks);
    return text;
}

std::vector<std::vector<Point2>> readPieces(const std::string& d) {
    std::vector<std::vector<Point2>> pieces;
    static const std::regex step(R"re(([ML])\s*(-?[0-9.]+),(-?[0-9.]+))re");
    for (auto it = std::sregex_iterator(d.begin(), d.end(), step); it != std::sregex_iterator(); ++it) {
        // Each M lifts the pen and starts a new piece: "M10,20 L30,40 M50,60" gives one piece of
        // two points and one of a single point. The test for an empty list keeps back() valid if a
        // path starts with L.
        if ((*it)[1] == "M" || pieces.empty()) {
            pieces.emplace_back();
        }
        pieces.back().push_back({std::stod((*it)[2]), std::stod((*it)[3])});
    }
    return pieces;
}

Svg readSvg(const std::string& svg) {
    Svg out;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(width="([0-9.]+)" height="([0-9.]+)\")re")));
    out.width = std::stod(m[1]);
    out.height = std::stod(m[2]);
    // Captures 1 and 2 are the anchor position, 4 the rotation if there is one, 5 the font size, 6
    // the anchor kind and 7 the spans.
    static const std::regex text(
        R"re(<g transform="translate\(([0-9.]+),([0-9.]+)\)( rotate\((-?[0-9]+)\))?"[^>]*font-size="([0-9.]+)"\s*text-anchor="(\w+)">\s*<text>(.*?)</text>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
        // The empty span in front hands the group's font size to readText as the starting size;
        // having no characters, it adds no width.
        const std::string body = "<tspan font-size=\"" + (*it)[5].str() + "\">" + "</tspan>" + (*it)[7].str();
        out.texts.push_back(readText(std::stod((*it)[1]), std::stod((*it)[2]),
                                     (*it)[4].matched ? std::stod((*it)[4]) : 0, (*it)[6], body));
    }
    // Empty texts have nothing to cover, so they must not take part in the overlap and crossing
    // checks.
    out.texts.erase(std::remove_if(out.texts.begin(), out.texts.end(), [](const Text& t) { return t.content.empty(); }),
                    out.texts.end());
    // The frame is the one closed path of five corners.
    static const std::regex frame(R"re(<path stroke='black'\s+d='(M[^']*Z)\s*'/>)re");
    EXPECT_TRUE(std::regex_search(svg, m, frame));
    const std::vector<Point2> corners = readPieces(m[1]).at(0);
    // Starts from a real corner, since growing the default box of zeros would leave left and top
    // at 0.
    out.frame = Box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const Point2& p : corners) {
        out.frame = Box{std::min(out.frame.left, p.x), std::min(out.frame.top, p.y), std::max(out.frame.right, p.x),
                        std::max(out.frame.bottom, p.y)};
    }
    // Each plot clause: from its group to the next, or to the texts that follow the plots.
    static const std::regex group(R"re(<g id="gnuplot_plot_[0-9]+" ><title>([^<]*)</title>)re");
    // Offset of each plot group in the SVG and its title, in drawing order; the offsets cut the
    // SVG into one part per clause.
    std::vector<std::pair<size_t, std::string>> starts;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator(); ++it) {
        starts.emplace_back(static_cast<size_t>(it->position()), (*it)[1]);
    }
    // Captures are width, colour, the optional dash attribute, its value, and the path data. They
    // are reordered below to fit Stroke, and a missing dash yields an empty string.
    static const std::regex stroke(
        R"re(stroke-width="([0-9.]+)"[^>]*>\s*<path stroke='([^']*)'\s*(stroke-dasharray='([^']*)')?[^d]*d='([^']*)')re");
    for (size_t i = 0; i < starts.size(); ++i) {
        // The last clause has no successor, so it ends at the first pair of closing groups after
        // its start.
        const size_t end = i + 1 < starts.size() ? starts[i + 1].first : svg.find("</g>\n</g>", starts[i].first);
        const std::string part = svg.substr(starts[i].first, end - starts[i].first);
        Plot plot;
        plot.title = starts[i].second;
        for (auto it = std::sregex_iterator(part.begin(), part.end(), stroke); it != std::sregex_iterator(); ++it) {
            plot.strokes.insert(Stroke{(*it)[2], (*it)[1], (*it)[4]});
            for (auto& piece : readPieces((*it)[5])) {
                plot.pieces.push_back(piece);
            }
        }
        out.plots.push_back(plot);
    }
    return out;
}

// Whether the segment from a to b passes through the box (Liang-Barsky).
bool crosses(Point2 a, Point2 b, const Box& box) {
    // t0 to t1 is the stretch of the segment still inside all edges tested so far. For (0,5) to
    // (10,5) and a box from x = 4 to 6 and y = 0 to 10, the left edge raises t0 to 0.4 and the
    // right one lowers t1 to 0.6, so it crosses.
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {a.x - box.left, box.right - a.x, a.y - box.top, box.bottom - a.y};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge: it is either wholly outside it or not limited by
        // it, and dividing by p would be meaningless.
        if (p[i] == 0) {
            if (q[i] < 0) {
                return false;
            }
        } else {
            const double t = q[i] / p[i];
            if (p[i] < 0) {
                t0 = std::max(t0, t);
            } else {
                t1 = std::min(t1, t);
            }
        }
    }
    // Equality counts, so a segment that merely touches the box is a crossing, stricter than
    // overlap.
    return t0 <= t1;
}

// Brings a label to the form readText yields, where the markup is already resolved: "U_{th}"
// becomes "Uth".
std::string withoutMarkup(std::string text) {
    for (const char* mark : {"_{", "^{", "}"}) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.erase(at, std::string(mark).size());
        }
    }
    return text;
}

// Low byte first: 0x2C 0x01 is 300. The casts keep bytes from 0x80 on from being sign-extended
// where char is signed. Both bytes must exist.
uint16_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

// The value ends at the first newline, or fills the whole width if there is none.
std::string field(const std::string& bytes, size_t at, size_t width) {
    const std::string raw = bytes.substr(at, width);
    return raw.substr(0, raw.find('\n'));
}

// The names the key must hold, from the measurement file itself: its parameter's label and
// unit, and first + k * step for each curve index the body holds.
std::vector<std::string> curveNames(const std::string& file) {
    std::set<unsigned> curves;
    // The body starts at byte 256 in records of four bytes; an incomplete one at the end is
    // ignored. The curve index is the upper six bits of a record's first byte, so 0x0B belongs to
    // curve 2.
    for (size_t at = 256; at + 4 <= file.size(); at += 4) {
        curves.insert(uint8_t(file[at]) >> 2);
    }
    const std::string label = withoutMarkup(field(file, 97, 20));
    const std::string unit = field(file, 87, 10);
    std::vector<std::string> names;
    // Only the number of distinct indices counts here, the names run from k = 0 without gaps. With
    // first 2 and step 3 the values are 2, 5, 8.
    for (size_t k = 0; k < curves.size(); ++k) {
        names.push_back(label + " [" + unit + "] = " + std::to_string(le16(file, 23) + k * le16(file, 25)));
    }
    return names;
}

struct Routine {
    // Serves as the demo's routine argument and as the test's name suffix, so it must stay
    // alphanumeric for gtest.
    const char* name;
    std::vector<std::string> simArgs;
    const char* measurement;  // the file the routine plots
    // Whether the plot also holds model curves, which decides the last part of the test.
    bool model;
};

void PrintTo(const Routine& r, std::ostream* os) {
    *os << r.name;
}

class DemoLegendLayout : public testing::TestWithParam<Routine> {};

TEST_P(DemoLegendLayout, NamesEveryCurveOnceAndKeepsTextsClear) {
    const Routine& routine = GetParam();
    TempDir dir;
    // The demo runs in this folder with PATH cut down to the system's directories, so the built
    // programs are linked into it.
    ASSERT_EQ(::symlink(KURVIX_BIN, dir.file("kurvix").c_str()), 0);
    ASSERT_EQ(::symlink(BIN_DIR "/veltra-fit", dir.file("veltra-fit").c_str()), 0);
    SimProcess sim(routine.simArgs);
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["VELTRA_DEVICE"] = sim.device();
    options.env["PATH"] = "/usr/bin:/bin";
    options.env["TMPDIR"] = dir.path();
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    const ProcessResult result =
        runProcess({BIN_DIR "/veltra-demo", routine.name, "--", "--legend", "--size", "1200,900", "--terminal", "svg",
                    "--out", "plot.svg", "--title", "Kennlinien", "--note", "U_{th} = 1.90 V;k = 79.7 mA/V²"},
                   options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Svg svg = readSvg(readFile(dir.file("plot.svg")));
    ASSERT_EQ(svg.width, 1200);
    ASSERT_EQ(svg.height, 900);

    // Every curve named once in the key, each by its own clause.
    const std::vector<std::string> names = curveNames(readFile(dir.file(routine.measurement)));
    // Also keeps the loops over names from passing because there was nothing to check.
    ASSERT_GE(names.size(), 9u);
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(std::count_if(svg.texts.begin(), svg.texts.end(),
                                [&](const Text& t) { return t.content == names[k]; }),
                  1)
            << names[k];
        // Stops before an index past the end; the later loops over plots[k] rely on this check
        // too.
        ASSERT_GT(svg.plots.size(), k);
        EXPECT_EQ(svg.plots[k].title, names[k]);
    }

    // No text outside the picture or on another; no curve (nor key sample) through a text.
    for (size_t i = 0; i < svg.texts.size(); ++i) {
        const Text& t = svg.texts[i];
        EXPECT_TRUE(t.box.left >= 0 && t.box.top >= 0 && t.box.right <= svg.width && t.box.bottom <= svg.height)
            << t.content;
        for (size_t j = i + 1; j < svg.texts.size(); ++j) {
            EXPECT_FALSE(overlap(t.box, svg.texts[j].box)) << t.content << " / " << svg.texts[j].content;
        }
        for (const Plot& plot : svg.plots) {
            for (const auto& piece : plot.pieces) {
                // Written as p + 1 < size so that an empty piece does not wrap around; pieces of
                // fewer than two points have no segment.
                for (size_t p = 0; p + 1 < piece.size(); ++p) {
                    ASSERT_FALSE(crosses(piece[p], piece[p + 1], t.box)) << plot.title << " through " << t.content;
                }
            }
        }
    }
    // The note's semicolon separates two lines, and each must appear as a text of its own with the
    // subscript markup resolved.
    for (const char* line : {"Kennlinien", "Uth = 1.90 V", "k = 79.7 mA/V²"}) {
        EXPECT_EQ(std::count_if(svg.texts.begin(), svg.texts.end(), [&](const Text& t) { return t.content == line; }),
                  1)
            << line;
    }

    // The family spans most of the frame's width: the pieces inside the frame (the curves,
    // not the key samples beside it).
    double left = svg.frame.right, right = svg.frame.left;
    for (size_t k = 0; k < names.size(); ++k) {
        for (const auto& piece : svg.plots[k].pieces) {
            for (const Point2& p : piece) {
                // One unit of tolerance keeps points on the frame's border in spite of rounding.
                if (p.x >= svg.frame.left - 1 && p.x <= svg.frame.right + 1) {
                    left = std::min(left, p.x);
                    right = std::max(right, p.x);
                }
            }
        }
    }
    EXPECT_GT((right - left) / (svg.frame.right - svg.frame.left), 0.75) << routine.name;

    // The model: one "Modell" entry, drawn after (over) the measurement, in strokes no
    // measured curve has.
    const auto modell =
        std::find_if(svg.plots.begin(), svg.plots.end(), [](const Plot& p) { return p.title == "Modell"; });
    if (!routine.model) {
        EXPECT_EQ(modell, svg.plots.end());
        EXPECT_EQ(svg.plots.size(), names.size());
        return;
    }
    ASSERT_NE(modell, svg.plots.end());
    EXPECT_EQ(std::count_if(svg.texts.begin(), svg.texts.end(), [](const Text& t) { return t.content == "Modell"; }),
              1);
    // Being the first model clause at index names.size() means that all measured curves come
    // before it and are drawn beneath.
    EXPECT_EQ(static_cast<size_t>(modell - svg.plots.begin()), names.size());
    // With nine measured curves that makes 18 clauses, of which the key names the model only once.
    EXPECT_EQ(svg.plots.size(), 2 * names.size()) << "one model curve per measured one";
    std::set<Stroke> measured;
    for (size_t k = 0; k < names.size(); ++k) {
        measured.insert(svg.plots[k].strokes.begin(), svg.plots[k].strokes.end());
    }
    // From the first model clause to the end everything is model, as the order and the count
    // checked above imply.
    for (auto plot = modell; plot != svg.plots.end(); ++plot) {
        ASSERT_FALSE(plot->strokes.empty());
        for (const Stroke& s : plot->strokes) {
            EXPECT_EQ(measured.count(s), 0u) << s.colour << " " << s.width;
            // A different width or dash would already make the strokes differ; the colour has to
            // differ from every measured one as well.
            for (const Stroke& m : measured) {
                EXPECT_NE(s.colour, m.colour) << "the model in a colour of its own";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoLegendLayout,
                         testing::Values(Routine{"kennlinie1", {}, "test_plot", false},
                                         Routine{"kennlinie2", {}, "test_plot", false},
                                         Routine{"kennwerte", {"--noise", "2", "--seed", "9"}, "kennwerte.zmf", true}),
                         [](const testing::TestParamInfo<Routine>& info) { return std::string(info.param.name); });

}  // namespace
