#pragma once
// A Qt translator that answers every Qt translation request from the application's own
// translator: the key is looked up whatever its context, and a key without a translation
// comes back as itself.

#include <QTranslator>

class CTranslatorQt : public QTranslator
{
public:
    explicit CTranslatorQt(QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;
};
