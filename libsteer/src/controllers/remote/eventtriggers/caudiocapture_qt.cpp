// The sound input through Qt Multimedia: the default input device in mono 16-bit little-endian
// at 44100 samples per second, read in push mode on the GUI thread.
#include "controllers/remote/eventtriggers/caudiocapture.h"

#include "core/logger.h"
#include "utilities/csoundserver.h"

#ifdef QR_HAVE_QT_MULTIMEDIA
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QCoreApplication>
#include <QIODevice>
#include <QObject>
#endif

CAudioCapture::~CAudioCapture() = default;

#ifdef QR_HAVE_QT_MULTIMEDIA

namespace {

// A block arrives about every 50 ms; anything larger than two seconds is cut to its end.
constexpr qint64 kLargestBlock = 2 * CAudioCapture::kSampleRate * 2;

QAudioFormat captureFormat()
{
    QAudioFormat format;
    format.setSampleRate(CAudioCapture::kSampleRate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec("audio/pcm");
    return format;
}

class CAudioCapture_Qt : public CAudioCapture
{
public:
    ~CAudioCapture_Qt() override { stop(); }

    bool available() const override
    {
        // Qt finds its audio back ends through the application's plugin paths. Without a
        // sound server they are not touched: its back end would keep trying to connect.
        if (!QCoreApplication::instance() || !soundserver::available())
            return false;
        const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
        return !device.isNull() && device.isFormatSupported(captureFormat());
    }

    bool start(const Sink& sink) override
    {
        stop();
        if (!available())
            return false;
        m_input = std::make_unique<QAudioInput>(QAudioDeviceInfo::defaultInputDevice(), captureFormat());
        QIODevice* device = m_input->start();
        if (!device) {
            Logger() << "CAudioCapture_Qt: the sound input did not open";
            m_input.reset();
            return false;
        }
        QObject::connect(device, &QIODevice::readyRead, m_input.get(), [device, sink] {
            QByteArray block = device->read(kLargestBlock);
            if (block.size() >= 2 && sink)
                sink(CByteArray(block.constData(), size_t(block.size())));
        });
        return true;
    }

    void stop() override
    {
        if (m_input) {
            m_input->stop();
            m_input.reset();
        }
    }

    bool isRunning() const override { return m_input != nullptr; }

private:
    std::unique_ptr<QAudioInput> m_input;
};

} // namespace

std::unique_ptr<CAudioCapture> CAudioCapture::create()
{
    return std::make_unique<CAudioCapture_Qt>();
}

#else

std::unique_ptr<CAudioCapture> CAudioCapture::create()
{
    return nullptr;
}

#endif
