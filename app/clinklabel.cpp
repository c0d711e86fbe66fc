#include "clinklabel.h"

#include "zqwidgets.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>

CLinkLabel::CLinkLabel(QWidget* parent)
    : QLabel(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setStyleSheet(QStringLiteral("a { text-decoration: underline; }"));
    connect(this, &QLabel::linkActivated, this, &CLinkLabel::followLink);
}

void CLinkLabel::setFolder(const QString& text, const QString& path)
{
    m_text = text;
    m_path = path;
    updateText();
}

void CLinkLabel::setNumImages(int count)
{
    m_numImages = count;
    updateText();
}

void CLinkLabel::followLink(const QString&)
{
    if (m_path.isEmpty())
        return;
    if (!QDir(m_path).exists())
        QDir().mkpath(m_path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_path));
}

void CLinkLabel::changeEvent(QEvent* event)
{
    // The language is followed as well, so the count's word never stays untranslated.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::LanguageChange)
        updateText();
    QLabel::changeEvent(event);
}

void CLinkLabel::updateText()
{
    // The folder text comes from the file system: it is escaped, never read as markup.
    const QString folder = m_text.toHtmlEscaped();
    // One key for one picture and one for any other count, so the count reads right.
    const QString images = zqwidgets::tr("CLinkLabel", m_numImages == 1 ? "CC_Image" : "CC_Images");
    if (isEnabled()) {
        setTextFormat(Qt::RichText);
        setText(QStringLiteral("<a href=\"foo\">%1</a>: %2 ").arg(folder, QString::number(m_numImages))
                + images.toHtmlEscaped());
    } else {
        setTextFormat(Qt::PlainText);
        setText(QStringLiteral("%1: %2 %3 ").arg(m_text, QString::number(m_numImages), images));
    }
}

void CLink::mouseReleaseEvent(QMouseEvent* event)
{
    if (event && QRect(0, 0, width(), height()).contains(event->pos()))
        emit linkActivated();
}
