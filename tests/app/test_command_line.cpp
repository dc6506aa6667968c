// `keldar --help` and `keldar --version`, as GNU programs answer them:
// printed to standard output, exit code 0, no window and no display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "support/run_command.h"
#include "version.h"

namespace {

struct Answer {
    int code;
    std::string text;
};

// Calls AnswerInformationOption with the program name put first, as main receives its arguments,
// and collects the output in memory.
Answer answer(std::vector<std::string> args)
{
    args.insert(args.begin(), "keldar");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The closing null is not counted in argc: {"--help"} gives a count of 2 and three pointers.
    argv.push_back(nullptr);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    const int code = AnswerInformationOption(static_cast<int>(args.size()), argv.data(), out);
    // The stream must be closed before text and size are read, since open_memstream sets them on a
    // flush or close. The buffer is then the caller's to free.
    std::fclose(out);
    Answer a{code, std::string(text, size)};
    std::free(text);
    return a;
}

} // namespace

TEST(CommandLine, HelpAndVersionAnswerWhereverTheyStandAndAnythingElseStarts)
{
    // Code -1 means nothing was answered and the program goes on to start. The first option
    // decides when both are given, and after "--" neither counts.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* startsWith;
    } cases[] = {
        {{"--help"}, 0, "Usage: keldar [-s]\n"},
        {{"--version"}, 0, "keldar (KELDAR) " KELDAR_VERSION "\n"},
        {{"-s", "--version"}, 0, "keldar (KELDAR) "},
        {{"--version", "--help"}, 0, "keldar (KELDAR) "},
        {{"--", "--help"}, -1, ""},
        {{}, -1, ""},
        {{"-s"}, -1, ""},
        {{"-help"}, -1, ""},
        {{"--Help"}, -1, ""},
    };
    for (const Case& c : cases) {
        const Answer a = answer(c.args);
        std::string line;
        for (const std::string& s : c.args)
            line += s + " ";
        EXPECT_EQ(a.code, c.code) << line;
        EXPECT_EQ(a.text.rfind(c.startsWith, 0), 0u) << line << "\n" << a.text;
    }
    const std::string help = answer({"--help"}).text;
    for (const char* word : {"--help", "--version", "-s", "KELDAR_AUDIO_OUT=null", "keldar.ini", "man keldar"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    EXPECT_NE(answer({"--version"}).text.find("GPLv3+"), std::string::npos);
}

// The program itself, with no display to open: it answers and ends.
TEST(CommandLine, TheProgramAnswersWithoutADisplay)
{
    const char* program = std::getenv("KELDAR_PROGRAM");
    ASSERT_NE(program, nullptr) << "the test runs under ctest, which names the program";
    // With both display variables removed and xcb forced, a run that tried to open a window would
    // fail. The single quotes keep a path with spaces in one piece.
    const std::string run = std::string("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb '") + program + "' ";
    EXPECT_EQ(RunCommand(run + "--version; echo \"exit $?\"").rfind("keldar (KELDAR) " KELDAR_VERSION "\n", 0), 0u);
    const std::string help = RunCommand(run + "--help; echo \"exit $?\"");
    EXPECT_EQ(help.rfind("Usage: keldar [-s]\n", 0), 0u) << help;
    EXPECT_NE(help.find("\nexit 0\n"), std::string::npos) << help;
    // Redirections apply from left to right: standard error first joins the captured output, then
    // standard output alone goes to /dev/full, where writing fails for lack of space.
    EXPECT_EQ(RunCommand(run + "--help 2>&1 >/dev/full; echo \"exit $?\""),
              "keldar: write error: No space left on device\nexit 1\n");
}
