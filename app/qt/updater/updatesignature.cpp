#include "qt/updater/updatesignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace updatesignature {

const char kBuiltInPublicKey[] = "jy/aXPxVlHFQh0b3bIEWYis+c0hcRIFprts7cjCaeWc=";

namespace {

bool verifyBytes(const unsigned char* data, size_t size, const QByteArray& signature, const QByteArray& publicKey)
{
    if (signature.size() != kSignatureBytes || publicKey.size() != kPublicKeyBytes)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), kPublicKeyBytes),
        &EVP_PKEY_free);
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    static const unsigned char empty = 0;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            kSignatureBytes, data ? data : &empty, size)
           == 1;
}

} // namespace

QByteArray publicKeyFromText(const QString& base64)
{
    const QByteArray key = QByteArray::fromBase64(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return key.size() == kPublicKeyBytes ? key : QByteArray();
}

bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey)
{
    return verifyBytes(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), signature,
                       publicKey);
}

bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size == 0)
        return verifyBytes(nullptr, 0, signature, publicKey);
    const uchar* mapped = file.map(0, size);
    if (!mapped)
        return false;
    const bool good = verifyBytes(mapped, size_t(size), signature, publicKey);
    file.unmap(const_cast<uchar*>(mapped));
    return good;
}

} // namespace updatesignature
