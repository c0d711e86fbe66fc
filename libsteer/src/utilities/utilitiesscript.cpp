// The script types of the image storage and naming classes: values holding a shared pointer
// to the object, with no methods of their own, so that scripts can hold and pass them.
#include "controllers/ccontrollerscript.h"
#include "core/assertfunction.h"
#include "utilities/ccorefiles.h"
#include "utilities/cimagesaver.h"
#include "utilities/cnaming.h"

namespace {

template <class T>
void registerHolder(const std::shared_ptr<CScriptEngine>& engine, const char* name, const char* function,
                    const char* source)
{
    controllerscript::registerType<T, T>(engine, name, nullptr, function, source);
}

} // namespace

void CNaming::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    registerHolder<CNaming>(engine, "CNaming",
                            QR_ASSERT_FUNCTION,
                            "src/utilities/ccorefiles");
}

void CCoreFiles::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    registerHolder<CCoreFiles>(engine, "CCoreFiles",
                               QR_ASSERT_FUNCTION,
                               "src/utilities/ccorefiles");
    CNaming::registerInScriptEngine(engine);
}

void CImageSaver::registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine)
{
    registerHolder<CImageSaver>(engine, "CImageSaver",
                                QR_ASSERT_FUNCTION,
                                "src/utilities/cimagesaver");
}
