// Every example of README.md and of the manuals in docs/, run as a user pastes it: the blocks
// marked "<!-- example: NAME -->" of one page, in order, in one "sh -e" in a scratch folder that
// stands for the project root (build/ linked into it, build/bin on PATH, the Python
// module on PYTHONPATH, no display). A marked ```sh block is run; any other marked block is saved
// as the file NAME first, as the page tells the user to do. A block marked
// "<!-- not run: REASON -->" is left out, and every sh, cpp or python block must carry one of
// the two marks, so that no example escapes the test unnoticed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

#include "process.h"
#include "temp_dir.h"

namespace {

struct Block {
    std::string name;    // the example's name; empty for a block that is not run
    std::string reason;  // why a block is not run
    std::string language;
    std::string text;
    int line = 0;
};

const std::string exampleMark = "<!-- example: ";
const std::string notRunMark = "<!-- not run: ";
const std::string markEnd = " -->";

// The fenced blocks of a page with the mark on the line before each; a block of a runnable
// language without a mark is a failure.
std::vector<Block> fencedBlocks(const std::string& page, const std::string& text) {
    std::vector<Block> blocks;
    std::istringstream lines(text);
    std::string previous;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.rfind("```", 0) != 0) {
            previous = line;
            continue;
        }
        Block block;
        block.language = line.substr(3);
        block.line = number;
        for (std::string inner; std::getline(lines, inner);) {
            ++number;
            if (inner == "```") {
                break;
            }
            block.text += inner + "\n";
        }
        const auto markText = [&](const std::string& mark) {
            return previous.substr(mark.size(), previous.size() - mark.size() - markEnd.size());
        };
        const bool marked = previous.size() > markEnd.size() &&
                            previous.compare(previous.size() - markEnd.size(), markEnd.size(), markEnd) == 0;
        if (marked && previous.rfind(exampleMark, 0) == 0) {
            block.name = markText(exampleMark);
        } else if (marked && previous.rfind(notRunMark, 0) == 0) {
            block.reason = markText(notRunMark);
            EXPECT_FALSE(block.reason.empty()) << page << ":" << block.line << ": a block not run says why";
        } else if (block.language == "sh" || block.language == "cpp" || block.language == "python") {
            ADD_FAILURE() << page << ":" << block.line << ": a " << block.language
                          << " block without \"<!-- example: NAME -->\" or \"<!-- not run: REASON -->\"";
        }
        blocks.push_back(block);
        previous.clear();
    }
    return blocks;
}

// One script of the page's examples in order: shell blocks as they stand, the others written to
// their files. It first notes its process group, which the test ends afterwards, so that a
// background program a failed example left running goes too.
std::string pageScript(const std::vector<Block>& blocks) {
    std::string script = "cut -d' ' -f5 /proc/$$/stat > \"$VELTRA_EXAMPLE_GROUP\"\n";
    for (const Block& block : blocks) {
        if (block.name.empty()) {
            continue;
        }
        if (block.language == "sh") {
            script += "# example: " + block.name + "\n" + block.text;
        } else {
            script += "cat > '" + block.name + "' <<'END_OF_EXAMPLE_FILE'\n" + block.text + "END_OF_EXAMPLE_FILE\n";
        }
    }
    return script;
}

// An executable that runs the real program with the flags the build's objects need (the
// sanitizers), so that an example's plain "g++" or "python3" line links and loads them.
void addFlagWrapper(const std::string& dir, const std::string& name, const std::string& command) {
    writeFile(dir + "/" + name, "#!/bin/sh\nexec " + command + " \"$@\"\n", true);
}

struct Page {
    std::string path;                      // from the project root
    std::vector<std::string> files;        // what its examples leave in the folder
    std::vector<std::string> outputLines;  // lines its examples print on standard output
};

void PrintTo(const Page& page, std::ostream* out) {
    *out << page.path;
}

class DocsExamples : public testing::TestWithParam<Page> {};

