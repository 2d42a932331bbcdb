// The DER reader over arbitrary input: every element it takes lies inside the input, a refused
// read leaves the reader where it was, and what it accepts the positional decoder reads alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/der/ber_codec.h"
#include "service/der/der_reader.h"

using namespace quilmark::der;

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Typed reads of one element; each either succeeds or leaves the reader untouched.
void TryTyped(std::span<const uint8_t> element) {
    const DerReader start(element);
    auto unchanged = [&start](const DerReader& reader) {
        Check(reader.Remaining().data() == start.Remaining().data() &&
              reader.size() == start.size());
    };
    uint64_t number = 0;
    std::span<const uint8_t> octets;
    std::vector<int> arcs;
    int unused = 0;
    bool flag = false;
    DerReader reader = start;
    if (!reader.GetUint64(number)) unchanged(reader);
    reader = start;
    if (!reader.GetUnsignedInteger(octets)) unchanged(reader);
    reader = start;
    if (reader.GetBitString(octets, unused)) {
        Check(unused >= 0 && unused <= 7);
    } else {
        unchanged(reader);
    }
    reader = start;
    if (!reader.GetBool(flag)) unchanged(reader);
    reader = start;
    const bool oid = reader.GetOid(arcs);
    if (!oid) unchanged(reader);

    // The positional decoder reads an identifier exactly when the reader does (up to the 50
    // arcs it hands out), and to the same arcs.
    quilmark::der::BerDecoder decoder(element);
    std::vector<int> decoded;
    const bool read = decoder.get("O", {&decoded}) == 0;
    if (read && element[0] == 0x06) Check(oid && arcs == decoded);
    if (oid && arcs.size() <= 50) Check(read && arcs == decoded);
}

void Walk(DerReader reader, std::span<const uint8_t> input, int depth) {
    while (!reader.empty()) {
        const size_t before = reader.size();
        DerElement element;
        if (!reader.GetAnyElement(element)) {
            Check(reader.size() == before);
            return;
        }
        Check(element.whole.data() >= input.data() &&
              element.whole.data() + element.whole.size() <= input.data() + input.size());
        Check(element.headerLength >= 2 && element.headerLength <= element.whole.size());
        Check(reader.size() == before - element.whole.size());

        // The positional decoder takes the same element whole.
        quilmark::der::BerDecoder decoder(element.whole);
        std::vector<uint8_t> whole;
        Check(decoder.get("$", {&whole}) == 0 &&
              std::equal(whole.begin(), whole.end(), element.whole.begin(), element.whole.end()));

        TryTyped(element.whole);
        if ((element.tag & kConstructed) != 0 && depth < 32) {
            Walk(DerReader(element.content()), input, depth + 1);
        }
    }
}

// The BER reading: elements, indefinite ones with their end-of-contents octets, lie inside the
// input, and joined OCTET STRINGs are no longer than the element they came from.
void WalkBer(DerReader reader, std::span<const uint8_t> input, int depth) {
    while (!reader.empty()) {
        const size_t before = reader.size();
        DerReader copy = reader;
        std::span<const uint8_t> content;
        std::vector<uint8_t> joined;
        if (copy.GetOctetString(content, joined)) {
            Check(content.size() <= before - copy.size());
        } else {
            Check(copy.size() == before);
        }
        DerElement element;
        if (!reader.GetAnyElement(element)) {
            Check(reader.size() == before);
            return;
        }
        Check(element.whole.data() >= input.data() &&
              element.whole.data() + element.whole.size() <= input.data() + input.size());
        Check(element.headerLength + element.trailerLength <= element.whole.size());
        Check(reader.size() == before - element.whole.size());
        if ((element.tag & kConstructed) != 0 && depth < 32) {
            WalkBer(DerReader::Ber(element.content()), input, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    Walk(DerReader(input), input, 0);
    WalkBer(DerReader::Ber(input), input, 0);

    // Octet-level reads stay inside the input.
    DerReader reader(input);
    std::span<const uint8_t> piece;
    while (reader.GetUntil(0x00, piece)) {
        Check(piece.data() >= data && piece.data() + piece.size() <= data + size);
    }
    uint8_t octet = 0;
    if (reader.GetU8(octet)) Check(reader.Skip(reader.size()) && reader.empty());
    return 0;
}
