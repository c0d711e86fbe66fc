// A start of the program as far as the single-instance check: it asks a running instance
// on its display to wake up and ends at once when one took the message ("exit"); otherwise
// it takes its run slot, rotates and opens its log in the given folder the way start-up
// does, says "listening" and the log's name, and ends after the first message it receives
// ("received: <text>").
// Arguments: the common folder, the application id.
#include "qt/qtsingleapplication.h"
#include "qt/startup.h"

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
    const QString common = folder + QLatin1Char('/');
    const startup::RunSlot slot(common);
    startup::rotateLog(common, slot.logFileName(), slot.prevLogFileName());
    QFile file(common + slot.logFileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return 3;
    file.write(QByteArray("run of process ") + QByteArray::number(qint64(getpid())) + '\n');
    file.flush();
    QObject::connect(&app, &QtSingleApplication::messageReceived, &app, [&app](const QString& text) {
        std::printf("received: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        app.quit();
    });
    std::printf("listening %s\n", slot.logFileName().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
