#include "service/common/gzip_form.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

namespace quilmark {

namespace {

constexpr uint8_t kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};
constexpr size_t kShortest = 18;  // header and trailer around an empty deflate stream, less one

enum : uint8_t { kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10 };

void PutLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetLittleEndian32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The offset of the deflate stream behind a gzip header, or nothing when `input` does not
// start with a header this routine accepts (method 8, no reserved flag bits, every optional
// field inside the input).
std::optional<size_t> DeflateStart(std::span<const uint8_t> input) {
    if (input.size() < 10 || input[0] != 0x1F || input[1] != 0x8B || input[2] != 8) return {};
    const uint8_t flags = input[3];
    if (flags >= 0x20) return {};
    size_t at = 10;
    if (flags & kFlagExtra) {
        if (input.size() - at < 2) return {};
        size_t extra = input[at] | (size_t{input[at + 1]} << 8);
        at += 2;
        if (input.size() - at < extra) return {};
        at += extra;
    }
    for (uint8_t field : {kFlagName, kFlagComment}) {
        if ((flags & field) == 0) continue;
        auto end = std::find(input.begin() + static_cast<std::ptrdiff_t>(at), input.end(), 0);
        if (end == input.end()) return {};
        at = static_cast<size_t>(end - input.begin()) + 1;
    }
    if (flags & kFlagHeaderCrc) {
        if (input.size() - at < 2) return {};
        at += 2;
    }
    return at;
}

class Inflater {
  public:
    Inflater() { std::memset(&stream_, 0, sizeof stream_); }
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    int Init() {
        int rc = inflateInit2(&stream_, -MAX_WBITS);
        ready_ = rc == Z_OK;
        return rc;
    }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_;
    bool ready_ = false;
};

class Deflater {
  public:
    Deflater() { std::memset(&stream_, 0, sizeof stream_); }
    ~Deflater() {
        if (ready_) deflateEnd(&stream_);
    }
    int Init() {
        int rc = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                              Z_DEFAULT_STRATEGY);
        ready_ = rc == Z_OK;
        return rc;
    }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_;
    bool ready_ = false;
};

// zlib counts in uInt; large inputs are fed in pieces.
constexpr size_t kPiece = 1u << 30;

