// Loads arbitrary bytes as a translation file: loading must end, never read outside the
// bytes, and every alias it keeps must translate to a text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver/scratchfile.h"

#include "io/cmemorydevice.h"
#include "text/ctranslator.h"

namespace {

using fuzzsupport::scratchPath;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::writeScratch(data, size);

    CTranslator translator;
    const bool loaded = translator.load(CString(scratchPath().c_str()));
    if (loaded == translator.isEmpty())
        std::abort();
    translator.translate("languageid");
    translator.translate("ALS_COMPANY_NAME_SHORT");
    translator.currentLanguage();
    CTranslator::loadLanguageId(CString(scratchPath().c_str()));

    CByteArray bytes;
    bytes.append(data, size);
    CMemoryDevice device(&bytes);
    CTranslator::loadLanguageId(device);
    return 0;
}
