// A start of the program as far as the single-instance check: it asks a running instance
// to wake up and ends at once when one took the message ("exit"); otherwise it rotates and
// opens its log in the given folder the way start-up does, says "listening", and ends
// after the first message it receives ("received: <text>").
// Arguments: the common folder, the application id.
#include "qt/qtsingleapplication.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: singleinstanceprobe <common folder> <application id>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString id = QString::fromLocal8Bit(argv[2]);
    QtSingleApplication app(id, argc, argv);
    if (app.sendMessage(QStringLiteral("Wake up!"), 5000)) {
        std::printf("exit\n");
        return 0;
    }
    const QString log = folder + QStringLiteral("/QuorvanRemote.log");
    const QString prev = folder + QStringLiteral("/QuorvanRemote_Prev.log");
    if (QFile::exists(log)) {
        QFile::remove(prev);
        QFile::rename(log, prev);
    }
    QFile file(log);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return 3;
    file.write(QByteArray("run of process ") + QByteArray::number(qint64(getpid())) + '\n');
    file.flush();
    QObject::connect(&app, &QtSingleApplication::messageReceived, &app, [&app](const QString& text) {
        std::printf("received: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        app.quit();
    });
    std::printf("listening\n");
    std::fflush(stdout);
    return app.exec();
}