int Compress(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
    Deflater deflater;
    int rc = deflater.Init();
    if (rc != Z_OK) return rc == Z_MEM_ERROR ? kGzipNoMemory : rc;
    z_stream& z = deflater.stream();
    output.assign(std::begin(kHeader), std::end(kHeader));
    size_t bound = deflateBound(&z, static_cast<uLong>(std::min(input.size(), kPiece)));
    output.resize(10 + bound + (input.size() / kPiece) * bound + 64);
    size_t consumed = 0;
    size_t written = 10;
    for (;;) {
        size_t piece = std::min(input.size() - consumed, kPiece);
        z.next_in = const_cast<Bytef*>(input.data() + consumed);
        z.avail_in = static_cast<uInt>(piece);
        bool last = consumed + piece == input.size();
        do {
            if (output.size() - written < 64) output.resize(output.size() * 2);
            z.next_out = output.data() + written;
            z.avail_out = static_cast<uInt>(std::min(output.size() - written, kPiece));
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            written = static_cast<size_t>(z.next_out - output.data());
            if (rc == Z_STREAM_ERROR) return rc;
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
        consumed += piece;
        if (last) break;
    }
    output.resize(written);
    uLong crc = crc32(0, nullptr, 0);
    for (size_t at = 0; at < input.size(); at += kPiece) {
        size_t piece = std::min(input.size() - at, kPiece);
        crc = crc32(crc, input.data() + at, static_cast<uInt>(piece));
    }
    PutLittleEndian32(output, static_cast<uint32_t>(crc));
    PutLittleEndian32(output, static_cast<uint32_t>(input.size()));
    return kGzipOk;
}

int Uncompress(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
    if (input.size() <= kShortest) return kGzipNoInput;
    std::optional<size_t> start = DeflateStart(input);
    if (!start) {
        output.assign(input.begin(), input.end());
        return kGzipOk;
    }
    Inflater inflater;
    int rc = inflater.Init();
    if (rc != Z_OK) return rc == Z_MEM_ERROR ? kGzipNoMemory : rc;
    z_stream& z = inflater.stream();
    size_t consumed = *start;
    size_t produced = 0;
    output.resize(std::clamp<size_t>(input.size() * 2, 1, kGzipExpansionLimit));
    for (;;) {
        if (produced == output.size()) {
            if (output.size() >= kGzipExpansionLimit) return kGzipTooLarge;
            output.resize(std::min(output.size() * 2, kGzipExpansionLimit));
        }
        z.next_in = const_cast<Bytef*>(input.data() + consumed);
        z.avail_in = static_cast<uInt>(std::min(input.size() - consumed, kPiece));
        z.next_out = output.data() + produced;
        z.avail_out = static_cast<uInt>(std::min(output.size() - produced, kPiece));
        const uInt availIn = z.avail_in;
        const uInt availOut = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        consumed += availIn - z.avail_in;
        produced += availOut - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_MEM_ERROR) return kGzipNoMemory;
        if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
        // No progress with output room left: the stream is cut off.
        if (z.avail_out != 0 && consumed == input.size()) return Z_DATA_ERROR;
    }
    output.resize(produced);
    if (input.size() - consumed < 8) return Z_DATA_ERROR;
    uLong crc = crc32(0, nullptr, 0);
    for (size_t at = 0; at < produced; at += kPiece) {
        crc = crc32(crc, output.data() + at, static_cast<uInt>(std::min(produced - at, kPiece)));
    }
    if (GetLittleEndian32(input.data() + consumed) != static_cast<uint32_t>(crc) ||
        GetLittleEndian32(input.data() + consumed + 4) != static_cast<uint32_t>(produced)) {
        return Z_DATA_ERROR;
    }
    return kGzipOk;
}

template <typename Routine>
GzipResult Guarded(Routine routine, std::span<const uint8_t> input) {
    try {
        std::vector<uint8_t> output;
        if (int rc = routine(input, output); rc != kGzipOk) return rc;
        return output;
    } catch (const std::bad_alloc&) {
        return kGzipNoMemory;
    } catch (const std::length_error&) {
        return kGzipNoMemory;
    }
}

int CallWithBuffer(GzipResult (*routine)(std::span<const uint8_t>), const unsigned char* input,
                   unsigned long inputLength, unsigned char* output, unsigned long* outputLength) {
    if (input == nullptr || inputLength == 0 || outputLength == nullptr) return kGzipNoInput;
    GzipResult result = routine(std::span<const uint8_t>(input, inputLength));
    if (!result.ok()) return result.code();
    const unsigned long room = *outputLength;
    *outputLength = static_cast<unsigned long>(result->size());
    if (output == nullptr || room < result->size()) return kGzipBufferTooSmall;
    if (!result->empty()) std::memcpy(output, result->data(), result->size());
    return kGzipOk;
}

}  // namespace

GzipResult GzipCompress(std::span<const uint8_t> input) {
    return Guarded(Compress, input);
}

GzipResult GzipUncompress(std::span<const uint8_t> input) {
    return Guarded(Uncompress, input);
}

bool IsGzipMember(std::span<const uint8_t> input) {
    return input.size() > kShortest && DeflateStart(input).has_value();
}

}  // namespace quilmark

extern "C" int mem_compress(const unsigned char* input, unsigned long inputLength,
                            unsigned char* output, unsigned long* outputLength) {
    return quilmark::CallWithBuffer(quilmark::GzipCompress, input, inputLength, output,
                                    outputLength);
}

extern "C" int mem_uncompress(const unsigned char* input, unsigned long inputLength,
                              unsigned char* output, unsigned long* outputLength) {
    return quilmark::CallWithBuffer(quilmark::GzipUncompress, input, inputLength, output,
                                    outputLength);
}
