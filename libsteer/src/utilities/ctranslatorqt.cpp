#include "utilities/ctranslatorqt.h"

#include "core/capplication.h"
#include "core/logger.h"
#include "core/assertfunction.h"

CTranslatorQt::CTranslatorQt(QObject* parent) : QTranslator(parent) {}

QString CTranslatorQt::translate(const char*, const char* sourceText, const char*, int) const
{
    if (!sourceText)
        return QString();
    CApplication* app = cApp();
    if (!app) {
        triggerAssertion("app", QR_ASSERT_FUNCTION,
                         "src/utilities/ctranslatorqt", __LINE__);
        return QString::fromLatin1(sourceText);
    }
    const CString text = app->translator().translate(sourceText);
    return QString::fromUtf8(text.data(), int(text.dataSize()));
}

bool CTranslatorQt::isEmpty() const
{
    CApplication* app = cApp();
    return !app || app->translator().isEmpty();
}
