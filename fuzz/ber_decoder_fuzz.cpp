// The DER decoder over arbitrary input, driven by an arbitrary format text: the first octet
// gives the length of the format, whose characters are taken from the following octets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/der/ber_codec.h"

using quilmark::der::BerDecoder;
using quilmark::der::BerEncoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr char kCharacters[] = "{[(n}])o6aIBOiebugtx$z";
    if (size == 0) return 0;
    size_t formatLength = std::min<size_t>(data[0] % 24, size - 1);
    std::string format;
    for (size_t i = 0; i < formatLength; ++i) {
        format += kCharacters[data[1 + i] % (sizeof kCharacters - 1)];
    }
    BerDecoder decoder(std::span<const uint8_t>(data + 1 + formatLength, size - 1 - formatLength));
    for (char c : format) {
        std::vector<uint8_t> octets;
        std::string text;
        std::vector<int> arcs;
        int number = 0;
        uint8_t octet = 0;
        char time[32];
        const std::string one(1, c);
        int result;
        switch (c) {
            case 'o':
            case '6':
            case '$':
                result = decoder.get(one, {&octets});
                break;
            case 'a':
            case 'I':
                result = decoder.get(one, {&text});
                break;
            case 'B':
                result = decoder.get(one, {&octets, &number});
                break;
            case 'O':
                result = decoder.get(one, {&arcs});
                break;
            case 'i':
            case 'e':
                result = decoder.get(one, {&number});
                break;
            case 'b':
                result = decoder.get(one, {&octet});
                break;
            case 'u':
            case 'g':
                result = decoder.get(one, {std::span<char>(time)});
                break;
            case 't':
                result = decoder.get(one, {&number, &octet});
                break;
            default:
                result = decoder.get(one);
                break;
        }
        if (decoder.position() > decoder.size()) __builtin_trap();
        if (result == 0 && c == 'O') {
            // Arcs that the encoder accepts come back unchanged.
            BerEncoder encoder;
            if (encoder.put("O", {arcs}) > 0) {
                BerDecoder again(encoder.encoding());
                std::vector<int> back;
                if (again.get("O", {&back}) != 0 || back != arcs) __builtin_trap();
            }
        }
        if (result != 0) break;
    }
    return 0;
}
