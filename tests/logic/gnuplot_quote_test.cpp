// Quoted texts through one real gnuplot: what its print returns must be the text itself,
// with no @name expanded as a macro.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnuplot_quote.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// Every string of up to maxLength characters over the alphabet, the empty one included.
std::vector<std::string> allTexts(const std::string& alphabet, size_t maxLength) {
    // Grows the list by one length per round: the texts from begin to end are those of the
    // previous length, and each is extended by every character. For "ab" and 2 this gives the
    // empty text, a, b, aa, ab, ba, bb.
    std::vector<std::string> texts = {""};
    for (size_t begin = 0, length = 0; length < maxLength; ++length) {
        // Taken before the inner loops, since they append to the same vector and would otherwise
        // never reach its end.
        const size_t end = texts.size();
        for (size_t i = begin; i < end; ++i) {
            for (char c : alphabet) {
                texts.push_back(texts[i] + c);
            }
        }
        begin = end;
    }
    return texts;
}

std::string visible(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return "[" + out + "]";
}

struct QuoteStyle {
    const char* name;
    char quote;
    std::string (*escape)(const std::string&);
};

void PrintTo(const QuoteStyle& style, std::ostream* os) {
    *os << style.name;
}

class QuoteRoundTrip : public testing::TestWithParam<QuoteStyle> {};

TEST_P(QuoteRoundTrip, EveryShortTextComesBackUnchanged) {
    const QuoteStyle& style = GetParam();
    // Eight characters and up to five places give 1 + 8 + 64 + 512 + 4096 + 32768 = 37449 texts,
    // all printed by a single gnuplot run.
    const std::vector<std::string> texts = allTexts("a'\"\\`\n;@", 5);
    const std::string end = "==END==";
    // An @a that reached gnuplot's macro expansion would come back as this variable's value.
    std::string script = "set print \"-\"\na = \"MACRO\"\n";
    for (const std::string& text : texts) {
        script += "print " + std::string(1, style.quote) + style.escape(text) + style.quote + "\n";
        // Texts may contain line breaks, so lines can't separate them. The marker can: it uses
        // characters outside the alphabet, so no text holds it.
        script += "print \"" + end + "\"\n";
    }
    TempDir dir;
    writeFile(dir.file("round.gp"), script);
    const ProcessResult result = runProcess({"/usr/bin/env", "gnuplot", dir.file("round.gp")});
    ASSERT_EQ(result.status, 0) << result.err.substr(0, 2000);
    EXPECT_EQ(result.err, "");

    std::vector<std::string> wrong;
    size_t begin = 0;
    for (const std::string& text : texts) {
        const size_t stop = result.out.find(end + "\n", begin);
        ASSERT_NE(stop, std::string::npos) << "output ends before " << visible(text);
        if (result.out.compare(begin, stop - begin, text + "\n") != 0) {
            wrong.push_back(visible(text) + " came back as " + visible(result.out.substr(begin, stop - begin)));
        }
        // Continues behind the marker and its line break; after the last text this must be the end
        // of the output.
        begin = stop + end.size() + 1;
    }
    EXPECT_EQ(begin, result.out.size());
    // The message is only built when the check fails, so front() isn't called on an empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << texts.size() << " wrong, first: " << wrong.front();
}

INSTANTIATE_TEST_SUITE_P(Gnuplot, QuoteRoundTrip,
                         testing::Values(QuoteStyle{"single", '\'', quoteSingle},
                                         QuoteStyle{"double", '"', quoteDouble}));

}  // namespace
