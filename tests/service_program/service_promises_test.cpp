// Promises of the local services' programs that a one-line break could slip
// past: an overlay another program makes in the one moment it can still be
// lost, and the top of every numeric option's range.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/files.h"
#include "tests/support/program_run.h"
#include "tools/service_program/service_program.h"

namespace {

using ::testing::StartsWith;

constexpr char kOurs[] = "\"URL_login\" = \"http://127.0.0.1:1/login\";\n";
constexpr char kTheirs[] = "\"STAT_ENDPOINT\" = \"http://127.0.0.1:2/stat\";\n";

// Another program adding its entries to the overlay in the moment between
// this one's look, which found nothing, and its making of the file.
void anotherProgramAdds(const std::string& path) {
    // Its own adding passes the same moment; it is alone there.
    localservice::setOverlayCreationHook(nullptr);
    EXPECT_EQ(localservice::addToOverlay(path, kTheirs), std::nullopt);
}

TEST(OverlayMadeMeanwhile, KeepsTheEntriesOfTheProgramThatMadeIt) {
    std::string folder = std::string(::getenv("TMPDIR") ? ::getenv("TMPDIR") : "/tmp") + "/corvane-overlay-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/local.strings";
    localservice::setOverlayCreationHook(anotherProgramAdds);
    const std::optional<std::string> problem = localservice::addToOverlay(path, kOurs);
    localservice::setOverlayCreationHook(nullptr);
    EXPECT_EQ(problem, std::nullopt);
    EXPECT_EQ(platform::readFile(path).value_or("<unreadable>"), std::string(kTheirs) + kOurs);
    EXPECT_EQ(platform::listDirectory(folder).value_or(std::vector<std::string>{}),
              std::vector<std::string>{"local.strings"});
    platform::removeItem(folder);
}

// Each numeric option of each program, with the highest value it takes and
// the one past it. The tile service takes a free port of its own only.
struct RangeTop {
    const char* program;
    const char* option;
    const char* top;
    const char* pastTop;
};

const RangeTop kRangeTops[] = {
    {COMMUNITY_SERVICE_PROGRAM, "--port", "65535", "65536"},
    {COMMUNITY_SERVICE_PROGRAM, "--max-body", "1099511627776", "1099511627777"},
    {COMMUNITY_SERVICE_PROGRAM, "--deadline", "3600", "3601"},
    {COMMUNITY_SERVICE_PROGRAM, "--max-connections-per-client", "1000000", "1000001"},
    {ANALYTICS_COLLECTOR_PROGRAM, "--port", "65535", "65536"},
    {QUILL_SERVICE_PROGRAM, "--port", "65535", "65536"},
    {LARK_SERVICE_PROGRAM, "--port", "65535", "65536"},
    {RECOGNITION_SERVICE_PROGRAM, "--port", "65535", "65536"},
    {TILE_SERVICE_PROGRAM, "--port", "0", "1"},
};

std::string errorsOf(testsupport::ProgramRun& run) { return run.errorsUntilEnd().value_or("<still running>"); }

TEST(OptionRangeTop, EveryProgramTakesTheTopOfEachRangeAndRefusesOnePastIt) {
    for (const RangeTop& row : kRangeTops) {
        const std::string program = row.program;
        SCOPED_TRACE(program + " " + row.option);
        // Taken: the option after it is the one refused. Nothing is bound, so
        // a port this test does not hold is never tried.
        {
            testsupport::ProgramRun run(program, {row.option, row.top, "--no-such-option"});
            const std::string errors = errorsOf(run);
            EXPECT_EQ(run.status(), localservice::kRefused);
            EXPECT_THAT(errors, StartsWith(program + ": unknown option \"--no-such-option\"\n"));
        }
        {
            testsupport::ProgramRun run(program, {row.option, row.pastTop});
            const std::string errors = errorsOf(run);
            EXPECT_EQ(run.status(), localservice::kRefused);
            EXPECT_THAT(errors, StartsWith(program + ": " + row.option + " \"" + row.pastTop + "\": "));
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
        }
    }
}

// Taken for real: the service starts with every limit at its top.
TEST(OptionRangeTop, TheCommunityServiceStartsWithEveryLimitAtItsTop) {
    testsupport::ProgramRun run(COMMUNITY_SERVICE_PROGRAM, {"--port", "0", "--max-body", "1099511627776", "--deadline",
                                                            "3600", "--max-connections-per-client", "1000000"});
    EXPECT_THAT(run.line(), StartsWith("community service listening on http://127.0.0.1:"));
    EXPECT_EQ(run.end(), 0);
}

}  // namespace
