// The settings reader over arbitrary bytes: whatever the file holds, it is
// read or refused, never a crash or an overrun. The bytes go to a file
// because the reader takes a path; that file is also the default settings
// file, so a LAST_INI line is followed as at start-up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/app_state.h"
#include "platform/ui/seam.h"
#include "settings/compressor.h"
#include "settings/settings_file.h"

namespace {

// Answers every message box without a display, keeping nothing.
class QuietResponder : public Responder {
public:
    int answerMessage(const MessageRecord&) override { return IDNO; }
    bool answerFileDialog(const FileDialogRequest&, std::vector<std::string>*) override { return false; }
    int answerDialog(QDialog&) override { return 0; }
};

std::string scratchFile()
{
    char tmpl[] = "/tmp/keldar-fuzz-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    static std::string made = tmpl;
    std::atexit([] { unlink(made.c_str()); });
    return tmpl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietResponder responder;
    static const std::string path = scratchFile();
    InstallResponder(&responder);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    CopyField(app->defaultSettingsPath, path.c_str());
    CopyField(app->defaultCapturePath, "/tmp/capture.avi");
    LoadSettings(path.c_str());

    CloseCompressor();
    VirtualFree(app->waveFormat);
    app->waveFormat = nullptr;
    ResetAppState();
    return 0;
}
