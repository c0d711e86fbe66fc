#pragma once
// Labels that act as links: the stack-folder label that opens its folder in the file
// browser, and a plain label that reports a click.

#include <QLabel>

class CLinkLabel : public QLabel
{
public:
    explicit CLinkLabel(QWidget* parent);

    // The shown folder text and the path that a click opens.
    void setFolder(const QString& text, const QString& path);
    void setNumImages(int count);

    QString folderText() const { return m_text; }
    QString folderPath() const { return m_path; }
    int numImages() const { return m_numImages; }

    // Creates the folder with its parents when it is missing, then opens it.
    void followLink(const QString& ignored);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateText();

    QString m_text;
    QString m_path;
    int m_numImages = 0;
};

class CLink : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void linkActivated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
