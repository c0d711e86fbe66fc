#pragma once
// The modal form with which the user sends a bug report or a feature suggestion, with the
// program's log and its settings attached, as one multipart HTTPS request.

#include "cdialog.h"

#include <QNetworkAccessManager>
#include <QString>

#include <map>

class Ui_BugreportWidget;

class BugreportWidget : public CModalDialog
{
    Q_OBJECT
public:
    BugreportWidget(QWidget* parent, bool suggestFeature);
    ~BugreportWidget() override;

    // The maker's endpoint that every new form posts to.
    static QString defaultBugreportUrl();

    void send();
    void postRequestFinished();
    void setSentDataVisible(bool visible);
    void updateOkButtonState();
    bool commentsFilledIn() const;
    QString comments() const;
    void clearComments();
    QString userEmail() const;

    void setUsePrevLog(bool use);
    bool usePrevLog() const { return m_usePrevLog; }
    void setBugreportUrl(const QString& url) { m_bugreportUrl = url; }
    QString bugreportUrl() const { return m_bugreportUrl; }

    void setContent(const QString& name, const QString& text);
    bool setContentFromFile(const QString& name, const QString& path);
    void loadFiles(const std::map<QString, QString>& files);
    void loadDefaultFiles();
    void clearData();
    const std::map<QString, QString>& content() const { return m_content; }

    // The settings text without the lines that hold a password, a password verifier or a
    // camera pairing key.
    static QString withoutSecrets(const QString& settingsText);

    Ui_BugreportWidget* form() const { return ui; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QNetworkAccessManager m_manager;
    Ui_BugreportWidget* ui;
    QString m_bugreportUrl;
    std::map<QString, QString> m_content;
    bool m_usePrevLog = false;
    bool m_suggestFeature;
};
