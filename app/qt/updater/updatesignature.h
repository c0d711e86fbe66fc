#pragma once
// Checks a downloaded update package against its detached Ed25519 signature: 64 raw bytes
// over the whole package, made with the maker's private key and checked with the public
// key the program carries (32 raw bytes, kept in the settings as base64).

#include <QByteArray>
#include <QString>

namespace updatesignature {

constexpr int kPublicKeyBytes = 32;
constexpr int kSignatureBytes = 64;

// The maker's public key as the program is shipped, base64.
extern const char kBuiltInPublicKey[];

// The 32 key bytes of a base64 text; empty when the text is not a key.
QByteArray publicKeyFromText(const QString& base64);
// True only when `signature` is a valid signature of the bytes by `publicKey`.
bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);
// The same for the contents of a file, read through a read-only mapping.
bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey);

} // namespace updatesignature