TEST_P(DocsExamples, RunAsPastedInOrder) {
    const Page& page = GetParam();
    const std::vector<Block> blocks = fencedBlocks(page.path, readFile(SOURCE_DIR "/" + page.path));
    size_t examples = 0;
    for (const Block& block : blocks) {
        examples += block.name.empty() ? 0 : 1;
    }
    ASSERT_GT(examples, 0u) << page.path << " has no example the test runs";

    TempDir root;
    const std::string dir = root.path();
    ASSERT_EQ(::symlink(BUILD_DIR, (dir + "/build").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/.tmp").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/.tools").c_str(), 0700), 0);
    std::string path = dir + "/.tools:" BIN_DIR ":/usr/local/bin:/usr/bin:/bin";
    if (std::string(CONSUMER_FLAGS) != "") {
        addFlagWrapper(dir + "/.tools", "g++", CXX_COMPILER " " CONSUMER_FLAGS);
    }
    if (std::string(SANITIZER_PRELOAD) != "") {
        addFlagWrapper(dir + "/.tools", "python3",
                       "env LD_PRELOAD=" SANITIZER_PRELOAD " ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3");
    }
    writeFile(dir + "/.examples.sh", pageScript(blocks));

    ProcessOptions options;
    options.cwd = dir;
    options.env = {{"PATH", path},
                   {"PYTHONPATH", PYTHON_DIR},
                   {"PYTHONDONTWRITEBYTECODE", "1"},
                   {"HOME", dir},
                   {"TMPDIR", dir + "/.tmp"},
                   {"VELTRA_EXAMPLE_GROUP", dir + "/.group"},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"VELTRA_DEVICE", std::nullopt},
                   {"VELTRA_PLOT_DIR", std::nullopt}};
    // The output goes to files, so that a program left in the background holds no pipe of ours.
    const ProcessResult run = runProcess({"/usr/bin/timeout", "-k", "5", "600", "/bin/sh", "-ec",
                                          "exec sh -e .examples.sh > .out 2> .err < /dev/null"},
                                         options);
    const std::string group = readFile(dir + "/.group");
    if (!group.empty() && std::stoi(group) > 1) {
        ::kill(-std::stoi(group), SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(-std::stoi(group), SIGKILL);
    }
    const std::string out = readFile(dir + "/.out");
    const std::string err = readFile(dir + "/.err");
    ASSERT_EQ(run.status, 0) << page.path << "\n--- standard output\n" << out << "\n--- standard error\n" << err;
    for (const std::string& file : page.files) {
        struct stat st {};
        EXPECT_TRUE(::stat((dir + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            << page.path << " leaves no " << file << "\n"
            << out << err;
    }
    for (const std::string& line : page.outputLines) {
        EXPECT_NE(("\n" + out).find("\n" + line + "\n"), std::string::npos)
            << page.path << " prints no line \"" << line << "\"\n"
            << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DocsExamples,
    testing::Values(Page{"README.md", {"fet1.zmf", "fet1.png", "fet1.csv"}, {"Schluss."}},
                    Page{"docs/kurvix.md", {"fet1.png", "fet1.svg", "fet1.csv", "fet1.tsv", "gnuplotscript.gp"}, {}},
                    Page{"docs/veltra-demo.md",
                         {"k1.zmf", "k1.png", "k2.zmf", "kennwerte.zmf", "kennwerte.lib", "kennwerte-roh.zmf",
                          "kennwerte-modell.zmf", "kennwerte.json"},
                         {}},
                    Page{"docs/veltra-sim.md", {"n3.zmf", "n3.lib", "board.log"}, {}},
                    Page{"docs/veltra-fit.md", {"fet1.lib", "fet1.json", "fet1-modell.zmf", "fet1.png"}, {}},
                    Page{"docs/calibration.md", {"board7.json", "fet1.zmf", "fet1.zmf.kalibrierung.json"}, {}},
                    Page{"docs/python.md", {"kennlinien.zmf"}, {}},
                    Page{"docs/driver.md", {"messung.zmf", "kennlinie"}, {}},
                    Page{"docs/file-format.md", {"drei.zmf"}, {"3 Punkte"}}),
    [](const testing::TestParamInfo<Page>& info) {
        std::string name;
        for (char c : info.param.path.substr(info.param.path.rfind('/') + 1)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

}  // namespace
