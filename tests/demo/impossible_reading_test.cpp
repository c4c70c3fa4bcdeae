// The message of a sequence whose readings the converter cannot give: which pair, which channel
// reads what, and how many more. The real programs only meet channel A's fault (veltra-sim
// --bad-sample); the other shapes are here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "impossible_reading.h"

namespace {

// The flagged entries are indices into both reading vectors, so each must be smaller than the
// length of a and of b.
struct MessageCase {
    const char* name;
    std::vector<uint32_t> flagged;
    std::vector<uint16_t> a;  // channel 0
    std::vector<uint16_t> b;  // channel 1
    const char* message;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class ImpossibleMessage : public testing::TestWithParam<MessageCase> {};

// The channel numbers 0 and 1 are handed over beside their readings and reappear in the message as
// "Kanal 0" and "Kanal 1".
TEST_P(ImpossibleMessage, NamesTheFirstPairItsChannelsAndTheRest) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(impossibleReadings("Kurve 3 (U_GS 2,54 V)", c.flagged, 0, c.a.data(), 1, c.b.data()), c.message);
}

// The limit itself is valid: in ChannelBOnly channel 0 reads 1023 and is not named, whereas 1024
// is in ChannelA. Only the first flagged pair is described, and the rest is a count: two flagged
// pairs leave "1 weiteres Messpaar", four leave "3 weitere Messpaare", so singular and plural are
// both covered. Nothing flagged gives an empty message. The lambda turns each case name into part
// of the test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Demo, ImpossibleMessage,
    testing::Values(
        MessageCase{"NoneFlagged", {}, {5, 6}, {1, 2}, ""},
        MessageCase{"ChannelA",
                    {1},
                    {5, 1024},
                    {1, 2},
                    "Kurve 3 (U_GS 2,54 V): Messpaar 1 unmöglich (Kanal 0 liest 1024, der Wandler reicht bis 1023)"},
        MessageCase{"ChannelBOnly",
                    {0},
                    {1023, 6},
                    {4095, 2},
                    "Kurve 3 (U_GS 2,54 V): Messpaar 0 unmöglich (Kanal 1 liest 4095, der Wandler reicht bis 1023)"},
        MessageCase{"BothChannels",
                    {2},
                    {5, 6, 2000},
                    {1, 2, 65535},
                    "Kurve 3 (U_GS 2,54 V): Messpaar 2 unmöglich (Kanal 0 liest 2000, Kanal 1 liest 65535, der "
                    "Wandler reicht bis 1023)"},
        MessageCase{"OneMore",
                    {0, 2},
                    {1024, 6, 1024},
                    {1, 2, 3},
                    "Kurve 3 (U_GS 2,54 V): Messpaar 0 unmöglich (Kanal 0 liest 1024, der Wandler reicht bis 1023), "
                    "dazu 1 weiteres Messpaar"},
        MessageCase{"ThreeMore",
                    {1, 2, 3, 4},
                    {0, 1024, 1024, 1024, 1024},
                    {0, 9, 9, 9, 9},
                    "Kurve 3 (U_GS 2,54 V): Messpaar 1 unmöglich (Kanal 0 liest 1024, der Wandler reicht bis 1023), "
                    "dazu 3 weitere Messpaare"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
