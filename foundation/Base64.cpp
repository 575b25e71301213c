/*
 * Converts between bytes and Base64 text through a small bit register. Both directions shift input
 * in at the low end of bits and take out finished groups, six bits wide when encoding and eight
 * when decoding, while pending counts the bits not yet taken.
 */
#include "Base64.h"

namespace comn {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Keeps the size calculation in base64Encode within 32 bits.
const size_t kMaxEncodeLength = 0x3FFFFFFF;

int sixBits(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

char* base64Encode(char* out, size_t outSize, const uint8_t* in, size_t length) {
    if (!out || length >= kMaxEncodeLength || (length > 0 && !in) || outSize < 4 * ((length + 2) / 3) + 1) {
        return nullptr;
    }
    size_t n = 0;
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 0; i < length; ++i) {
        bits = (bits << 8) | in[i];
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out[n++] = kAlphabet[(bits >> pending) & 0x3F];
        }
    }
    if (pending > 0) {
        // Fills the last group with zero bits. The single byte 0x4D gives "T" and leaves the bits
        // 01, which become 010000, "Q"; padding then makes it "TQ==".
        out[n++] = kAlphabet[(bits << (6 - pending)) & 0x3F];
    }
    while (n % 4 != 0) {
        out[n++] = '=';
    }
    out[n] = '\0';
    return out;
}

int base64Decode(uint8_t* out, size_t outSize, const char* text, size_t length) {
    if (length < 1) {
        return 0;
    }
    if (!text) {
        return -1;
    }
    size_t written = 0;
    bool overflow = false;
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 0; i < length; ++i) {
        // Leftover bits are dropped: "TQ" carries 12 bits, of which 8 form 0x4D and 4 are ignored.
        // Text without padding therefore decodes as well.
        if (text[i] == '=') {
            break;
        }
        int value = sixBits(text[i]);
        if (value < 0) {
            return -1;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            // A cut result would be taken for the whole one: report it instead.
            if (!out || written >= outSize) {
                // A null out lands here too, once a whole byte is ready. Bytes written before the
                // overflow stay in out although the result is -1.
                overflow = true;
            } else {
                out[written++] = static_cast<uint8_t>(bits >> pending);
            }
        }
    }
    return overflow ? -1 : static_cast<int>(written);
}

}  // namespace comn
