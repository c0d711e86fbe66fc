#pragma once
// A password kept as a salted PBKDF2-HMAC-SHA256 verifier: enough to check a login,
// useless for logging in elsewhere when the settings file is read by someone else.

#include <array>
#include <cstdint>

#include "text/cstring.h"

class CPasswordVerifier
{
public:
    static constexpr size_t kSaltSize = 16;
    static constexpr size_t kHashSize = 32;
    static constexpr uint32_t kIterations = 100000;
    // A stored verifier outside these bounds is refused: too few rounds make it weak, too
    // many would let an edited settings file stall every login.
    static constexpr uint32_t kMinIterations = 1000;
    static constexpr uint32_t kMaxIterations = 2000000;
    // The text form begins with this; then iterations, salt and hash, "$"-separated.
    static constexpr const char* kScheme = "pbkdf2-sha256";

    // No password: only an empty candidate is accepted.
    CPasswordVerifier() = default;

    // A verifier of password under a fresh random salt; an empty password clears it.
    // False (and the verifier left unset) when no random salt could be made.
    bool setPassword(const CString& password);
    // A set verifier that no password matches (an all-zero key no derivation gives).
    void refuseEveryPassword();
    // Reads the text form; false, leaving this verifier unchanged, for anything else.
    bool fromText(const CString& text);
    // The text form; empty while no password is set.
    CString toText() const;

    bool isSet() const { return m_set; }
    // Whether candidate is the password. The comparison of the derived keys takes the same
    // time wherever they differ.
    bool check(const CString& candidate) const;

    bool operator==(const CPasswordVerifier& other) const;
    bool operator!=(const CPasswordVerifier& other) const { return !(*this == other); }

private:
    bool derive(const CString& password, std::array<uint8_t, kHashSize>& out) const;

    bool m_set = false;
    uint32_t m_iterations = kIterations;
    std::array<uint8_t, kSaltSize> m_salt{};
    std::array<uint8_t, kHashSize> m_hash{};
};
