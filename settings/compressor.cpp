#include "settings/compressor.h"

#include "app/app_state.h"

void CloseCompressor()
{
    COMPVARS& c = app->compressor;
    if (!c.hic)
        return;
    ICClose(c.hic);
    VirtualFree(c.lpbiOut);
    c = COMPVARS{};
}
